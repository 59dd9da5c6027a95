"""Installing the package: with pip, offline and without build isolation, into
a --target and a --prefix directory, and with `cmake --install` into the
prefix's Python site directory; the installed package then finds a library
and gives the library's pixels."""

import glob
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from support import BUILD, FRAMES, LIBRARY, PYTHON_DIR, REPO, VERSION, expected_image, require, run_python

_RUN = """
    import json, sys
    sys.path.insert(0, {site!r})
    import numpy as np
    import rawbmp
    frame = np.fromfile({frame!r}, np.uint8).reshape({height}, {width})
    np.save({out!r}, rawbmp.process(frame, "rgb", order="bgr"))
    try:
        from importlib.metadata import version, PackageNotFoundError
        metadata = version("rawbmp")
    except PackageNotFoundError:
        metadata = None
    print(json.dumps({{"file": rawbmp.__file__, "path": rawbmp.library_path(),
                      "how": rawbmp._library.library().how, "version": rawbmp.__version__,
                      "metadata": metadata}}))
"""


def _use_installed(site, tmp_path, env):
    """Imports the package from site in a fresh process, runs a frame, and
    returns what it says about itself."""
    frame = FRAMES[2]
    out = tmp_path / "installed.npy"
    text = run_python(_RUN.format(site=str(site), frame=str(frame.path), height=frame.height,
                                  width=frame.width, out=str(out)),
                      env=dict(env, PYTHONPATH=None), cwd=tmp_path)
    np.testing.assert_array_equal(np.load(out), expected_image(frame, "rgb", order="bgr"))
    report = json.loads(text.strip().splitlines()[-1])
    assert report["file"] == os.path.join(str(site), "rawbmp", "__init__.py")
    assert report["version"] == VERSION
    return report


def _source_copy(tmp_path):
    # pip builds in the source folder; a copy keeps the tree clean. The
    # package takes its version from VERSION, one folder above python/.
    source = tmp_path / "source" / "python"
    shutil.copytree(PYTHON_DIR, source,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    shutil.copyfile(REPO / "VERSION", source.parent / "VERSION")
    return source


def _pip(*args):
    command = [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
               "--disable-pip-version-check", "--no-cache-dir", *map(str, args)]
    result = subprocess.run(command, capture_output=True, text=True,
                            env=dict(os.environ, PIP_NO_INPUT="1"))
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"


# The package's modules, as the source tree has them.
_PACKAGE_FILES = sorted(os.path.relpath(p, PYTHON_DIR)
                        for p in glob.glob(f"{PYTHON_DIR}/rawbmp/**/*.py", recursive=True)
                        + [f"{PYTHON_DIR}/rawbmp/py.typed"])
assert {"rawbmp/__init__.py", "rawbmp/_library.py",
        "rawbmp/distributed/__init__.py"} <= set(_PACKAGE_FILES)
# and the version, written when the package is installed.
_INSTALLED_FILES = sorted(_PACKAGE_FILES + ["rawbmp/_version.py"])


def _installed_files(site):
    return sorted(os.path.relpath(p, site) for p in glob.glob(f"{site}/rawbmp/**", recursive=True)
                  if os.path.isfile(p) and "__pycache__" not in p)


def test_pip_install_into_a_target(tmp_path):
    target = tmp_path / "target"
    # --target installs the dependencies too; numpy is Debian's, so not those.
    _pip("--no-deps", "--target", target, _source_copy(tmp_path))
    assert _installed_files(target) == _INSTALLED_FILES
    assert not (target / "tests").exists()
    assert glob.glob(f"{target}/rawbmp-{VERSION}.dist-info")
    report = _use_installed(target, tmp_path, {"RAWBMP_LIBRARY": str(LIBRARY)})
    assert report["how"] == "RAWBMP_LIBRARY"
    assert report["metadata"] == VERSION


def test_pip_install_into_a_prefix_with_debians_numpy(tmp_path):
    prefix = tmp_path / "prefix"
    _pip("--prefix", prefix, _source_copy(tmp_path))   # numpy: already installed
    found = glob.glob(f"{prefix}/**/rawbmp/__init__.py", recursive=True)
    assert len(found) == 1, found
    site = os.path.dirname(os.path.dirname(found[0]))
    assert _installed_files(site) == _INSTALLED_FILES
    assert not glob.glob(f"{prefix}/**/numpy", recursive=True)
    report = _use_installed(site, tmp_path, {"RAWBMP_LIBRARY": str(LIBRARY)})
    assert report["metadata"] == VERSION


def _python_version():
    out = subprocess.run(["/usr/bin/python3", "-c",
                          "import sys; print('%d.%d' % sys.version_info[:2])"],
                         check=True, capture_output=True, text=True).stdout.strip()
    return out


def _cmake_install(*args, env=None):
    require(BUILD / "cmake_install.cmake", "the CMake build")
    command = ["cmake", "--install", str(BUILD), *map(str, args)]
    result = subprocess.run(command, capture_output=True, text=True,
                            env=dict(os.environ, **(env or {})))
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.mark.parametrize("prefix, site", [
    ("/usr", "usr/lib/python3/dist-packages"),
    ("/usr/local", "usr/local/lib/python{version}/dist-packages"),
    ("/opt/rawbmp", "opt/rawbmp/lib/python{version}/site-packages"),
])
def test_cmake_install_puts_the_package_in_the_site_directory(tmp_path, prefix, site):
    stage = tmp_path / "stage"
    _cmake_install("--prefix", prefix, "--component", "python", env={"DESTDIR": str(stage)})
    site = stage / site.format(version=_python_version())
    assert _installed_files(site) == sorted(_INSTALLED_FILES + ["rawbmp/librawbmp_binding.so"])
    for name in _PACKAGE_FILES:
        assert (site / name).read_bytes() == (PYTHON_DIR / name).read_bytes()
    # No library in the stage: no link, and the package then looks further.
    assert not os.path.lexists(site / "rawbmp" / "librawbmp.so")
    report = _use_installed(site, tmp_path, {"RAWBMP_LIBRARY": str(LIBRARY)})
    assert report["how"] == "RAWBMP_LIBRARY"


def test_cmake_install_links_the_package_to_the_installed_library(tmp_path):
    prefix = tmp_path / "prefix"
    (prefix / "lib").mkdir(parents=True)
    # The library as its own install rule puts it (by its file name, or by its
    # soname's): here copied in beforehand.
    for name in ("librawbmp.so", "librawbmp.so.0"):
        shutil.copyfile(LIBRARY, prefix / "lib" / name)
    _cmake_install("--prefix", prefix, "--component", "python")
    site = prefix / "lib" / f"python{_python_version()}" / "site-packages"
    link = site / "rawbmp" / "librawbmp.so"
    assert link.is_symlink()
    target = os.readlink(link)
    assert not os.path.isabs(target)
    assert os.path.dirname(os.path.realpath(link)) == str(prefix / "lib")
    # Found next to the package, with neither RAWBMP_LIBRARY nor a loader path.
    report = _use_installed(site, tmp_path, {"RAWBMP_LIBRARY": None, "LD_LIBRARY_PATH": None})
    assert report["how"] == "package"
    assert report["path"] == str(link)
    manifest = (BUILD / "install_manifest_python.txt").read_text().split("\n")
    assert str(link) in manifest


def test_a_full_cmake_install_gives_a_package_that_finds_a_library(tmp_path):
    prefix = tmp_path / "prefix"
    _cmake_install("--prefix", prefix)
    site = prefix / "lib" / f"python{_python_version()}" / "site-packages"
    link = site / "rawbmp" / "librawbmp.so"
    if os.path.lexists(link):
        # The library was installed too: the package uses that one.
        report = _use_installed(site, tmp_path, {"RAWBMP_LIBRARY": None, "LD_LIBRARY_PATH": None})
        assert report["how"] == "package"
        assert os.path.realpath(report["path"]).startswith(str(prefix) + os.sep)
    else:
        assert not glob.glob(f"{prefix}/lib*/**/librawbmp.so*", recursive=True)
        report = _use_installed(site, tmp_path, {"RAWBMP_LIBRARY": str(LIBRARY)})
        assert report["how"] == "RAWBMP_LIBRARY"

"""The platform wheel (python/make_wheel.py, `make wheel`): a zip whose RECORD
holds every file's hash, installed offline with pip into a fresh virtual
environment (with Debian's NumPy), where it finds the library it carries with
no environment variable and converts a frame byte for byte as the command
does."""

import base64
import csv
import hashlib
import io
import json
import os
import subprocess
import sys
import textwrap
import zipfile

import numpy as np

from support import BUILD, FRAMES, PYTHON_DIR, REPO, expected_image, write_reg


def _wheel(tmp_path):
    result = subprocess.run([sys.executable, "-B", str(PYTHON_DIR / "make_wheel.py"), str(BUILD),
                             str(tmp_path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    wheel = tmp_path / result.stdout.strip().rsplit("/", 1)[-1]
    assert wheel.is_file()
    return wheel


def test_the_wheel_records_every_file_it_holds(tmp_path):
    wheel = _wheel(tmp_path)
    version = (REPO / "VERSION").read_text().split()[0]
    assert wheel.name == f"rawbmp-{version}-py3-none-linux_{os.uname().machine}.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        info = f"rawbmp-{version}.dist-info"
        rows = list(csv.reader(io.StringIO(archive.read(f"{info}/RECORD").decode())))
        assert {row[0] for row in rows} == names
        for name, digest, size in rows:
            if name == f"{info}/RECORD":
                assert digest == size == ""
                continue
            data = archive.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert digest == f"sha256={expected}" and int(size) == len(data), name
        for name in ("rawbmp/librawbmp.so", "rawbmp/librawbmp_binding.so", "rawbmp/py.typed",
                     "rawbmp/_version.py", f"{info}/METADATA", f"{info}/WHEEL"):
            assert name in names
        assert archive.read("rawbmp/librawbmp.so") == (BUILD / "librawbmp.so").read_bytes()
        assert b"Root-Is-Purelib: false" in archive.read(f"{info}/WHEEL")
    # The same build gives the same bytes.
    again = _wheel(tmp_path / "again")
    assert again.read_bytes() == wheel.read_bytes()


_CONVERT = """
    import json
    import numpy as np
    import rawbmp
    frame = np.fromfile({frame!r}, np.uint8).reshape({height}, {width})
    np.save({out!r}, rawbmp.process(frame, "rgb", order="bgr"))
    np.save({brighter!r}, rawbmp.process(frame, settings={{"Brightness": 70}}))
    print(json.dumps({{"file": rawbmp.__file__, "library": rawbmp.library_path(),
                      "helper": rawbmp._library.helper().path, "version": rawbmp.__version__}}))
"""


def test_installed_in_a_fresh_venv_it_converts_as_the_command(tmp_path):
    wheel = _wheel(tmp_path)
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--no-cache-dir",
                              "--disable-pip-version-check", str(wheel)], capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    frame = FRAMES[1]
    script = _CONVERT.format(frame=str(frame.path), height=frame.height, width=frame.width,
                             out=str(tmp_path / "out.npy"), brighter=str(tmp_path / "brighter.npy"))
    result = subprocess.run([str(python), "-B", "-c", textwrap.dedent(script)], cwd=tmp_path,
                            capture_output=True, text=True,
                            env={"PATH": os.environ["PATH"], "RAWBMP_REGISTRY": os.devnull})
    assert result.returncode == 0, result.stdout + result.stderr
    report = json.loads(result.stdout.strip().splitlines()[-1])
    package = os.path.dirname(report["file"])
    assert package.startswith(str(venv))
    assert report["library"] == os.path.join(package, "librawbmp.so")
    assert report["helper"] == os.path.join(package, "librawbmp_binding.so")
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), expected_image(frame, "rgb", order="bgr"))
    same = write_reg(tmp_path / "same.reg", indoor=[("Brightness", 70)])
    np.testing.assert_array_equal(np.load(tmp_path / "brighter.npy"),
                                  expected_image(frame, "indoor", registry=same))

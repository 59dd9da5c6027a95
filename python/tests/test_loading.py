"""Where the package finds the library, RAWBMP_THREADS, and the outside path,
each in a fresh Python process."""

import json
import os
import shutil

import numpy as np
import pytest

from rawbmp import _library
from support import (FRAMES, LIBRARY, OUTSIDE_STAND_IN, PYTHON_DIR, expected_image, require,
                     run_python)

_REPORT = """
    import json, os, sys
    sys.path.insert(0, {path!r})
    import numpy as np
    import rawbmp
    frame = np.fromfile({frame!r}, np.uint8).reshape({height}, {width})
    np.save({out!r}, rawbmp.process(frame, "rgb"))
    print(json.dumps({{"path": rawbmp.library_path(), "how": rawbmp._library.library().how,
                      "file": rawbmp.__file__}}))
"""


def _package_copy(root, *library_names):
    """A copy of the package under root, with the library copied in as the names."""
    shutil.copytree(PYTHON_DIR / "rawbmp", root / "rawbmp",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    for name in library_names:
        shutil.copyfile(LIBRARY, root / "rawbmp" / name)
    return root


def _report(path, tmp_path, env):
    frame = FRAMES[0]
    out = tmp_path / "image.npy"
    text = run_python(_REPORT.format(path=str(path), frame=str(frame.path), height=frame.height,
                                     width=frame.width, out=str(out)), env=env, cwd=tmp_path)
    np.testing.assert_array_equal(np.load(out), expected_image(frame, "rgb"))
    return json.loads(text.strip().splitlines()[-1])


@pytest.mark.parametrize("names, chosen", [
    (["librawbmp.so.0"], "librawbmp.so.0"),
    (["librawbmp.so"], "librawbmp.so"),
    (["librawbmp.so", "librawbmp.so.0"], "librawbmp.so.0"),
])
def test_the_library_next_to_the_package_comes_first(tmp_path, names, chosen):
    root = _package_copy(tmp_path / "site", *names)
    other = tmp_path / "other"
    other.mkdir()
    shutil.copyfile(LIBRARY, other / "librawbmp.so")
    report = _report(root, tmp_path, {"RAWBMP_LIBRARY": str(other / "librawbmp.so"),
                                      "LD_LIBRARY_PATH": str(other)})
    assert report["how"] == "package"
    assert report["path"] == str(root / "rawbmp" / chosen)
    assert report["file"] == str(root / "rawbmp" / "__init__.py")


def test_then_rawbmp_library(tmp_path):
    root = _package_copy(tmp_path / "site")
    other = tmp_path / "other"
    other.mkdir()
    shutil.copyfile(LIBRARY, other / "librawbmp-test.so")
    loader = tmp_path / "loader"
    loader.mkdir()
    shutil.copyfile(LIBRARY, loader / "librawbmp.so.0")
    report = _report(root, tmp_path, {"RAWBMP_LIBRARY": str(other / "librawbmp-test.so"),
                                      "LD_LIBRARY_PATH": str(loader)})
    assert report["how"] == "RAWBMP_LIBRARY"
    assert report["path"] == str(other / "librawbmp-test.so")


@pytest.mark.parametrize("name", ["librawbmp.so.0", "librawbmp.so"])
def test_then_the_loader_path(tmp_path, name):
    root = _package_copy(tmp_path / "site")
    loader = tmp_path / "loader"
    loader.mkdir()
    shutil.copyfile(LIBRARY, loader / name)
    report = _report(root, tmp_path, {"RAWBMP_LIBRARY": None, "LD_LIBRARY_PATH": str(loader)})
    assert report["how"] == "loader"
    assert report["path"] == str(loader / name)


_LOAD = """
    import sys
    sys.path.insert(0, {path!r})
    import rawbmp
    try:
        rawbmp.library_path()
    except OSError as error:
        print("OSError:", error)
    else:
        print("loaded", rawbmp.library_path())
"""


def test_rawbmp_library_that_does_not_load_is_an_error(tmp_path):
    root = _package_copy(tmp_path / "site")
    loader = tmp_path / "loader"
    loader.mkdir()
    shutil.copyfile(LIBRARY, loader / "librawbmp.so.0")
    env = {"LD_LIBRARY_PATH": str(loader)}
    text = run_python(_LOAD.format(path=str(root)),
                      env=dict(env, RAWBMP_LIBRARY=str(tmp_path / "absent.so")))
    assert text.startswith("OSError:") and "RAWBMP_LIBRARY" in text, text
    require(OUTSIDE_STAND_IN, "the test stand-in for the outside library")
    text = run_python(_LOAD.format(path=str(root)),
                      env=dict(env, RAWBMP_LIBRARY=str(OUTSIDE_STAND_IN)))
    assert text.startswith("OSError:") and "is not librawbmp" in text, text


def test_a_broken_library_next_to_the_package_is_an_error(tmp_path):
    root = _package_copy(tmp_path / "site")
    (root / "rawbmp" / "librawbmp.so.0").write_bytes(b"not a library\n")
    text = run_python(_LOAD.format(path=str(root)), env={"RAWBMP_LIBRARY": str(LIBRARY)})
    assert text.startswith("OSError:") and "next to the package" in text, text


def test_the_order_of_the_candidates(monkeypatch, tmp_path):
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: "librawbmp.so.7")
    found = list(_library.candidates(str(tmp_path), {"RAWBMP_LIBRARY": "/x/librawbmp.so"}))
    assert found == [("package", str(tmp_path / "librawbmp.so.0")),
                     ("package", str(tmp_path / "librawbmp.so")),
                     ("RAWBMP_LIBRARY", "/x/librawbmp.so"),
                     ("loader", "librawbmp.so.0"),
                     ("loader", "librawbmp.so.7"),
                     ("loader", "librawbmp.so")]
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    found = list(_library.candidates(str(tmp_path), {"RAWBMP_LIBRARY": ""}))
    assert [how for how, _ in found] == ["package", "package", "loader", "loader"]


def test_nothing_found_says_what_to_do(monkeypatch, tmp_path):
    def fail(name, how):
        raise OSError(f"{name}: cannot open shared object file")
    monkeypatch.setattr(_library, "_open", fail)
    environ = {}
    with pytest.raises(OSError, match="RAWBMP_LIBRARY") as caught:
        _library.load(str(tmp_path), environ)
    assert "librawbmp.so.0" in str(caught.value)
    assert environ == {"RAWBMP_THREADS": "auto"}


_THREADS = """
    import ctypes, os, sys
    sys.path.insert(0, {path!r})
    import numpy as np
    import rawbmp
    before = os.environ.get("RAWBMP_THREADS")
    rawbmp.library_path()
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    seen = libc.getenv(b"RAWBMP_THREADS")
    frame = np.fromfile({frame!r}, np.uint8).reshape({height}, {width})
    np.save({out!r}, rawbmp.process(frame, "indoor"))
    print(repr(before), repr(os.environ.get("RAWBMP_THREADS")), repr(seen))
"""


@pytest.mark.parametrize("preset, after", [(None, "auto"), ("1", "1"), ("3", "3"),
                                           ("auto", "auto"), ("", "")])
def test_rawbmp_threads_is_auto_unless_set(tmp_path, preset, after):
    frame = FRAMES[2]
    out = tmp_path / "image.npy"
    text = run_python(_THREADS.format(path=str(PYTHON_DIR), frame=str(frame.path),
                                      height=frame.height, width=frame.width, out=str(out)),
                      env={"RAWBMP_THREADS": preset})
    assert text.split() == [repr(preset), repr(after), repr(after.encode())]
    # Any number of threads: the same bytes.
    np.testing.assert_array_equal(np.load(out), expected_image(frame, "indoor"))


_OUTSIDE = """
    import ctypes, struct, sys
    sys.path.insert(0, {path!r})
    import numpy as np
    import rawbmp
    width, height = {width}, {height}
    raw = np.fromfile({frame!r}, np.uint8)
    marker = 0xB3B9C0DE

    def outside(buffer, address):
        head = bytes(memoryview(buffer).cast("B")[:20])
        assert struct.unpack("<IIIQ", head) == (marker, width, height, address), head

    rawbmp.set_parameters(rawbmp.PARAM_RGB_PROFILE)     # bit 21, not forced internal

    buffer = bytearray(3 * raw.size)
    buffer[:raw.size] = raw.tobytes()
    assert rawbmp.process_raw_data(buffer, width, height) is True
    outside(buffer, ctypes.addressof((ctypes.c_char * len(buffer)).from_buffer(buffer)))

    array = np.zeros(3 * raw.size, np.uint8)
    array[:raw.size] = raw
    assert rawbmp.process_raw_data(array, width, height) is True
    outside(array, array.ctypes.data)

    storage = np.zeros(3 * raw.size + 32, np.uint8)
    view = memoryview(storage)[32:]
    assert rawbmp.process_raw_data(view, width, height) is True
    outside(view, storage.ctypes.data + 32)

    # process() keeps to the library's own pipeline, and puts the word back.
    image = rawbmp.process(raw.reshape(height, width), "rgb")
    np.save({out!r}, image)
    again = np.zeros(3 * raw.size, np.uint8)
    assert rawbmp.process_raw_data(again, width, height) is True
    outside(again, again.ctypes.data)
    print("ok")
"""


def test_set_parameters_reaches_the_outside_library_and_process_never_does(tmp_path):
    require(OUTSIDE_STAND_IN, "the test stand-in for the outside library")
    folder = tmp_path / "lib"
    folder.mkdir()
    shutil.copyfile(LIBRARY, folder / "librawbmp.so")
    shutil.copyfile(OUTSIDE_STAND_IN, folder / "libBMPProc.so")
    frame = FRAMES[1]
    out = tmp_path / "image.npy"
    text = run_python(_OUTSIDE.format(path=str(PYTHON_DIR), frame=str(frame.path),
                                      width=frame.width, height=frame.height, out=str(out)),
                      env={"RAWBMP_LIBRARY": str(folder / "librawbmp.so")})
    assert text.strip() == "ok"
    np.testing.assert_array_equal(np.load(out), expected_image(frame, "rgb"))


def test_the_library_is_loaded_once():
    assert _library.library() is _library.library()
    assert os.path.samefile(_library.library().path, LIBRARY)

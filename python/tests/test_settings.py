"""The registry argument: a settings file for one call, RAWBMP_REGISTRY put back
afterwards, read afresh for every frame, and the values that persist between
frames as in the C library."""

import itertools
import os
import random
import re
import shutil
import signal
import time

import numpy as np
import pytest

import rawbmp
from rawbmp import _library, _settings
from support import EXPORT_REG, FRAMES, PYTHON_DIR, expected_image, run_python, write_reg

# Values that are set from the profile's defaults for every frame (none of
# Threshold, Gamma or the matrix, which persist), so that these files leave
# nothing behind for the tests that follow.
BRIGHT = {"rgb": [("Brightness", 60), ("Contrast", 70), ("Saturation", 20)],
          "indoor": [("Brightness", 70), ("Contrast", 30), ("Saturation", 150),
                     ("Sharpness", 80)]}
DARK = {"rgb": [("Brightness", 10), ("Hue", 20)],
        "indoor": [("Brightness", 20), ("Hue", 80), ("Sharpness", 0)]}


@pytest.fixture
def bright(tmp_path):
    return write_reg(tmp_path / "bright.reg", BRIGHT["rgb"], BRIGHT["indoor"])


@pytest.fixture
def dark(tmp_path):
    return write_reg(tmp_path / "dark.reg", DARK["rgb"], DARK["indoor"])


@pytest.mark.parametrize("profile", ["indoor", "rgb"])
@pytest.mark.parametrize("frame", FRAMES, ids=repr)
def test_a_settings_file_changes_the_result_as_in_the_library(frame, profile, bright):
    image = rawbmp.process(frame.mosaic(), profile, registry=bright)
    np.testing.assert_array_equal(image, expected_image(frame, profile, registry=bright))
    assert not np.array_equal(image, expected_image(frame, profile))
    # The next frame without the argument: the defaults again.
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), profile),
                                  expected_image(frame, profile))


def test_path_forms(bright, monkeypatch):
    frame = FRAMES[0]
    expected = expected_image(frame, "indoor", registry=bright)
    for form in (bright, str(bright), os.fsencode(bright)):
        np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), registry=form), expected)
    monkeypatch.chdir(bright.parent)
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), registry=bright.name),
                                  expected)


def test_the_environment_is_put_back(bright, monkeypatch):
    frame = FRAMES[0]
    assert os.environ["RAWBMP_REGISTRY"] == os.devnull
    rawbmp.process(frame.mosaic(), registry=bright)
    assert os.environ["RAWBMP_REGISTRY"] == os.devnull
    monkeypatch.delenv("RAWBMP_REGISTRY")
    rawbmp.process(frame.mosaic(), registry=bright)
    assert "RAWBMP_REGISTRY" not in os.environ


def test_the_variable_is_set_during_the_frame_and_put_back_after_a_refusal(bright, monkeypatch):
    seen = []

    class Refusing:
        def set_parameters(self, word):
            pass

        def process_raw_data(self, *args):
            seen.append(os.environ.get("RAWBMP_REGISTRY"))
            return 0

    monkeypatch.setattr(_library, "library", lambda: Refusing())
    with pytest.raises(rawbmp.FrameRefused):
        rawbmp.process(FRAMES[0].mosaic(), registry=bright)
    assert seen == [str(bright)]
    assert os.environ["RAWBMP_REGISTRY"] == os.devnull


def test_without_the_argument_the_environment_counts(bright, monkeypatch):
    frame = FRAMES[2]
    monkeypatch.setenv("RAWBMP_REGISTRY", str(bright))
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), "rgb"),
                                  expected_image(frame, "rgb", registry=bright))


def test_the_file_is_read_for_every_frame(bright, dark, tmp_path):
    frame = FRAMES[1]
    live = tmp_path / "live.reg"
    shutil.copyfile(bright, live)
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), registry=live),
                                  expected_image(frame, "indoor", registry=bright))
    live.write_bytes(dark.read_bytes())
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), registry=live),
                                  expected_image(frame, "indoor", registry=dark))
    live.unlink()
    # set for the call through the environment, the file now gone: the defaults
    os.environ["RAWBMP_REGISTRY"] = str(live)
    try:
        np.testing.assert_array_equal(rawbmp.process(frame.mosaic()),
                                      expected_image(frame, "indoor"))
    finally:
        os.environ["RAWBMP_REGISTRY"] = os.devnull


def test_devnull_gives_the_defaults():
    frame = FRAMES[0]
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), "rgb", registry=os.devnull),
                                  expected_image(frame, "rgb"))



# settings=: fewer, each frame on a new file costs the library a new reading of it.
@pytest.mark.parametrize("how, count", [("registry", 3000), ("settings", 1500)])
def test_interrupts_during_process_never_leave_its_file_in_force(how, count, bright, dark):
    # An exception from a signal handler (as KeyboardInterrupt is) can land
    # between any two steps of process(), also in the restore of
    # RAWBMP_REGISTRY after its frame. Thousands of timer interrupts at random
    # points of frames with a file of their own (settings=: a new private file
    # each call): after each, a frame of process_raw_data reads the caller's
    # file, os.devnull or the one the caller set since, and in the end no
    # private file is left but the last one written.
    mosaic = np.random.default_rng(25).integers(0, 256, (8, 8), dtype=np.uint8)

    def raw_frame():
        buffer = bytearray(3 * mosaic.size)
        buffer[:mosaic.size] = mosaic.tobytes()
        assert rawbmp.process_raw_data(buffer, 8, 8)
        return bytes(buffer)

    calls = itertools.count()

    def call():
        if how == "registry":
            rawbmp.process(mosaic, registry=bright)
        else:
            rawbmp.process(mosaic, settings={"Brightness": 60 + next(calls) % 2})

    defaults = raw_frame()
    os.environ["RAWBMP_REGISTRY"] = str(dark)
    darker = raw_frame()
    os.environ["RAWBMP_REGISTRY"] = str(bright)
    assert len({defaults, darker, raw_frame()}) == 3
    os.environ["RAWBMP_REGISTRY"] = os.devnull
    start = time.perf_counter()
    for _ in range(200):
        call()
    one_call = (time.perf_counter() - start) / 200

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    chooser = random.Random(25)
    wrong = 0
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        for n in range(count):
            try:
                signal.setitimer(signal.ITIMER_REAL, chooser.uniform(1e-6, one_call))
                while True:
                    call()
            except KeyboardInterrupt:
                pass
            # Every tenth time the caller names a file of its own meanwhile.
            if n % 10 == 0:
                os.environ["RAWBMP_REGISTRY"] = str(dark)
            if raw_frame() != (darker if n % 10 == 0 else defaults):
                wrong += 1
            os.environ["RAWBMP_REGISTRY"] = os.devnull
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        os.environ["RAWBMP_REGISTRY"] = os.devnull
    assert wrong == 0, f"{wrong} of {count} interrupts left the frame's file in force"
    if how == "settings":
        call()
        folder = _settings._Files.folder
        assert os.listdir(folder) == [os.path.basename(_settings._Files.last[0])]
        _settings._Files.clean()  # what the exit runs
        assert not os.path.exists(folder)

@pytest.fixture
def no_library(monkeypatch):
    def refuse():
        raise AssertionError("the library was called")
    monkeypatch.setattr(_library, "library", refuse)


def test_a_missing_file_raises(no_library, tmp_path):
    with pytest.raises(FileNotFoundError):
        rawbmp.process(FRAMES[0].mosaic(), registry=tmp_path / "absent.reg")
    assert os.environ["RAWBMP_REGISTRY"] == os.devnull


@pytest.mark.parametrize("bad, error", [("", ValueError), (b"", ValueError),
                                        ("a\0b", ValueError), (3, TypeError),
                                        (["x"], TypeError)])
def test_bad_registry_arguments(no_library, bad, error):
    with pytest.raises(error):
        rawbmp.process(FRAMES[0].mosaic(), registry=bad)


def _padded_reg(path, size):
    """A settings file of exactly size bytes whose Indoor key brightens the frame."""
    text = write_reg(path, indoor=[("Brightness", 90)]).read_bytes()
    path.write_bytes(text + b";" + b" " * (size - len(text) - 3) + b"\r\n")
    assert path.stat().st_size == size
    return path


@pytest.mark.parametrize("kind, error, says", [
    ("a directory", IsADirectoryError, "is a directory"),
    ("a FIFO", ValueError, "not a regular file"),
    ("one byte over 1 MiB", ValueError, "holds 1048577 bytes, more than the 1048576 (1 MiB)"),
])
def test_a_file_the_library_would_not_read_raises(no_library, tmp_path, kind, error, says):
    path = tmp_path / "settings.reg"
    if kind == "a directory":
        path.mkdir()
    elif kind == "a FIFO":
        os.mkfifo(path)
    else:
        _padded_reg(path, (1 << 20) + 1)
    with pytest.raises(error, match=re.escape(says)):
        rawbmp.process(FRAMES[0].mosaic(), registry=path)
    assert os.environ["RAWBMP_REGISTRY"] == os.devnull


def test_the_size_limit_is_the_librarys(tmp_path, monkeypatch):
    # The library itself, given each file through the environment (where the
    # binding checks nothing), reads a file of exactly 1 MiB and ignores one
    # byte more; the argument takes the first and raises for the second.
    frame = FRAMES[2]
    defaults = rawbmp.process(frame.mosaic())
    at = _padded_reg(tmp_path / "at.reg", 1 << 20)
    over = _padded_reg(tmp_path / "over.reg", (1 << 20) + 1)
    monkeypatch.setenv("RAWBMP_REGISTRY", str(at))
    read = rawbmp.process(frame.mosaic())
    monkeypatch.setenv("RAWBMP_REGISTRY", str(over))
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic()), defaults)
    monkeypatch.setenv("RAWBMP_REGISTRY", os.devnull)
    assert not np.array_equal(read, defaults)
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), registry=at), read)
    with pytest.raises(ValueError, match="1 MiB"):
        rawbmp.process(frame.mosaic(), registry=over)


# --- persistent values, each in a process of its own ------------------------

# What the export's Indoor key leaves behind: its Gamma table, 0x0a .. 0xff
# and then 0xff. What its RGB key leaves behind: Threshold, A11 and A12.
EXPORT_INDOOR_GAMMA = bytes(min(10 + i, 255) for i in range(256))
EXPORT_RGB_PERSISTENT = [("Threshold", 0x1E), ("A11", 0x400), ("A12", 0)]

_SEQUENCE = """
    import sys
    sys.path.insert(0, {python_dir!r})
    import numpy as np
    import rawbmp
    mosaic = np.fromfile({frame!r}, np.uint8).reshape({height}, {width})
    for n, (profile, registry) in enumerate({calls!r}):
        np.save({out!r} + "/%d.npy" % n, rawbmp.process(mosaic, profile, registry=registry))
"""


def _in_a_new_process(frame, calls, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    run_python(_SEQUENCE.format(python_dir=str(PYTHON_DIR), frame=str(frame.path),
                                height=frame.height, width=frame.width,
                                calls=calls, out=str(out)))
    return [np.load(out / f"{n}.npy") for n in range(len(calls))]


@pytest.mark.parametrize("frame", FRAMES, ids=repr)
def test_the_settings_export_and_what_persists_after_an_indoor_frame(frame, tmp_path):
    first, second = _in_a_new_process(frame, [("indoor", str(EXPORT_REG)), ("indoor", None)],
                                      tmp_path)
    np.testing.assert_array_equal(first, expected_image(frame, "indoor", registry=EXPORT_REG))
    # Without a file the Gamma table read from the export stays in force.
    gamma_only = write_reg(tmp_path / "gamma.reg", indoor=[("Gamma", EXPORT_INDOOR_GAMMA)])
    np.testing.assert_array_equal(second, expected_image(frame, "indoor", registry=gamma_only))
    assert not np.array_equal(second, expected_image(frame, "indoor"))


@pytest.mark.parametrize("frame", FRAMES, ids=repr)
def test_the_settings_export_and_what_persists_after_an_rgb_frame(frame, tmp_path):
    first, second = _in_a_new_process(frame, [("rgb", str(EXPORT_REG)), ("indoor", None)],
                                      tmp_path)
    np.testing.assert_array_equal(first, expected_image(frame, "rgb", registry=EXPORT_REG))
    # Threshold and the matrix elements of the RGB key hold for Indoor frames too.
    persistent = write_reg(tmp_path / "persistent.reg", indoor=EXPORT_RGB_PERSISTENT)
    np.testing.assert_array_equal(second, expected_image(frame, "indoor", registry=persistent))
    assert not np.array_equal(second, expected_image(frame, "indoor"))


"""process() beyond one 8-bit frame: the rows written by the helper or by
NumPy alike, out=, stacks of frames, 16-bit mosaics scaled as the command
scales a 16-bit PGM, and tuning values by name (settings=) giving what a
settings file with the same values gives."""

import subprocess

import numpy as np
import pytest

import rawbmp
from rawbmp import _library
from support import CLI, FRAMES, expected_image, write_reg


@pytest.fixture
def numpy_rows(monkeypatch):
    _library.library()
    monkeypatch.setattr(_library, "_helper", None)


@pytest.mark.parametrize("order", ["rgb", "bgr"])
def test_the_helpers_rows_equal_numpys(order, monkeypatch):
    frame = FRAMES[1]
    with_helper = rawbmp.process(frame.mosaic(), "rgb", order=order)
    assert _library.helper() is not None
    monkeypatch.setattr(_library, "_helper", None)
    np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), "rgb", order=order), with_helper)
    np.testing.assert_array_equal(with_helper, expected_image(frame, "rgb", order=order))


def test_out_is_written_and_returned():
    frame = FRAMES[0]
    out = np.full((frame.height, frame.width, 3), 7, np.uint8)
    assert rawbmp.process(frame.mosaic(), out=out) is out
    np.testing.assert_array_equal(out, expected_image(frame, "indoor"))
    # Rows of a wider array: each row's 3 * W bytes in one piece is enough.
    wide = np.zeros((frame.height, frame.width + 3, 3), np.uint8)
    rawbmp.process(frame.mosaic(), order="bgr", out=wide[:, :frame.width])
    np.testing.assert_array_equal(wide[:, :frame.width], expected_image(frame, "indoor", order="bgr"))
    assert not wide[:, frame.width:].any()


@pytest.mark.parametrize("make, error, says", [
    (lambda: np.zeros((4, 4, 3), np.uint16), TypeError, "uint8"),
    (lambda: np.zeros((4, 6, 3), np.uint8), ValueError, "shape"),
    (lambda: np.zeros((4, 4, 3), np.uint8)[:, :, ::-1], ValueError, "one piece"),
    (lambda: np.zeros((4, 4, 4), np.uint8)[:, :, :3], ValueError, "one piece"),
    (lambda: np.zeros((4, 4, 3), np.uint8).tolist(), TypeError, "NumPy"),
])
def test_unusable_out_is_refused(make, error, says):
    with pytest.raises(error, match=says):
        rawbmp.process(np.zeros((4, 4), np.uint8), out=make())


def test_out_must_not_overlap_the_mosaic():
    storage = np.zeros(4 * 4 * 3, np.uint8)
    with pytest.raises(ValueError, match="share memory"):
        rawbmp.process(storage[:16].reshape(4, 4), out=storage.reshape(4, 4, 3))


def test_a_stack_gives_each_frame_as_alone(numpy_rows):
    frames = [FRAMES[0].mosaic(), FRAMES[0].mosaic()[::-1].copy(), np.roll(FRAMES[0].mosaic(), 2, 1)]
    stack = np.stack(frames)
    images = rawbmp.process(stack, "rgb")
    assert images.shape == stack.shape + (3,)
    for mosaic, image in zip(frames, images):
        np.testing.assert_array_equal(image, rawbmp.process(mosaic, "rgb"))


def test_a_stack_of_a_refused_size_is_refused():
    with pytest.raises(rawbmp.FrameRefused, match="odd"):
        rawbmp.process(np.zeros((3, 4, 5), np.uint8))


def _pgm16(path, samples, maxval):
    height, width = samples.shape
    path.write_bytes(f"P5\n{width} {height}\n{maxval}\n".encode() + samples.astype(">u2").tobytes())


@pytest.mark.parametrize("maxval", [4095, 65535, 1000])
def test_16_bit_mosaics_are_scaled_as_the_command_scales_a_16_bit_pgm(tmp_path, maxval):
    frame = FRAMES[2]
    rng = np.random.default_rng(maxval)
    # Values above maxval too, which count as maxval.
    samples = (frame.mosaic().astype(np.uint32) * (maxval + 60) // 255).astype(np.uint16)
    samples[0, :8] = rng.integers(0, 65536, 8)
    pgm = tmp_path / "frame.pgm"
    _pgm16(pgm, samples, maxval)
    out = tmp_path / "out.raw"
    subprocess.run([str(CLI), "convert", str(pgm), "-o", str(out), "--format", "raw"],
                   check=True, capture_output=True)
    expected = np.frombuffer(out.read_bytes(), np.uint8).reshape(frame.height, frame.width, 3)[::-1]
    np.testing.assert_array_equal(rawbmp.process(samples, maxval=maxval, order="bgr"), expected)


@pytest.mark.parametrize("mosaic, maxval, error", [
    (np.zeros((4, 4), np.uint16), 0, ValueError),
    (np.zeros((4, 4), np.uint16), 65536, ValueError),
    (np.zeros((4, 4), np.uint8), 256, ValueError),
    (np.zeros((4, 4), np.uint8), 2.5, TypeError),
    (np.zeros((4, 4), np.uint8), True, TypeError),
])
def test_bad_maxval(mosaic, maxval, error):
    with pytest.raises(error, match="maxval"):
        rawbmp.process(mosaic, maxval=maxval)


# --- settings= -----------------------------------------------------------------

# None of the values that persist from frame to frame (Threshold, the matrix),
# which would stay in force for the tests that follow.
SETTINGS = {"indoor": {"Brightness": 70, "contrast": 30, "Sharpness": -20},
            "rgb": {"Hue": 0, "SATURATION": 250}}


@pytest.mark.parametrize("profile", ["indoor", "rgb"])
def test_settings_equal_the_same_values_in_a_settings_file(tmp_path, profile):
    frame = FRAMES[0]
    values = [(name[0].upper() + name[1:], v) for name, v in SETTINGS[profile].items()]
    same = write_reg(tmp_path / "same.reg", **{profile: values})
    image = rawbmp.process(frame.mosaic(), profile, settings=SETTINGS[profile])
    np.testing.assert_array_equal(image, expected_image(frame, profile, registry=same))
    assert not np.array_equal(image, expected_image(frame, profile))


def test_settings_lie_over_the_settings_file(tmp_path):
    frame = FRAMES[1]
    under = write_reg(tmp_path / "under.reg", indoor=[("Brightness", 20), ("Saturation", 30)])
    same = write_reg(tmp_path / "same.reg", indoor=[("Brightness", 60), ("Saturation", 30)])
    image = rawbmp.process(frame.mosaic(), registry=under, settings={"Brightness": 60})
    np.testing.assert_array_equal(image, expected_image(frame, "indoor", registry=same))


def test_settings_over_a_utf16_file(tmp_path):
    # A settings file in UTF-16, as the registry editor exports, under the
    # values: they are appended in its own encoding.
    frame = FRAMES[2]
    ascii_file = write_reg(tmp_path / "under.reg", indoor=[("Brightness", 20), ("Hue", 30)])
    utf16 = tmp_path / "utf16.reg"
    utf16.write_bytes(b"\xff\xfe" + ascii_file.read_text().encode("utf-16-le"))
    same = write_reg(tmp_path / "same.reg", indoor=[("Brightness", 70), ("Hue", 30)])
    image = rawbmp.process(frame.mosaic(), registry=utf16, settings={"Brightness": 70})
    np.testing.assert_array_equal(image, expected_image(frame, "indoor", registry=same))
    assert not np.array_equal(image, expected_image(frame, "indoor", registry=utf16))


@pytest.mark.parametrize("settings, error, says", [
    ({"Brightnes": 1}, ValueError, "settings are Threshold, Brightness, Contrast"),
    ({"Brightness": 201}, ValueError, "Brightness takes -100 to 200"),
    ({"Gamma": 1}, ValueError, "settings file"),
    ({"Brightness": "60"}, TypeError, "integer"),
    ({"Brightness": True}, TypeError, "integer"),
    ({"Bright,ness": 1}, ValueError, "name"),
    ([("Brightness", 60)], TypeError, "mapping"),
])
def test_refused_settings(settings, error, says):
    with pytest.raises(error, match=says):
        rawbmp.process(np.zeros((4, 4), np.uint8), settings=settings)


def test_settings_need_the_helper(numpy_rows):
    with pytest.raises(OSError, match="helper"):
        rawbmp.process(np.zeros((4, 4), np.uint8), settings={"Brightness": 60})


def test_a_forked_child_leaves_the_parents_settings_file():
    import atexit
    import os
    from rawbmp import _settings
    rawbmp.process(FRAMES[0].mosaic(), settings={"Brightness": 65})
    path = _settings._Files.last[0]
    pid = os.fork()
    if pid == 0:
        try:
            rawbmp.process(FRAMES[0].mosaic(), settings={"Brightness": 30})
            atexit._run_exitfuncs()  # what the child's exit runs
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
    assert os.path.exists(path)

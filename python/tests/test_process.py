"""rawbmp.process: the same pixels as the C library on the real frames, any
strides, the caller's array left alone, and every error before the call."""

import pickle
import threading

import numpy as np
import pytest

import rawbmp
from rawbmp import _library
from support import FRAMES, expected_image


@pytest.mark.parametrize("profile", ["indoor", "rgb"])
@pytest.mark.parametrize("frame", FRAMES, ids=repr)
def test_equals_the_library_byte_for_byte(frame, profile):
    image = rawbmp.process(frame.mosaic(), profile)
    assert image.dtype == np.uint8
    assert image.shape == (frame.height, frame.width, 3)
    assert image.flags.c_contiguous and image.flags.owndata and image.flags.writeable
    np.testing.assert_array_equal(image, expected_image(frame, profile))


@pytest.mark.parametrize("profile", ["indoor", "rgb"])
@pytest.mark.parametrize("frame", FRAMES, ids=repr)
def test_bgr_order(frame, profile):
    image = rawbmp.process(frame.mosaic(), profile, order="bgr")
    assert image.flags.c_contiguous
    np.testing.assert_array_equal(image, expected_image(frame, profile, order="bgr"))
    np.testing.assert_array_equal(image[:, :, ::-1], expected_image(frame, profile))


def test_default_profile_is_indoor_and_profiles_differ():
    frame = FRAMES[0]
    indoor = rawbmp.process(frame.mosaic())
    np.testing.assert_array_equal(indoor, rawbmp.process(frame.mosaic(), "indoor"))
    assert not np.array_equal(indoor, rawbmp.process(frame.mosaic(), "rgb"))


def test_top_row_first():
    # The library's bitmap is bottom-up: its first row is the picture's last.
    frame = FRAMES[0]
    image = rawbmp.process(frame.mosaic(), order="bgr")
    from support import cli_bitmap
    bitmap = cli_bitmap(frame.path, 0)
    row = 3 * frame.width
    assert image[-1].tobytes() == bitmap[:row]
    assert image[0].tobytes() == bitmap[-row:]


def _views(mosaic):
    """Views of other strides with the same samples as mosaic."""
    h, w = mosaic.shape
    transposed = np.ascontiguousarray(mosaic.T).T             # column-major strides
    fortran = np.asfortranarray(mosaic)
    big = np.full((2 * h + 3, 2 * w + 5), 7, dtype=np.uint8)
    big[1::2, 3::2][:h, :w] = mosaic
    every_other = big[1::2, 3::2][:h, :w]                       # strides of 2 in both
    padded = np.full((h + 4, w + 6), 9, dtype=np.uint8)
    padded[2:2 + h, 3:3 + w] = mosaic
    window = padded[2:2 + h, 3:3 + w]                           # rows longer than W
    flipped = mosaic[::-1, ::-1].copy()[::-1, ::-1]             # negative strides
    return {"transposed": transposed, "fortran": fortran, "every_other": every_other,
            "window": window, "flipped": flipped}


@pytest.mark.parametrize("kind", ["transposed", "fortran", "every_other", "window", "flipped"])
def test_non_contiguous_input(kind):
    frame = FRAMES[1]
    view = _views(frame.mosaic())[kind]
    assert not view.flags.c_contiguous
    np.testing.assert_array_equal(view, frame.mosaic())
    np.testing.assert_array_equal(rawbmp.process(view, "rgb"), expected_image(frame, "rgb"))


def test_callers_array_is_unchanged():
    frame = FRAMES[2]
    mosaic = frame.mosaic()
    before = mosaic.copy()
    image = rawbmp.process(mosaic)
    np.testing.assert_array_equal(mosaic, before)
    assert not np.shares_memory(image, mosaic)
    # Twice from the same array: the same image.
    np.testing.assert_array_equal(rawbmp.process(mosaic), image)
    np.testing.assert_array_equal(mosaic, before)


def test_read_only_input():
    frame = FRAMES[0]
    mosaic = np.frombuffer(frame.bytes, dtype=np.uint8).reshape(frame.height, frame.width)
    assert not mosaic.flags.writeable
    np.testing.assert_array_equal(rawbmp.process(mosaic), expected_image(frame, "indoor"))


def test_a_small_frame():
    mosaic = np.arange(16, dtype=np.uint8).reshape(4, 4) * 16
    image = rawbmp.process(mosaic)
    assert image.shape == (4, 4, 3)
    buffer = bytearray(48)
    buffer[:16] = mosaic.tobytes()
    assert rawbmp.process_raw_data(buffer, 4, 4)
    np.testing.assert_array_equal(image, np.frombuffer(bytes(buffer), np.uint8)
                                  .reshape(4, 4, 3)[::-1, :, ::-1])


# --- errors, all raised before the library is called -------------------------

@pytest.fixture
def no_library(monkeypatch):
    def refuse():
        raise AssertionError("the library was called")
    monkeypatch.setattr(_library, "library", refuse)


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int64, np.float32, np.bool_])
def test_wrong_dtype(no_library, dtype):
    with pytest.raises(TypeError, match="uint8"):
        rawbmp.process(np.zeros((4, 4), dtype=dtype))


@pytest.mark.parametrize("value", [[[0, 0], [0, 0]], b"\0" * 16, bytearray(16), None, 3])
def test_not_an_array(no_library, value):
    with pytest.raises(TypeError):
        rawbmp.process(value)


@pytest.mark.parametrize("shape", [(16,), (), (2, 2, 2, 2)])
def test_wrong_shape(no_library, shape):
    with pytest.raises(ValueError, match="2-D") as caught:
        rawbmp.process(np.zeros(shape, dtype=np.uint8))
    assert not isinstance(caught.value, rawbmp.FrameRefused)


@pytest.mark.parametrize("profile", ["outdoor", "RGB", "", None, 0])
def test_wrong_profile(no_library, profile):
    with pytest.raises(ValueError, match="profile"):
        rawbmp.process(np.zeros((4, 4), dtype=np.uint8), profile)


@pytest.mark.parametrize("order", ["rgba", "RGB", "", None])
def test_wrong_order(no_library, order):
    with pytest.raises(ValueError, match="order"):
        rawbmp.process(np.zeros((4, 4), dtype=np.uint8), order=order)


def test_profile_and_registry_are_keywords_as_documented(no_library):
    with pytest.raises(TypeError):
        rawbmp.process(np.zeros((4, 4), dtype=np.uint8), "indoor", None)


def _huge(height, width):
    # Every sample is the same byte: no memory for the frame itself.
    return np.lib.stride_tricks.as_strided(np.zeros(1, dtype=np.uint8), (height, width), (0, 0))


@pytest.mark.parametrize("height, width, why", [
    (3, 4, "odd size"), (4, 3, "odd size"), (5, 5, "odd size"), (301, 512, "odd size"),
    (4, 1001, "odd size"),
    (0, 4, "too small"), (4, 0, "too small"), (0, 0, "too small"), (1, 2, "too small"),
    (2, 1, "too small"), (1, 1, "too small"),
    (32768, 32768, "too large"), (2, 1 << 29, "too large"), (1 << 29, 2, "too large"),
    (65536, 65536, "too large"), (1 << 16, 1 << 17, "too large"),
])
def test_refused_sizes(no_library, height, width, why):
    with pytest.raises(rawbmp.FrameRefused, match=why) as caught:
        rawbmp.process(_huge(height, width))
    refused = caught.value
    assert isinstance(refused, ValueError)
    assert (refused.width, refused.height) == (width, height)
    assert f"{width}x{height}" in str(refused)
    copy = pickle.loads(pickle.dumps(refused))
    assert (type(copy), str(copy), copy.reason) == (type(refused), str(refused), refused.reason)


def test_largest_accepted_sizes_pass_the_checks():
    # Just below 2**30 pixels: the checks let them through to the library.
    assert rawbmp._refusal(32768, 32766) is None
    assert rawbmp._refusal(2, (1 << 29) - 2) is None
    assert rawbmp._refusal(2, 2) is None
    assert rawbmp._refusal(32768, 32768) is not None


def test_refused_by_the_library(monkeypatch):
    class Refusing:
        def process_raw_data(self, *args):
            return 0

        def set_parameters(self, word):
            pass

    monkeypatch.setattr(_library, "library", lambda: Refusing())
    mosaic = FRAMES[0].mosaic()
    before = mosaic.copy()
    with pytest.raises(rawbmp.FrameRefused, match="refused"):
        rawbmp.process(mosaic)
    np.testing.assert_array_equal(mosaic, before)


# --- threads -----------------------------------------------------------------

def test_frames_from_several_threads_never_overlap(monkeypatch):
    real = _library.library()
    state = {"inside": 0, "most": 0, "calls": 0}
    guard = threading.Lock()

    class Counting:
        path = real.path

        def set_parameters(self, word):
            with guard:
                assert state["inside"] == 0, "SetParameters during a frame"
            real.set_parameters(word)

        def process_raw_data(self, *args):
            with guard:
                state["inside"] += 1
                state["calls"] += 1
                state["most"] = max(state["most"], state["inside"])
            try:
                return real.process_raw_data(*args)  # lets go of the GIL
            finally:
                with guard:
                    state["inside"] -= 1

    monkeypatch.setattr(_library, "library", lambda: Counting())
    expected = {(f.name, p): expected_image(f, p) for f in FRAMES for p in ("indoor", "rgb")}
    failures = []

    def work(index):
        try:
            for round_ in range(3):
                for n, frame in enumerate(FRAMES):
                    profile = ("indoor", "rgb")[(index + round_ + n) % 2]
                    image = rawbmp.process(frame.mosaic(), profile)
                    if not np.array_equal(image, expected[frame.name, profile]):
                        failures.append((index, frame.name, profile))
        except Exception as error:  # reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert state["calls"] == 6 * 3 * len(FRAMES)
    assert state["most"] == 1

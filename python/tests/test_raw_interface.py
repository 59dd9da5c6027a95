"""process_raw_data and set_parameters: the C interface as it is, over a
bytearray, a NumPy array and a memoryview."""

import ctypes
import random
import signal
import time

import numpy as np
import pytest

import rawbmp
from support import FRAMES, INDOOR, RGB, cli_bitmap, expected_image


def _bytearray(frame, extra=0):
    buffer = bytearray(3 * len(frame.bytes) + extra)
    buffer[:len(frame.bytes)] = frame.bytes
    return buffer, buffer


def _numpy(frame, extra=0):
    array = np.zeros(3 * len(frame.bytes) + extra, dtype=np.uint8)
    array[:len(frame.bytes)] = np.frombuffer(frame.bytes, np.uint8)
    return array, array


def _numpy_2d(frame, extra=0):
    # Rows of 3*W bytes: after the call, the bitmap's rows. (extra rows at the end.)
    rows = frame.height + (extra + 3 * frame.width - 1) // (3 * frame.width)
    array = np.zeros((rows, 3 * frame.width), dtype=np.uint8)
    array.reshape(-1)[:len(frame.bytes)] = np.frombuffer(frame.bytes, np.uint8)
    return array, array


def _memoryview(frame, extra=0):
    # A view that starts 16 bytes into its bytearray.
    storage = bytearray(16 + 3 * len(frame.bytes) + extra)
    storage[16:16 + len(frame.bytes)] = frame.bytes
    return memoryview(storage)[16:], storage


def _contents(buffer):
    return bytes(memoryview(buffer).cast("B")) if isinstance(buffer, memoryview) \
        else bytes(buffer) if isinstance(buffer, bytearray) else buffer.tobytes()


MAKERS = {"bytearray": _bytearray, "numpy": _numpy, "numpy_2d": _numpy_2d,
          "memoryview": _memoryview}


@pytest.mark.parametrize("word", [INDOOR, RGB], ids=["indoor", "rgb"])
@pytest.mark.parametrize("kind", list(MAKERS))
@pytest.mark.parametrize("frame", FRAMES, ids=repr)
def test_processes_in_place_like_the_library(frame, kind, word):
    buffer, _ = MAKERS[kind](frame)
    rawbmp.set_parameters(word)
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height) is True
    assert _contents(buffer) == cli_bitmap(frame.path, word)


@pytest.mark.parametrize("kind", list(MAKERS))
def test_bytes_after_the_bitmap_are_untouched(kind):
    frame = FRAMES[0]
    buffer, storage = MAKERS[kind](frame, extra=4 * frame.width * 3)
    n = 3 * len(frame.bytes)
    tail_start = n + (16 if kind == "memoryview" else 0)
    flat = np.frombuffer(storage, dtype=np.uint8) if not isinstance(storage, np.ndarray) \
        else storage.reshape(-1)
    flat[tail_start:] = 0xA5
    if kind == "memoryview":
        flat[:16] = 0x5A
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
    assert _contents(buffer)[:n] == cli_bitmap(frame.path, INDOOR)
    assert np.all(flat[tail_start:] == 0xA5)
    if kind == "memoryview":
        assert np.all(flat[:16] == 0x5A)


def test_the_word_persists_between_frames():
    frame = FRAMES[2]
    rawbmp.set_parameters(RGB)
    for _ in range(2):
        buffer, _ = _bytearray(frame)
        assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
        assert bytes(buffer) == cli_bitmap(frame.path, RGB)
    rawbmp.set_parameters(INDOOR)
    buffer, _ = _bytearray(frame)
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
    assert bytes(buffer) == cli_bitmap(frame.path, INDOOR)


def test_force_internal_alone_is_indoor():
    frame = FRAMES[0]
    rawbmp.set_parameters(rawbmp.PARAM_FORCE_INTERNAL)
    buffer, _ = _bytearray(frame)
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
    assert bytes(buffer) == cli_bitmap(frame.path, INDOOR)
    assert rawbmp.PARAM_RGB_PROFILE | rawbmp.PARAM_FORCE_INTERNAL == RGB


@pytest.mark.parametrize("kind", list(MAKERS))
@pytest.mark.parametrize("width, height, short", [
    (5, 4, 0), (4, 5, 0), (1, 2, 0), (0, 4, 0), (4, 0, 0), (0, 0, 0),
    (4, 4, 1),                      # one byte short of 3*W*H
    (65536, 65536, 0),              # 2**32 pixels: would wrap in 32 bits
    (32768, 32768, 0),              # 2**30 pixels
])
def test_refused_frames_return_false_and_leave_the_buffer(kind, width, height, short):
    frame = FRAMES[0]
    buffer, _ = MAKERS[kind](frame)
    if short:
        buffer = buffer[:3 * width * height - short] if kind != "numpy_2d" else \
            buffer.reshape(-1)[:3 * width * height - short]
    before = _contents(buffer)
    assert rawbmp.process_raw_data(buffer, width, height) is False
    assert _contents(buffer) == before


def test_an_empty_buffer_is_refused():
    assert rawbmp.process_raw_data(bytearray(), 2, 2) is False
    assert rawbmp.process_raw_data(np.zeros(0, np.uint8), 0, 0) is False


def test_a_buffer_of_wider_items_counts_in_bytes():
    frame = FRAMES[0]
    words = np.zeros(3 * len(frame.bytes) // 4 + 1, dtype=np.uint32)
    words.view(np.uint8)[:len(frame.bytes)] = np.frombuffer(frame.bytes, np.uint8)
    assert rawbmp.process_raw_data(words, frame.width, frame.height)
    assert words.view(np.uint8)[:3 * len(frame.bytes)].tobytes() == cli_bitmap(frame.path, INDOOR)


def test_a_buffer_of_structured_items_counts_in_bytes():
    frame = FRAMES[0]
    items = np.zeros(len(frame.bytes), dtype=[("a", "u1"), ("b", "u1"), ("c", "u1")])
    items.view(np.uint8)[:len(frame.bytes)] = np.frombuffer(frame.bytes, np.uint8)
    assert rawbmp.process_raw_data(items, frame.width, frame.height)
    assert items.tobytes() == cli_bitmap(frame.path, INDOOR)


def test_a_ctypes_array_works_too():
    frame = FRAMES[0]
    array = (ctypes.c_ubyte * (3 * len(frame.bytes)))()
    ctypes.memmove(array, frame.bytes, len(frame.bytes))
    assert rawbmp.process_raw_data(array, frame.width, frame.height)
    assert bytes(array) == cli_bitmap(frame.path, INDOOR)


@pytest.mark.parametrize("buffer", [
    b"\0" * 48,
    memoryview(b"\0" * 48),
    np.zeros(48, np.uint8).copy().view(),
    "text",
    None,
    48,
], ids=["bytes", "readonly_memoryview", "readonly_array", "str", "None", "int"])
def test_unusable_buffers_raise_type_error(buffer):
    if isinstance(buffer, np.ndarray):
        buffer.flags.writeable = False
    with pytest.raises(TypeError):
        rawbmp.process_raw_data(buffer, 4, 4)


def test_non_contiguous_buffer_raises_value_error():
    array = np.zeros((8, 12), np.uint8)[:, ::2]
    with pytest.raises(ValueError, match="contiguous"):
        rawbmp.process_raw_data(array, 4, 4)
    view = memoryview(bytearray(96))[::2]
    with pytest.raises(ValueError, match="contiguous"):
        rawbmp.process_raw_data(view, 4, 4)


@pytest.mark.parametrize("bad", [-1, 1 << 32, 1 << 40])
def test_sizes_out_of_range(bad):
    with pytest.raises(ValueError, match="width"):
        rawbmp.process_raw_data(bytearray(48), bad, 4)
    with pytest.raises(ValueError, match="height"):
        rawbmp.process_raw_data(bytearray(48), 4, bad)


@pytest.mark.parametrize("bad", [4.0, "4", None])
def test_sizes_of_the_wrong_type(bad):
    with pytest.raises(TypeError, match="width"):
        rawbmp.process_raw_data(bytearray(48), bad, 4)
    with pytest.raises(TypeError, match="height"):
        rawbmp.process_raw_data(bytearray(48), 4, bad)


def test_numpy_integers_are_accepted():
    frame = FRAMES[0]
    buffer, _ = _bytearray(frame)
    rawbmp.set_parameters(np.uint32(RGB))
    assert rawbmp.process_raw_data(buffer, np.int64(frame.width), np.uint16(frame.height))
    assert bytes(buffer) == cli_bitmap(frame.path, RGB)


@pytest.mark.parametrize("bad, error", [
    (-1, ValueError), (1 << 32, ValueError), (0.0, TypeError), ("0", TypeError),
    (None, TypeError),
])
def test_set_parameters_rejects(bad, error):
    rawbmp.set_parameters(RGB)
    with pytest.raises(error, match="word"):
        rawbmp.set_parameters(bad)
    # The word in force is still the last good one.
    frame = FRAMES[0]
    buffer, _ = _bytearray(frame)
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
    assert bytes(buffer) == cli_bitmap(frame.path, RGB)


def test_process_runs_internally_whatever_word_is_set():
    # A word for the outside library (bit 21 without PARAM_FORCE_INTERNAL):
    # process() still runs the frame on the library's own pipeline.
    frame = FRAMES[1]
    for word in (rawbmp.PARAM_RGB_PROFILE, 0xFEE00000, 0x80000000):
        assert word & rawbmp.PARAM_FORCE_INTERNAL == 0
        rawbmp.set_parameters(word)
        for profile in ("indoor", "rgb"):
            np.testing.assert_array_equal(rawbmp.process(frame.mosaic(), profile),
                                          expected_image(frame, profile))


def test_process_puts_the_word_back():
    frame = FRAMES[0]
    rawbmp.set_parameters(RGB)
    rawbmp.process(frame.mosaic(), "indoor")
    buffer, _ = _bytearray(frame)
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
    assert bytes(buffer) == cli_bitmap(frame.path, RGB)
    rawbmp.set_parameters(INDOOR)
    rawbmp.process(frame.mosaic(), "rgb")
    buffer, _ = _bytearray(frame)
    assert rawbmp.process_raw_data(buffer, frame.width, frame.height)
    assert bytes(buffer) == cli_bitmap(frame.path, INDOOR)


def test_interrupts_during_process_never_change_the_word_of_later_frames():
    # An exception from a signal handler (as KeyboardInterrupt is) can land
    # between any two steps of process(), also in the restore of the word
    # after its frame. Thousands of timer interrupts at random points of RGB
    # frames: after each, a frame of process_raw_data still runs on the word
    # set_parameters set (0, Indoor).
    mosaic = np.random.default_rng(5).integers(0, 256, (8, 8), dtype=np.uint8)

    def raw_frame():
        buffer = bytearray(3 * mosaic.size)
        buffer[:mosaic.size] = mosaic.tobytes()
        assert rawbmp.process_raw_data(buffer, 8, 8)
        return bytes(buffer)

    rawbmp.set_parameters(RGB)
    rgb = raw_frame()
    rawbmp.set_parameters(INDOOR)
    indoor = raw_frame()
    assert indoor != rgb
    start = time.perf_counter()
    for _ in range(200):
        rawbmp.process(mosaic, "rgb")
    one_frame = (time.perf_counter() - start) / 200

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    chooser = random.Random(25)
    wrong = 0
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        for _ in range(3000):
            try:
                signal.setitimer(signal.ITIMER_REAL, chooser.uniform(1e-6, one_frame))
                while True:
                    rawbmp.process(mosaic, "rgb")
            except KeyboardInterrupt:
                pass
            if raw_frame() != indoor:
                wrong += 1
                rawbmp.set_parameters(INDOOR)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert wrong == 0, f"{wrong} of 3000 interrupts left the RGB word in the library"

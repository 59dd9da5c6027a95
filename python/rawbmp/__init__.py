"""rawbmp: raw 8-bit BGGR Bayer frames to 24-bit color images.

A binding of the C library librawbmp over ctypes and NumPy, with a small
helper library of its own (librawbmp_binding.so) that writes the picture's
rows in C; without the helper it writes them with NumPy.

    import numpy as np
    import rawbmp

    mosaic = np.fromfile("frame_640x480.raw", np.uint8).reshape(480, 640)
    rgb = rawbmp.process(mosaic)              # (480, 640, 3) uint8, top row first

``process`` is the convenient form. ``process_raw_data`` and
``set_parameters`` are the library's two C functions as they are.

The library keeps process-wide state, and so does this module: one frame at
a time runs in the process (calls from several Python threads are serialised
by a lock here), the parameter word stays set until it is set again, and the
persistent tuning values (``Threshold``, ``Gamma``, the color matrix) keep the
last value read from a settings file for the rest of the process, as they do
for any program that loads the library.
"""

import ctypes
import errno
import operator
import os
import stat
import threading
from typing import Any, Mapping, Optional, Union

import numpy as np

from . import _library, _settings


def _project_version():
    # An installed package carries _version.py, which its install wrote; in
    # the source tree the version is read from the project's VERSION file. A
    # copy of the package folder alone has neither.
    try:
        from ._version import version
        return version
    except ImportError:
        pass
    path = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "VERSION")
    try:
        with open(path, encoding="ascii") as f:
            return f.readline().strip()
    except OSError:
        return "unknown"


__version__ = _project_version()

__all__ = [
    "FrameRefused",
    "PARAM_FORCE_INTERNAL",
    "PARAM_RGB_PROFILE",
    "library_path",
    "process",
    "process_raw_data",
    "set_parameters",
]

#: Bit 21 of the parameter word: the "RGB" tuning profile (clear: "Indoor").
PARAM_RGB_PROFILE = 0x200000
#: Bit 24 of the parameter word: always the internal pipeline.
PARAM_FORCE_INTERNAL = 0x1000000

# The parameter word process() sets for each profile: never one that hands the
# frame to the outside library.
_PROFILE_WORDS = {
    "indoor": 0,
    "rgb": PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL,
}
_ORDERS = ("rgb", "bgr")

# The library's limits on a frame: both sides even and at least 2, W*H below 2**30.
_MAX_PIXELS = 1 << 30
_UINT32_MAX = 0xFFFFFFFF


class FrameRefused(ValueError):
    """The frame was refused: odd or too small or too large a size, or the
    library returned 0. ``width``, ``height`` and ``reason`` say which."""

    def __init__(self, width: int, height: int, reason: str) -> None:
        super().__init__(f"rawbmp: frame of {width}x{height} refused: {reason}")
        self.width = width
        self.height = height
        self.reason = reason

    def __reduce__(self):
        return (type(self), (self.width, self.height, self.reason))


class _State:
    # Calls into the library, one at a time.
    lock = threading.Lock()
    # The word last set through set_parameters (the library starts with 0).
    # Every frame of process_raw_data sets it in the library first, under the
    # lock, so a frame never runs on a word this module does not know: an
    # exception from a signal handler (KeyboardInterrupt) can land between
    # any two steps here, and one that skips process()'s restore of the word
    # must not change the frames that follow.
    word = 0
    # (frame's file, the caller's value or None) while process() has
    # $RAWBMP_REGISTRY set to a file of its own, from just before it sets it
    # until it has put the caller's value back. Left behind by an interrupt,
    # it is repaired by the next call, under the lock, before its frame.
    registry = None


def _after_fork_in_child():
    # A lock held by another thread at fork() would never be released in the child.
    _State.lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


def _uint32(value, name):
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not 0 <= number <= _UINT32_MAX:
        raise ValueError(f"{name} must be in 0 .. 2**32 - 1, not {number}")
    return number


def _refusal(width, height):
    """Why the library would refuse a frame of this size, or None."""
    if width < 2 or height < 2:
        return "too small (width and height must be at least 2)"
    if width % 2 or height % 2:
        return "odd size (width and height must be even)"
    if width * height >= _MAX_PIXELS:
        return "too large (width * height must be below 2**30)"
    return None


def _registry_path(registry):
    try:
        path = os.fspath(registry)
    except TypeError:
        raise TypeError("registry must be a path (str or os.PathLike), not "
                        f"{type(registry).__name__}") from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not path:
        raise ValueError("registry must not be empty (os.devnull gives the profile defaults)")
    if "\0" in path:
        raise ValueError("registry must not contain a NUL character")
    if not os.path.exists(path):
        raise FileNotFoundError(errno.ENOENT, "rawbmp: no such settings file", path)
    if not os.access(path, os.R_OK):
        raise PermissionError(errno.EACCES, "rawbmp: cannot read the settings file", path)
    # What the library would take for no file at all, said here instead of
    # giving the profile defaults without a word; os.devnull is the way to
    # ask for those.
    info = os.stat(path)
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, "rawbmp: the settings file is a directory", path)
    if not stat.S_ISREG(info.st_mode):
        if os.path.samestat(info, os.stat(os.devnull)):
            return os.devnull
        raise ValueError(f"rawbmp: the settings file {path!r} is not a regular file, "
                         "which the library does not read (os.devnull gives the profile defaults)")
    if info.st_size > _settings.MAX_FILE_BYTES:
        raise ValueError(f"rawbmp: the settings file {path!r} holds {info.st_size} bytes, more "
                         f"than the {_settings.MAX_FILE_BYTES} (1 MiB) the library reads")
    return os.path.abspath(path)


def _set_word(lib, word):
    lib.set_parameters(ctypes.byref(ctypes.c_uint32(word)))


_REGISTRY_VARIABLE = "RAWBMP_REGISTRY"


def _put_registry(value):
    """$RAWBMP_REGISTRY set to value (None: unset), in os.environ and in the
    environment the library reads alike."""
    if value is None:
        os.environ.pop(_REGISTRY_VARIABLE, None)
        # Also when os.environ had already lost it but the C environment had
        # not (an interrupt inside os.environ's own two steps).
        os.unsetenv(_REGISTRY_VARIABLE)
    else:
        os.environ[_REGISTRY_VARIABLE] = value


def _repair_registry():
    """Puts back the caller's $RAWBMP_REGISTRY where an interrupt skipped
    process()'s restore of it. A value the variable was given since then,
    other than the frame's file, is the caller's own and stays (set again, so
    that os.environ and the library's environment agree)."""
    if _State.registry is None:
        return
    frame_file, caller = _State.registry
    current = os.environ.get(_REGISTRY_VARIABLE)
    _put_registry(caller if current == frame_file else current)
    _State.registry = None


def _mosaic_scale(mosaic, maxval):
    """The maxval process() scales the samples from, or None for none."""
    top = 255 if mosaic.dtype == np.uint8 else 65535
    if maxval is None:
        return None if top == 255 else top
    try:
        if isinstance(maxval, bool):
            raise TypeError
        maxval = operator.index(maxval)
    except TypeError:
        raise TypeError(f"maxval must be an integer, not {type(maxval).__name__}") from None
    if not 1 <= maxval <= top:
        raise ValueError(f"maxval must be in 1 .. {top} for a {mosaic.dtype} mosaic, not {maxval}")
    return None if maxval == 255 and top == 255 else maxval


def _scaled_into(destination, frame, maxval):
    """The samples of frame scaled from 0..maxval to 0..255 as the rawbmp
    command scales a PGM's: (min(v, maxval) * 255 + maxval // 2) // maxval."""
    wide = np.minimum(frame, maxval).astype(np.uint32)
    wide *= 255
    wide += maxval // 2
    wide //= maxval
    np.copyto(destination, wide, casting="unsafe")


def _checked_out(out, shape):
    """out as process() writes it: uint8, writable, of the result's shape,
    each row of 3*W bytes in one piece."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a NumPy array, not {type(out).__name__}")
    if out.dtype != np.uint8:
        raise TypeError(f"out must have dtype uint8, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out must have shape {shape}, not {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out must be writable")
    if out.strides[-1] != 1 or out.strides[-2] != 3 or out.strides[-3] < 3 * shape[-2]:
        raise ValueError("out's rows must each be 3 * width bytes in one piece, top row first "
                         "(a C-contiguous array, or rows of one)")
    return out


class _Scratch:
    # The buffer of the frame the library works in (3*W*H bytes), kept
    # between calls of the same size; used only under _State.lock.
    buffer = None


def _work_buffer(nbytes):
    if _Scratch.buffer is None or _Scratch.buffer.nbytes != nbytes:
        _Scratch.buffer = None
        _Scratch.buffer = np.empty(nbytes, dtype=np.uint8)
    return _Scratch.buffer


def _write_picture(helper, buffer, image, width, height, rgb):
    """The library's bitmap (rows bottom-up, pixels B, G, R) into image."""
    if helper is not None:
        helper.write_image(buffer.ctypes.data, image.ctypes.data, image.strides[0],
                           width, height, 1 if rgb else 0)
        return
    bitmap = buffer[:3 * width * height].reshape(height, width, 3)[::-1]
    np.copyto(image, bitmap[:, :, ::-1] if rgb else bitmap)


def process(mosaic: "np.ndarray", profile: str = "indoor", *,
            registry: "Optional[Union[str, bytes, os.PathLike]]" = None, order: str = "rgb",
            settings: "Optional[Mapping[str, int]]" = None, out: "Optional[np.ndarray]" = None,
            maxval: "Optional[int]" = None) -> "np.ndarray":
    """Processes one frame, or a stack of frames, and returns the image(s).

    mosaic   a NumPy array of BGGR samples (row 0: B G B G ..., row 1:
             G R G R ...) of shape (height, width), or (count, height, width)
             for a stack of frames of one size. dtype uint8, or uint16 (see
             maxval). Any strides; it is copied, never modified.
    profile  "indoor" or "rgb": the tuning profile. The frame always runs on
             the library's own pipeline, whatever word set_parameters set;
             that word is in force again when the call returns.
    registry a settings file (.reg) for this frame: RAWBMP_REGISTRY is set to
             it for the call and put back afterwards (by the next call, where
             an interrupt skipped that). None: the environment
             as it is ($RAWBMP_REGISTRY, else /etc/rawbmp/registry.reg). A file
             that does not exist or cannot be read raises OSError, a
             directory IsADirectoryError, and a file the library would not
             read (not a regular file, or larger than 1 MiB) ValueError;
             os.devnull gives the profile defaults.
    order    "rgb" or "bgr": the order of the channels in the result.
    settings tuning values by name for the profile, over the settings file:
             {"Brightness": 60, "Contrast": 90}. The names and ranges are the
             library's (those of rawbmp convert --set); a name the profile
             lacks or a value out of range raises ValueError naming the valid
             ones. None or {}: the settings file alone.
    out      an array to write the result into instead of a new one: uint8,
             of the result's shape, writable, each row of 3*width bytes in
             one piece. It is returned.
    maxval   the largest sample value of the mosaic: the samples are scaled
             from 0..maxval to 0..255 exactly as the rawbmp command scales a
             PGM of that maxval (values above it count as maxval). Default:
             65535 for uint16 (255 for uint8, which is not scaled).

    Returns a uint8 array of shape (height, width, 3), or (count, height,
    width, 3) for a stack, top row first (a new C-contiguous one unless out
    is given). Raises TypeError or ValueError for a wrong argument and
    FrameRefused (a ValueError) for a frame the library refuses: width or
    height odd or below 2, width * height of 2**30 or more, or a refusal of the
    library itself (no memory for the frame's work area).
    """
    if not isinstance(profile, str) or profile not in _PROFILE_WORDS:
        raise ValueError(f"profile must be 'indoor' or 'rgb', not {profile!r}")
    if not isinstance(order, str) or order not in _ORDERS:
        raise ValueError(f"order must be 'rgb' or 'bgr', not {order!r}")
    if not isinstance(mosaic, np.ndarray):
        raise TypeError("mosaic must be a NumPy array of dtype uint8 or uint16 and shape "
                        f"(height, width), not {type(mosaic).__name__}")
    if mosaic.dtype != np.uint8 and mosaic.dtype != np.uint16:
        raise TypeError(f"mosaic must have dtype uint8 or uint16, not {mosaic.dtype}")
    if mosaic.ndim not in (2, 3):
        raise ValueError("mosaic must be 2-D (height, width) or a stack (count, height, width), "
                         f"not of shape {mosaic.shape}")
    scale = _mosaic_scale(mosaic, maxval)
    frames = mosaic[np.newaxis] if mosaic.ndim == 2 else mosaic
    height, width = frames.shape[1:]
    reason = _refusal(width, height)
    if reason is not None:
        raise FrameRefused(width, height, reason)
    shape = mosaic.shape + (3,)
    image = np.empty(shape, dtype=np.uint8) if out is None else _checked_out(out, shape)
    if out is not None and np.may_share_memory(out, mosaic):
        raise ValueError("out must not share memory with mosaic")
    images = image[np.newaxis] if mosaic.ndim == 2 else image
    path = None if registry is None else _registry_path(registry)
    rgb = order == "rgb"

    pixels = width * height
    with _State.lock:
        _repair_registry()
        lib = _library.library()
        helper = _library.helper()
        if settings:
            if helper is None:
                raise OSError("rawbmp: settings= needs the binding's helper, "
                              f"{_library.HELPER_NAME}, which is neither next to the package "
                              "nor beside the loaded librawbmp")
            text = _settings.key_text(helper, profile == "rgb", settings)
            if text:
                path = _settings.settings_file(_settings.base_path(path), text)
        buffer = _work_buffer(3 * pixels)
        plane = buffer[:pixels].reshape(height, width)
        saved = os.environ.get(_REGISTRY_VARIABLE)
        try:
            if path is not None:
                # Noted first: an interrupt from here on leaves the variable
                # for the next call to repair.
                _State.registry = (path, saved)
                _put_registry(path)
            _set_word(lib, _PROFILE_WORDS[profile])
            try:
                for frame, picture in zip(frames, images):
                    if scale is None:
                        np.copyto(plane, frame)
                    else:
                        _scaled_into(plane, frame, scale)
                    result = lib.process_raw_data(buffer.ctypes.data, buffer.nbytes, width, height)
                    if result != 1:
                        break
                    _write_picture(helper, buffer, picture, width, height, rgb)
            finally:
                # For other callers of the library in this process; this
                # module's own frames set _State.word themselves.
                _set_word(lib, _State.word)
        finally:
            if path is not None:
                _put_registry(saved)
                _State.registry = None
    if result != 1:
        raise FrameRefused(width, height, "the library refused it (no memory for the "
                           "frame's work area, or the library failed to set itself up "
                           "when loaded; see standard error)")
    return image


def _writable_buffer(buffer):
    """(keep-alive, address, length) of a writable, contiguous buffer."""
    try:
        view = memoryview(buffer)
    except TypeError:
        raise TypeError("buffer must be a writable buffer (bytearray, NumPy array, "
                        f"memoryview), not {type(buffer).__name__}") from None
    if view.readonly:
        raise TypeError(f"buffer must be writable; this {type(buffer).__name__} is read-only")
    if not view.c_contiguous:
        raise ValueError("buffer must be C-contiguous")
    if view.nbytes == 0:
        return None, None, 0
    array = (ctypes.c_ubyte * view.nbytes).from_buffer(view)
    # The library never touches a byte from 3*W*H on, and 3*W*H is below 2**32
    # for every frame it accepts, so a longer buffer can be passed as 2**32 - 1.
    return array, ctypes.addressof(array), min(view.nbytes, _UINT32_MAX)


def process_raw_data(buffer: "Any", width: int, height: int) -> bool:
    """ProcessRawData(buffer, length, width, height) of the C library, as it is.

    buffer is a writable, C-contiguous buffer (bytearray, NumPy array,
    memoryview) that holds width*height raw samples at its start; its size in
    bytes is passed as the length. It is processed in place: on success its
    first 3*width*height bytes are the bitmap, rows bottom-up, each pixel B, G,
    R. The frame follows the parameter word last set (see set_parameters) and
    $RAWBMP_REGISTRY. Returns True when the library returned 1, False when it
    refused the frame (the buffer is then unchanged).
    """
    width = _uint32(width, "width")
    height = _uint32(height, "height")
    keep, address, length = _writable_buffer(buffer)
    with _State.lock:
        _repair_registry()
        lib = _library.library()
        _set_word(lib, _State.word)
        result = lib.process_raw_data(address, length, width, height)
    del keep
    return result != 0


def set_parameters(word: int) -> None:
    """SetParameters(&word) of the C library: the parameter word for the frames
    of process_raw_data that follow.

    0 is the Indoor profile, PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL
    (0x1200000) the RGB profile. A word with any of bits 21 to 31 set and
    PARAM_FORCE_INTERNAL clear hands the frames of process_raw_data to the
    outside library (libBMPProc.so); process() never does that.
    """
    word = _uint32(word, "word")
    with _State.lock:
        lib = _library.library()
        _set_word(lib, word)
        _State.word = word


def library_path() -> str:
    """The path of the loaded librawbmp (loading it if it is not yet loaded)."""
    return _library.library().path

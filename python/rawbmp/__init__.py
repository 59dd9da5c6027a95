"""rawbmp: raw 8-bit BGGR Bayer frames to 24-bit color images.

A binding of the C library librawbmp, in pure Python over ctypes and NumPy.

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

import numpy as np

from . import _library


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
# The library reads a settings file only when it is a regular file of at most
# this many bytes (its kMaxRegistryFileBytes); any other file holds no keys.
_MAX_SETTINGS_FILE_BYTES = 1 << 20


class FrameRefused(ValueError):
    """The frame was refused: odd or too small or too large a size, or the
    library returned 0. ``width``, ``height`` and ``reason`` say which."""

    def __init__(self, width, height, reason):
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
    if info.st_size > _MAX_SETTINGS_FILE_BYTES:
        raise ValueError(f"rawbmp: the settings file {path!r} holds {info.st_size} bytes, more "
                         f"than the {_MAX_SETTINGS_FILE_BYTES} (1 MiB) the library reads")
    return os.path.abspath(path)


def _set_word(lib, word):
    lib.set_parameters(ctypes.byref(ctypes.c_uint32(word)))


def process(mosaic, profile="indoor", *, registry=None, order="rgb"):
    """Processes one frame and returns the image.

    mosaic   a 2-D NumPy array of dtype uint8, shape (height, width), of BGGR
             samples (row 0: B G B G ..., row 1: G R G R ...). Any strides; it
             is copied, never modified.
    profile  "indoor" or "rgb": the tuning profile. The frame always runs on
             the library's own pipeline, whatever word set_parameters set;
             that word is in force again when the call returns.
    registry a settings file (.reg) for this frame: RAWBMP_REGISTRY is set to
             it for the call and put back afterwards. None: the environment
             as it is ($RAWBMP_REGISTRY, else /etc/rawbmp/registry.reg). A file
             that does not exist or cannot be read raises OSError, a
             directory IsADirectoryError, and a file the library would not
             read (not a regular file, or larger than 1 MiB) ValueError;
             os.devnull gives the profile defaults.
    order    "rgb" or "bgr": the order of the channels in the result.

    Returns a new C-contiguous uint8 array of shape (height, width, 3), top
    row first. Raises TypeError or ValueError for a wrong argument and
    FrameRefused (a ValueError) for a frame the library refuses: width or
    height odd or below 2, width * height of 2**30 or more, or a refusal of the
    library itself (no memory for the frame's work area).
    """
    if not isinstance(profile, str) or profile not in _PROFILE_WORDS:
        raise ValueError(f"profile must be 'indoor' or 'rgb', not {profile!r}")
    if not isinstance(order, str) or order not in _ORDERS:
        raise ValueError(f"order must be 'rgb' or 'bgr', not {order!r}")
    if not isinstance(mosaic, np.ndarray):
        raise TypeError("mosaic must be a NumPy array of dtype uint8 and shape "
                        f"(height, width), not {type(mosaic).__name__}")
    if mosaic.dtype != np.uint8:
        raise TypeError(f"mosaic must have dtype uint8, not {mosaic.dtype}")
    if mosaic.ndim != 2:
        raise ValueError(f"mosaic must be 2-D (height, width), not of shape {mosaic.shape}")
    height, width = mosaic.shape
    reason = _refusal(width, height)
    if reason is not None:
        raise FrameRefused(width, height, reason)
    path = None if registry is None else _registry_path(registry)

    pixels = width * height
    buffer = np.empty(3 * pixels, dtype=np.uint8)
    np.copyto(buffer[:pixels].reshape(height, width), mosaic)

    with _State.lock:
        lib = _library.library()
        saved = os.environ.get("RAWBMP_REGISTRY")
        try:
            if path is not None:
                os.environ["RAWBMP_REGISTRY"] = path
            _set_word(lib, _PROFILE_WORDS[profile])
            try:
                result = lib.process_raw_data(buffer.ctypes.data, buffer.nbytes, width, height)
            finally:
                # For other callers of the library in this process; this
                # module's own frames set _State.word themselves.
                _set_word(lib, _State.word)
        finally:
            if path is not None:
                if saved is None:
                    del os.environ["RAWBMP_REGISTRY"]
                else:
                    os.environ["RAWBMP_REGISTRY"] = saved
    if result != 1:
        raise FrameRefused(width, height, "the library refused it (no memory for the "
                           "frame's work area, or the library failed to set itself up "
                           "when loaded; see standard error)")

    # The library's bitmap: rows bottom-up, pixels B, G, R.
    bitmap = buffer.reshape(height, width, 3)[::-1]
    if order == "rgb":
        bitmap = bitmap[:, :, ::-1]
    image = np.empty((height, width, 3), dtype=np.uint8)
    np.copyto(image, bitmap)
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


def process_raw_data(buffer, width, height):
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
        lib = _library.library()
        _set_word(lib, _State.word)
        result = lib.process_raw_data(address, length, width, height)
    del keep
    return result != 0


def set_parameters(word):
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


def library_path():
    """The path of the loaded librawbmp (loading it if it is not yet loaded)."""
    return _library.library().path

"""What runs on a worker: one frame read, processed, encoded and written.

A worker process may run frames of many batches, with different settings
files and profiles. The library keeps some settings for the rest of the
process (Threshold, Gamma and the color matrix keep the last value read),
so frames with other settings would see what an earlier batch left behind,
and differ from a fresh `rawbmp convert`. Here each distinct (settings text,
parameter word) gets a library of its own: a private copy of librawbmp's
file, loaded under another name, whose state has only ever seen that text
and that word. Its frames therefore equal those of a fresh process that
runs the same batch. The text is written to a private file that the copy
reads through RAWBMP_REGISTRY (a worker never reads its own
/etc/rawbmp/registry.reg); no text means no settings file at all (the
profile defaults).

Calls into the copies take one lock of this module, and RAWBMP_REGISTRY is
set for each call under it.
"""

import ctypes
import hashlib
import os
import shutil
import tempfile
import threading
import weakref

import numpy as np

from . import _encode


class FrameFailed(Exception):
    """A frame could not be read or its output written; the message says
    why, naming the file."""

    def __reduce__(self):
        return (type(self), self.args)


class FramesFailed(Exception):
    """Some frames of a task failed: results holds every frame's result, so
    that what the last try did is known when Dask tries no more."""

    def __init__(self, results):
        super().__init__(next(detail for status, detail in results if status == "failed"))
        self.results = results

    def __reduce__(self):
        return (type(self), (self.results,))


class Job:
    """What every frame of a batch shares."""

    __slots__ = ("settings", "word", "format", "token", "png_level")

    def __init__(self, settings, word, fmt, token, png_level=_encode.DEFAULT_PNG_LEVEL):
        self.settings = settings  # the settings file's bytes, or None
        self.word = word
        self.format = fmt
        self.token = token        # names the batch's temporary files
        self.png_level = png_level

    def __getstate__(self):
        return (self.settings, self.word, self.format, self.token, self.png_level)

    def __setstate__(self, state):
        self.settings, self.word, self.format, self.token, self.png_level = state


class _Copy:
    """A private copy of the library, for one settings text and one word."""

    def __init__(self, source, folder, number, settings, word):
        lib_path = os.path.join(folder, f"librawbmp-{number}.so")
        shutil.copyfile(source, lib_path)
        try:
            handle = ctypes.CDLL(lib_path)
        finally:
            # The loaded mapping stays; the name is needed no more.
            os.unlink(lib_path)
        self.process_raw_data = handle.ProcessRawData
        self.process_raw_data.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                          ctypes.c_uint32]
        self.process_raw_data.restype = ctypes.c_int32
        set_parameters = handle.SetParameters
        set_parameters.argtypes = [ctypes.POINTER(ctypes.c_uint32)]
        set_parameters.restype = None
        set_parameters(ctypes.byref(ctypes.c_uint32(word)))
        self.handle = handle
        if settings is None:
            self.registry = os.devnull  # not a regular file: no settings
        else:
            self.registry = os.path.join(folder, f"settings-{number}.reg")
            with open(self.registry, "wb") as f:
                f.write(settings)


class _Libraries:
    lock = threading.Lock()
    copies = {}
    folder = None
    source = None


def _worker_directory():
    """The Dask worker's own folder when this runs in a worker, else None."""
    try:
        from distributed import get_worker
        return get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        return None


def _folder():
    if _Libraries.folder is None:
        _Libraries.folder = tempfile.mkdtemp(prefix="rawbmp-", dir=_worker_directory())
        weakref.finalize(_Libraries, shutil.rmtree, _Libraries.folder, True)
    return _Libraries.folder


def _copy_for(settings, word):
    """The library for this settings text and word (the lock held)."""
    key = (None if settings is None else hashlib.sha256(settings).digest(), word)
    copy = _Libraries.copies.get(key)
    if copy is None:
        if _Libraries.source is None:
            # In a worker, one thread per frame unless its environment says
            # otherwise: a worker process is one of many on its machine.
            if _worker_directory() is not None:
                os.environ.setdefault("RAWBMP_THREADS", "1")
            import rawbmp
            _Libraries.source = rawbmp.library_path()
        copy = _Copy(_Libraries.source, _folder(), len(_Libraries.copies), settings, word)
        _Libraries.copies[key] = copy
    return copy


def run_library(buffer, width, height, settings, word):
    """Runs the frame whose samples start buffer (a uint8 array of at least
    3*width*height bytes) in place, as a fresh process would with this
    settings text and word. Returns whether the library took it."""
    with _Libraries.lock:
        copy = _copy_for(settings, word)
        saved = os.environ.get("RAWBMP_REGISTRY")
        os.environ["RAWBMP_REGISTRY"] = copy.registry
        try:
            result = copy.process_raw_data(buffer.ctypes.data, buffer.nbytes, width, height)
        finally:
            if saved is None:
                del os.environ["RAWBMP_REGISTRY"]
            else:
                os.environ["RAWBMP_REGISTRY"] = saved
    return result == 1


def scale_samples(data, count, maxval, sample_bytes, out):
    """A PGM's samples as 8-bit values, into out[:count]: 16-bit samples are
    big-endian; values above maxval count as maxval; v becomes
    (v * 255 + maxval / 2) / maxval, rounded down."""
    if sample_bytes == 1 and maxval == 255:
        out[:count] = np.frombuffer(data, dtype=np.uint8, count=count)
        return
    dtype = np.dtype(">u2") if sample_bytes == 2 else np.uint8
    values = np.frombuffer(data, dtype=dtype, count=count).astype(np.uint32)
    np.minimum(values, maxval, out=values)
    values *= 255
    values += maxval // 2
    values //= maxval
    out[:count] = values


def _read(frame):
    """The frame's samples, 8-bit, at the start of a buffer of 3*W*H bytes."""
    pixels = frame.width * frame.height
    buffer = np.empty(3 * pixels, dtype=np.uint8)
    try:
        with open(frame.source, "rb") as f:
            f.seek(frame.offset)
            data = f.read(frame.nbytes)
    except OSError as e:
        raise FrameFailed(f"cannot read '{frame.input}': {e.strerror}") from None
    if len(data) < frame.nbytes:
        raise FrameFailed(f"'{frame.input}': frame {frame.index} is incomplete: the input ended "
                          f"after {len(data)} of its {frame.nbytes} bytes (it changed after "
                          "the batch began)")
    if frame.sample_bytes == 1 and frame.stride != frame.width:
        rows = np.frombuffer(data, dtype=np.uint8).reshape(frame.height, frame.stride)
        buffer[:pixels].reshape(frame.height, frame.width)[:] = rows[:, :frame.width]
    else:
        scale_samples(data, pixels, frame.maxval, frame.sample_bytes, buffer)
    return buffer


def temporary_name(output, token):
    """The name an output has while it is written: beside it, in the same
    folder, so that it is renamed onto its name when whole."""
    return f"{output}.{token}-{os.urandom(4).hex()}.part"


def write_output(path, parts, token, name=None):
    """Writes the file: into a temporary file beside it, renamed onto the
    name when whole. An existing file keeps its mode; a symbolic link is
    written through, to its target. Messages call it name (path)."""
    name = path if name is None else name
    target = path
    mode = None
    try:
        info = os.stat(path)
    except OSError:
        info = None
    if info is not None:
        if os.path.isdir(path):
            raise FrameFailed(f"cannot write '{name}': is a directory")
        target = os.path.realpath(path)
        mode = info.st_mode & 0o7777
    temp = temporary_name(target, token)
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        try:
            if mode is not None:
                os.fchmod(fd, mode)
            for part in parts:
                view = memoryview(part)
                while view:
                    view = view[os.write(fd, view):]
        finally:
            os.close(fd)
        os.replace(temp, target)
    except OSError as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise FrameFailed(f"cannot write '{name}': {e.strerror}") from None


def convert_frame(job, frame):
    """Converts one frame and writes its output. Returns ("done", bytes
    written) or ("refused", reason); raises FrameFailed when the input
    cannot be read or the output written."""
    buffer = _read(frame)
    if not run_library(buffer, frame.width, frame.height, job.settings, job.word):
        return ("refused", "no memory for the work area")
    parts = _encode.encode_parts(job.format, buffer, frame.width, frame.height, job.png_level)
    write_output(frame.output, parts, job.token, frame.output_name)
    return ("done", sum(memoryview(part).nbytes for part in parts))


def convert_frames(job, frames):
    """Converts the frames one after another: a list of ("done", bytes
    written), ("refused", reason) or ("failed", message), one for each. When
    any failed, raises FramesFailed with the list, so that Dask runs the
    task again (outputs already written are written again, to the same
    bytes)."""
    results = []
    for frame in frames:
        try:
            results.append(convert_frame(job, frame))
        except FrameFailed as error:
            results.append(("failed", str(error)))
    if any(status == "failed" for status, _ in results):
        raise FramesFailed(results)
    return results


def process_block(block, settings, word, order):
    """An (n, H, W) block of mosaics as (n, H, W, 3) images, top row first,
    channels in order ("rgb" or "bgr"): the layout of rawbmp.process."""
    count, height, width = block.shape
    out = np.empty((count, height, width, 3), dtype=np.uint8)
    pixels = width * height
    buffer = np.empty(3 * pixels, dtype=np.uint8)
    for i in range(count):
        buffer[:pixels].reshape(height, width)[:] = block[i]
        if not run_library(buffer, width, height, settings, word):
            import rawbmp
            raise rawbmp.FrameRefused(width, height, "the library refused it (no memory for "
                                      "the frame's work area)")
        bitmap = buffer.reshape(height, width, 3)[::-1]
        out[i] = bitmap[:, :, ::-1] if order == "rgb" else bitmap
    return out

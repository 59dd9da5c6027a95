"""The output files of a frame, byte for byte as `rawbmp convert` writes them.

Every encoder takes the library's bitmap as it is (rows bottom-up, pixels B,
G, R, no padding) and returns the whole file as bytes.

- raw: the bitmap itself.
- BMP: a 54-byte header (file header and a 40-byte info header with a
  positive height, 2835 pixels per metre both ways), then the rows as they
  are, each padded with zeros to a multiple of 4 bytes.
- PNG: what the command's own PNG writer makes at a level from 0 to 9 (1
  by default): the signature, IHDR (8-bit RGB, no interlace), the zlib
  stream in IDAT chunks of 65536 bytes (the last one shorter), IEND. Rows
  top first, pixels R, G, B, every row with one filter: None at level 0, Up
  at 1 (each byte less the one above it), Paeth at 2 to 9 (the row above the
  top and the pixel left of the first are zeros). zlib at the level, window
  bits 15, memory level 8, the run-length strategy at levels 1 to 3 and the
  default one at 0 and 4 to 9.
"""

import ctypes
import ctypes.util
import struct
import zlib

import numpy as np

FORMATS = ("bmp", "png", "raw")
EXTENSIONS = {"bmp": ".bmp", "png": ".png", "raw": ".raw"}

BMP_HEADER_BYTES = 54
# The command writes no PNG wider or higher than this.
PNG_MAX_SIDE = 1000000

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_PNG_IDAT_BYTES = 65536
PNG_LEVELS = range(10)
DEFAULT_PNG_LEVEL = 1


def bmp_row_bytes(width):
    return (3 * width + 3) & ~3


def encoded_size(fmt, width, height):
    """The size of the file, or None when only the encoding tells (PNG)."""
    if fmt == "raw":
        return 3 * width * height
    if fmt == "bmp":
        return BMP_HEADER_BYTES + bmp_row_bytes(width) * height
    return None


def encode_parts(fmt, bitmap, width, height, png_level=DEFAULT_PNG_LEVEL):
    """The file as a list of buffers to write one after the other (the
    bitmap's own memory where the format holds it as it is)."""
    view = memoryview(bitmap).cast("B")[:3 * width * height]
    if fmt == "raw":
        return [view]
    if fmt == "bmp":
        return _bmp_parts(view, width, height)
    return [encode_png(view, width, height, png_level)]


def encode(fmt, bitmap, width, height, png_level=DEFAULT_PNG_LEVEL):
    return b"".join(encode_parts(fmt, bitmap, width, height, png_level))


def _bmp_parts(bitmap, width, height):
    row = 3 * width
    padded = bmp_row_bytes(width)
    image = padded * height
    header = struct.pack("<2sIIIIiiHHIIiiII", b"BM", BMP_HEADER_BYTES + image, 0,
                         BMP_HEADER_BYTES, 40, width, height, 1, 24, 0, image, 2835, 2835, 0, 0)
    if padded == row:
        return [header, bitmap]
    rows = np.zeros((height, padded), dtype=np.uint8)
    rows[:, :row] = np.frombuffer(bitmap, dtype=np.uint8, count=row * height).reshape(height, row)
    return [header, memoryview(rows).cast("B")]


def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(data, zlib.crc32(kind))))


def _filtered_rows(rgb, level):
    """The rows of an (H, 3W) uint8 image, each behind its filter byte: the
    level's one filter for every row."""
    height, row = rgb.shape
    out = np.empty((height, row + 1), dtype=np.uint8)
    if level == 0:
        out[:, 0] = 0
        out[:, 1:] = rgb
    elif level == 1:
        out[:, 0] = 2
        out[0, 1:] = rgb[0]
        np.subtract(rgb[1:], rgb[:-1], out=out[1:, 1:])  # uint8: modulo 256
    else:
        out[:, 0] = 4
        np.subtract(rgb, _paeth_predictions(rgb), out=out[:, 1:])
    return out


def _paeth_predictions(rgb):
    """Paeth's predictor of every byte: of the bytes to the left (a), above
    (b) and above-left (c), the one nearest to a + b - c; on a tie a, then b."""
    a = np.zeros(rgb.shape, dtype=np.int16)
    a[:, 3:] = rgb[:, :-3]
    b = np.zeros(rgb.shape, dtype=np.int16)
    b[1:] = rgb[:-1]
    c = np.zeros(rgb.shape, dtype=np.int16)
    c[1:, 3:] = rgb[:-1, :-3]
    # p - a is b - c, p - b is a - c, p - c is a + b - 2c.
    near_a = np.abs(b - c)
    near_b = np.abs(a - c)
    near_c = np.abs(a + b - 2 * c)
    return np.where((near_a <= near_b) & (near_a <= near_c), a,
                    np.where(near_b <= near_c, b, c)).astype(np.uint8)


class _ZStream(ctypes.Structure):
    _fields_ = [("next_in", ctypes.c_void_p), ("avail_in", ctypes.c_uint),
                ("total_in", ctypes.c_ulong), ("next_out", ctypes.c_void_p),
                ("avail_out", ctypes.c_uint), ("total_out", ctypes.c_ulong),
                ("msg", ctypes.c_char_p), ("state", ctypes.c_void_p),
                ("zalloc", ctypes.c_void_p), ("zfree", ctypes.c_void_p),
                ("opaque", ctypes.c_void_p), ("data_type", ctypes.c_int),
                ("adler", ctypes.c_ulong), ("reserved", ctypes.c_ulong)]


_ROWS_AT_A_TIME = 64
_Z_OK, _Z_STREAM_END = 0, 1  # deflate's return values
_zlib_library = None


def _zlib():
    global _zlib_library
    if _zlib_library is None:
        library = ctypes.CDLL(ctypes.util.find_library("z") or "libz.so.1")
        library.zlibVersion.restype = ctypes.c_char_p
        library.deflateInit2_.argtypes = [ctypes.POINTER(_ZStream)] + [ctypes.c_int] * 5 + [
            ctypes.c_char_p, ctypes.c_int]
        library.deflateBound.restype = ctypes.c_ulong
        library.deflateBound.argtypes = [ctypes.POINTER(_ZStream), ctypes.c_ulong]
        library.deflate.argtypes = [ctypes.POINTER(_ZStream), ctypes.c_int]
        library.deflateEnd.argtypes = [ctypes.POINTER(_ZStream)]
        _zlib_library = library
    return _zlib_library


def _deflate(rows, level):
    """The zlib stream of the filtered rows, made by zlib's own deflate with
    the command's calls: its level, window bits 15, memory level 8, the
    level's strategy, room for the whole stream, and the rows fed 64 at a
    time with Z_FINISH on the last (a stored stream's blocks, at level 0,
    follow how its input comes)."""
    z = _zlib()
    strategy = zlib.Z_RLE if 1 <= level <= 3 else zlib.Z_DEFAULT_STRATEGY
    stream = _ZStream()
    if z.deflateInit2_(ctypes.byref(stream), level, zlib.DEFLATED, 15, 8, strategy,
                       z.zlibVersion(), ctypes.sizeof(_ZStream)) != _Z_OK:
        raise MemoryError("zlib could not start a stream")
    try:
        height, row = rows.shape
        out = np.empty(z.deflateBound(ctypes.byref(stream), rows.size), dtype=np.uint8)
        stream.next_out = out.ctypes.data
        stream.avail_out = out.size
        for top in range(0, height, _ROWS_AT_A_TIME):
            count = min(_ROWS_AT_A_TIME, height - top)
            stream.next_in = rows.ctypes.data + top * row
            stream.avail_in = count * row
            last = top + count == height
            status = z.deflate(ctypes.byref(stream), zlib.Z_FINISH if last else zlib.Z_NO_FLUSH)
            if status != (_Z_STREAM_END if last else _Z_OK):
                raise RuntimeError(f"zlib's deflate returned {status}")
        return out[:out.size - stream.avail_out].tobytes()
    finally:
        z.deflateEnd(ctypes.byref(stream))


def encode_png(bitmap, width, height, level=DEFAULT_PNG_LEVEL):
    pixels = np.frombuffer(bitmap, dtype=np.uint8, count=3 * width * height)
    rgb = pixels.reshape(height, width, 3)[::-1, :, ::-1].reshape(height, 3 * width)
    rows = _filtered_rows(rgb, level)
    stream = _deflate(rows, level)
    parts = [_PNG_SIGNATURE,
             _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))]
    for start in range(0, len(stream), _PNG_IDAT_BYTES):
        parts.append(_chunk(b"IDAT", stream[start:start + _PNG_IDAT_BYTES]))
    parts.append(_chunk(b"IEND", b""))
    return b"".join(parts)

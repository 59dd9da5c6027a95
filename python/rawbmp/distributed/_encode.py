"""The output files of a frame, byte for byte as `rawbmp convert` writes them.

Every encoder takes the library's bitmap as it is (rows bottom-up, pixels B,
G, R, no padding) and returns the whole file as bytes.

- raw: the bitmap itself.
- BMP: a 54-byte header (file header and a 40-byte info header with a
  positive height, 2835 pixels per metre both ways), then the rows as they
  are, each padded with zeros to a multiple of 4 bytes.
- PNG: what libpng's simplified writer makes of an 8-bit BGR image: the
  signature, IHDR (8-bit RGB, no interlace), sRGB (perceptual), the image
  data in IDAT chunks of 8192 bytes (the last one shorter), IEND. Each row
  is filtered with the filter whose output has the smallest sum of
  absolute values (bytes taken as signed), the first of None, Sub, Up,
  Average, Paeth on a tie; the rows are compressed at zlib level 6 with the
  filtered strategy, in a window just large enough for a small image, and
  the stream's header names the smallest window the image fits in.
"""

import struct
import zlib

import numpy as np

FORMATS = ("bmp", "png", "raw")
EXTENSIONS = {"bmp": ".bmp", "png": ".png", "raw": ".raw"}

BMP_HEADER_BYTES = 54
# libpng writes at most this many pixels wide and high.
PNG_MAX_SIDE = 1000000

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_PNG_IDAT_BYTES = 8192
_PNG_LEVEL = 6


def bmp_row_bytes(width):
    return (3 * width + 3) & ~3


def encoded_size(fmt, width, height):
    """The size of the file, or None when only the encoding tells (PNG)."""
    if fmt == "raw":
        return 3 * width * height
    if fmt == "bmp":
        return BMP_HEADER_BYTES + bmp_row_bytes(width) * height
    return None


def encode_parts(fmt, bitmap, width, height):
    """The file as a list of buffers to write one after the other (the
    bitmap's own memory where the format holds it as it is)."""
    view = memoryview(bitmap).cast("B")[:3 * width * height]
    if fmt == "raw":
        return [view]
    if fmt == "bmp":
        return _bmp_parts(view, width, height)
    return [encode_png(view, width, height)]


def encode(fmt, bitmap, width, height):
    return b"".join(encode_parts(fmt, bitmap, width, height))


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


def _filtered_rows(rgb):
    """The rows of an (H, 3W) uint8 image, each behind its filter byte, with
    the filter chosen as libpng chooses it."""
    height, row = rgb.shape
    # The neighbours of each byte: the same byte of the pixel to the left,
    # of the row above, and of the pixel above and to the left (0 outside).
    up = np.zeros_like(rgb)
    up[1:] = rgb[:-1]
    left = np.zeros_like(rgb)
    left[:, 3:] = rgb[:, :-3]
    up_left = np.zeros_like(rgb)
    up_left[1:, 3:] = rgb[:-1, :-3]

    candidates = np.empty((5, height, row), dtype=np.uint8)
    candidates[0] = rgb
    np.subtract(rgb, left, out=candidates[1])  # uint8: modulo 256
    np.subtract(rgb, up, out=candidates[2])
    wide_left = left.astype(np.int16)
    wide_up = up.astype(np.int16)
    np.subtract(rgb, ((wide_left + wide_up) >> 1).astype(np.uint8), out=candidates[3])
    # Paeth's predictor: of left, up and up-left the nearest to
    # left + up - up_left; on a tie left, then up.
    wide_up_left = up_left.astype(np.int16)
    estimate = wide_left + wide_up - wide_up_left
    near_left = np.abs(estimate - wide_left)
    near_up = np.abs(estimate - wide_up)
    near_up_left = np.abs(estimate - wide_up_left)
    paeth = np.where((near_left <= near_up) & (near_left <= near_up_left), left,
                     np.where(near_up <= near_up_left, up, up_left))
    np.subtract(rgb, paeth, out=candidates[4])
    del up, left, up_left, wide_left, wide_up, wide_up_left, estimate, near_left, near_up
    del near_up_left, paeth

    # Each filter's cost: the sum of its bytes' magnitudes as signed values
    # (v below 128 counts v, any other 256 - v).
    magnitude = np.minimum(candidates, np.negative(candidates))  # -v is 256 - v in uint8
    sums = magnitude.sum(axis=2, dtype=np.int64)
    del magnitude
    choice = np.argmin(sums, axis=0)  # the first of the smallest

    out = np.empty((height, row + 1), dtype=np.uint8)
    out[:, 0] = choice
    out[:, 1:] = candidates[choice, np.arange(height)]
    return out


def _png_window_bits(data_size):
    # libpng narrows the window of a small image's stream to what it needs.
    bits = 15
    if data_size <= 16384:
        half = 1 << (bits - 1)
        while data_size + 262 <= half:
            half >>= 1
            bits -= 1
    return max(bits, 9)


def _narrowed_header(stream, data_size):
    """The stream with its zlib header's window size made as small as the
    uncompressed size allows, as libpng rewrites it for a small image."""
    cmf = stream[0]
    if data_size > 16384 or cmf & 0x0F != 8 or cmf & 0xF0 > 0x70:
        return stream
    info = cmf >> 4
    half = 1 << (info + 7)
    if data_size > half:
        return stream
    while True:
        half >>= 1
        info -= 1
        if not (info > 0 and data_size <= half):
            break
    cmf = (cmf & 0x0F) | (info << 4)
    flags = stream[1] & 0xE0
    flags += 0x1F - ((cmf << 8) + flags) % 0x1F
    return bytes((cmf, flags)) + stream[2:]


def encode_png(bitmap, width, height):
    pixels = np.frombuffer(bitmap, dtype=np.uint8, count=3 * width * height)
    rgb = pixels.reshape(height, width, 3)[::-1, :, ::-1].reshape(height, 3 * width)
    rows = _filtered_rows(rgb)
    compressor = zlib.compressobj(_PNG_LEVEL, zlib.DEFLATED, _png_window_bits(rows.size), 8,
                                  zlib.Z_FILTERED)
    stream = _narrowed_header(compressor.compress(rows) + compressor.flush(), rows.size)
    parts = [_PNG_SIGNATURE,
             _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)),
             _chunk(b"sRGB", b"\x00")]
    for start in range(0, len(stream), _PNG_IDAT_BYTES):
        parts.append(_chunk(b"IDAT", stream[start:start + _PNG_IDAT_BYTES]))
    parts.append(_chunk(b"IEND", b""))
    return b"".join(parts)


def complete_png(data, width, height):
    """Whether data is a whole PNG of this size: every chunk whole, IEND last,
    at the end of the file."""
    if data[:8] != _PNG_SIGNATURE or data[12:16] != b"IHDR" or len(data) < 33:
        return False
    if struct.unpack(">II", data[16:24]) != (width, height):
        return False
    pos = 8
    while pos + 12 <= len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        pos += 12 + length
        if kind == b"IEND":
            return pos == len(data)
    return False

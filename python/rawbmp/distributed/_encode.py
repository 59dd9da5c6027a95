"""The output files of a frame, byte for byte as `rawbmp convert` writes them.

Every encoder takes the library's bitmap as it is (rows bottom-up, pixels B,
G, R, no padding) and returns the whole file as bytes.

- raw: the bitmap itself.
- BMP: a 54-byte header (file header and a 40-byte info header with a
  positive height, 2835 pixels per metre both ways), then the rows as they
  are, each padded with zeros to a multiple of 4 bytes.
- PNG: what the command's own PNG writer makes at its default level 1: the
  signature, IHDR (8-bit RGB, no interlace), the zlib stream in IDAT chunks
  of 65536 bytes (the last one shorter), IEND. Rows top first, pixels R, G,
  B, every row filtered with Up (each byte less the one above it; the top
  row less zeros); the rows compressed by zlib at level 1 with the run-length
  strategy, window bits 15 and memory level 8.
"""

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
_PNG_LEVEL = 1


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
    """The rows of an (H, 3W) uint8 image, each behind its filter byte: Up."""
    height, row = rgb.shape
    out = np.empty((height, row + 1), dtype=np.uint8)
    out[:, 0] = 2
    out[0, 1:] = rgb[0]
    np.subtract(rgb[1:], rgb[:-1], out=out[1:, 1:])  # uint8: modulo 256
    return out


def encode_png(bitmap, width, height):
    pixels = np.frombuffer(bitmap, dtype=np.uint8, count=3 * width * height)
    rgb = pixels.reshape(height, width, 3)[::-1, :, ::-1].reshape(height, 3 * width)
    rows = _filtered_rows(rgb)
    compressor = zlib.compressobj(_PNG_LEVEL, zlib.DEFLATED, 15, 8, zlib.Z_RLE)
    stream = compressor.compress(rows) + compressor.flush()
    parts = [_PNG_SIGNATURE,
             _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))]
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

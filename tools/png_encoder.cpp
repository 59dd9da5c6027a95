#include "png_encoder.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>

namespace rawbmp::tool {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), bytes, bytes + 4);
}

// A chunk: its length, type and data, and the CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, uint32_t size) {
  Put32(out, size);
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

// The filter of every row at a level: None when nothing is compressed, Up at
// the fast default, Paeth above it.
uint8_t FilterOf(int level) { return level == 0 ? 0 : level == 1 ? 2 : 4; }

// zlib's strategy at a level: run lengths up to 3 (the best on the noise of
// camera pictures), its default above (the best on smooth ones).
int StrategyOf(int level) { return level >= 1 && level <= 3 ? Z_RLE : Z_DEFAULT_STRATEGY; }

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Row y of the picture as R, G, B into rgb, and filtered against the row
// above it (above: its R, G, B; nullptr for the top row, taken as zeros) into
// out: the filter byte, then 3W bytes.
void FilterRow(const uint8_t* bitmap, uint32_t width, uint32_t height, uint32_t y, const uint8_t* above,
               uint8_t filter, uint8_t* rgb, uint8_t* out) {
  const std::size_t rowBytes = 3 * std::size_t{width};
  const uint8_t* row = bitmap + (height - 1 - y) * rowBytes;  // the bitmap is bottom-up
  for (std::size_t x = 0; x < rowBytes; x += 3) {
    rgb[x] = row[x + 2];
    rgb[x + 1] = row[x + 1];
    rgb[x + 2] = row[x];
  }
  out[0] = filter;
  uint8_t* o = out + 1;
  if (filter == 0 || (filter == 2 && above == nullptr)) {
    std::memcpy(o, rgb, rowBytes);
  } else if (filter == 2) {
    for (std::size_t x = 0; x < rowBytes; ++x) o[x] = static_cast<uint8_t>(rgb[x] - above[x]);
  } else {
    for (std::size_t x = 0; x < rowBytes; ++x) {
      const int a = x >= 3 ? rgb[x - 3] : 0;
      const int b = above != nullptr ? above[x] : 0;
      const int c = x >= 3 && above != nullptr ? above[x - 3] : 0;
      o[x] = static_cast<uint8_t>(rgb[x] - Paeth(a, b, c));
    }
  }
}

}  // namespace

bool EncodePng(const uint8_t* bitmap, uint32_t width, uint32_t height, int level, std::vector<uint8_t>& png) {
  if (width == 0 || height == 0 || level < 0 || level > 9) return false;
  const std::size_t rowBytes = 3 * std::size_t{width};
  const std::size_t filteredRow = 1 + rowBytes;
  std::vector<uint8_t> rows(filteredRow * 64);
  std::vector<uint8_t> rgb(2 * rowBytes);  // this row and the one above, as R, G, B
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, StrategyOf(level)) != Z_OK) return false;
  const uint8_t filter = FilterOf(level);
  std::vector<uint8_t> stream(deflateBound(&zs, static_cast<uLong>(filteredRow * height)));
  zs.next_out = stream.data();
  zs.avail_out = static_cast<uInt>(stream.size());
  bool ok = true;
  // 64 rows at a time, so the filtered rows stay in the cache.
  for (uint32_t y = 0; ok && y < height; y += 64) {
    const uint32_t n = height - y < 64 ? height - y : 64;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t row = y + k;
      uint8_t* current = rgb.data() + (row % 2) * rowBytes;
      const uint8_t* above = row == 0 ? nullptr : rgb.data() + ((row + 1) % 2) * rowBytes;
      FilterRow(bitmap, width, height, row, above, filter, current, rows.data() + k * filteredRow);
    }
    zs.next_in = rows.data();
    zs.avail_in = static_cast<uInt>(n * filteredRow);
    const int flush = y + n == height ? Z_FINISH : Z_NO_FLUSH;
    const int status = deflate(&zs, flush);
    ok = flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK;
  }
  const std::size_t streamBytes = stream.size() - zs.avail_out;
  deflateEnd(&zs);
  if (!ok) return false;

  png.clear();
  png.reserve(streamBytes + streamBytes / kPngIdatBytes * 12 + 64);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.insert(png.end(), kSignature, kSignature + 8);
  uint8_t header[13];
  const uint32_t fields[2] = {width, height};
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) header[4 * i + b] = static_cast<uint8_t>(fields[i] >> (24 - 8 * b));
  header[8] = 8;   // bit depth
  header[9] = 2;   // RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering (each row names its filter)
  header[12] = 0;  // no interlace
  PutChunk(png, "IHDR", header, sizeof(header));
  for (std::size_t at = 0; at < streamBytes; at += kPngIdatBytes) {
    const std::size_t size = streamBytes - at < kPngIdatBytes ? streamBytes - at : kPngIdatBytes;
    PutChunk(png, "IDAT", stream.data() + at, static_cast<uint32_t>(size));
  }
  PutChunk(png, "IEND", nullptr, 0);
  return true;
}

}  // namespace rawbmp::tool

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lumachroma/lumachroma.h"

namespace rawbmp {

// Every neighbourhood is read from the copy in workArea, so no result sees an
// already sharpened neighbour. The border rows and columns keep their luma.
// The numerator is 64-bit: with a large divisor or threshold (from extreme
// Sharpness or Threshold settings) D c + L -+ T leaves 32 bits.
void SharpenLuma(uint8_t* luma, uint8_t* workArea, uint32_t w, uint32_t h, int32_t threshold,
                 int32_t divisor) {
  const std::size_t n = std::size_t{w} * h;
  std::memcpy(workArea, luma, n);
  if (h <= 2 || w <= 2) return;
  // The settings never give a divisor below 1; a guard for any other caller.
  const int64_t d = divisor < 1 ? 1 : divisor;
  const int64_t t = threshold;
  const uint8_t* copy = workArea;
  for (uint32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* above = copy + std::size_t{y - 1} * w;
    const uint8_t* row = copy + std::size_t{y} * w;
    const uint8_t* below = copy + std::size_t{y + 1} * w;
    uint8_t* out = luma + std::size_t{y} * w;
    for (uint32_t x = 1; x + 1 < w; ++x) {
      const int32_t c = row[x];
      const int32_t around = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] +
                             below[x - 1] + below[x] + below[x + 1];
      const int64_t laplacian = 8 * c - around;
      const int64_t magnitude = laplacian < 0 ? -laplacian : laplacian;
      if (magnitude < t) continue;  // coring: small detail stays as it is
      const int64_t numerator = laplacian > 0 ? d * c + laplacian - t : d * c + laplacian + t;
      int64_t result = numerator / d;
      if (result < 0) result = 0;
      if (result > 255) result = 255;
      out[x] = static_cast<uint8_t>(result);
    }
  }
}

}  // namespace rawbmp

#include <cstddef>
#include <cstdint>

#include "lumachroma/lumachroma.h"

namespace rawbmp {

// d = ((v - 128) Saturation) / 50, clamped to -128..127, stored as d + 128.
// The product is 64-bit, so any Saturation value is safe.
void ScaleChroma(uint8_t* plane, uint32_t w, uint32_t h, int32_t saturation) {
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    int64_t d = ((int64_t{plane[i]} - 128) * saturation) / 50;
    if (d < -128) d = -128;
    if (d > 127) d = 127;
    plane[i] = static_cast<uint8_t>(d + 128);
  }
}

void ApplyGamma(uint8_t* luma, uint32_t w, uint32_t h, const uint8_t table[256]) {
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) luma[i] = table[luma[i]];
}

}  // namespace rawbmp

#include <cstddef>
#include <cstring>

#include "demosaic/demosaic.h"

namespace rawbmp {

// The G and R planes start as copies of the untouched mosaic; then each plane
// clears every site that is not its own:
//
//   B plane     G plane     R plane
//   B 0 B 0     0 G 0 G     0 0 0 0
//   0 0 0 0     G 0 G 0     0 R 0 R
void SplitMosaic(uint8_t* buffer, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  uint8_t* b = buffer;
  uint8_t* g = buffer + n;
  uint8_t* r = buffer + 2 * n;
  std::memcpy(g, buffer, n);
  std::memcpy(r, buffer, n);
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    uint8_t* even = b + std::size_t{y} * w;
    for (uint32_t x = 1; x < w; x += 2) even[x] = 0;
    std::memset(even + w, 0, w);
  }
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    uint8_t* even = g + std::size_t{y} * w;
    uint8_t* odd = even + w;
    for (uint32_t x = 0; x < w; x += 2) even[x] = 0;
    for (uint32_t x = 1; x < w; x += 2) odd[x] = 0;
  }
  for (uint32_t y = 0; y + 1 < h; y += 2) {
    uint8_t* even = r + std::size_t{y} * w;
    uint8_t* odd = even + w;
    std::memset(even, 0, w);
    for (uint32_t x = 0; x < w; x += 2) odd[x] = 0;
  }
}

}  // namespace rawbmp

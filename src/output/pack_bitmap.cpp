#include <cstddef>

#include "output/output.h"

namespace rawbmp {

// Plane row y becomes stored row H - 1 - y: the output position starts at the
// last stored row and steps back 6W bytes after each row of 3W bytes.
void PackBitmap(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, uint32_t w,
                uint32_t h) {
  if (w == 0 || h == 0) return;
  const std::size_t rowBytes = std::size_t{3} * w;
  uint8_t* position = out + rowBytes * (h - 1);
  std::size_t i = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x, ++i) {
      *position++ = b[i];
      *position++ = g[i];
      *position++ = r[i];
    }
    if (y + 1 < h) position -= 2 * rowBytes;
  }
}

}  // namespace rawbmp

#include <cstddef>
#include <cstdint>

#include "color/color.h"

namespace rawbmp {

namespace {

// One output channel: (a0 R + a1 G + a2 B) / 1024, truncated toward zero and
// clamped. 64-bit, so that no element value can overflow the sum.
uint8_t MatrixRow(const int32_t row[3], int64_t r, int64_t g, int64_t b) {
  int64_t v = (row[0] * r + row[1] * g + row[2] * b) / 1024;
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

void ApplyColorMatrix(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h,
                      const ColorMatrix& matrix) {
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    const int64_t inR = r[i];
    const int64_t inG = g[i];
    const int64_t inB = b[i];
    r[i] = MatrixRow(matrix.a[0], inR, inG, inB);
    g[i] = MatrixRow(matrix.a[1], inR, inG, inB);
    b[i] = MatrixRow(matrix.a[2], inR, inG, inB);
  }
}

}  // namespace rawbmp

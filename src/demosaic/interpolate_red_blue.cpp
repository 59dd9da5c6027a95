#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demosaic/demosaic.h"

// Blue and red completion from the full G plane: each missing sample is the
// mean of the two nearest known samples of its color along one line, plus
// half the second difference of green along that line.
//
//   blue, a 6 x 4 frame           red, the same frame
//   B  h  B  h  B  .              .  .  .  .  .  .   row 0 <- row 1
//   v  d  v  d  v  .              .  R  h  R  h  R
//   B  h  B  h  B  .              .  v  d  v  d  v
//   .  .  .  .  .  .  <- row 2    .  R  h  R  h  R
//   column 5 <- column 4          column 0 <- column 1
//
//   h horizontal, v vertical, d diagonal estimate; '.' copied last.
//
// Border policy: blue has no complete neighbourhood on the last row and the
// last column, red none on the first row and the first column. Those are
// copies of the row and then the column next to them, in that order, so the
// corner gets the finished value of its diagonal neighbour.

namespace rawbmp {
namespace {

using Index = std::ptrdiff_t;

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Mean of the pair plus half the green second difference across the pair,
// each half truncated toward zero on its own.
int32_t AlongPair(int32_t x1, int32_t x2, int32_t gSite, int32_t g1, int32_t g2) {
  return (x1 + x2) / 2 + (2 * gSite - g1 - g2) / 2;
}

void EstimateHorizontal(const uint8_t* g, uint8_t* x, Index w, Index row, Index col) {
  const Index i = row * w + col;
  x[i] = Clamp(AlongPair(x[i - 1], x[i + 1], g[i], g[i - 1], g[i + 1]));
}

void EstimateVertical(const uint8_t* g, uint8_t* x, Index w, Index row, Index col) {
  const Index i = row * w + col;
  x[i] = Clamp(AlongPair(x[i - w], x[i + w], g[i], g[i - w], g[i + w]));
}

// Along the diagonal whose samples and greens agree better; NW-SE only when
// its cost is strictly lower, NE-SW otherwise (ties included).
void EstimateDiagonal(const uint8_t* g, uint8_t* x, Index w, Index row, Index col) {
  const Index i = row * w + col;
  const Index nw = i - w - 1, se = i + w + 1;
  const Index ne = i - w + 1, sw = i + w - 1;
  const int32_t costNwSe = std::abs(x[nw] - x[se]) + std::abs(2 * g[i] - g[nw] - g[se]);
  const int32_t costNeSw = std::abs(x[ne] - x[sw]) + std::abs(2 * g[i] - g[ne] - g[sw]);
  if (costNwSe < costNeSw) {
    x[i] = Clamp(AlongPair(x[nw], x[se], g[i], g[nw], g[se]));
  } else {
    x[i] = Clamp(AlongPair(x[ne], x[sw], g[i], g[ne], g[sw]));
  }
}

void CopyRow(uint8_t* x, Index w, Index from, Index to) {
  if (w <= 0) return;
  std::memcpy(x + to * w, x + from * w, static_cast<std::size_t>(w));
}

void CopyColumn(uint8_t* x, Index w, Index h, Index from, Index to) {
  for (Index y = 0; y < h; ++y) x[y * w + to] = x[y * w + from];
}

bool IsWholeCells(uint32_t w, uint32_t h) { return w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0; }

}  // namespace

void InterpolateBlue(const uint8_t* g, uint8_t* b, uint32_t w, uint32_t h) {
  // Defined for whole 2x2 cells only; anything else is left untouched.
  if (!IsWholeCells(w, h)) return;
  const Index width = w;
  const Index height = h;
  for (Index y = 1; y <= height - 3; y += 2) {  // R sites
    for (Index x = 1; x <= width - 3; x += 2) EstimateDiagonal(g, b, width, y, x);
  }
  for (Index y = 0; y <= height - 2; y += 2) {  // G1 sites
    for (Index x = 1; x <= width - 3; x += 2) EstimateHorizontal(g, b, width, y, x);
  }
  for (Index y = 1; y <= height - 3; y += 2) {  // G2 sites
    for (Index x = 0; x <= width - 2; x += 2) EstimateVertical(g, b, width, y, x);
  }
  CopyRow(b, width, height - 2, height - 1);
  CopyColumn(b, width, height, width - 2, width - 1);
}

void InterpolateRed(const uint8_t* g, uint8_t* r, uint32_t w, uint32_t h) {
  // Defined for whole 2x2 cells only; anything else is left untouched.
  if (!IsWholeCells(w, h)) return;
  const Index width = w;
  const Index height = h;
  for (Index y = 2; y <= height - 2; y += 2) {  // B sites
    for (Index x = 2; x <= width - 2; x += 2) EstimateDiagonal(g, r, width, y, x);
  }
  for (Index y = 1; y <= height - 1; y += 2) {  // G2 sites
    for (Index x = 2; x <= width - 2; x += 2) EstimateHorizontal(g, r, width, y, x);
  }
  for (Index y = 2; y <= height - 2; y += 2) {  // G1 sites
    for (Index x = 1; x <= width - 1; x += 2) EstimateVertical(g, r, width, y, x);
  }
  CopyRow(r, width, 1, 0);
  CopyColumn(r, width, height, 1, 0);
}

}  // namespace rawbmp

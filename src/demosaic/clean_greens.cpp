#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demosaic/demosaic.h"

// Green clean-up: each interior green sample becomes the median of itself and
// the pair of opposite green neighbours whose mean is closest to it.
//
//   candidate pairs (p, q) of a green site x, in order:
//
//     1 vertical   2 NW-SE    3 horizontal   4 NE-SW
//       p          p                              p
//       x            x        p   x   q         x
//       q              q                      q
//
// For a G1 site the vertical and horizontal pairs are G1 samples and the
// diagonal pairs G2 samples; for a G2 site the other way round.
//
// Border policy: only the green sites whose eight pair samples all lie in the
// frame are filtered (G1 in rows 2..H-4, columns 3..W-3; G2 in rows 3..H-3,
// columns 2..W-4); every other green sample keeps its value. Frames narrower
// or shorter than 6 are therefore copied to q0 and otherwise left as they are.

namespace rawbmp {
namespace {

using Index = std::ptrdiff_t;

struct PairOffsets {
  Index dy1, dx1, dy2, dx2;
};

constexpr PairOffsets kPairs[4] = {
    {-2, 0, 2, 0},   // vertical
    {-1, -1, 1, 1},  // NW-SE
    {0, -2, 0, 2},   // horizontal
    {-1, 1, 1, -1},  // NE-SW
};

// The pair whose mean is closest to the site's own sample; on equal deviation
// the later pair in kPairs wins.
void CleanSite(uint8_t* g, const uint8_t* q0, Index w, Index r, Index c) {
  const int32_t x = q0[r * w + c];
  int chosen = 0;
  int32_t chosenDeviation = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t p = q0[(r + kPairs[i].dy1) * w + (c + kPairs[i].dx1)];
    const int32_t q = q0[(r + kPairs[i].dy2) * w + (c + kPairs[i].dx2)];
    const int32_t deviation = std::abs(x - ((p + q) >> 1));
    if (i == 0 || deviation <= chosenDeviation) {
      chosen = i;
      chosenDeviation = deviation;
    }
  }
  const uint8_t trio[3] = {
      q0[(r + kPairs[chosen].dy1) * w + (c + kPairs[chosen].dx1)],
      static_cast<uint8_t>(x),
      q0[(r + kPairs[chosen].dy2) * w + (c + kPairs[chosen].dx2)],
  };
  g[r * w + c] = MedianOfThree(trio);
}

}  // namespace

// With lo and hi the smaller and the larger of the first two, the third
// limited to lo..hi is the median of the three.
uint8_t MedianOfThree(const uint8_t trio[3]) {
  const uint8_t lo = trio[0] < trio[1] ? trio[0] : trio[1];
  const uint8_t hi = trio[0] < trio[1] ? trio[1] : trio[0];
  if (trio[2] < lo) return lo;
  if (trio[2] > hi) return hi;
  return trio[2];
}

void CleanGreens(uint8_t* g, uint8_t* q0, uint32_t w, uint32_t h) {
  if (g == nullptr) return;
  // Defined for whole 2x2 cells only; anything else is left untouched.
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0) return;
  const Index width = w;
  const Index height = h;

  std::memcpy(q0, g, static_cast<std::size_t>(width * height));
  for (Index r = 2; r <= height - 4; r += 2) {  // G1 sites
    for (Index c = 3; c <= width - 3; c += 2) CleanSite(g, q0, width, r, c);
  }
  for (Index r = 3; r <= height - 3; r += 2) {  // G2 sites
    for (Index c = 2; c <= width - 4; c += 2) CleanSite(g, q0, width, r, c);
  }
}

}  // namespace rawbmp

/*
 * Counts all three planes in one pass, walks each histogram up from 0 until its running count
 * passes 1/256 of the samples, then keeps or replaces the three levels together.
 */
#include <cstddef>
#include <cstdint>

#include "color/color.h"

namespace rawbmp {

int32_t BlackLevelFromHistogram(const uint32_t count[256], uint32_t threshold) {
  uint32_t running = count[0];
  // Starting at 1 keeps the result from being -1 when count[0] alone passes. With threshold 12 and
  // counts 5, 4, 10, the sums 5, 9, 19 pass at k = 2, giving 1.
  for (int32_t k = 1; k < 256; ++k) {
    running += count[k];
    if (running > threshold) return k - 1;
  }
  return 255;  // from EstimateBlackLevels only for an empty frame: N > N / 256 otherwise
}

BlackLevels EstimateBlackLevels(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                                uint32_t h) {
  uint32_t countR[256] = {};
  uint32_t countG[256] = {};
  uint32_t countB[256] = {};
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    ++countR[r[i]];
    ++countB[b[i]];
    ++countG[g[i]];
  }
  // Below 256 samples this is 0, so one dark sample sets its channel's level.
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  const int32_t levelR = BlackLevelFromHistogram(countR, threshold);
  const int32_t levelG = BlackLevelFromHistogram(countG, threshold);
  const int32_t levelB = BlackLevelFromHistogram(countB, threshold);

  // A frame without real black in any channel gets a fixed level.
  int32_t smallest = levelR;
  if (levelG < smallest) smallest = levelG;
  if (levelB < smallest) smallest = levelB;
  // Levels 90, 70, 75 stay as they are; 90, 71, 75 all become 58, as does an empty frame's 255.
  if (smallest > kLargestRealBlackLevel) {
    return BlackLevels{kNoBlackLevel, kNoBlackLevel, kNoBlackLevel};
  }
  return BlackLevels{levelR, levelG, levelB};
}

}  // namespace rawbmp

#include "pipeline/frame_statistics.h"

#include "color/color.h"

namespace rawbmp::fast {

BlackLevels BlackLevelsFromCounts(const Kernels& k, const BlackCounts& counts, const uint8_t* r,
                                  const uint8_t* g, const uint8_t* b, std::size_t n,
                                  const uint8_t* tone) {
  const uint8_t* const planes[3] = {r, g, b};
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int step[3];  // the first m with more than T samples below 8 m; 0: none
  bool anyDark = false;
  for (int c = 0; c < 3; ++c) {
    step[c] = 0;
    for (int m = 1; m <= kCoarseSteps; ++m) {
      if (counts.below[c][m] > threshold) {
        step[c] = m;
        break;
      }
    }
    anyDark = anyDark || step[c] != 0;
  }
  // Every level above the largest real black level: the frame has no real
  // black.
  static_assert(8 * kCoarseSteps - 1 == kLargestRealBlackLevel + 1,
                "the counts reach exactly past the largest real black level");
  if (!anyDark) return BlackLevels{kNoBlackLevel, kNoBlackLevel, kNoBlackLevel};
  int32_t level[3];
  for (int c = 0; c < 3; ++c) {
    if (step[c] != 0) {
      // The (T + 1)-th smallest sample lies in 8 (m - 1) .. 8 m - 1.
      const uint32_t base = 8 * static_cast<uint32_t>(step[c] - 1);
      uint8_t wanted[8];
      for (uint32_t j = 0; j < 8; ++j) {
        wanted[j] = static_cast<uint8_t>(tone != nullptr ? tone[base + j] : base + j);
      }
      uint32_t values[8] = {};
      k.CountValuesRow(planes[c], static_cast<uint32_t>(n), wanted, values);
      uint32_t running = counts.below[c][step[c] - 1];
      int32_t s = static_cast<int32_t>(base);
      for (int j = 0; j < 8; ++j) {
        running += values[j];
        if (running > threshold) {
          s = static_cast<int32_t>(base) + j;
          break;
        }
      }
      level[c] = s > 0 ? s - 1 : 0;
    } else {
      // Another channel is dark, so this level counts as it is: take the
      // whole histogram of this plane (a rare case).
      uint32_t histogram[256] = {};
      for (std::size_t i = 0; i < n; ++i) ++histogram[planes[c][i]];
      level[c] = BlackLevelFromHistogram(histogram, threshold);
    }
  }
  return BlackLevels{level[0], level[1], level[2]};
}

bool NeedsWholeHistogram(const BlackCounts& counts, std::size_t n) {
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int dark = 0;
  for (int c = 0; c < 3; ++c) dark += counts.below[c][kCoarseSteps] > threshold ? 1 : 0;
  return dark != 0 && dark != 3;
}

bool RisesThroughDarkValues(const uint8_t tone[256]) {
  for (int v = 1; v < 8 * kCoarseSteps; ++v) {
    if (tone[v] <= tone[v - 1]) return false;
  }
  return true;
}

void AddMidToneSums(const Kernels& k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h,
                    const uint8_t* tone, const BlackLevels& black, MidToneSums* sums) {
  const uint8_t levels[3] = {static_cast<uint8_t>(black.r), static_cast<uint8_t>(black.g),
                             static_cast<uint8_t>(black.b)};
  for (uint32_t y = 0; y < h; ++y) {
    const std::size_t at = std::size_t{y} * w;
    k.MidToneSumsRow(r + at, g + at, b + at, w, tone, levels, sums, r + at, g + at, b + at);
  }
}

}  // namespace rawbmp::fast

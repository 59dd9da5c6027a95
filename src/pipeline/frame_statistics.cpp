/*
 * Finds a frame's black levels and adds up the white-balance sums above them. PlanBlackLevelSearch
 * uses the coarse counts to narrow each dark channel to eight candidate values, TallyBlackLevels
 * counts those over any run of samples, and FinishBlackLevels picks the levels once the tallies of
 * all runs are added together. Planning and finishing need the same counts and n, since both work
 * from the threshold n / 256.
 */
#include "pipeline/frame_statistics.h"

#include "color/color.h"

namespace rawbmp::fast {

BlackLevelSearch PlanBlackLevelSearch(const BlackCounts& counts, std::size_t n,
                                      const uint8_t* tone) {
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  BlackLevelSearch search{};
  for (int c = 0; c < 3; ++c) {
    for (int m = 1; m <= kCoarseSteps; ++m) {
      // The counts are cumulative, so the first m over the threshold brackets the sample sought.
      // With n = 65536 the threshold is 256; counts of 200 below 16 and 300 below 24 give step 3,
      // values 16 to 23.
      if (counts.below[c][m] > threshold) {
        search.step[c] = m;
        break;
      }
    }
    search.anyDark = search.anyDark || search.step[c] != 0;
  }
  for (int c = 0; c < 3; ++c) {
    if (search.step[c] != 0) {
      // The (T + 1)-th smallest sample lies in 8 (m - 1) .. 8 m - 1.
      const uint32_t base = 8 * static_cast<uint32_t>(search.step[c] - 1);
      for (uint32_t j = 0; j < 8; ++j) {
        // A tone-mapped plane holds tone[v] in place of v, so the mapped value is counted, while
        // slot j still stands for the unmapped level base + j.
        search.wanted[c][j] = static_cast<uint8_t>(tone != nullptr ? tone[base + j] : base + j);
      }
    } else {
      // Another channel is dark, so this level counts as it is: the whole
      // histogram of this plane (a rare case).
      search.wholeHistogram[c] = search.anyDark;
    }
  }
  return search;
}

void TallyBlackLevels(const Kernels& k, const BlackLevelSearch& search, const uint8_t* r,
                      const uint8_t* g, const uint8_t* b, std::size_t begin, std::size_t end,
                      BlackLevelTallies* tallies) {
  const uint8_t* const planes[3] = {r, g, b};
  if (!search.anyDark || end <= begin) return;
  for (int c = 0; c < 3; ++c) {
    const uint8_t* plane = planes[c];
    if (search.step[c] != 0) {
      k.CountValuesRow(plane + begin, static_cast<uint32_t>(end - begin), search.wanted[c],
                       tallies->values[c]);
    } else if (search.wholeHistogram[c]) {
      // Adds to what the histogram already holds, so the tallies must start at zero.
      for (std::size_t i = begin; i < end; ++i) ++tallies->histogram[c][plane[i]];
    }
  }
}

BlackLevels FinishBlackLevels(const BlackLevelSearch& search, const BlackCounts& counts,
                              const BlackLevelTallies& tallies, std::size_t n) {
  // Every level above the largest real black level: the frame has no real
  // black.
  static_assert(8 * kCoarseSteps - 1 == kLargestRealBlackLevel + 1,
                "the counts reach exactly past the largest real black level");
  if (!search.anyDark) return BlackLevels{kNoBlackLevel, kNoBlackLevel, kNoBlackLevel};
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int32_t level[3];
  for (int c = 0; c < 3; ++c) {
    if (search.step[c] != 0) {
      const int32_t base = 8 * (search.step[c] - 1);
      // Starts from the samples below base. Continuing the example, 200 plus tallies of 30 at 16
      // and 40 at 17 makes 270, over 256, so s is 17 and the level 16.
      uint32_t running = counts.below[c][search.step[c] - 1];
      int32_t s = base;
      for (int j = 0; j < 8; ++j) {
        running += tallies.values[c][j];
        if (running > threshold) {
          s = base + j;
          break;
        }
      }
      level[c] = s > 0 ? s - 1 : 0;
    } else {
      level[c] = BlackLevelFromHistogram(tallies.histogram[c], threshold);
    }
  }
  return BlackLevels{level[0], level[1], level[2]};
}

bool NeedsWholeHistogram(const BlackCounts& counts, std::size_t n) {
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int dark = 0;
  for (int c = 0; c < 3; ++c) dark += counts.below[c][kCoarseSteps] > threshold ? 1 : 0;
  // With no dark channel there is nothing to search, and with three the eight values suffice; only
  // a mixture needs a histogram.
  return dark != 0 && dark != 3;
}

bool RisesThroughDarkValues(const uint8_t tone[256]) {
  for (int v = 1; v < 8 * kCoarseSteps; ++v) {
    // Equal outputs would merge two candidates into one tally.
    if (tone[v] <= tone[v - 1]) return false;
  }
  return true;
}

void AddMidToneSums(const Kernels& k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w,
                    uint32_t first, uint32_t last, const uint8_t* tone, const BlackLevels& black,
                    MidToneSums* sums) {
  const uint8_t levels[3] = {static_cast<uint8_t>(black.r), static_cast<uint8_t>(black.g),
                             static_cast<uint8_t>(black.b)};
  for (uint32_t y = first; y < last; ++y) {
    const std::size_t at = std::size_t{y} * w;
    // Each row is its own destination, so passing a row through twice with a tone table would map
    // it twice.
    k.MidToneSumsRow(r + at, g + at, b + at, w, tone, levels, sums, r + at, g + at, b + at);
  }
}

}  // namespace rawbmp::fast

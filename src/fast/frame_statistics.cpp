/*
 * Turns counts gathered by bands into the frame's black levels and the mid-tone sums above them.
 * While a pass runs, bands publish dark counts and read each other's to lower their limits;
 * afterwards the bands are added into one total, from which the levels are read. If that leaves
 * them open, a second route plans a search from the coarse counts, tallies the planes and finishes
 * the levels. Both routes compare running counts with n >> 8, so every step must be given the same
 * whole-frame n.
 */
#include "fast/frame_statistics.h"

#include <new>

#include "color/color.h"

namespace rawbmp::fast {

uint32_t LowerDarkLimit(const uint32_t histogram[kDarkValues], uint32_t threshold,
                        uint32_t limit) {
  uint32_t running = 0;
  for (uint32_t v = 0; v < limit; ++v) {
    running += histogram[v];
    // A count equal to the threshold does not pass yet: counts 3, 4, 2 with threshold 7 run to 3,
    // 7, 9, so the result is 2. The result never exceeds the limit passed in, and a limit of 0
    // reads no counter.
    if (running > threshold) return v;
  }
  return limit;
}

void ClearBandDarkHistograms(BandDarkHistograms* dark) {
  for (auto& channel : dark->below) {
    // Placement new begins each atomic's lifetime, so the memory may be raw; no other thread may
    // be reading these counters meanwhile.
    for (auto& count : channel) new (&count) std::atomic<uint32_t>(0);
  }
  for (auto& channel : dark->midTone) {
    for (auto& count : channel) count = 0;
  }
  // The highest value is the neutral start for the minimum that AddBandDarkHistograms takes.
  for (auto& exactTo : dark->exactTo) exactTo = kDarkValues - 1;
}

void PublishDarkHistograms(const DarkHistograms& dark, const uint32_t limit[3], bool final,
                           BandDarkHistograms* out) {
  for (int c = 0; c < 3; ++c) {
    // The bound is inclusive because the value at the limit is the one where the count passes. The
    // stores replace rather than add, so dark must hold the band's running totals; counters above
    // a fallen limit keep what was last published.
    const uint32_t to = final ? kDarkValues - 1 : limit[c];
    for (uint32_t v = 0; v <= to; ++v) out->below[c][v].store(dark.below[c][v], std::memory_order_relaxed);
  }
  if (!final) return;
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < kDarkValues; ++v) out->midTone[c][v] = dark.midTone[c][v];
    out->exactTo[c] = dark.exactTo[c];
  }
}

void AddBandDarkHistograms(const BandDarkHistograms& band, DarkHistograms* total) {
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < kDarkValues; ++v) {
      // Relaxed loads order nothing, and midTone and exactTo are plain fields, so the caller must
      // have synchronized with the band's end before adding it.
      total->below[c][v] += band.below[c][v].load(std::memory_order_relaxed);
      total->midTone[c][v] += band.midTone[c][v];
    }
    if (band.exactTo[c] < total->exactTo[c]) total->exactTo[c] = band.exactTo[c];
  }
}

uint32_t LowerDarkLimit(const DarkBoard& board, int c, uint32_t threshold, uint32_t limit) {
  uint64_t running = 0;
  for (uint32_t v = 0; v < limit; ++v) {
    for (uint32_t b = 0; b < board.count; ++b) {
      // A counter read in mid-pass may lag behind its band. That only makes the sum smaller and
      // leaves the limit higher, which costs extra counting but no exactness.
      running += board.bands[b]->below[c][v].load(std::memory_order_relaxed);
    }
    if (running > threshold) return v;
  }
  return limit;
}

bool BlackLevelsFromDarkHistograms(const DarkHistograms& dark, std::size_t n,
                                   BlackLevels* levels) {
  // BlackLevelFromHistogram's level is one less than the first value at
  // which the running count passes T (0 when that is value 0), and only a
  // level up to kLargestRealBlackLevel counts as real: that value lies below
  // kDarkValues exactly when the level is real.
  static_assert(kDarkValues == kLargestRealBlackLevel + 2,
                "the dark values reach exactly past the largest real black level");
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int32_t level[3];
  int real = 0;
  for (int c = 0; c < 3; ++c) {
    // The counts are exact up to exactTo; the first passing value lies
    // there, unless no band's limit ever fell (then none lies below
    // kDarkValues) or one fell too far.
    const uint32_t exactTo = dark.exactTo[c];
    level[c] = -1;
    uint32_t running = 0;
    for (uint32_t v = 0; v <= exactTo; ++v) {
      running += dark.below[c][v];
      // With n = 25600 the threshold is 100: counts 60, 30, 20 run to 60, 90, 110, so value 2
      // passes and the level is 1.
      if (running > threshold) {
        level[c] = v > 0 ? static_cast<int32_t>(v) - 1 : 0;
        break;
      }
    }
    if (level[c] < 0 && exactTo < kDarkValues - 1) return false;
    real += level[c] >= 0 ? 1 : 0;
  }
  if (real == 0) {
    *levels = BlackLevels{kNoBlackLevel, kNoBlackLevel, kNoBlackLevel};
    return true;
  }
  // With one or two dark channels the others' levels lie beyond these histograms; *levels stays
  // untouched.
  if (real != 3) return false;
  *levels = BlackLevels{level[0], level[1], level[2]};
  return true;
}

MidToneSums MidToneSumsAboveBlack(const MidToneSums& sums, const DarkHistograms& dark,
                                  const BlackLevels& black) {
  const int32_t levels[3] = {black.r, black.g, black.b};
  MidToneSums above = sums;
  for (int c = 0; c < 3; ++c) {
    // Levels below kDarkValues: the samples below the level lie in the
    // histogram. Unsigned arithmetic wraps, and the total is exact.
    const uint32_t level = static_cast<uint32_t>(levels[c]);
    // Mid-tone samples 3 and 9 with level 5 give 12 - 10 = 2; the loop adds 5 - 3 = 2 for the dark
    // one, and the 4 left is 9 - 5. A lone sample 3 wraps below zero here and returns to 0 in the
    // loop.
    uint64_t sum = sums.sum[c] - uint64_t{level} * sums.count;
    for (uint32_t t = 0; t < level; ++t) sum += uint64_t{level - t} * dark.midTone[c][t];
    above.sum[c] = sum;
  }
  return above;
}

BlackLevelSearch PlanBlackLevelSearch(const BlackCounts& counts, std::size_t n) {
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  BlackLevelSearch search{};
  for (int c = 0; c < 3; ++c) {
    for (int m = 1; m <= kCoarseSteps; ++m) {
      if (counts.below[c][m] > threshold) {
        search.step[c] = m;
        break;
      }
    }
    search.anyDark = search.anyDark || search.step[c] != 0;
  }
  // This has to be a second loop: anyDark is settled only once all three channels have been looked
  // at.
  for (int c = 0; c < 3; ++c) {
    if (search.step[c] != 0) {
      // The (T + 1)-th smallest sample lies in 8 (m - 1) .. 8 m - 1.
      const uint32_t base = 8 * static_cast<uint32_t>(search.step[c] - 1);
      for (uint32_t j = 0; j < 8; ++j) {
        search.wanted[c][j] = static_cast<uint8_t>(base + j);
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
      // Adds to what is already there, so the histogram must start zeroed and can then take
      // several runs.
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
      // Starts from the samples below the bracket, so only eight values need tallying. With step
      // 3, threshold 100 and 90 samples below 16, tallies of 5, 4, 3 run to 95, 99, 102: s is 18
      // and the level 17.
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
  // The last coarse count includes the lower steps, so it passes the threshold exactly when
  // PlanBlackLevelSearch would find a step for the channel.
  for (int c = 0; c < 3; ++c) dark += counts.below[c][kCoarseSteps] > threshold ? 1 : 0;
  return dark != 0 && dark != 3;
}

void AddMidToneSums(const Kernels& k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w,
                    uint32_t first, uint32_t last, const uint8_t* tone, const BlackLevels& black,
                    MidToneSums* sums) {
  const uint8_t levels[3] = {static_cast<uint8_t>(black.r), static_cast<uint8_t>(black.g),
                             static_cast<uint8_t>(black.b)};
  for (uint32_t y = first; y < last; ++y) {
    const std::size_t at = std::size_t{y} * w;
    // Source and destination are the same rows, so tone mapping happens in place; with a tone
    // table each row must be taken just once, or it would be mapped twice.
    k.MidToneSumsRow(r + at, g + at, b + at, w, tone, levels, sums, r + at, g + at, b + at);
  }
}

}  // namespace rawbmp::fast

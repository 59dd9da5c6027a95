// The statistics between the fast path's passes, on their own: the black
// levels from the dark histograms against EstimateBlackLevels on the planes
// they are taken of, the white-balance sums above the levels against
// BalanceWhite's measurement, and the limits the bands keep the histograms
// to.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "color/color.h"
#include "fast/frame_statistics.h"
#include "settings/tuning_state.h"

namespace rawbmp {
namespace {

using fast::DarkHistograms;
using fast::kDarkValues;

struct Count {
  uint8_t value;
  uint32_t samples;
};

// A plane of n samples: the given counts, the rest at rest.
struct PlaneCase {
  std::vector<Count> counts;
  uint8_t rest;
};

std::vector<uint8_t> MakePlane(const PlaneCase& p, std::size_t n, std::mt19937& rng) {
  std::vector<uint8_t> plane;
  for (const Count& c : p.counts) plane.insert(plane.end(), c.samples, c.value);
  plane.resize(n, p.rest);
  std::shuffle(plane.begin(), plane.end(), rng);
  return plane;
}

// The dark histograms the mosaic pass takes of planes, every band's limit
// left at the top.
DarkHistograms DarkHistogramsOf(const std::vector<uint8_t>* planes) {
  DarkHistograms dark{};
  for (int c = 0; c < 3; ++c) {
    for (uint8_t v : planes[c]) {
      if (v < kDarkValues) ++dark.below[c][v];
    }
  }
  return dark;
}

struct LevelsCase {
  const char* name;
  uint32_t w, h;  // N >> 8 is the threshold
  PlaneCase r, g, b;
};

// T = N >> 8: 0 for the first frames (fewer than 256 samples), 100 for the
// others.
const LevelsCase kLevelsCases[] = {
    {"T 0: the least sample", 10, 20, {{{5, 1}}, 200}, {{{0, 1}}, 90}, {{{71, 1}}, 72}},
    {"T 0: none below 72", 10, 20, {{}, 72}, {{}, 200}, {{{72, 1}}, 255}},
    {"T 0: one channel without", 10, 20, {{{70, 1}}, 90}, {{}, 72}, {{{3, 2}}, 90}},
    {"T 0: value 0 and value 1", 10, 20, {{{0, 3}}, 80}, {{{1, 1}}, 80}, {{{71, 1}}, 80}},
    {"exactly T at 10, then 200", 256, 100, {{{10, 100}}, 200}, {{{0, 101}}, 90}, {{{9, 101}}, 90}},
    {"T + 1 at 10", 256, 100, {{{10, 101}}, 200}, {{{0, 101}}, 90}, {{{9, 101}}, 90}},
    {"T at 0 and one at 1", 256, 100, {{{0, 100}, {1, 1}}, 200}, {{{0, 100}, {2, 1}}, 90},
     {{{1, 101}}, 90}},
    {"passing at 71: level 70", 256, 100, {{{71, 101}}, 200}, {{{70, 50}, {71, 51}}, 90},
     {{{71, 200}}, 255}},
    {"passing at 72 everywhere: no real black", 256, 100, {{{72, 101}}, 200},
     {{{72, 5000}}, 90}, {{{71, 100}, {72, 1}}, 255}},
    {"T below 72 everywhere: no real black", 256, 100, {{{0, 100}}, 200}, {{{71, 100}}, 90},
     {{{30, 50}, {60, 50}}, 255}},
    {"passing at 71 next to passing at 72", 256, 100, {{{71, 101}}, 200}, {{{72, 101}}, 90},
     {{{20, 3000}}, 90}},
    {"T + 1 spread over every dark value", 256, 100,
     {{{0, 2}, {13, 30}, {40, 30}, {69, 39}}, 200},
     {{{12, 20}, {13, 20}, {14, 20}, {15, 20}, {16, 21}}, 90}, {{{70, 101}}, 80}},
};

TEST(FastPathStatistics, BlackLevelsFromDarkHistogramsAsEstimateBlackLevels) {
  std::mt19937 rng(31);
  for (const LevelsCase& c : kLevelsCases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = std::size_t{c.w} * c.h;
    const std::vector<uint8_t> planes[3] = {MakePlane(c.r, n, rng), MakePlane(c.g, n, rng),
                                            MakePlane(c.b, n, rng)};
    const BlackLevels plain =
        EstimateBlackLevels(planes[0].data(), planes[1].data(), planes[2].data(), c.w, c.h);
    // The levels are open exactly when some channels have more than T
    // samples below kDarkValues and some not.
    const uint32_t threshold = static_cast<uint32_t>(n >> 8);
    int dark = 0;
    for (const auto& plane : planes) {
      uint32_t below = 0;
      for (uint8_t v : plane) below += v < kDarkValues ? 1 : 0;
      dark += below > threshold ? 1 : 0;
    }
    const DarkHistograms histograms = DarkHistogramsOf(planes);
    BlackLevels levels{-1, -1, -1};
    const bool found = fast::BlackLevelsFromDarkHistograms(histograms, n, &levels);
    EXPECT_EQ(found, dark == 0 || dark == 3);
    if (found) {
      EXPECT_EQ(levels.r, plain.r);
      EXPECT_EQ(levels.g, plain.g);
      EXPECT_EQ(levels.b, plain.b);
    }
  }
}

// Histograms exact only up to a limit: what lies above it is never looked
// at; a limit below the first passing value leaves the levels open.
TEST(FastPathStatistics, BlackLevelsLookOnlyUpToTheExactCounts) {
  const std::size_t n = 256 * 100;  // T = 100
  struct Limits {
    uint32_t exactTo[3];
    bool found;
    int32_t r, g, b;
  };
  // R passes T at 10, G at 0, B at 40.
  const Limits kLimits[] = {
      {{71, 71, 71}, true, 9, 0, 39},  {{10, 0, 40}, true, 9, 0, 39},
      {{10, 5, 71}, true, 9, 0, 39},   {{9, 0, 40}, false, 0, 0, 0},
      {{10, 0, 39}, false, 0, 0, 0},   {{0, 0, 0}, false, 0, 0, 0},
  };
  for (const Limits& l : kLimits) {
    SCOPED_TRACE(testing::Message() << "exact to " << l.exactTo[0] << " " << l.exactTo[1] << " "
                                    << l.exactTo[2]);
    DarkHistograms dark{};
    dark.below[0][3] = 50;
    dark.below[0][10] = 51;
    dark.below[1][0] = 101;
    dark.below[2][40] = 200;
    for (int c = 0; c < 3; ++c) {
      dark.exactTo[c] = l.exactTo[c];
      // Counts above the exact ones mean nothing: large ones here.
      for (uint32_t v = l.exactTo[c] + 1; v < kDarkValues; ++v) dark.below[c][v] += 1000;
    }
    BlackLevels levels{-1, -1, -1};
    EXPECT_EQ(fast::BlackLevelsFromDarkHistograms(dark, n, &levels), l.found);
    if (l.found) {
      EXPECT_EQ(levels.r, l.r);
      EXPECT_EQ(levels.g, l.g);
      EXPECT_EQ(levels.b, l.b);
    }
  }
  // Passing at 71, the last dark value: found when the counts are exact up
  // to it, open when only up to 70 (not a frame without real black).
  for (uint32_t exactTo : {70u, 71u}) {
    DarkHistograms dark{};
    for (int c = 0; c < 3; ++c) {
      dark.below[c][71] = 101;
      dark.exactTo[c] = exactTo;
    }
    BlackLevels levels{-1, -1, -1};
    EXPECT_EQ(fast::BlackLevelsFromDarkHistograms(dark, n, &levels), exactTo == 71)
        << "exact to " << exactTo;
    if (exactTo == 71) {
      EXPECT_EQ(levels.g, kLargestRealBlackLevel);
    }
  }
}

// The sums above the black levels from the sums above levels of 0 and the
// mid-tone histograms, against MeasureWhiteBalanceGains' sums taken
// directly, for levels from 0 to the largest real one and the level of a
// frame without real black.
TEST(FastPathStatistics, MidToneSumsAboveBlackAsBalanceWhiteMeasures) {
  std::mt19937 rng(37);
  const int32_t kLevels[] = {0, 1, 2, 7, 8, 30, kNoBlackLevel, 69, kLargestRealBlackLevel};
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 1 + rng() % 5000;
    // Mid-tones with dark channels: a bright channel or two and dark ones.
    std::vector<uint8_t> t[3];
    for (auto& plane : t) plane.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) {
        const uint32_t pick = rng() % 3;
        t[c][i] = static_cast<uint8_t>(pick == 0 ? rng() % 80 : pick == 1 ? rng() % 256 : 150);
      }
    }
    fast::MidToneSums sums{};
    DarkHistograms dark{};
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t m = 30 * t[0][i] + 59 * t[1][i] + 11 * t[2][i];
      if (m > 5000 && m < 23000) {
        for (int c = 0; c < 3; ++c) {
          sums.sum[c] += t[c][i];
          if (t[c][i] < kDarkValues) ++dark.midTone[c][t[c][i]];
        }
        ++sums.count;
      }
    }
    for (int k = 0; k < 4; ++k) {
      const BlackLevels black{kLevels[rng() % 9], kLevels[rng() % 9], kLevels[rng() % 9]};
      SCOPED_TRACE(testing::Message() << "round " << round << ", levels " << black.r << " "
                                      << black.g << " " << black.b);
      const fast::MidToneSums above = fast::MidToneSumsAboveBlack(sums, dark, black);
      const int32_t level[3] = {black.r, black.g, black.b};
      int64_t expected[3] = {};
      for (std::size_t i = 0; i < n; ++i) {
        const int32_t m = 30 * t[0][i] + 59 * t[1][i] + 11 * t[2][i];
        if (m > 5000 && m < 23000) {
          for (int c = 0; c < 3; ++c) expected[c] += t[c][i] > level[c] ? t[c][i] - level[c] : 0;
        }
      }
      for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<int64_t>(above.sum[c]), expected[c]);
      EXPECT_EQ(above.count, sums.count);
    }
  }
}

// A band's limit: the first value below it at which the running count passes
// the threshold, of its own counts or of every band's.
TEST(FastPathStatistics, DarkLimits) {
  uint32_t histogram[kDarkValues] = {};
  histogram[2] = 3;
  histogram[5] = 4;
  histogram[60] = 10;
  struct Step {
    uint32_t threshold, limit, lowered;
  };
  const Step kSteps[] = {
      {0, 71, 2},  {2, 71, 2},  {3, 71, 5},   {6, 71, 5},   {7, 71, 60}, {16, 71, 60},
      {17, 71, 71}, {0, 2, 2},  {3, 5, 5},    {3, 6, 5},    {7, 60, 60}, {0, 0, 0},
  };
  for (const Step& s : kSteps) {
    EXPECT_EQ(fast::LowerDarkLimit(histogram, s.threshold, s.limit), s.lowered)
        << "threshold " << s.threshold << ", limit " << s.limit;
  }

  // Three bands that publish parts of those counts, at and below their own
  // limits; the sum is what counts.
  fast::BandDarkHistograms bands[3];
  fast::BandDarkHistograms* pointers[3] = {&bands[0], &bands[1], &bands[2]};
  for (auto& band : bands) fast::ClearBandDarkHistograms(&band);
  DarkHistograms parts[3]{};
  parts[0].below[1][2] = 1;
  parts[1].below[1][2] = 2;
  parts[1].below[1][5] = 4;
  parts[2].below[1][60] = 10;
  const uint32_t limits[3][3] = {{71, 71, 71}, {71, 5, 71}, {71, 71, 71}};
  for (int i = 0; i < 3; ++i) fast::PublishDarkHistograms(parts[i], limits[i], false, &bands[i]);
  const fast::DarkBoard board{pointers, 3};
  for (const Step& s : kSteps) {
    EXPECT_EQ(fast::LowerDarkLimit(board, 1, s.threshold, s.limit), s.lowered)
        << "board, threshold " << s.threshold << ", limit " << s.limit;
    EXPECT_EQ(fast::LowerDarkLimit(board, 0, s.threshold, s.limit), s.limit) << "nothing in R";
  }

  // At its end a band publishes everything, and the frame's histograms are
  // the sums, exact up to the lowest limit.
  parts[1].below[1][70] = 9;  // above the band's limit: not published before its end
  fast::PublishDarkHistograms(parts[1], limits[1], false, &bands[1]);
  EXPECT_EQ(fast::LowerDarkLimit(board, 1, 17, 71), 71u);
  parts[1].exactTo[1] = 5;
  parts[1].midTone[2][7] = 12;
  fast::PublishDarkHistograms(parts[1], limits[1], true, &bands[1]);
  DarkHistograms total{};
  for (const auto& band : bands) fast::AddBandDarkHistograms(band, &total);
  EXPECT_EQ(total.below[1][2], 3u);
  EXPECT_EQ(total.below[1][5], 4u);
  EXPECT_EQ(total.below[1][60], 10u);
  EXPECT_EQ(total.below[1][70], 9u);
  EXPECT_EQ(total.midTone[2][7], 12u);
  EXPECT_EQ(total.exactTo[0], 71u);
  EXPECT_EQ(total.exactTo[1], 5u);
  EXPECT_EQ(total.exactTo[2], 71u);
}

}  // namespace
}  // namespace rawbmp

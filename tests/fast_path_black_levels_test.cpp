// Indoor frames whose black levels lie on the edges of what the fast path's
// dark histograms decide, against the plain stages, on one thread and cut
// into many bands: a level of exactly the largest real one, or just past
// it; a channel dark by exactly one sample more than the threshold N >> 8,
// or just as many samples as it and so not dark; channels dark next to
// channels that are not (the levels then need a channel's whole histogram).
//
// The frames are flat but for dark spots at single R and B sites, far
// enough apart that the samples around a spot stay well above it: the R
// (or B) plane then holds exactly as many samples at the spot value as
// there are spots, which the test checks on the plain mosaic stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "color/color.h"
#include "demosaic/demosaic.h"
#include "fast/fast_state.h"
#include "fast/kernels.h"
#include "pipeline/pipeline_mode.h"
#include "settings/tuning_state.h"
#include "support/fast_path_support.h"

namespace rawbmp {
namespace {

using test::ThreadSetting;

using test::Bytes;
using test::Frame;
using test::FrameResult;

constexpr uint32_t kW = 256;
constexpr uint32_t kH = 128;
constexpr uint32_t kThreshold = (kW * kH) >> 8;  // 128
constexpr uint8_t kBackground = 120;

struct Spots {
  uint8_t value;
  uint32_t count;
};

struct Case {
  const char* name;
  uint8_t green;  // every G site
  Spots r, b;
  // The plain stages' levels; -1: any.
  int32_t levelR, levelG, levelB;
};

const Case kCases[] = {
    {"R and B at the largest real level by one sample", 60, {71, kThreshold + 1},
     {71, kThreshold + 1}, 70, -1, 70},
    {"R one sample short of B's level", 60, {71, kThreshold}, {71, kThreshold + 1}, -1, -1, 70},
    {"R and B just past the largest real level", kBackground, {72, kThreshold + 1},
     {72, kThreshold + 1}, kNoBlackLevel, kNoBlackLevel, kNoBlackLevel},
    {"R at the largest real level, B just past it", kBackground, {71, kThreshold + 1},
     {72, kThreshold + 1}, 70, -1, 71},
    {"no channel dark: R and B at the threshold", kBackground, {71, kThreshold},
     {71, kThreshold}, kNoBlackLevel, kNoBlackLevel, kNoBlackLevel},
    {"R at 0 and B at 1 by one sample", 60, {0, kThreshold + 1}, {1, kThreshold + 1}, 0, -1, 0},
    {"R and B one sample short, G dark", 60, {30, kThreshold}, {30, kThreshold}, -1, -1, -1},
    {"R and B well past the threshold", 60, {40, 4 * kThreshold}, {65, 3 * kThreshold}, 39, -1,
     64},
};

// Spots at R sites (4i + 1, 4j + 1) and B sites (4i + 2, 4j + 2) of distinct
// cells (i, j) away from the borders, in an order of the seed's.
Bytes MakeMosaic(const Case& c, uint32_t seed) {
  Bytes m(std::size_t{kW} * kH, kBackground);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = (y + 1) % 2; x < kW; x += 2) m[std::size_t{y} * kW + x] = c.green;
  }
  std::vector<std::pair<uint32_t, uint32_t>> cells;
  for (uint32_t i = 1; i + 1 < kH / 4; ++i) {
    for (uint32_t j = 1; j + 1 < kW / 4; ++j) cells.push_back({i, j});
  }
  std::shuffle(cells.begin(), cells.end(), std::mt19937(seed));
  EXPECT_LE(c.r.count + c.b.count, cells.size());
  for (uint32_t k = 0; k < c.r.count; ++k) {
    m[std::size_t{4 * cells[k].first + 1} * kW + 4 * cells[k].second + 1] = c.r.value;
  }
  for (uint32_t k = 0; k < c.b.count; ++k) {
    const auto& cell = cells[c.r.count + k];
    m[std::size_t{4 * cell.first + 2} * kW + 4 * cell.second + 2] = c.b.value;
  }
  return m;
}

// How many samples of the plain R and B planes lie at or below the spots'
// values (the Indoor profile's mosaic stages at the built-in noise limit).
std::pair<uint32_t, uint32_t> PlainDarkSamples(const Bytes& mosaic, const Case& c) {
  const std::size_t n = std::size_t{kW} * kH;
  Bytes buffer(3 * n);
  std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
  Bytes work(4 * n);
  uint8_t* b = buffer.data();
  uint8_t* g = b + n;
  uint8_t* r = g + n;
  SplitMosaic(buffer.data(), kW, kH);
  EqualizeGreens(g, work.data() + 3 * n, kW, kH, TuningState{}.greenNoiseLimit);
  CleanGreens(g, work.data(), kW, kH);
  InterpolateGreen(r, g, b, kW, kH, work.data());
  InterpolateBlue(g, b, kW, kH);
  InterpolateRed(g, r, kW, kH);
  uint32_t darkR = 0, darkB = 0;
  for (std::size_t i = 0; i < n; ++i) {
    darkR += r[i] <= c.r.value ? 1 : 0;
    darkB += b[i] <= c.b.value ? 1 : 0;
  }
  return {darkR, darkB};
}

TEST(FastPathBlackLevels, EdgesOfTheDarkHistograms) {
  std::vector<Frame> frames;
  for (const Case& c : kCases) {
    for (uint32_t seed : {1u, 2u}) {
      const Bytes mosaic = MakeMosaic(c, seed);
      const auto [darkR, darkB] = PlainDarkSamples(mosaic, c);
      EXPECT_EQ(darkR, c.r.count) << c.name << ": R samples at or below " << +c.r.value;
      EXPECT_EQ(darkB, c.b.count) << c.name << ": B samples at or below " << +c.b.value;
      frames.push_back({mosaic, kW, kH, 0, {}});
    }
  }
  const std::vector<FrameResult> plain = test::RunFrames(frames, PipelineMode::kPlain);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Case& c = kCases[i / 2];
    const BlackLevels& level = plain[i].tuning.blackLevels;
    if (c.levelR >= 0) {
      EXPECT_EQ(level.r, c.levelR) << c.name;
    }
    if (c.levelG >= 0) {
      EXPECT_EQ(level.g, c.levelG) << c.name;
    }
    if (c.levelB >= 0) {
      EXPECT_EQ(level.b, c.levelB) << c.name;
    }
  }

  std::vector<const fast::Kernels*> sets = fast::KernelSetsOfThisCpu();
  fast::BandSizing thin;  // bands of two cell rows: the frame cut into 32
  thin.pixelsPerThread = 1;
  thin.mosaicBandCellRows = 2;
  for (const fast::Kernels* kernels : sets) {
    for (uint32_t threads : {1u, 3u, 32u}) {
      ThreadSetting setting(threads, threads == 1 ? fast::BandSizing{} : thin);
      const std::vector<FrameResult> fastResults =
          test::RunFrames(frames, PipelineMode::kFast, kernels);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(test::DescribeDifference(plain[i], fastResults[i], kW), "")
            << kCases[i / 2].name << ", seed " << i % 2 + 1 << ", " << threads
            << " threads, kernels " << kernels->name;
      }
    }
  }
}

}  // namespace
}  // namespace rawbmp

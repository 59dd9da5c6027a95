// Frames on many threads: the same bytes, results and tuning state as the
// plain stages (and so as one thread) for every thread count and every split
// into bands, with bands as small as one cell row so that small frames are
// cut into many. The carried average of the noise filter and the column
// differences of the green interpolation cross every band boundary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fast/fast_state.h"
#include "fast/frame_bands.h"
#include "fast/kernels.h"
#include "interface/parameter_word.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "support/fast_path_support.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using test::ThreadSetting;

using test::Bytes;
using test::Content;
using test::Frame;
using test::FrameResult;

constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;

// Bands of any size down to one row.
fast::BandSizing TinyBands(std::mt19937& rng) {
  fast::BandSizing s;
  s.pixelsPerThread = 1;
  s.mosaicBandCellRows = 1 + static_cast<int64_t>(rng() % 3);
  s.finishBandRows = 1 + static_cast<uint32_t>(rng() % 4);
  s.statisticsBandRows = 1 + static_cast<uint32_t>(rng() % 4);
  s.mosaicWarmUpRows = static_cast<int64_t>(rng() % 3);
  return s;
}

std::vector<const fast::Kernels*> KernelSets() {
  std::vector<const fast::Kernels*> sets = fast::KernelSetsOfThisCpu();
  return sets;
}

void ExpectSame(const std::vector<Frame>& frames, const std::vector<FrameResult>& expected,
                const std::vector<FrameResult>& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(test::DescribeDifference(expected[i], actual[i], frames[i].w), "")
        << what << ", frame " << i << " (" << frames[i].w << "x" << frames[i].h << ", word 0x"
        << std::hex << frames[i].parameterWord << std::dec << ")";
  }
}

// Frames whose rows do not divide evenly among the threads, with content
// that makes most sites carry the noise filter's average (flat), or none
// (noise), edges along the band boundaries, and random settings in and far
// beyond their ranges, one after another.
std::vector<Frame> BandFrames(std::mt19937& rng) {
  struct Case {
    uint32_t w, h;
    Content content;
  };
  const Case cases[] = {
      {130, 86, Content::kFlat},   {258, 122, Content::kNoise}, {66, 202, Content::kEdges},
      {98, 150, Content::kCells},  {200, 94, Content::kRandom}, {34, 130, Content::kTinted},
      {162, 78, Content::kDark},   {514, 46, Content::kGradient}, {72, 84, Content::kSaturated},
  };
  std::vector<Frame> frames;
  for (const Case& c : cases) {
    for (uint32_t word : {kIndoorWord, kRgbWord}) {
      Frame f{test::MakeMosaic(c.content, c.w, c.h, rng()), c.w, c.h, word, {}};
      if (rng() % 2 == 0) f.settings = test::RandomStore(rng);
      frames.push_back(f);
    }
  }
  return frames;
}

TEST(FrameThreads, EveryThreadCountMatchesThePlainStages) {
  std::mt19937 rng(2024);
  const std::vector<Frame> frames = BandFrames(rng);
  const std::vector<FrameResult> plain = test::RunFrames(frames, PipelineMode::kPlain);
  for (const fast::Kernels* kernels : KernelSets()) {
    for (uint32_t threads = 1; threads <= 17; ++threads) {
      ThreadSetting setting(threads, TinyBands(rng));
      ExpectSame(frames, plain, test::RunFrames(frames, PipelineMode::kFast, kernels),
                 std::to_string(threads) + " threads, kernels " + kernels->name);
    }
  }
}

// Samples of only 0 and 255: most sites select no entry of the difference
// image and carry the average from sites rows above; flat frames, where
// every site selects; on frames cut into bands of one row, so that carried
// averages and column differences cross every boundary.
TEST(FrameThreads, CarriedAveragesAcrossBands) {
  std::mt19937 rng(77);
  std::vector<Frame> frames;
  for (int kind = 0; kind < 4; ++kind) {
    for (uint32_t word : {kIndoorWord, kRgbWord}) {
      Bytes mosaic = kind == 0   ? test::MakeMosaic(Content::kFlat, 96, 120, rng())
                     : kind == 1 ? test::MakeMosaic(Content::kEdges, 96, 120, rng())
                                 : test::RandomBytes(96 * 120, rng());
      // Kind 2: each row's first third selects nothing (G1 far from every
      // G2) and carries the average of the row above's last site; the rest
      // selects differences of +-5, with averages of +-1 by row. Kind 3: the
      // same, but every row below the top 16 selects nothing, so the average
      // of the last selecting site carries down to the bottom.
      if (kind >= 2) {
        for (uint32_t y = 0; y < 120; ++y) {
          const int s = (y / 2) % 2 == 0 ? 1 : -1;
          for (uint32_t x = 0; x < 96; ++x) {
            uint8_t& v = mosaic[y * 96 + x];
            const bool far = kind == 2 ? x < 32 : y >= 16;
            // Far: pairs (200, 60) and (60, 200) in turn, one bin with a
            // mean of 0, differences of +-70 and more.
            const bool high = (x / 2) % 2 == 0;
            if (y % 2 == 0 && x % 2 == 1) {
              v = far ? (high ? 200 : 60) : static_cast<uint8_t>(128 + 5 * s);
            } else if (y % 2 == 1 && x % 2 == 0) {
              v = far ? (high ? 60 : 200) : static_cast<uint8_t>(128 - 5 * s);
            }
          }
        }
      }
      frames.push_back({mosaic, 96, 120, word, {}});
    }
  }
  const std::vector<FrameResult> plain = test::RunFrames(frames, PipelineMode::kPlain);
  fast::BandSizing one;
  one.pixelsPerThread = 1;
  one.mosaicBandCellRows = 1;
  one.finishBandRows = 1;
  one.statisticsBandRows = 1;
  one.mosaicWarmUpRows = 0;  // column differences from zeros: often wrong, run again
  for (uint32_t threads : {2u, 5u, 16u}) {
    ThreadSetting setting(threads, one);
    const uint64_t checked = fast::FastStateOf().bandsChecked;
    const uint64_t redone = fast::FastStateOf().bandsRedone;
    ExpectSame(frames, plain, test::RunFrames(frames, PipelineMode::kFast),
               std::to_string(threads) + " threads");
    EXPECT_GT(fast::FastStateOf().bandsChecked, checked) << "the frames were not cut into bands";
    EXPECT_GT(fast::FastStateOf().bandsRedone, redone) << "no band was run again";
  }
}

// Real frames with the thread counts and band sizes a host gets by default.
TEST(FrameThreads, RealFramesWithDefaultBands) {
  std::vector<Frame> frames;
  struct RealFrame {
    const char* file;
    uint32_t w, h;
  };
  for (const RealFrame& f : {RealFrame{"frames/d750_rose_766x510.raw", 766, 510},
                             RealFrame{"frames/canon550d_colorchart_crop_640x480.raw", 640, 480},
                             RealFrame{"frames/n900_dog_small_512x302.raw", 512, 302}}) {
    const Bytes mosaic = test::ReadTestDataFile(f.file);
    ASSERT_EQ(mosaic.size(), std::size_t{f.w} * f.h) << f.file;
    for (uint32_t word : {kIndoorWord, kRgbWord}) frames.push_back({mosaic, f.w, f.h, word, {}});
  }
  const std::vector<FrameResult> plain = test::RunFrames(frames, PipelineMode::kPlain);
  for (uint32_t threads : {2u, 3u, 8u, 15u}) {
    fast::BandSizing sizing;
    sizing.pixelsPerThread = 1;  // every thread, whatever the frame's size
    ThreadSetting setting(threads, sizing);
    const uint64_t steps = fast::FastStateOf().stepsOnThreads;
    ExpectSame(frames, plain, test::RunFrames(frames, PipelineMode::kFast),
               std::to_string(threads) + " threads");
    // Each wakes the workers: the green bins, the mosaic pass with its
    // carried-average searches, the finishing pass.
    EXPECT_LE(fast::FastStateOf().stepsOnThreads - steps, 3 * frames.size())
        << threads << " threads";
  }
}

TEST(FrameThreads, EnvironmentChoosesTheThreadCount) {
  test::ScopedEnvironment environment("RAWBMP_THREADS");
  environment.Set("auto");
  const uint32_t all = FrameThreadsFromEnvironment();
  EXPECT_GE(all, 1u);
  struct Case {
    const char* value;  // nullptr: unset
    uint32_t threads;
  };
  for (const Case& c : {Case{nullptr, 1}, Case{"", 1}, Case{"1", 1}, Case{"4", 4},
                        Case{"17", 17}, Case{"0", all}, Case{"auto", all}, Case{"1000", 64},
                        Case{"-3", 1}, Case{"two", 1}, Case{"4x", 1}}) {
    environment.Set(c.value);
    EXPECT_EQ(FrameThreadsFromEnvironment(), c.threads) << (c.value ? c.value : "(unset)");
  }
}

// Small frames take fewer threads than asked for, never more, and at least
// one.
TEST(FrameThreads, SmallFramesTakeFewerThreads) {
  EXPECT_EQ(fast::ThreadsForFrame(15, 64, 64), 1u);
  EXPECT_EQ(fast::ThreadsForFrame(1, 4000, 3000), 1u);
  EXPECT_EQ(fast::ThreadsForFrame(15, 4000, 3000), 15u);
  const uint32_t small = fast::ThreadsForFrame(15, 640, 480);
  EXPECT_GE(small, 1u);
  EXPECT_LT(small, 15u);
}

}  // namespace
}  // namespace rawbmp

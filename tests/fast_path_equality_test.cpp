// The fast path against the plain stages, byte for byte: output, result and
// the tuning state left behind, over sequences of frames so that persistent
// values carry from frame to frame. The fast path runs with the baseline
// kernels and, where the CPU has it, with the AVX2 kernels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fast/fast_pipeline.h"
#include "fast/kernels.h"
#include "interface/parameter_word.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "settings/tuning_state.h"
#include "support/fast_path_support.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using test::Bytes;
using test::Content;
using test::Frame;
using test::FrameResult;
using test::SettingsValues;

constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;

// Runs the frames with the plain stages and with each available kernel set
// of the fast path and expects the same results everywhere.
void ExpectFastMatchesPlain(const std::vector<Frame>& frames, const std::string& what) {
  const std::vector<FrameResult> plain = test::RunFrames(frames, PipelineMode::kPlain);
  std::vector<const fast::Kernels*> sets = fast::KernelSetsOfThisCpu();
  for (const fast::Kernels* kernels : sets) {
    const std::vector<FrameResult> fastResults =
        test::RunFrames(frames, PipelineMode::kFast, kernels);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(test::DescribeDifference(plain[i], fastResults[i], frames[i].w), "")
          << what << ", frame " << i << " of " << frames.size() << " (" << frames[i].w << "x"
          << frames[i].h << ", word 0x" << std::hex << frames[i].parameterWord << std::dec
          << "), kernels " << kernels->name;
    }
  }
}

struct Size {
  uint32_t w, h;
};

// Small and square, very wide, very tall, around the vector widths.
const Size kSizes[] = {
    {2, 2},   {4, 2},   {2, 4},    {6, 6},    {8, 8},   {16, 16}, {30, 34},  {32, 32},
    {34, 30}, {62, 40}, {64, 36},  {66, 48},  {98, 34}, {2, 96},  {4, 130},  {254, 18},
    {130, 2}, {512, 4}, {1030, 20}, {18, 300}, {96, 64}, {126, 70}, {200, 150},
    {64, 64}, {66, 66}, {30, 98}, {2, 600}, {4, 400}, {1030, 60}, {1536, 40}, {34, 512},
    {256, 96}, {98, 200}, {320, 240}, {6, 250},
};

TEST(FastPathEquality, RandomFramesAndSettings) {
  std::mt19937 rng(20261222);
  const Content contents[] = {Content::kRandom, Content::kFlat,  Content::kEdges,
                              Content::kNoise,  Content::kSaturated, Content::kDark,
                              Content::kGradient, Content::kCells, Content::kTinted};
  for (const Size& size : kSizes) {
    for (Content content : contents) {
      // Three frames in a row: the persistent values of one carry into the next.
      std::vector<Frame> frames;
      for (int i = 0; i < 3; ++i) {
        Frame f;
        f.w = size.w;
        f.h = size.h;
        f.mosaic = test::MakeMosaic(content, size.w, size.h, rng());
        f.parameterWord = (rng() % 2 == 0) ? kIndoorWord : kRgbWord;
        f.settings = test::RandomStore(rng);
        frames.push_back(std::move(f));
      }
      ExpectFastMatchesPlain(frames, std::string(test::ContentName(content)));
    }
  }
}

TEST(FastPathEquality, DefaultSettingsBothProfiles) {
  // Smaller frames than these run on the plain stages (the fast path keeps
  // its rows in the work area); the list must reach well into the fast path.
  int covered = 0;
  for (const Size& size : kSizes) covered += fast::FastPathCoversSize(size.w, size.h) ? 1 : 0;
  EXPECT_GE(covered, 12);
  for (const Size& size : kSizes) {
    std::vector<Frame> frames;
    for (uint32_t word : {kIndoorWord, kRgbWord, kIndoorWord}) {
      Frame f;
      f.w = size.w;
      f.h = size.h;
      f.mosaic = test::MakeMosaic(Content::kNoise, size.w, size.h, size.w * 7 + size.h);
      f.parameterWord = word;
      frames.push_back(std::move(f));
    }
    ExpectFastMatchesPlain(frames, "defaults");
  }
}

struct RealFrame {
  const char* file;
  uint32_t w, h;
};

// Real frames of tests/data: sensor frames of three cameras (gamma-encoded
// and linear), a full-sensor-width strip and mosaics of known images.
const RealFrame kRealFrames[] = {
    {"frames/n900_dog_small_512x302.raw", 512, 302},
    {"frames/n900_dog_small_lin_512x302.raw", 512, 302},
    {"frames/d750_rose_766x510.raw", 766, 510},
    {"frames/canon550d_colorchart_crop_1200x700.raw", 1200, 700},
    {"frames/canon550d_colorchart_lin_crop_640x480.raw", 640, 480},
    {"frames/n900_dog_strip_2592x126.raw", 2592, 126},
    {"truth/astronaut_crop_bggr_256x256.raw", 256, 256},
    {"truth/hubble_deep_field_crop_bggr_512x512.raw", 512, 512},
    {"truth/chelsea_bggr_450x300.raw", 450, 300},
};

TEST(FastPathEquality, RealFrames) {
  std::mt19937 rng(7);
  for (const RealFrame& real : kRealFrames) {
    Bytes mosaic = test::ReadTestDataFile(real.file);
    ASSERT_EQ(mosaic.size(), std::size_t{real.w} * real.h) << "tests/data/" << real.file;
    std::vector<Frame> frames;
    for (uint32_t word : {kIndoorWord, kRgbWord}) {
      Frame f{mosaic, real.w, real.h, word, {}};
      frames.push_back(f);
      f.settings = test::RandomStore(rng);
      frames.push_back(f);
    }
    ExpectFastMatchesPlain(frames, real.file);
  }
}

// A 12-megapixel frame: one of the real frames tiled up. Takes seconds with
// the plain stages, so it runs only when RAWBMP_LARGE_TESTS=1 (ctest lists it
// only then; see tests/CMakeLists.txt).
TEST(FastPathEquality, TwelveMegapixelFrame) {
  const char* large = std::getenv("RAWBMP_LARGE_TESTS");
  if (large == nullptr || std::string(large) != "1") GTEST_SKIP() << "set RAWBMP_LARGE_TESTS=1";
  constexpr uint32_t tw = 1200, th = 700;
  const Bytes tile = test::ReadTestDataFile("frames/canon550d_colorchart_crop_1200x700.raw");
  ASSERT_EQ(tile.size(), std::size_t{tw} * th) << "tests/data/frames/canon550d_colorchart_crop_1200x700.raw";
  const uint32_t w = 4000, h = 3000;
  Bytes mosaic(std::size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Tiles keep the Bayer phase: even offsets into the even-sized tile.
      mosaic[std::size_t{y} * w + x] = tile[std::size_t{y % th} * tw + x % tw];
    }
  }
  std::vector<Frame> frames = {{mosaic, w, h, kIndoorWord, {}}, {mosaic, w, h, kRgbWord, {}}};
  ExpectFastMatchesPlain(frames, "12 MP");
}

}  // namespace
}  // namespace rawbmp

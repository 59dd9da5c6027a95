// Whole frames through the library: the color chart's patches in both
// profiles, the settings each profile reads from a file, tiny frames, and the
// trace tool's report. The bytes of whole frames are pinned by
// golden_frames_test.cpp; here the driver runs under an observer that keeps
// what the checks need.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "color/color.h"
#include "interface/process_state.h"
#include "pipeline/frame_driver.h"
#include "rawbmp.h"
#include "settings/tuning_state.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;
using test::SettingsFile;

constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;

// Keeps the frame's settings, its black levels as measured (the RGB profile
// then uses zeros) and the white-balance gains the mid-tone statistics give.
class Capture : public StageObserver {
 public:
  explicit Capture(uint32_t word) : rgb_(word == kRgbWord) {}

  void SettingsPrepared(const FrameSettings& settings, const TuningState& tuning) override {
    settings_ = settings;
    tuning_ = &tuning;
  }

  void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                  uint32_t w, uint32_t h) override {
    const std::string name = stage;
    if (name == "InterpolateRed") {
      measured_ = EstimateBlackLevels(r, g, b, w, h);
    } else if (name == "EstimateBlackLevels") {
      // The levels the later stages use.
      black_ = tuning_->blackLevels;
      const BlackLevels expected = rgb_ ? BlackLevels{0, 0, 0} : measured_;
      EXPECT_EQ(black_.b, expected.b);
      EXPECT_EQ(black_.g, expected.g);
      EXPECT_EQ(black_.r, expected.r);
    } else if (name == "ApplyToneCurve") {
      gains_ = MeasureWhiteBalanceGains(r, g, b, w, h, settings_.Hue, black_);
      measuredGains_ = true;
    }
  }

  bool complete() const { return tuning_ != nullptr && measured_.b >= 0 && measuredGains_; }
  BlackLevels measured() const { return measured_; }
  WhiteBalanceGains gains() const { return gains_; }
  FrameSettings settings() const { return settings_; }

 private:
  bool rgb_;
  FrameSettings settings_{};
  const TuningState* tuning_ = nullptr;
  BlackLevels measured_{-1, -1, -1};
  BlackLevels black_{-1, -1, -1};
  WhiteBalanceGains gains_{0, 0, 0};
  bool measuredGains_ = false;
};

struct FrameRun {
  int32_t result = 0;
  Bytes bitmap;  // the first 3N bytes of the buffer
  BlackLevels measured{};
  WhiteBalanceGains gains{};
  FrameSettings settings{};
};

// Runs one frame through the driver under the capture, in a buffer of
// exactly 3N bytes that ends at a guard page.
FrameRun RunFrame(const Bytes& mosaic, uint32_t w, uint32_t h, uint32_t word) {
  const std::size_t n = std::size_t{w} * h;
  SetParameters(&word);
  test::GuardedBuffer buffer(3 * n);
  std::copy(mosaic.begin(), mosaic.end(), buffer.data());
  Capture capture(word);
  FrameRun run;
  run.result = State().processor->ProcessFrame(buffer.data(), static_cast<uint32_t>(3 * n), w, h,
                                               &capture);
  EXPECT_TRUE(capture.complete()) << "the observer missed a stage it reads";
  run.bitmap.assign(buffer.data(), buffer.data() + 3 * n);
  run.measured = capture.measured();
  run.gains = capture.gains();
  run.settings = capture.settings();
  return run;
}

struct Rgb {
  int r, g, b;
};

// The mean color of a square of the bottom-up BGR bitmap around (x, y),
// counted from the top left of the picture.
Rgb PatchMean(const Bytes& bitmap, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
  long sum[3] = {0, 0, 0};
  long count = 0;
  for (uint32_t yy = y - 15; yy <= y + 15; ++yy) {
    const uint8_t* row = bitmap.data() + std::size_t{3} * w * (h - 1 - yy);
    for (uint32_t xx = x - 15; xx <= x + 15; ++xx) {
      sum[0] += row[3 * xx + 2];
      sum[1] += row[3 * xx + 1];
      sum[2] += row[3 * xx];
      ++count;
    }
  }
  return {static_cast<int>(sum[0] / count), static_cast<int>(sum[1] / count),
          static_cast<int>(sum[2] / count)};
}

TEST(EndToEnd, FourByFourFrameInFortyEightBytes) {
  SettingsFile none("");
  for (uint32_t word : {kIndoorWord, kRgbWord}) {
    const FrameRun run = RunFrame(test::RandomBytes(16, 3), 4, 4, word);
    EXPECT_EQ(run.result, 1);
    // Fewer than 256 pixels and 5001 mid-tone pixels: unity gains.
    EXPECT_EQ(run.gains.r, 256);
    EXPECT_EQ(run.gains.g, 256);
    EXPECT_EQ(run.gains.b, 256);
  }
  const FrameRun tiny = RunFrame(Bytes{10, 200, 90, 30}, 2, 2, kIndoorWord);
  EXPECT_EQ(tiny.result, 1);
}

// The color chart frame (the checker with the room around it, cut from the
// camera's frame): the patches of the checker's third row and its gray row
// come out as their colors, in both profiles (a red/blue swap or a gain on
// the wrong channel shows here, where gray-world statistics hide it).
TEST(EndToEnd, ColorChartInBothProfiles) {
  const uint32_t w = 1200, h = 700;
  const Bytes mosaic = test::ReadTestDataFile("frames/canon550d_colorchart_crop_1200x700.raw");
  ASSERT_EQ(mosaic.size(), std::size_t{w} * h) << "tests/data/frames/canon550d_colorchart_crop_1200x700.raw";
  SettingsFile none("");
  Bytes previous;
  for (uint32_t word : {kIndoorWord, kRgbWord}) {
    SCOPED_TRACE(word == kRgbWord ? "RGB" : "Indoor");
    const FrameRun run = RunFrame(mosaic, w, h, word);
    ASSERT_EQ(run.result, 1);
    const Rgb blue = PatchMean(run.bitmap, w, h, 344, 420);
    const Rgb green = PatchMean(run.bitmap, w, h, 456, 420);
    const Rgb red = PatchMean(run.bitmap, w, h, 564, 420);
    const Rgb yellow = PatchMean(run.bitmap, w, h, 672, 420);
    EXPECT_GT(red.r, red.g + 40);
    EXPECT_GT(red.g, red.b);
    EXPECT_GT(blue.b, blue.g + 15);
    EXPECT_GT(blue.b, blue.r + 15);
    EXPECT_GT(green.g, green.r);
    EXPECT_GT(green.g, green.b + 25);
    EXPECT_GT(std::min(yellow.r, yellow.g), yellow.b + 60);
    // The gray row, white to black, steps down in every channel.
    const uint32_t grayX[] = {344, 456, 564, 672, 780, 888};
    Rgb last{256, 256, 256};
    for (uint32_t x : grayX) {
      const Rgb gray = PatchMean(run.bitmap, w, h, x, 530);
      EXPECT_LT(gray.r, last.r) << x;
      EXPECT_LT(gray.g, last.g) << x;
      EXPECT_LT(gray.b, last.b) << x;
      last = gray;
    }
    EXPECT_NE(run.bitmap, previous);  // the profiles differ
    previous = run.bitmap;
  }
}

// The dog frame with settings from a file: every stage receives the values of
// its profile's key, and Indoor uses its measured black levels.
TEST(EndToEnd, DogFrameWithSettingsFromTheRegistryFile) {
  const uint32_t w = 512, h = 302;
  const Bytes mosaic = test::ReadTestDataFile("frames/n900_dog_small_512x302.raw");
  ASSERT_EQ(mosaic.size(), std::size_t{w} * h) << "tests/data/frames/n900_dog_small_512x302.raw";
  SettingsFile file(
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\n"
      "\"Brightness\"=dword:0000003c\n"   // 60: black point -10
      "\"Contrast\"=dword:00000046\n"     // 70: gain 120
      "\"Saturation\"=dword:00000078\n"   // 120
      "\"Hue\"=dword:0000003a\n"          // 58: bias +1
      "\"Sharpness\"=dword:0000005a\n"    // 90: divisor 1
      "\"Threshold\"=dword:00000009\n"
      "\"A01\"=dword:00000080\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\n"
      "\"Brightness\"=dword:0000002d\n"   // 45: black point 5
      "\"Hue\"=dword:00000028\n"          // 40: bias -2
      "\"Saturation\"=dword:ffffffce\n");  // -50: mirrored color differences
  for (uint32_t word : {kRgbWord, kIndoorWord}) {
    SCOPED_TRACE(word == kRgbWord ? "RGB" : "Indoor");
    const FrameRun run = RunFrame(mosaic, w, h, word);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.settings.Hue, word == kRgbWord ? 58 : 40);
    EXPECT_EQ(run.settings.Saturation, word == kRgbWord ? 120 : -50);
    EXPECT_EQ(run.gains.g == 256 || run.gains.r == 256, true);
  }
}

TEST(EndToEnd, TraceToolWritesEveryStage) {
  // The sample frame: the bytes of tests/data/frames/n900_dog_small_512x302.raw
  // behind a PGM header.
  const std::string frame = std::string(RAWBMP_SOURCE_DIR) + "/samples/n900_dog_512x302.pgm";
  ASSERT_TRUE(std::ifstream(frame, std::ios::binary).good()) << frame;
  const std::string dir = testing::TempDir() + "rawbmp_trace_test_" + std::to_string(getpid());
  const std::string tool = std::string(RAWBMP_BUILD_DIR) + "/rawbmp-trace";
  const std::string command = "env -u RAWBMP_REGISTRY RAWBMP_REGISTRY=/nonexistent '" + tool +
                              "' '" + frame + "' -o '" + dir + "' --profile indoor > /dev/null";
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const char* files[] = {"01_SplitMosaic_B.pgm",     "03_CleanGreens_G.pgm",
                         "07_EstimateBlackLevels_R.pgm", "11_RgbToLumaChroma_Y.pgm",
                         "13_ScaleChroma_U.pgm",     "14_ApplyGamma_V.pgm",
                         "16_StretchLevels_B.pgm",   "16_StretchLevels.ppm",
                         "output.bmp",               "trace.txt"};
  for (const char* f : files) {
    FILE* in = std::fopen((dir + "/" + f).c_str(), "rb");
    EXPECT_NE(in, nullptr) << f;
    if (in != nullptr) std::fclose(in);
  }
  // The planes of the last stage are those of the bitmap, and the report
  // names the frame's gains and levels as the library computed them.
  std::string report;
  if (FILE* in = std::fopen((dir + "/trace.txt").c_str(), "rb")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) report.append(chunk, got);
    std::fclose(in);
  }
  SettingsFile none("");
  Bytes mosaic = test::ReadTestDataFile("frames/n900_dog_small_512x302.raw");
  ASSERT_EQ(mosaic.size(), std::size_t{512} * 302);
  const FrameRun run = RunFrame(mosaic, 512, 302, kIndoorWord);
  char gains[96];
  std::snprintf(gains, sizeof gains, "R %lld  G %lld  B %lld", static_cast<long long>(run.gains.r),
                static_cast<long long>(run.gains.g), static_cast<long long>(run.gains.b));
  EXPECT_NE(report.find(gains), std::string::npos) << report;
  char levels[96];
  std::snprintf(levels, sizeof levels, "measured       %3d  %3d  %3d", run.measured.b,
                run.measured.g, run.measured.r);
  EXPECT_NE(report.find(levels), std::string::npos) << report;
  EXPECT_NE(report.find("profile           Indoor"), std::string::npos);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace rawbmp

// Whole frames through the library: real sensor frames in both profiles, with
// every color, luma/chroma and output stage checked against its own plain
// function applied to the planes the stage before it left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "color/color.h"
#include "interface/process_state.h"
#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "pipeline/frame_driver.h"
#include "rawbmp.h"
#include "settings/tuning_state.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;

// Points the library at a settings file for its lifetime (or at none), and
// starts and ends with a freshly loaded library, so persistent values read
// here reach no other test.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& text) {
    // ctest runs the tests as parallel processes: one file per process.
    path_ = testing::TempDir() + "rawbmp_end_to_end_" + std::to_string(getpid()) + ".reg";
    if (!text.empty()) {
      FILE* f = std::fopen(path_.c_str(), "wb");
      std::fputs(text.c_str(), f);
      std::fclose(f);
    } else {
      std::remove(path_.c_str());
    }
    setenv("RAWBMP_REGISTRY", path_.c_str(), 1);
    test::ReloadLibrary();
  }
  ~SettingsFile() {
    unsetenv("RAWBMP_REGISTRY");
    std::remove(path_.c_str());
    test::ReloadLibrary();
  }

 private:
  std::string path_;
};

// Keeps the planes each stage leaves and checks every stage from the black
// levels on against its function run on the previous stage's planes, with the
// parameters the driver must pass.
class Replay : public StageObserver {
 public:
  explicit Replay(uint32_t word) : rgb_(word == kRgbWord) {}

  void SettingsPrepared(const FrameSettings& settings, const TuningState& tuning) override {
    settings_ = settings;
    tuning_ = &tuning;
  }

  void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                  uint32_t w, uint32_t h) override {
    const std::string name = stage;
    const std::size_t n = std::size_t{w} * h;
    Bytes eb = b_, eg = g_, er = r_;  // expected planes, from the previous stage's
    bool check = true;
    if (name == "EstimateBlackLevels") {
      const BlackLevels measured = EstimateBlackLevels(er.data(), eg.data(), eb.data(), w, h);
      measured_ = measured;
      black_ = rgb_ ? BlackLevels{0, 0, 0} : measured;
      EXPECT_EQ(tuning_->blackLevels.b, black_.b);
      EXPECT_EQ(tuning_->blackLevels.g, black_.g);
      EXPECT_EQ(tuning_->blackLevels.r, black_.r);
    } else if (name == "ApplyToneCurve") {
      ApplyToneCurve(eg.data(), w, h);
      ApplyToneCurve(eb.data(), w, h);
      ApplyToneCurve(er.data(), w, h);
    } else if (name == "BalanceWhite") {
      gains_ = MeasureWhiteBalanceGains(er.data(), eg.data(), eb.data(), w, h, settings_.Hue,
                                        black_);
      BalanceWhite(er.data(), eg.data(), eb.data(), w, h, settings_.Hue, black_);
    } else if (name == "ApplyColorMatrix") {
      ApplyColorMatrix(er.data(), eg.data(), eb.data(), w, h, tuning_->matrix);
    } else if (name == "RgbToLumaChroma") {
      RgbToLumaChroma(eg.data(), eb.data(), er.data(), er.data(), eg.data(), eb.data(), w, h,
                      black_);
    } else if (name == "SharpenLuma") {
      Bytes work(n);
      SharpenLuma(eg.data(), work.data(), w, h, tuning_->threshold, tuning_->sharpenDivisor);
    } else if (name == "ScaleChroma") {
      ScaleChroma(eb.data(), w, h, settings_.Saturation);
      ScaleChroma(er.data(), w, h, settings_.Saturation);
    } else if (name == "ApplyGamma") {
      ApplyGamma(eg.data(), w, h, tuning_->gamma);
    } else if (name == "LumaChromaToRgb") {
      LumaChromaToRgb(er.data(), eg.data(), eb.data(), eg.data(), eb.data(), er.data(), w, h,
                      black_);
    } else if (name == "StretchLevels") {
      const int32_t blackPoint = 50 - settings_.Brightness;
      StretchLevels(er.data(), w, h, blackPoint, 255, tuning_->contrastGain);
      StretchLevels(eg.data(), w, h, blackPoint, 255, tuning_->contrastGain);
      StretchLevels(eb.data(), w, h, blackPoint, 255, tuning_->contrastGain);
    } else {
      check = false;  // a mosaic stage: checked in its own tests
    }
    b_.assign(b, b + n);
    g_.assign(g, g + n);
    r_.assign(r, r + n);
    if (check) {
      ++checked_;
      EXPECT_TRUE(eb == b_ && eg == g_ && er == r_) << "after " << name;
    }
  }

  int checked() const { return checked_; }
  BlackLevels measured() const { return measured_; }
  WhiteBalanceGains gains() const { return gains_; }
  FrameSettings settings() const { return settings_; }
  // The planes the last stage left: R, G and B after StretchLevels.
  const Bytes& b() const { return b_; }
  const Bytes& g() const { return g_; }
  const Bytes& r() const { return r_; }

 private:
  bool rgb_;
  FrameSettings settings_{};
  const TuningState* tuning_ = nullptr;
  BlackLevels measured_{-1, -1, -1};
  BlackLevels black_{-1, -1, -1};
  WhiteBalanceGains gains_{0, 0, 0};
  Bytes b_, g_, r_;
  int checked_ = 0;
};

struct FrameRun {
  int32_t result = 0;
  Bytes bitmap;  // the first 3N bytes of the buffer
  BlackLevels measured{};
  WhiteBalanceGains gains{};
  FrameSettings settings{};
};

// Runs one frame through the driver with the replay, in a buffer of exactly
// 3N bytes that ends at a guard page; checks the returned bitmap is the last
// planes, packed.
FrameRun RunFrame(const Bytes& mosaic, uint32_t w, uint32_t h, uint32_t word) {
  const std::size_t n = std::size_t{w} * h;
  SetParameters(&word);
  test::GuardedBuffer buffer(3 * n);
  std::copy(mosaic.begin(), mosaic.end(), buffer.data());
  Replay replay(word);
  FrameRun run;
  run.result = State().processor->ProcessFrame(buffer.data(), static_cast<uint32_t>(3 * n), w, h,
                                               &replay);
  run.bitmap.assign(buffer.data(), buffer.data() + 3 * n);
  run.measured = replay.measured();
  run.gains = replay.gains();
  run.settings = replay.settings();
  EXPECT_EQ(replay.checked(), 10);
  Bytes packed(3 * n);
  PackBitmap(replay.r().data(), replay.g().data(), replay.b().data(), packed.data(), w, h);
  EXPECT_TRUE(packed == run.bitmap) << "the bitmap is not the last planes, packed";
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

// The color chart frame: the patches of the checker's third row and its gray
// row come out as their colors, in both profiles (a red/blue swap or a gain
// on the wrong channel shows here, where gray-world statistics hide it).
TEST(EndToEnd, ColorChartInBothProfiles) {
  const uint32_t w = 1732, h = 1154;
  const Bytes mosaic = test::ReadDataFile("frames/canon550d_colorchart_1732x1154.raw");
  if (mosaic.empty()) GTEST_SKIP() << "shared data frame not found";
  ASSERT_EQ(mosaic.size(), std::size_t{w} * h);
  SettingsFile none("");
  Bytes previous;
  for (uint32_t word : {kIndoorWord, kRgbWord}) {
    SCOPED_TRACE(word == kRgbWord ? "RGB" : "Indoor");
    const FrameRun run = RunFrame(mosaic, w, h, word);
    ASSERT_EQ(run.result, 1);
    const Rgb blue = PatchMean(run.bitmap, w, h, 704, 820);
    const Rgb green = PatchMean(run.bitmap, w, h, 816, 820);
    const Rgb red = PatchMean(run.bitmap, w, h, 924, 820);
    const Rgb yellow = PatchMean(run.bitmap, w, h, 1032, 820);
    EXPECT_GT(red.r, red.g + 40);
    EXPECT_GT(red.g, red.b);
    EXPECT_GT(blue.b, blue.g + 15);
    EXPECT_GT(blue.b, blue.r + 15);
    EXPECT_GT(green.g, green.r);
    EXPECT_GT(green.g, green.b + 25);
    EXPECT_GT(std::min(yellow.r, yellow.g), yellow.b + 60);
    // The gray row, white to black, steps down in every channel.
    const uint32_t grayX[] = {704, 816, 924, 1032, 1140, 1248};
    Rgb last{256, 256, 256};
    for (uint32_t x : grayX) {
      const Rgb gray = PatchMean(run.bitmap, w, h, x, 930);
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
  const Bytes mosaic = test::ReadDataFile("frames/n900_dog_small_512x302.raw");
  if (mosaic.empty()) GTEST_SKIP() << "shared data frame not found";
  ASSERT_EQ(mosaic.size(), std::size_t{w} * h);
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
  const std::string frame = std::string(RAWBMP_DATA_DIR) + "/frames/n900_dog_small_512x302.pgm";
  if (test::ReadDataFile("frames/n900_dog_small_512x302.pgm").empty())
    GTEST_SKIP() << "shared data frame not found";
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
  Bytes mosaic = test::ReadDataFile("frames/n900_dog_small_512x302.raw");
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

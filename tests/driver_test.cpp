/*
 * Runs whole frames through the public entry point, and once per profile directly through the
 * frame processor, to check which frames are refused, how the work area is handled, which bytes
 * are touched and in what order the stages run. Every test reloads the library first, because the
 * parameter word, the tuning state and the processor are shared through it; platform replacements
 * and parameters are set after that. PlatformSpy supplies the counts and messages to compare, and
 * the outside-path tests also swap the function that looks up ProcessBMP.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/process_state.h"
#include "pipeline/frame_driver.h"
#include "rawbmp.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Compared as whole strings, so the trailing newline is part of what is expected.
const char kReserveMessage[] = "Allocate Virtual memory failure\n";
const char kCommitMessage[] = "Committing Virtual memory failure\n";

struct FailureCase {
  const char* name;
  bool nullBuffer;
  uint32_t length, width, height;
  bool failReserve, failCommit;
  int32_t result;
  const char* message;  // nullptr: none
  int reserves;         // how many reservations were asked for
};

// Every refused frame leaves the buffer as it was and gives back every work
// area it reserved.
TEST(FrameDriver, FailureTable) {
  // For 4x4, N is 16 and 3N is 48, so 47 bytes is one short, which is noticed only after a
  // reservation. The last row has N = 2^30 - 4, so 4N = 2^32 - 16 still fits in 32 bits and a
  // reservation is made; at N = 2^30, 4N is 2^32 and the frame is refused before any. A zero side
  // does reach the reservation and is reported as its failure.
  const FailureCase cases[] = {
      {"4x4 in 47 bytes", false, 47, 4, 4, false, false, 0, nullptr, 1},
      {"width 0", false, 48, 0, 4, false, false, 0, kReserveMessage, 1},
      {"height 0", false, 48, 4, 0, false, false, 0, kReserveMessage, 1},
      {"reservation fails", false, 48, 4, 4, true, false, 0, kReserveMessage, 1},
      {"commit fails", false, 48, 4, 4, false, true, 0, kCommitMessage, 1},
      {"odd width", false, 48, 3, 4, false, false, 0, nullptr, 0},
      {"odd height", false, 48, 4, 3, false, false, 0, nullptr, 0},
      {"width 1", false, 48, 1, 4, false, false, 0, nullptr, 0},
      {"height 1", false, 48, 4, 1, false, false, 0, nullptr, 0},
      {"null buffer", true, 48, 4, 4, false, false, 0, nullptr, 0},
      {"N = 2^30", false, 48, 32768, 32768, false, false, 0, nullptr, 0},
      {"N = 2^31, 4N wraps", false, 48, 65536, 32768, false, false, 0, nullptr, 0},
      {"N = 2^32, N wraps to 0", false, 48, 65536, 65536, false, false, 0, nullptr, 0},
      {"N just below 2^30", false, 48, 2, (1u << 29) - 2, false, false, 0, nullptr, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ReloadLibrary();
    test::PlatformSpy spy;
    spy.failReserve = c.failReserve;
    spy.failCommit = c.failCommit;
    // The buffer is longer than any length in the table, so the comparison below also catches
    // writes past the declared end.
    Bytes buffer = test::RandomBytes(64, 3);
    const Bytes before = buffer;
    const TuningState tuningBefore = State().tuning;
    EXPECT_EQ(ProcessRawData(c.nullBuffer ? nullptr : buffer.data(), c.length, c.width, c.height),
              c.result);
    EXPECT_EQ(buffer, before);
    if (c.message == nullptr) {
      EXPECT_TRUE(spy.warnings.empty());
    } else {
      // An ASSERT, because the next line indexes the first warning.
      ASSERT_EQ(spy.warnings.size(), 1u);
      EXPECT_EQ(spy.warnings[0], c.message);
    }
    EXPECT_EQ(spy.reserves, c.reserves);
    // Every successful reservation was released.
    const int reserved = c.failReserve || c.width == 0 || c.height == 0 ? 0 : c.reserves;
    EXPECT_EQ(spy.releases, reserved);
    EXPECT_EQ(std::memcmp(&State().tuning, &tuningBefore, sizeof(TuningState)), 0);
  }
}

TEST(FrameDriver, AcceptedFrameReleasesItsWorkAreaAfterDecommitting) {
  test::ReloadLibrary();
  test::PlatformSpy spy;
  // 48 bytes is exactly 3N for 4x4, the shortest length accepted at this size.
  Bytes buffer = test::RandomBytes(48, 5);
  EXPECT_EQ(ProcessRawData(buffer.data(), 48, 4, 4), 1);
  EXPECT_EQ(spy.reserves, 1);
  EXPECT_EQ(spy.commits, 1);
  EXPECT_EQ(spy.decommits, 1);
  EXPECT_EQ(spy.releases, 1);
  EXPECT_TRUE(spy.warnings.empty());
}

TEST(FrameDriver, FramesWorkInExactlyThreeNBytesAgainstAGuardPage) {
  const uint32_t sizes[][2] = {{2, 2}, {4, 2}, {2, 4}, {6, 6}, {8, 8}, {34, 6}, {6, 34}, {64, 2}, {2, 64}};
  // The two words select the two profiles whose stage lists StageOrderPerProfile compares, so the
  // memory bound is checked with and without CleanGreens.
  for (uint32_t word : {0u, 0x1200000u}) {
    test::ReloadLibrary();
    SetParameters(&word);
    for (const auto& size : sizes) {
      const uint32_t w = size[0], h = size[1], n = w * h;
      // Exactly 3N bytes lie against the guard page, so an access past the end faults. Only the
      // first N bytes are input; the finished bitmap takes all 3N.
      test::GuardedBuffer buffer(3 * n);
      Bytes mosaic = test::RandomBytes(n, w * 100 + h);
      std::memcpy(buffer.data(), mosaic.data(), n);
      EXPECT_EQ(ProcessRawData(buffer.data(), 3 * n, w, h), 1) << w << "x" << h;
    }
  }
}

TEST(FrameDriver, BytesAfterTheBitmapAreNeverTouched) {
  test::ReloadLibrary();
  const uint32_t w = 16, h = 8, n = w * h;
  Bytes buffer = test::RandomBytes(3 * n + 100, 8);
  const Bytes before = buffer;
  // The declared length includes the 100 spare bytes, so the driver is told they exist and must
  // still stop at 3N = 384.
  ASSERT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), w, h), 1);
  EXPECT_TRUE(std::equal(buffer.begin() + 3 * n, buffer.end(), before.begin() + 3 * n));
}

// Records the order in which stages report, and what the black levels are
// after they have been estimated.
class StageRecorder : public StageObserver {
 public:
  // Recorded in the same list as the stages, so that its place between SplitMosaic and
  // EqualizeGreens is checked too.
  void SettingsPrepared(const FrameSettings&, const TuningState&) override { stages.push_back("settings"); }
  void AfterStage(const char* stage, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t,
                  uint32_t) override {
    stages.push_back(stage);
    // Copied as soon as the stage reports, before later stages run.
    if (std::string(stage) == "EstimateBlackLevels") black = State().tuning.blackLevels;
  }
  std::vector<std::string> stages;
  // Starts at -1 so that a missing EstimateBlackLevels report cannot pass for measured levels of
  // 0.
  BlackLevels black{-1, -1, -1};
};

TEST(FrameDriver, StageOrderPerProfile) {
  const std::vector<std::string> indoor = {
      "SplitMosaic",     "settings",        "EqualizeGreens",  "CleanGreens",
      "InterpolateGreen", "InterpolateBlue", "InterpolateRed",  "EstimateBlackLevels",
      "ApplyToneCurve",  "BalanceWhite",    "ApplyColorMatrix", "RgbToLumaChroma",
      "SharpenLuma",     "ScaleChroma",     "ApplyGamma",      "LumaChromaToRgb",
      "StretchLevels"};
  std::vector<std::string> rgb = indoor;
  rgb.erase(rgb.begin() + 3);  // no CleanGreens
  for (uint32_t word : {0u, 0x1200000u}) {
    test::ReloadLibrary();
    SetParameters(&word);
    StageRecorder recorder;
    Bytes buffer(3 * 64, 0);  // all black: measured levels are 0 anyway
    for (int i = 0; i < 64; ++i) buffer[i] = static_cast<uint8_t>(100 + i);
    // Calls the processor directly because this is where an observer can be passed in.
    ASSERT_EQ(State().processor->ProcessFrame(buffer.data(), 3 * 64, 8, 8, &recorder), 1);
    EXPECT_EQ(recorder.stages, word == 0 ? indoor : rgb);
    if (word != 0) {
      // The levels must be 0 in this profile even though no mosaic sample is below 100.
      EXPECT_EQ(recorder.black.b, 0);
      EXPECT_EQ(recorder.black.g, 0);
      EXPECT_EQ(recorder.black.r, 0);
    }
  }
}

// ProcessBMP stand-in: remembers its arguments.
struct OutsideCall {
  int calls = 0;
  uint8_t* buffer = nullptr;
  uint32_t width = 0, height = 0;
} g_outside;

// Passed on as a plain function pointer, which cannot carry state, so the arguments go into
// g_outside; the test clears that before the call.
int32_t RAWBMP_CALL FakeProcessBmp(uint8_t* buffer, uint32_t width, uint32_t height) {
  ++g_outside.calls;
  g_outside.buffer = buffer;
  g_outside.width = width;
  g_outside.height = height;
  return 0;  // ignored by the driver
}

TEST(FrameDriver, OutsidePathHandsOverWithoutAnyTest) {
  test::ReloadLibrary();
  test::PlatformSpy spy;
  platform::Current().LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return FakeProcessBmp;
  };
  g_outside = {};
  const uint32_t word = PARAM_RGB_PROFILE;
  SetParameters(&word);
  Bytes buffer(10, 1);
  // Far below 3N, and a size the internal pipeline would refuse.
  EXPECT_EQ(ProcessRawData(buffer.data(), 10, 641, 481), 1);
  EXPECT_EQ(g_outside.calls, 1);
  EXPECT_EQ(g_outside.buffer, buffer.data());
  EXPECT_EQ(g_outside.width, 641u);
  EXPECT_EQ(g_outside.height, 481u);
  EXPECT_EQ(spy.reserves, 0);
  // The fake writes nothing, so any change here would come from the driver itself.
  EXPECT_EQ(buffer, Bytes(10, 1));
}

TEST(FrameDriver, OutsidePathWithoutTheLibraryFailsAndSaysSoOnce) {
  test::ReloadLibrary();
  test::PlatformSpy spy;
  platform::Current().LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return nullptr;
  };
  const uint32_t word = 1u << 22;
  SetParameters(&word);
  Bytes buffer(48, 4);
  EXPECT_EQ(ProcessRawData(buffer.data(), 48, 4, 4), 0);
  // The second call must fail in the same way without adding another notice.
  EXPECT_EQ(ProcessRawData(buffer.data(), 48, 4, 4), 0);
  EXPECT_EQ(spy.notices.size(), 1u);
  EXPECT_TRUE(spy.warnings.empty());
  EXPECT_EQ(buffer, Bytes(48, 4));
}

}  // namespace
}  // namespace rawbmp

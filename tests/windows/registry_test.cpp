// The tuning profiles in the registry: values written with reg.exe (Wine's
// or Windows') reach the frame through the Win32 settings store, by the
// rules of the profile reader.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/library_lifetime.h"
#include "interface/process_state.h"
#include "pipeline/frame_driver.h"
#include "platform/platform.h"
#include "platform/native_platform.h"
#include "settings/tuning_state.h"
#include "support/pe_image.h"
#include "support/windows_test_support.h"

namespace rawbmp::wintest {
namespace {

const std::string kRgbKey = "HKLM\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
const std::string kIndoorKey = kRgbKey + "\\Indoor";

// Returns reg.exe's exit code, or -1 when RunCommand could not start a process. The view switch is
// given each time, so the bitness of reg.exe does not decide the view.
int Reg(const std::string& arguments, const char* view = OwnRegistryView()) {
  return RunCommand("reg " + arguments + " " + view);
}

void AddDword(const std::string& key, const char* name, int32_t value,
              const char* view = OwnRegistryView()) {
  // The cast passes the bit pattern as an unsigned number: -3 becomes 4294967293, the same 32
  // bits. /f overwrites without a prompt. A failed ASSERT returns from this helper, not from the
  // test.
  ASSERT_EQ(Reg("add \"" + key + "\" /v " + name + " /t REG_DWORD /d " +
                    std::to_string(static_cast<uint32_t>(value)) + " /f",
                view),
            0);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // High nibble first, two digits per byte, as reg.exe expects for REG_BINARY: {9, 0} becomes
  // 0900.
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

void AddBinary(const std::string& key, const char* name, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(Reg("add \"" + key + "\" /v " + name + " /t REG_BINARY /d " + Hex(bytes) + " /f"), 0);
}

// The settings a frame was run with.
class SettingsRecorder : public StageObserver {
 public:
  void SettingsPrepared(const FrameSettings& s, const TuningState& t) override {
    settings = s;
    tuning = t;
    prepared = true;
  }
  void AfterStage(const char*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t,
                  uint32_t) override {}
  FrameSettings settings{};
  TuningState tuning{};
  bool prepared = false;
};

// True when the profile reader takes values from the settings store (it is
// checked against a store that holds one value).
bool ReaderTakesValues() {
  const platform::Api saved = platform::Current();
  platform::Api& api = platform::Current();
  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static int token;
  api.OpenSettingsKey = [](const char*) { return reinterpret_cast<platform::SettingsKey*>(&token); };
  api.QuerySettingsValue = [](platform::SettingsKey*, const char* name, uint8_t* data,
                              uint32_t* size) {
    if (std::strcmp(name, "Hue") != 0 || *size < 4) return platform::QueryStatus::kNotFound;
    const int32_t hue = 1234;
    std::memcpy(data, &hue, 4);
    *size = 4;
    return platform::QueryStatus::kOk;
  };
  api.CloseSettingsKey = [](platform::SettingsKey*) {};
  FrameSettings settings{};
  TuningState state = BuiltInTuningState();
  ApplyProfileDefaults(Profile::kIndoor, settings, state);
  ReadTuningSettings(Profile::kIndoor, settings, state);
  platform::Current() = saved;
  return settings.Hue == 1234;
}

class RegistrySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both views are emptied before the skip check, so keys left by an aborted run cannot leak
    // into a test.
    DeleteProfileKeys();
    DeleteProfileKeys(OtherViewAccess());
    if (!ReaderTakesValues()) GTEST_SKIP() << "the profile reader takes no values in this build";
    ASSERT_TRUE(AttachProcess(platform::ThisModule()));
  }
  void TearDown() override {
    DetachProcess();
    DeleteProfileKeys();
    DeleteProfileKeys(OtherViewAccess());
  }
  // Runs one 8x8 frame and returns the settings it used.
  SettingsRecorder Frame(uint32_t word) {
    // The word selects the profile, so it is set before ProcessFrame runs. It doubles as the seed:
    // the same word gives the same 192 bytes. The checks are EXPECT because GoogleTest's ASSERT
    // needs a void function.
    State().parameterWord = word;
    std::vector<uint8_t> buffer = RandomBytes(3 * 64, word);
    SettingsRecorder recorder;
    EXPECT_EQ(State().processor->ProcessFrame(buffer.data(), 3 * 64, 8, 8, &recorder), 1);
    EXPECT_TRUE(recorder.prepared);
    return recorder;
  }
  static constexpr uint32_t kRgb = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;
  static constexpr uint32_t kIndoor = 0;
};

TEST_F(RegistrySettings, ValuesWrittenWithRegReachTheFrameInBothProfiles) {
  AddDword(kRgbKey, "Brightness", 7);
  AddDword(kRgbKey, "Hue", -3);
  AddDword(kIndoorKey, "Saturation", 33);
  AddDword(kIndoorKey, "Contrast", -50);
  const SettingsRecorder rgb = Frame(kRgb);
  EXPECT_EQ(rgb.settings.Brightness, 7);
  EXPECT_EQ(rgb.settings.Hue, -3);
  EXPECT_EQ(rgb.settings.Saturation, 80);  // the RGB default: the Indoor key is not read
  EXPECT_EQ(rgb.tuning.contrastGain, 110);
  const SettingsRecorder indoor = Frame(kIndoor);
  // Indoor is a subkey of RGB, yet the 7 stored in the parent key does not carry over.
  EXPECT_EQ(indoor.settings.Brightness, 50);
  EXPECT_EQ(indoor.settings.Saturation, 33);
  EXPECT_EQ(indoor.tuning.contrastGain, 0);
}

// The order of the frames matters: tuning values stay in the shared state from one frame to the
// next, so 16 is seen until an RGB frame has read the 30, and 30 from then on.
TEST_F(RegistrySettings, PersistentValuesOutliveTheirKeyAndTheirProfile) {
  AddDword(kRgbKey, "Threshold", 30);
  AddDword(kIndoorKey, "A11", 1000);
  EXPECT_EQ(Frame(kIndoor).tuning.matrix.a[1][1], 1000);
  EXPECT_EQ(Frame(kIndoor).tuning.threshold, 16);
  EXPECT_EQ(Frame(kRgb).tuning.threshold, 30);
  ASSERT_EQ(Reg("delete \"" + kIndoorKey + "\" /v A11 /f"), 0);
  // This also removes the Indoor subkey, so A11 has to be deleted first or its own delete command
  // would fail.
  ASSERT_EQ(Reg("delete \"" + kRgbKey + "\" /f"), 0);
  const SettingsRecorder later = Frame(kIndoor);
  EXPECT_EQ(later.tuning.threshold, 30);
  EXPECT_EQ(later.tuning.matrix.a[1][1], 1000);  // the built-in 1059 does not return
}

// Brightness has room for 4 bytes and gets 8; Gamma has room for 256 and gets 300. The first four
// Brightness bytes spell 9, so a truncated read would show as 9 instead of 50.
TEST_F(RegistrySettings, ValuesLargerThanTheirRoomAreSkipped) {
  const TuningState initial = BuiltInTuningState();
  const std::vector<uint8_t> builtIn(initial.gamma, initial.gamma + 256);
  AddBinary(kIndoorKey, "Brightness", {9, 0, 0, 0, 0, 0, 0, 0});
  AddBinary(kIndoorKey, "Gamma", RandomBytes(300, 1));
  AddDword(kIndoorKey, "Hue", 61);
  SettingsRecorder frame = Frame(kIndoor);
  EXPECT_EQ(frame.settings.Brightness, 50);
  EXPECT_EQ(std::vector<uint8_t>(frame.tuning.gamma, frame.tuning.gamma + 256), builtIn);
  EXPECT_EQ(frame.settings.Hue, 61);  // the values after them are still read
  const std::vector<uint8_t> gamma = RandomBytes(256, 2);
  AddBinary(kIndoorKey, "Gamma", gamma);
  frame = Frame(kIndoor);
  EXPECT_EQ(std::vector<uint8_t>(frame.tuning.gamma, frame.tuning.gamma + 256), gamma);
}

TEST_F(RegistrySettings, TheDocumentedExampleImportsAsIs) {
  std::string file = std::string(RAWBMP_WINDOWS_TEST_SOURCE_DIR) + "/rawbmp-example.reg";
  for (char& c : file) {
    if (c == '/') c = '\\';
  }
  ASSERT_EQ(Reg("import \"" + file + "\""), 0);
  const SettingsRecorder rgb = Frame(kRgb);
  EXPECT_EQ(rgb.settings.Brightness, 55);
  EXPECT_EQ(rgb.settings.Contrast, 65);
  EXPECT_EQ(rgb.settings.Saturation, 70);
  EXPECT_EQ(rgb.tuning.sharpenDivisor, 2);  // Sharpness 80
  EXPECT_EQ(rgb.tuning.threshold, 20);
  const SettingsRecorder indoor = Frame(kIndoor);
  EXPECT_EQ(indoor.settings.Brightness, 45);
  EXPECT_EQ(indoor.settings.Hue, 60);
  EXPECT_EQ(indoor.tuning.matrix.a[1][1], 1024);
  EXPECT_EQ(indoor.tuning.threshold, 20);
}

// The store itself: read access only, and the registry's answers passed on.
REGSAM g_openAccess = 0;
decltype(&RegOpenKeyExA) g_realRegOpenKeyExA = nullptr;
// Calls the real function through the saved pointer; calling RegOpenKeyExA by name would go
// through the patched import and recurse without end.
LONG WINAPI RecordingRegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access,
                                   PHKEY key) {
  g_openAccess = access;
  return g_realRegOpenKeyExA(root, path, options, access, key);
}

TEST(Win32SettingsStore, OpensForReadingAndAnswersLikeTheRegistry) {
  DeleteProfileKeys();
  const char* path = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
  // Patches the test program's own import table, which catches the store because its code is
  // linked into the program. The real address has to be saved before the next RegOpenKeyExA call.
  ImportHook hook(GetModuleHandleA(nullptr), "advapi32.dll", "RegOpenKeyExA",
                  reinterpret_cast<void*>(&RecordingRegOpenKeyExA));
  ASSERT_TRUE(hook.installed());
  g_realRegOpenKeyExA = reinterpret_cast<decltype(&RegOpenKeyExA)>(hook.original());
  EXPECT_EQ(platform::native::OpenSettingsKey(path), nullptr);
  AddDword(kRgbKey, "Threshold", -2);
  AddBinary(kRgbKey, "Brightness", {1, 2, 3, 4, 5, 6, 7, 8});
  AddBinary(kRgbKey, "Contrast", {1, 2, 3});
  // Cleared because the failed open above has already recorded an access mask; the check below
  // then speaks for the second open alone.
  g_openAccess = 0;
  platform::SettingsKey* key = platform::native::OpenSettingsKey(path);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(g_openAccess, REGSAM{KEY_READ});
  uint8_t data[4] = {};
  uint32_t size = 4;
  EXPECT_EQ(platform::native::QuerySettingsValue(key, "Threshold", data, &size),
            platform::QueryStatus::kOk);
  EXPECT_EQ(size, 4u);
  int32_t threshold;
  std::memcpy(&threshold, data, 4);
  EXPECT_EQ(threshold, -2);
  // The size is room on the way in and stored length on the way out, so it is set to 4 again. Here
  // kMoreData comes with the full length, 8.
  size = 4;
  EXPECT_EQ(platform::native::QuerySettingsValue(key, "Brightness", data, &size),
            platform::QueryStatus::kMoreData);
  EXPECT_EQ(size, 8u);
  size = 4;
  // A value shorter than the room is kOk with its real size of 3, so a caller that needs 4 bytes
  // has to check the size itself.
  EXPECT_EQ(platform::native::QuerySettingsValue(key, "Contrast", data, &size),
            platform::QueryStatus::kOk);
  EXPECT_EQ(size, 3u);
  size = 4;
  EXPECT_EQ(platform::native::QuerySettingsValue(key, "Hue", data, &size),
            platform::QueryStatus::kNotFound);
  platform::native::CloseSettingsKey(key);
  DeleteProfileKeys();
}

TEST(Win32SettingsStore, ReadsOnlyThisArchitecturesRegistryView) {
  DeleteProfileKeys();
  DeleteProfileKeys(OtherViewAccess());
  const char* path = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";
  // 12 goes into the other view and 13 into this one, so the number read tells which view was
  // opened. The null result in between rules out a fallback to the other view.
  AddDword(kIndoorKey, "Brightness", 12, OtherRegistryView());
  EXPECT_EQ(platform::native::OpenSettingsKey(path), nullptr);
  AddDword(kIndoorKey, "Brightness", 13);
  platform::SettingsKey* key = platform::native::OpenSettingsKey(path);
  ASSERT_NE(key, nullptr);
  int32_t brightness = 0;
  uint32_t size = 4;
  EXPECT_EQ(platform::native::QuerySettingsValue(key, "Brightness",
                                                reinterpret_cast<uint8_t*>(&brightness), &size),
            platform::QueryStatus::kOk);
  EXPECT_EQ(brightness, 13);
  platform::native::CloseSettingsKey(key);
  DeleteProfileKeys();
  DeleteProfileKeys(OtherViewAccess());
}

}  // namespace
}  // namespace rawbmp::wintest

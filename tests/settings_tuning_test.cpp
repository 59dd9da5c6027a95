// The tuning state, the profile defaults, the derived values and the reading
// of a profile key, over an in-memory settings store.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "interface/process_state.h"
#include "platform/platform.h"
#include "rawbmp.h"
#include "settings/settings_origins.h"
#include "settings/tuning_state.h"
#include "settings/tuning_values.h"
#include "support/test_support.h"

namespace rawbmp {

namespace {

// The fake store's open key: the values it held when it was opened.
struct FakeKey {
  // Names are matched by exact case here, so a query must spell a name just as the test stored it.
  std::map<std::string, std::vector<uint8_t>> values;
};

using Bytes = std::vector<uint8_t>;

constexpr char kRgbKey[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
constexpr char kIndoorKey[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";

// The four bytes of v, least significant first: Dword(83) gives 53 00 00 00 and Dword(-3) gives FD
// FF FF FF, in hexadecimal.
Bytes Dword(int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return Bytes{uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// A settings store in memory, installed over the platform table for its
// lifetime. Records every open, query (name and room) and close.
class FakeStore {
 public:
  // The initializer list copies the whole platform table before the body overwrites three of its
  // entries; the destructor puts that copy back. The lambdas capture nothing, so they reach this
  // object through current_, which has to be set while the entries are in use.
  FakeStore() : saved_(platform::Current()) {
    current_ = this;
    platform::Api& api = platform::Current();
    api.OpenSettingsKey = [](const char* path) -> platform::SettingsKey* {
      // Recorded before the lookup, so an attempt to open a missing key also shows in opens.
      current_->opens.push_back(path);
      auto it = current_->keys.find(path);
      if (it == current_->keys.end()) return nullptr;
      // The handle owns a copy of the key's values, so a test may change or erase keys without
      // disturbing a handle that is still open.
      return reinterpret_cast<platform::SettingsKey*>(new FakeKey{it->second});
    };
    api.QuerySettingsValue = [](platform::SettingsKey* handle, const char* name, uint8_t* data,
                                uint32_t* size) {
      auto* key = reinterpret_cast<FakeKey*>(handle);
      // The room is noted on entry, before *size is overwritten below with the amount of data.
      current_->queries.push_back({name, *size});
      auto it = key->values.find(name);
      if (it == key->values.end()) return platform::QueryStatus::kNotFound;
      const uint32_t needed = static_cast<uint32_t>(it->second.size());
      // With too little room the caller learns the size needed and data is left untouched: an
      // 8-byte value queried with room for 4 sets *size to 8.
      if (needed > *size) {
        *size = needed;
        return platform::QueryStatus::kMoreData;
      }
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (needed > 0) std::memcpy(data, it->second.data(), needed);
      *size = needed;
      return platform::QueryStatus::kOk;
    };
    api.CloseSettingsKey = [](platform::SettingsKey* handle) {
      ++current_->closes;
      delete reinterpret_cast<FakeKey*>(handle);
    };
  }
  ~FakeStore() {
    platform::Current() = saved_;
    current_ = nullptr;
  }

  // Key path to value name to data. A path with an empty map is a key that opens and holds
  // nothing, which is a different case from a path that is not in the map.
  std::map<std::string, std::map<std::string, Bytes>> keys;
  std::vector<std::string> opens;
  std::vector<std::pair<std::string, uint32_t>> queries;
  int closes = 0;

 private:
  // One pointer for the whole class, so only one FakeStore may live at a time: a second would take
  // over the calls, and its destructor would leave the pointer null.
  static FakeStore* current_;
  platform::Api saved_;
};

FakeStore* FakeStore::current_ = nullptr;


// The settings start as zeros, so any default a test sees in them was put there by
// PrepareFrameSettings. The state belongs to the caller, and passing the same one again carries
// its persistent values into the next frame.
FrameSettings Prepare(Profile profile, TuningState& state) {
  FrameSettings settings{};
  PrepareFrameSettings(profile, settings, state);
  return settings;
}

TEST(BuiltInTuning, GammaTableRisesFrom0To255AndNeverFalls) {
  const TuningState s = BuiltInTuningState();
  EXPECT_EQ(s.gamma[0], 0);
  EXPECT_EQ(s.gamma[255], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(s.gamma[i], s.gamma[i - 1]) << i;
}

// Each row gives 16 consecutive entries starting at index first, so the entry 127 at k = 5 of the
// second row is gamma[85].
TEST(BuiltInTuning, GammaRowsAsTabulated) {
  const TuningState s = BuiltInTuningState();
  const struct {
    int first;
    uint8_t row[16];
  } rows[] = {
      {0, {0, 2, 4, 6, 9, 12, 15, 18, 20, 23, 25, 27, 30, 32, 34, 36}},
      {80, {122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 132, 133, 134, 135, 136}},
      {144, {178, 179, 180, 181, 181, 182, 183, 184, 184, 185, 186, 187, 188, 188, 189, 190}},
      {240, {246, 246, 247, 248, 248, 249, 249, 250, 251, 251, 252, 253, 253, 254, 254, 255}},
  };
  for (const auto& r : rows)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.gamma[r.first + k], r.row[k]) << r.first + k;
}

TEST(BuiltInTuning, ThresholdAndMatrix) {
  const TuningState s = BuiltInTuningState();
  EXPECT_EQ(s.threshold, 16);
  const int32_t expected[3][3] = {{961, 95, -32}, {24, 1059, -59}, {-215, -52, 1291}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.matrix.a[r][c], expected[r][c]) << r << c;
    // Each row adds up to 1024, for example 961 + 95 - 32, so three equal inputs get the same
    // weighted sum from every row.
    EXPECT_EQ(s.matrix.a[r][0] + s.matrix.a[r][1] + s.matrix.a[r][2], 1024);
  }
}

TEST(FrameSettingsPreparation, ProfileDefaultsWithNoKeyAtAll) {
  FakeStore store;  // holds no key
  const struct {
    Profile profile;
    // In the order Brightness, Contrast, Saturation, Hue, Sharpness. The derived columns follow
    // from these: Contrast 60 gives the gain 110, and Sharpness 50 gives the divisor 4.
    FrameSettings settings;
    int32_t greenNoiseLimit, contrastGain, sharpenDivisor;
  } cases[] = {
      {Profile::kIndoor, {50, 50, 100, 50, 50}, 8, 100, 4},
      {Profile::kRgb, {40, 60, 80, 50, 50}, 24, 110, 4},
  };
  for (const auto& c : cases) {
    // A new state for each case, so that nothing the first profile leaves behind can pass for a
    // default of the second.
    TuningState state = BuiltInTuningState();
    const FrameSettings s = Prepare(c.profile, state);
    EXPECT_EQ(s.Brightness, c.settings.Brightness);
    EXPECT_EQ(s.Contrast, c.settings.Contrast);
    EXPECT_EQ(s.Saturation, c.settings.Saturation);
    EXPECT_EQ(s.Hue, c.settings.Hue);
    EXPECT_EQ(s.Sharpness, c.settings.Sharpness);
    EXPECT_EQ(state.greenNoiseLimit, c.greenNoiseLimit);
    EXPECT_EQ(state.contrastGain, c.contrastGain);
    EXPECT_EQ(state.sharpenDivisor, c.sharpenDivisor);
    const TuningState builtIn = BuiltInTuningState();
    EXPECT_EQ(state.threshold, 16);
    EXPECT_EQ(std::memcmp(&state.matrix, &builtIn.matrix, sizeof(builtIn.matrix)), 0);
    EXPECT_EQ(std::memcmp(state.gamma, builtIn.gamma, 256), 0);
  }
  // The key was looked for, not found, and so neither queried nor closed.
  EXPECT_EQ(store.opens, (std::vector<std::string>{kIndoorKey, kRgbKey}));
  EXPECT_TRUE(store.queries.empty());
  EXPECT_EQ(store.closes, 0);
}

// The whole name has to match apart from case: a prefix, a trailing space and an empty name all
// give -1. Matrix entries are numbered row by row, so "a22" is 2 * 3 + 2 = 8 places after the
// first. GreenNoiseLimit is part of the tuning state but is not a value that a key can set.
TEST(TuningValueTable, NamesAreFoundWithoutRegardToCaseInBothProfiles) {
  const struct {
    const char* name;
    int indoor, rgb;
  } cases[] = {
      {"Brightness", kBrightnessValue, kBrightnessValue}, {"sharpness", kSharpnessValue, kSharpnessValue},
      {"GAMMA", kGammaValue, kGammaValue},                 {"a22", kFirstMatrixValue + 8, kFirstMatrixValue + 8},
      {"AwbRangeBottom", 7, 7},                            {"Bright", -1, -1},
      {"Brightness ", -1, -1},                             {"", -1, -1},
      {"GreenNoiseLimit", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindProfileValue(c.name, Profile::kIndoor), c.indoor) << c.name;
    EXPECT_EQ(FindProfileValue(c.name, Profile::kRgb), c.rgb) << c.name;
  }
  EXPECT_EQ(FindProfileValue(nullptr, Profile::kIndoor), -1);
}

// Every default lies in the range the front ends accept, so a settings file
// written from the defaults is always accepted back; the ranges keep the
// stages' arithmetic well inside 32 bits.
TEST(TuningValueTable, DefaultsLieInTheirRanges) {
  for (int i = 0; i < kProfileValueCount; ++i) {
    const ProfileValue& v = kProfileValues[i];
    EXPECT_LE(v.minimum, v.maximum) << v.name;
    EXPECT_EQ(v.room, i == kGammaValue ? kGammaRoom : kNumberRoom) << v.name;
    // Gamma is a table of 256 bytes, not a number, so it has no single default to hold against a
    // range.
    if (i == kGammaValue) continue;
    for (Profile p : {Profile::kIndoor, Profile::kRgb}) {
      EXPECT_TRUE(InTuningRange(i, ProfileDefault(i, p))) << v.name;
    }
    if (v.group != TuningGroup::kNoEffect) {
      // The subtraction is done in 64 bits so that a very wide range cannot overflow in the check
      // itself. Values in the kNoEffect group are exempt from this limit on width.
      EXPECT_LE(int64_t{v.maximum} - v.minimum, 1 << 14) << v.name;
    }
  }
}

// The rows agree with (350 - 3 * Sharpness) / 50, rounded toward zero and never below 1. For 84
// that is 98 / 50 = 1 and for 83 it is 101 / 50 = 2, which is why the cases come in pairs on
// either side of a step. At -715827765 the numerator is 2147483645 and still fits in 32 bits; one
// lower makes it 2147483648, which does not.
TEST(DerivedValues, SharpenDivisor) {
  const struct {
    int32_t sharpness, divisor;
  } cases[] = {
      {INT32_MAX, 1}, {250, 1}, {100, 1}, {84, 1}, {83, 2},  {67, 2},  {66, 3},   {51, 3},
      {50, 4},        {34, 4},  {33, 5},  {17, 5}, {16, 6},  {1, 6},   {0, 7},    {-16, 7},
      {-17, 8},       {-50, 10}, {-51, 10}, {-67, 11},
      // The last value the 32-bit form handles, and beyond it.
      {-715827765, 42949672}, {-715827766, 42949672}, {INT32_MIN, 128849025},
  };
  for (const auto& c : cases) {
    TuningState state = BuiltInTuningState();
    FrameSettings settings{50, 50, 100, 50, c.sharpness};
    DeriveFrameValues(settings, state);
    EXPECT_EQ(state.sharpenDivisor, c.divisor) << "Sharpness " << c.sharpness;
  }
}

// The gain is Contrast + 50, held at INT32_MAX: 2147483597 + 50 is exactly 2147483647, and one
// more would overflow. No limit is needed at the low end, since adding 50 to INT32_MIN stays in
// range, and negative gains are passed on as they are.
TEST(DerivedValues, ContrastGain) {
  const struct {
    int32_t contrast, gain;
  } cases[] = {
      {-50, 0},
      {50, 100},
      {60, 110},
      {-100, -50},
      {2147483597, INT32_MAX},  // the largest that fits
      {2147483598, INT32_MAX},  // saturates
      {INT32_MAX, INT32_MAX},
      {INT32_MIN, INT32_MIN + 50},
  };
  for (const auto& c : cases) {
    TuningState state = BuiltInTuningState();
    FrameSettings settings{50, c.contrast, 100, 50, 50};
    DeriveFrameValues(settings, state);
    EXPECT_EQ(state.contrastGain, c.gain) << "Contrast " << c.contrast;
  }
}

TEST(ReadTuningSettings, QueriesTheNineteenValuesInOrderWithTheirRooms) {
  FakeStore store;
  // The key exists but is empty, so each query answers kNotFound. The reading must still go on
  // through the whole list and close the key once at the end.
  store.keys[kRgbKey] = {};
  TuningState state = BuiltInTuningState();
  Prepare(Profile::kRgb, state);
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"Threshold", 4}, {"Brightness", 4}, {"Contrast", 4}, {"Saturation", 4},  {"Hue", 4},
      {"Awb", 4},       {"AwbRangeTop", 4}, {"AwbRangeBottom", 4}, {"Sharpness", 4}, {"Gamma", 256},
      {"A00", 4},       {"A01", 4},        {"A02", 4},        {"A10", 4},          {"A11", 4},
      {"A12", 4},       {"A20", 4},        {"A21", 4},        {"A22", 4},
  };
  EXPECT_EQ(store.queries, expected);
  EXPECT_EQ(store.opens, std::vector<std::string>{kRgbKey});
  EXPECT_EQ(store.closes, 1);
}

// The numbers are chosen to differ from the defaults and, nearly all, from each other, so a value
// that lands in the wrong field is noticed.
TEST(ReadTuningSettings, EveryValueReachesItsDestination) {
  FakeStore store;
  Bytes gamma(256);
  // A falling curve, 255 at index 0 and 0 at index 255, the reverse of the built-in one. It is
  // taken over as it stands, with no check that it rises.
  for (int i = 0; i < 256; ++i) gamma[i] = static_cast<uint8_t>(255 - i);
  auto& key = store.keys[kIndoorKey];
  key = {{"Threshold", Dword(-3)},  {"Brightness", Dword(7)},    {"Contrast", Dword(-50)},
         {"Saturation", Dword(0)},  {"Hue", Dword(-9)},          {"Sharpness", Dword(83)},
         {"Awb", Dword(1)},         {"AwbRangeTop", Dword(99)},  {"AwbRangeBottom", Dword(-99)},
         {"Gamma", gamma}};
  for (int i = 0; i < 9; ++i) {
    // Row digit, then column digit: i = 5 gives "A12" with the value 1005, expected in a[1][2].
    const std::string name = "A" + std::to_string(i / 3) + std::to_string(i % 3);
    key[name] = Dword(1000 + i);
  }
  TuningState state = BuiltInTuningState();
  const FrameSettings s = Prepare(Profile::kIndoor, state);
  EXPECT_EQ(state.threshold, -3);
  EXPECT_EQ(s.Brightness, 7);
  EXPECT_EQ(s.Contrast, -50);
  EXPECT_EQ(state.contrastGain, 0);
  EXPECT_EQ(s.Saturation, 0);  // no range check: passed on as it is
  EXPECT_EQ(s.Hue, -9);
  EXPECT_EQ(s.Sharpness, 83);
  EXPECT_EQ(state.sharpenDivisor, 2);
  EXPECT_EQ(state.greenNoiseLimit, 8);  // no value changes it
  EXPECT_EQ(std::memcmp(state.gamma, gamma.data(), 256), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(state.matrix.a[i / 3][i % 3], 1000 + i);
}

// Values with the wrong amount of data are skipped, whichever way they miss.
TEST(ReadTuningSettings, ValueSizes) {
  // The two misses reach the reader differently. Data that is too large comes back as kMoreData,
  // while data that is too small comes back as kOk with a smaller size, so the reader has to
  // compare the size itself and not rely on the status alone.
  const struct {
    const char* what;
    Bytes brightness;
    size_t gammaBytes;
    int32_t expectBrightness;
    bool expectGammaReplaced;
  } cases[] = {
      {"exact", Dword(-5), 256, -5, true},
      {"8-byte Brightness, 300-byte Gamma", Bytes(8, 1), 300, 50, false},
      {"2-byte Brightness, 255-byte Gamma", Bytes(2, 1), 255, 50, false},
      {"empty Brightness, empty Gamma", Bytes(), 0, 50, false},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.keys[kIndoorKey] = {{"Brightness", c.brightness}, {"Gamma", Bytes(c.gammaBytes, 7)},
                              {"Hue", Dword(12)}};
    TuningState state = BuiltInTuningState();
    const FrameSettings s = Prepare(Profile::kIndoor, state);
    EXPECT_EQ(s.Brightness, c.expectBrightness) << c.what;
    EXPECT_EQ(s.Hue, 12) << c.what;  // the other values are still read
    const TuningState builtIn = BuiltInTuningState();
    // The temporary vector lives until the end of the full expression, so its data pointer is
    // still valid while memcmp runs.
    EXPECT_EQ(std::memcmp(state.gamma, c.expectGammaReplaced ? Bytes(256, 7).data() : builtIn.gamma, 256), 0)
        << c.what;
  }
}

// Inspection reads the key as preparation does but also tells where each value came from. A value
// of the wrong size counts as not given: Brightness falls back to the RGB default 40, and the
// 3-byte Contrast leaves 60, hence the gain 110. Threshold has no per-frame default, so when it is
// absent its origin is kKept.
TEST(ReadTuningSettings, ReportsWhatEachQueryFound) {
  FakeStore store;
  store.keys[kRgbKey] = {{"Brightness", Bytes(8, 1)}, {"Contrast", Bytes(3, 1)}, {"Hue", Dword(1)}};
  TuningState state = BuiltInTuningState();
  const SettingsInspection in = InspectFrameSettings(Profile::kRgb, state);
  EXPECT_TRUE(in.key.opened);
  EXPECT_EQ(in.key.values[kBrightnessValue].outcome, ValueOutcome::kTooLarge);
  EXPECT_EQ(in.key.values[kBrightnessValue].size, 8u);
  EXPECT_EQ(in.key.values[kContrastValue].outcome, ValueOutcome::kTooSmall);
  EXPECT_EQ(in.key.values[kHueValue].outcome, ValueOutcome::kTaken);
  EXPECT_EQ(in.key.values[kThresholdValue].outcome, ValueOutcome::kNotFound);
  EXPECT_EQ(in.brightness.origin, Origin::kProfileDefault);
  EXPECT_EQ(in.hue.origin, Origin::kProfileKey);
  // For a value taken from the key, this is its index in the table of profile values, not the
  // number read.
  EXPECT_EQ(in.hue.value, kHueValue);
  EXPECT_EQ(in.threshold.origin, Origin::kKept);
  EXPECT_EQ(in.settings.Brightness, 40);
  EXPECT_EQ(in.state.contrastGain, 110);
  EXPECT_EQ(state.threshold, 16);  // the state given is not changed
}

TEST(ReadTuningSettings, PersistentValuesOutliveTheirKeyAndCrossProfiles) {
  FakeStore store;
  store.keys[kRgbKey] = {{"Threshold", Dword(30)}, {"Brightness", Dword(1)}};
  store.keys[kIndoorKey] = {{"A11", Dword(2000)}, {"Gamma", Bytes(256, 9)}};
  TuningState state = BuiltInTuningState();
  Prepare(Profile::kRgb, state);
  EXPECT_EQ(state.threshold, 30);
  FrameSettings indoor = Prepare(Profile::kIndoor, state);
  EXPECT_EQ(state.threshold, 30);  // read in the RGB key, in force for Indoor frames
  EXPECT_EQ(indoor.Brightness, 50);  // a per-frame value does not cross over
  EXPECT_EQ(state.matrix.a[1][1], 2000);

  // From here neither profile offers Threshold, A11 or Gamma, so what the loop sees can only come
  // from the state itself. Brightness is set anew for each frame and returns to the default of the
  // profile in use.
  store.keys[kIndoorKey].erase("A11");
  store.keys[kIndoorKey].erase("Gamma");
  store.keys.erase(kRgbKey);
  for (Profile p : {Profile::kIndoor, Profile::kRgb, Profile::kIndoor}) {
    FrameSettings s = Prepare(p, state);
    EXPECT_EQ(state.threshold, 30);
    EXPECT_EQ(state.matrix.a[1][1], 2000);  // the built-in 1059 does not return
    EXPECT_EQ(state.gamma[0], 9);
    EXPECT_EQ(s.Brightness, p == Profile::kRgb ? 40 : 50);
  }
}

// The same through the library's entry points: the tuning state a frame
// leaves is the process's.
TEST(ReadTuningSettings, FramesOfBothProfilesShareTheProcessState) {
  // Starts from the built-in state, whatever frames earlier tests have run in this process.
  test::ReloadLibrary();
  FakeStore store;
  store.keys[kRgbKey] = {{"Threshold", Dword(30)}};
  // 48 bytes are 3 * 4 * 4, the full size of the 4 by 4 frame's buffer, which holds the raw input
  // and then the result.
  Bytes frame(48, 100);
  const uint32_t rgb = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;
  SetParameters(&rgb);
  ASSERT_EQ(ProcessRawData(frame.data(), 48, 4, 4), 1);
  EXPECT_EQ(State().tuning.threshold, 30);
  EXPECT_EQ(State().tuning.greenNoiseLimit, 24);
  // A word with no flags selects the Indoor profile, as the second path in opens and the limit 8
  // show.
  const uint32_t indoor = 0;
  SetParameters(&indoor);
  // The first frame was processed in place, so the input is filled in again.
  frame.assign(48, 100);
  ASSERT_EQ(ProcessRawData(frame.data(), 48, 4, 4), 1);
  EXPECT_EQ(State().tuning.threshold, 30);
  EXPECT_EQ(State().tuning.greenNoiseLimit, 8);
  EXPECT_EQ(store.opens, (std::vector<std::string>{kRgbKey, kIndoorKey}));  // afresh every frame
  test::ReloadLibrary();
  // Reloading discards the threshold 30 that the frames left and brings back the built-in 16.
  EXPECT_EQ(State().tuning.threshold, 16);
}

}  // namespace
}  // namespace rawbmp

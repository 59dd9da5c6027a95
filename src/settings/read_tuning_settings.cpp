/*
 * Reads a profile's tuning values from the platform's settings store into the frame settings and
 * the tuning state, and can tell where each resulting field came from. The reading walks the table
 * of profile values by index, so the list of destinations must follow the table's order. The
 * inspection applies defaults, reads the key and derives the dependent values, in that order, on
 * its own copy of the state, then turns the recorded outcomes into origins.
 */
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "settings/settings_origins.h"
#include "settings/tuning_state.h"

namespace rawbmp {

namespace {

// A 4-byte value as a signed 32-bit little-endian integer.
int32_t LittleEndianInt32(const uint8_t* data) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. The bytes 10 FF FF FF give 0xFFFFFF10, which is -240.
  const uint32_t bits = uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
                        (uint32_t{data[3]} << 24);
  int32_t value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

// Opens the profile key for reading, queries every value into a scratch area
// with exactly its room, and takes a value only when its data fill the room:
// a value that needs more room, or that has fewer bytes, leaves its
// destination as it was. A key that cannot be opened changes nothing.
void ReadTuningSettings(Profile profile, FrameSettings& settings, TuningState& state,
                        KeyRead* report) {
  // Cleared before the open, so a key that cannot be opened does not leave the outcomes of an
  // earlier read in the report.
  if (report != nullptr) *report = KeyRead{};
  const platform::Api& api = platform::Current();
  platform::SettingsKey* key = api.OpenSettingsKey(ProfileKeyPath(profile));
  if (key == nullptr) return;
  if (report != nullptr) report->opened = true;

  // Indexed like kProfileValues. A value with a null entry is still queried and reported, but not
  // stored through this list.
  int32_t* const numbers[kProfileValueCount] = {
      &state.threshold,       &settings.Brightness,   &settings.Contrast,
      &settings.Saturation,   &settings.Hue,          nullptr,  // Awb
      nullptr,                nullptr,                          // AwbRangeTop, AwbRangeBottom
      &settings.Sharpness,    nullptr,                          // Gamma, below
      &state.matrix.a[0][0],  &state.matrix.a[0][1],  &state.matrix.a[0][2],
      &state.matrix.a[1][0],  &state.matrix.a[1][1],  &state.matrix.a[1][2],
      &state.matrix.a[2][0],  &state.matrix.a[2][1],  &state.matrix.a[2][2],
  };

  for (int i = 0; i < kProfileValueCount; ++i) {
    const uint32_t room = kProfileValues[i].room;
    // No room in the table may exceed this array, because the store is told it may write that many
    // bytes. A value with a number destination needs a room of at least 4.
    uint8_t data[256] = {};
    uint32_t size = room;
    const platform::QueryStatus status = api.QuerySettingsValue(key, kProfileValues[i].name, data, &size);
    ValueOutcome outcome = ValueOutcome::kNotFound;
    // Success with a size above the room also counts as too large. With a room of 4, a size of 8
    // is too large, 2 is too small and 4 is taken.
    if (status == platform::QueryStatus::kMoreData ||
        (status == platform::QueryStatus::kOk && size > room)) {
      outcome = ValueOutcome::kTooLarge;
    } else if (status == platform::QueryStatus::kOk && size < room) {
      outcome = ValueOutcome::kTooSmall;
    } else if (status == platform::QueryStatus::kOk) {
      outcome = ValueOutcome::kTaken;
      if (i == kGammaValue) {
        std::memcpy(state.gamma, data, sizeof(state.gamma));
      } else if (numbers[i] != nullptr) {
        *numbers[i] = LittleEndianInt32(data);
      }
    }
    if (report != nullptr) report->values[i] = ValueRead{outcome, size};
  }
  api.CloseSettingsKey(key);
}

void ReadTuningSettings(Profile profile, FrameSettings& settings, TuningState& state) {
  ReadTuningSettings(profile, settings, state, nullptr);
}

SettingsInspection InspectFrameSettings(Profile profile, const TuningState& state) {
  SettingsInspection out;
  out.profile = profile;
  out.state = state;
  // The defaults must come before the read, which leaves the destination of a missing or wrongly
  // sized value untouched.
  ApplyProfileDefaults(profile, out.settings, out.state);
  ReadTuningSettings(profile, out.settings, out.state, &out.key);
  DeriveFrameValues(out.settings, out.state);

  auto from = [&](int value, Origin otherwise) {
    if (out.key.values[value].outcome == ValueOutcome::kTaken) return FieldOrigin{Origin::kProfileKey, value};
    return FieldOrigin{otherwise, -1};
  };
  out.brightness = from(kBrightnessValue, Origin::kProfileDefault);
  out.contrast = from(kContrastValue, Origin::kProfileDefault);
  out.saturation = from(kSaturationValue, Origin::kProfileDefault);
  out.hue = from(kHueValue, Origin::kProfileDefault);
  out.sharpness = from(kSharpnessValue, Origin::kProfileDefault);
  out.threshold = from(kThresholdValue, Origin::kKept);
  out.gamma = from(kGammaValue, Origin::kKept);
  // The matrix values lie row by row: row 1, column 2 is kFirstMatrixValue + 5.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.matrix[r][c] = from(kFirstMatrixValue + 3 * r + c, Origin::kKept);
  out.greenNoiseLimit = FieldOrigin{Origin::kProfileDefault, -1};
  out.contrastGain = FieldOrigin{Origin::kDerived, -1};
  out.sharpenDivisor = FieldOrigin{Origin::kDerived, -1};
  return out;
}

}  // namespace rawbmp

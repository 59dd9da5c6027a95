// The one table of the tuning values a profile key holds: for each value its
// name, its room, the profiles whose key it is read from, its default in each
// profile, the range the front ends accept, and the stage group it tunes.
// The reader of the profile keys, `rawbmp settings`, the command's --set, the
// GStreamer element's `settings`, the Python binding and the docs all take
// their names and numbers from here.
//
// The range is what the front ends (--set, settings=, the element's
// `settings`) accept when they are given a value by name. The reader of a
// settings file checks no range: every 4-byte value the key holds reaches
// the stages, whose arithmetic is defined over the whole 32-bit range. The
// ranges are chosen from what the stages do with a value:
//   Threshold        0..255     coring of the luma Laplacian (|L| <= 8*255);
//                               past 255 little detail is left to sharpen.
//   Brightness    -100..200     black point 50 - Brightness: 150 .. -150.
//   Contrast       -50..250     contrast gain Contrast + 50: 0 (flat gray)
//                               .. 300 hundredths; no mirrored gains.
//   Saturation       0..250     1/50 units: gray .. five times the color.
//   Hue              0..100     white-balance bias -10..10, the range the
//                               balance's arithmetic is made for.
//   Sharpness     -100..100     divisor 13 (weakest) .. 1 (strongest); every
//                               value from 84 up gives 1.
//   Awb, AwbRangeTop, AwbRangeBottom  read and without effect: any 32-bit value.
//   A00..A22     -8192..8192    matrix weights of -8.0 .. 8.0 in 1/1024.
//   Gamma          256 bytes    a table, each entry 0..255; not a number.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp {

// The profiles a value's key is read from, as a mask.
enum ProfileMask : uint8_t {
  kIndoorProfileBit = 1,
  kRgbProfileBit = 2,
  kBothProfiles = kIndoorProfileBit | kRgbProfileBit,
};

// The stages a value tunes, in the order a tuning page lists them.
enum class TuningGroup : uint8_t {
  kWhiteBalance,         // Hue
  kColorMatrix,          // A00..A22
  kSharpening,           // Threshold, Sharpness
  kChromaGamma,          // Saturation, Gamma
  kBrightnessContrast,   // Brightness, Contrast
  kNoEffect,             // Awb, AwbRangeTop, AwbRangeBottom
};

constexpr int kTuningGroupCount = 6;

struct ProfileValue {
  const char* name;
  uint32_t room;  // bytes; a value is taken only when its data fill exactly this
  uint8_t profiles;
  // Set for the values that keep the last read value across frames and
  // profiles; the others start from their profile's default every frame.
  bool persistent;
  // The default in each profile, indexed by Profile (kIndoor, kRgb); for a
  // persistent value the built-in value. Unused for Gamma (room 256), whose
  // built-in table is BuiltInTuningState's.
  int32_t defaults[2];
  int32_t minimum;  // the accepted range, both ends included; for Gamma, of each entry
  int32_t maximum;
  TuningGroup group;
};

constexpr int kProfileValueCount = 19;

constexpr uint32_t kNumberRoom = 4;
constexpr uint32_t kGammaRoom = 256;

// The profile key's values in reading order.
inline constexpr ProfileValue kProfileValues[kProfileValueCount] = {
    // name         room  profiles       persistent  Indoor, RGB   range           group
    {"Threshold", 4, kBothProfiles, true, {16, 16}, 0, 255, TuningGroup::kSharpening},
    {"Brightness", 4, kBothProfiles, false, {50, 40}, -100, 200, TuningGroup::kBrightnessContrast},
    {"Contrast", 4, kBothProfiles, false, {50, 60}, -50, 250, TuningGroup::kBrightnessContrast},
    {"Saturation", 4, kBothProfiles, false, {100, 80}, 0, 250, TuningGroup::kChromaGamma},
    {"Hue", 4, kBothProfiles, false, {50, 50}, 0, 100, TuningGroup::kWhiteBalance},
    {"Awb", 4, kBothProfiles, false, {0, 0}, INT32_MIN, INT32_MAX, TuningGroup::kNoEffect},
    {"AwbRangeTop", 4, kBothProfiles, false, {0, 0}, INT32_MIN, INT32_MAX, TuningGroup::kNoEffect},
    {"AwbRangeBottom", 4, kBothProfiles, false, {0, 0}, INT32_MIN, INT32_MAX, TuningGroup::kNoEffect},
    {"Sharpness", 4, kBothProfiles, false, {50, 50}, -100, 100, TuningGroup::kSharpening},
    {"Gamma", 256, kBothProfiles, true, {0, 0}, 0, 255, TuningGroup::kChromaGamma},
    {"A00", 4, kBothProfiles, true, {961, 961}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A01", 4, kBothProfiles, true, {95, 95}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A02", 4, kBothProfiles, true, {-32, -32}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A10", 4, kBothProfiles, true, {24, 24}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A11", 4, kBothProfiles, true, {1059, 1059}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A12", 4, kBothProfiles, true, {-59, -59}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A20", 4, kBothProfiles, true, {-215, -215}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A21", 4, kBothProfiles, true, {-52, -52}, -8192, 8192, TuningGroup::kColorMatrix},
    {"A22", 4, kBothProfiles, true, {1291, 1291}, -8192, 8192, TuningGroup::kColorMatrix},
};

// Indexes into kProfileValues.
enum ProfileValueIndex {
  kThresholdValue = 0,
  kBrightnessValue = 1,
  kContrastValue = 2,
  kSaturationValue = 3,
  kHueValue = 4,
  kAwbValue = 5,
  kSharpnessValue = 8,
  kGammaValue = 9,
  kFirstMatrixValue = 10,  // A00; element [r][c] is kFirstMatrixValue + 3 * r + c
};

// What a tuning page calls a group.
const char* TuningGroupName(TuningGroup group);

// The profile's bit in ProfileValue::profiles.
constexpr uint8_t ProfileBit(Profile profile) {
  return profile == Profile::kRgb ? kRgbProfileBit : kIndoorProfileBit;
}

// A value's default in a profile.
constexpr int32_t ProfileDefault(int value, Profile profile) {
  return kProfileValues[value].defaults[profile == Profile::kRgb ? 1 : 0];
}

// The index of the value called name (compared without regard to case, as
// the settings store compares value names) that the profile's key holds, or
// -1.
int FindProfileValue(const char* name, Profile profile);

// True when number is within the value's accepted range.
constexpr bool InTuningRange(int value, int64_t number) {
  return number >= kProfileValues[value].minimum && number <= kProfileValues[value].maximum;
}

}  // namespace rawbmp

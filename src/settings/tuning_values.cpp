/*
 * Looks up tuning values by name in kProfileValues and labels their groups. The search passes over
 * rows the profile does not hold, and names match without regard to the case of ASCII letters,
 * whatever the locale.
 */
#include "settings/tuning_values.h"

#include <cstddef>

namespace rawbmp {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  // Equal only if both names ended together, so "Awb" does not match "AwbRangeTop".
  return *a == *b;
}

}  // namespace

const char* TuningGroupName(TuningGroup group) {
  switch (group) {
    case TuningGroup::kWhiteBalance: return "White balance";
    case TuningGroup::kColorMatrix: return "Color matrix";
    case TuningGroup::kSharpening: return "Luma sharpening";
    case TuningGroup::kChromaGamma: return "Saturation and gamma";
    case TuningGroup::kBrightnessContrast: return "Brightness and contrast";
    case TuningGroup::kNoEffect: return "Read, no effect";
  }
  // Reached only by a number outside the enumerators.
  return "";
}

int FindProfileValue(const char* name, Profile profile) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kProfileValueCount; ++i)
    if ((kProfileValues[i].profiles & ProfileBit(profile)) != 0 && SameName(kProfileValues[i].name, name)) return i;
  return -1;
}

}  // namespace rawbmp

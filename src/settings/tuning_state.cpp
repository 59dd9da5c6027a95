/*
 * Builds the tuning state and one frame's settings in layers, each written over the one before.
 * PrepareFrameSettings runs the layers: profile defaults, then the profile key, then the two
 * derived numbers. The five frame settings and the green noise limit restart from defaults on each
 * call, while threshold, matrix and gamma are not reset and so carry over between frames and
 * profiles.
 */
#include "settings/tuning_state.h"

#include <cstdint>
#include <cstring>

#include "settings/tuning_values.h"

namespace rawbmp {

namespace {

// Output luma for each input luma, 0..255; rises from 0 to 255 and never falls.
constexpr uint8_t kBuiltInGamma[256] = {
      0,   2,   4,   6,   9,  12,  15,  18,  20,  23,  25,  27,  30,  32,  34,  36,
     38,  40,  42,  43,  45,  47,  49,  50,  52,  54,  55,  57,  58,  60,  61,  63,
     64,  66,  67,  69,  70,  72,  73,  74,  76,  77,  78,  80,  81,  82,  84,  85,
     86,  87,  89,  90,  91,  92,  93,  95,  96,  97,  98,  99, 100, 101, 103, 104,
    105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 116, 117, 118, 119, 120, 121,
    122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 132, 133, 134, 135, 136,
    137, 138, 139, 140, 141, 142, 143, 144, 145, 145, 146, 147, 148, 149, 150, 151,
    152, 153, 153, 154, 155, 156, 157, 158, 159, 159, 160, 161, 162, 163, 164, 164,
    165, 166, 167, 168, 169, 169, 170, 171, 172, 173, 173, 174, 175, 176, 177, 177,
    178, 179, 180, 181, 181, 182, 183, 184, 184, 185, 186, 187, 188, 188, 189, 190,
    191, 191, 192, 193, 194, 194, 195, 196, 197, 197, 198, 199, 199, 200, 201, 202,
    202, 203, 204, 205, 205, 206, 207, 207, 208, 209, 210, 210, 211, 212, 212, 213,
    214, 214, 215, 216, 216, 217, 218, 219, 219, 220, 221, 221, 222, 223, 223, 224,
    225, 225, 226, 227, 227, 228, 229, 229, 230, 231, 231, 232, 233, 233, 234, 235,
    235, 236, 237, 237, 238, 239, 239, 240, 240, 241, 242, 242, 243, 244, 244, 245,
    246, 246, 247, 248, 248, 249, 249, 250, 251, 251, 252, 253, 253, 254, 254, 255,};

// The comparisons are made in 64 bits, before the narrowing cast could change the value.
int32_t SaturateToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

TuningState BuiltInTuningState() {
  TuningState state{};
  // Either profile would do for the persistent values: their rows hold the same number in both
  // columns.
  state.threshold = ProfileDefault(kThresholdValue, Profile::kIndoor);
  // The matrix rows of the table run row by row: a[1][2] is index 10 + 3 + 2 = 15, A12, which is
  // -59.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) state.matrix.a[r][c] = ProfileDefault(kFirstMatrixValue + 3 * r + c, Profile::kIndoor);
  std::memcpy(state.gamma, kBuiltInGamma, sizeof(state.gamma));
  // These three match what the Indoor defaults lead to: its noise limit of 8, a gain of 50 + 50 =
  // 100 and a divisor of (350 - 150) / 50 = 4.
  state.greenNoiseLimit = 8;
  state.contrastGain = 100;
  state.sharpenDivisor = 4;
  state.blackLevels = BlackLevels{0, 0, 0};
  return state;
}

void ApplyProfileDefaults(Profile profile, FrameSettings& settings, TuningState& state) {
  settings.Brightness = ProfileDefault(kBrightnessValue, profile);
  settings.Contrast = ProfileDefault(kContrastValue, profile);
  settings.Saturation = ProfileDefault(kSaturationValue, profile);
  settings.Hue = ProfileDefault(kHueValue, profile);
  settings.Sharpness = ProfileDefault(kSharpnessValue, profile);
  // This limit has no row in kProfileValues, so it is chosen here by profile alone.
  state.greenNoiseLimit = profile == Profile::kRgb ? 24 : 8;
}

// contrast gain = Contrast + 50; sharpen divisor = (350 - 3 * min(Sharpness, 100)) / 50.
// Both are computed in 64 bits: values whose 32-bit arithmetic would overflow
// saturate to the 32-bit range, and the divisor never drops below 1.
void DeriveFrameValues(const FrameSettings& settings, TuningState& state) {
  state.contrastGain = SaturateToInt32(int64_t{settings.Contrast} + 50);
  int64_t sharpness = settings.Sharpness < 100 ? settings.Sharpness : 100;
  // The division truncates: Sharpness 83 gives 101 / 50 = 2, 84 gives 98 / 50 = 1, and -100 gives
  // 650 / 50 = 13.
  int64_t divisor = (350 - 3 * sharpness) / 50;
  int32_t saturated = SaturateToInt32(divisor);
  state.sharpenDivisor = saturated < 1 ? 1 : saturated;
}

// The Indoor key is a subkey of the RGB key, so an export that lists only Indoor values still
// makes the RGB key exist, without values.
const char* ProfileKeyPath(Profile profile) {
  return profile == Profile::kRgb ? "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB"
                                  : "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";
}

// The order matters: defaults applied after the read would wipe out the key's values, and deriving
// before it would miss the key's Contrast and Sharpness.
void PrepareFrameSettings(Profile profile, FrameSettings& settings, TuningState& state) {
  ApplyProfileDefaults(profile, settings, state);
  ReadTuningSettings(profile, settings, state);
  DeriveFrameValues(settings, state);
}

}  // namespace rawbmp

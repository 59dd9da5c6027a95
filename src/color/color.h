// Color correction on the complete R, G and B planes (N = W x H samples each).
// Every stage takes its planes in the order R, G, B and the width before the
// height.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp {

// The level a channel gets when no channel of the frame has real black, and
// the largest level that still counts as real black.
constexpr int32_t kNoBlackLevel = 58;
constexpr int32_t kLargestRealBlackLevel = 70;

// One less than the first value v >= 1 at which the running count of
// count[0..v] passes threshold: the level below which the darkest
// threshold + 1 samples do not all lie. 0 when count[0] alone passes it, and
// 255 when the whole histogram holds threshold samples or fewer.
int32_t BlackLevelFromHistogram(const uint32_t count[256], uint32_t threshold);

// Per-channel level below which the darkest 1/256 of the samples lie (the
// histogram level at threshold N / 256, rounded down); kNoBlackLevel in all
// three when even the smallest level is above kLargestRealBlackLevel.
BlackLevels EstimateBlackLevels(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                                uint32_t h);

// The fixed tone curve, one table lookup per sample.
extern const uint8_t kToneCurve[256];
void ApplyToneCurve(uint8_t* plane, uint32_t w, uint32_t h);

// White-balance gains in units of 1/256 (256 is unity). Wider than the
// samples: a Hue far from 50 can make a gain exceed 32 bits, or negative.
struct WhiteBalanceGains {
  int64_t r;
  int64_t g;
  int64_t b;
};

// The gains BalanceWhite applies: gray-world means over the mid-tone pixels
// (5000 < 30R + 59G + 11B < 23000), each above its channel's black level,
// shifted between red and blue by the hue bias (10 Hue - 500) / 50. Green is
// the reference when its mean exceeds red's reference mean, red otherwise;
// unity gains for 5000 mid-tone pixels or fewer, or a zero mean.
WhiteBalanceGains MeasureWhiteBalanceGains(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                           uint32_t w, uint32_t h, int32_t hue,
                                           const BlackLevels& black);

// The gains half of MeasureWhiteBalanceGains: sum holds, for R, G and B, the
// samples less their black levels (floored at 0) summed over the mid-tone
// pixels, and count the number of mid-tone pixels.
WhiteBalanceGains WhiteBalanceGainsFromSums(const int64_t sum[3], int64_t count, int32_t hue);

// One balanced sample: blackLevel + (sample - blackLevel, floored at 0) *
// gain / 256, truncated toward zero and clamped to 0..255. A negative gain
// (from a reference mean below 0) takes the sample below its black level.
uint8_t ApplyWhiteBalanceGain(uint8_t sample, int32_t blackLevel, int64_t gain);

// Gray-world white balance over the mid-tone pixels, above the black levels:
// every sample becomes ApplyWhiteBalanceGain of its channel's black level and
// gain. Black levels are 0..255.
void BalanceWhite(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h, int32_t hue,
                  const BlackLevels& black);

// 3x3 matrix in units of 1/1024: each output is (row . (R, G, B)) / 1024,
// truncated toward zero and clamped to 0..255. Any element values.
void ApplyColorMatrix(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h,
                      const ColorMatrix& matrix);

}  // namespace rawbmp

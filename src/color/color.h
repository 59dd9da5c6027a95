// Color correction on the complete R, G and B planes (N = W x H samples each).
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp {

// Per-channel level below which the darkest 1/256 of the samples lie; 58 in
// all three when even the smallest level is above 70.
void EstimateBlackLevels(const uint8_t* g, const uint8_t* r, const uint8_t* b, uint32_t h,
                         uint32_t w, int32_t& blackG, int32_t& blackR, int32_t& blackB);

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
                                           uint32_t h, uint32_t w, int32_t hue,
                                           const BlackLevels& black);

// Gray-world white balance over the mid-tone pixels, above the black levels:
// every sample becomes black + (sample - black, floored at 0) * gain / 256,
// clamped to 0..255. Black levels are 0..255.
void BalanceWhite(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t h, uint32_t w, int32_t hue,
                  const BlackLevels& black);

// 3x3 matrix in units of 1/1024: each output is (row . (R, G, B)) / 1024,
// truncated toward zero and clamped to 0..255. Any element values.
void ApplyColorMatrix(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t h, uint32_t w,
                      const ColorMatrix& matrix);

}  // namespace rawbmp

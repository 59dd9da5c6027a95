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

// Gray-world white balance over the mid-tone pixels, above the black levels.
void BalanceWhite(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t h, uint32_t w, int32_t hue,
                  const BlackLevels& black);

// 3x3 matrix in units of 1/1024.
void ApplyColorMatrix(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t h, uint32_t w,
                      const ColorMatrix& matrix);

}  // namespace rawbmp

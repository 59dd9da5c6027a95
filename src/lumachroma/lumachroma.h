// Luma/chroma enhancement. Between the two transforms the G plane holds luma
// Y and the B and R planes hold the color differences U and V (128 neutral).
// Every stage takes the width before the height.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp {

// The transforms remove the black levels (each 0..255) and add them back, so
// the stages between them see luma measured from black. Every pixel reads its
// three sources before it writes, so sources and destinations may coincide.

void RgbToLumaChroma(uint8_t* yDst, uint8_t* uDst, uint8_t* vDst, const uint8_t* rSrc,
                     const uint8_t* gSrc, const uint8_t* bSrc, uint32_t w, uint32_t h,
                     const BlackLevels& black);

void LumaChromaToRgb(uint8_t* rDst, uint8_t* gDst, uint8_t* bDst, const uint8_t* ySrc,
                     const uint8_t* uSrc, const uint8_t* vSrc, uint32_t w, uint32_t h,
                     const BlackLevels& black);

// 3x3 Laplacian with coring by threshold and strength 1/divisor (divisor >= 1).
// workArea's first N bytes receive a copy of the luma plane.
void SharpenLuma(uint8_t* luma, uint8_t* workArea, uint32_t w, uint32_t h, int32_t threshold,
                 int32_t divisor);

// Scales a color-difference plane about 128 by saturation / 50.
void ScaleChroma(uint8_t* plane, uint32_t w, uint32_t h, int32_t saturation);

// Maps every luma sample through table.
void ApplyGamma(uint8_t* luma, uint32_t w, uint32_t h, const uint8_t table[256]);

}  // namespace rawbmp

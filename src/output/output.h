// Output: brightness and contrast, and the bottom-up BGR bitmap. Every stage
// takes the width before the height.
#pragma once

#include <cstdint>

namespace rawbmp {

// The black point StretchLevels gets from a frame's Brightness: 50 -
// brightness, formed in 64 bits and saturated to INT32_MAX, so that no
// Brightness overflows it.
int32_t StretchBlackPoint(int32_t brightness);

// Stretches blackPoint..whitePoint over 0..255, then scales the distance from
// 128 by contrastGain / 100. Returns at once when the two points are equal.
void StretchLevels(uint8_t* plane, uint32_t w, uint32_t h, int32_t blackPoint,
                   int32_t whitePoint, int32_t contrastGain);

// Interleaves the R, G and B planes into H rows of B, G, R triples, bottom row
// first, 3W bytes per row with no padding: 3N bytes at out.
void PackBitmap(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, uint32_t w,
                uint32_t h);

}  // namespace rawbmp

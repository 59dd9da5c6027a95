// Output: brightness and contrast, and the bottom-up BGR bitmap.
#pragma once

#include <cstdint>

namespace rawbmp {

// Stretches blackPoint..whitePoint over 0..255, then scales the distance from
// 128 by contrastGain / 100. Returns at once when the two points are equal.
void StretchLevels(uint8_t* plane, uint32_t h, uint32_t w, int32_t blackPoint,
                   int32_t whitePoint, int32_t contrastGain);

// Interleaves the planes into H rows of B, G, R triples, bottom row first,
// 3W bytes per row with no padding: 3N bytes at out.
void PackBitmap(const uint8_t* b, const uint8_t* g, const uint8_t* r, uint8_t* out, uint32_t w,
                uint32_t h);

}  // namespace rawbmp

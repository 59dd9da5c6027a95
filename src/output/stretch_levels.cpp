#include <cstddef>
#include <cstdint>

#include "output/output.h"

namespace rawbmp {

// Only a Brightness of INT32_MIN or close to it takes the black point past
// INT32_MAX; at the other end 50 - INT32_MAX still fits.
int32_t StretchBlackPoint(int32_t brightness) {
  const int64_t point = int64_t{50} - brightness;
  return point > INT32_MAX ? INT32_MAX : static_cast<int32_t>(point);
}

// Bounds each sample to the points (upper bound first, so with a black point
// above the white point every sample becomes the black point), stretches
// 255 (v - a) / (b - a), then applies (s - 128) G / 100 + 128 and clamps.
// 64-bit arithmetic: no black point, white point or gain can overflow it.
void StretchLevels(uint8_t* plane, uint32_t w, uint32_t h, int32_t blackPoint,
                   int32_t whitePoint, int32_t contrastGain) {
  if (blackPoint == whitePoint) return;  // not even the contrast gain applies
  const int64_t a = blackPoint;
  const int64_t b = whitePoint;
  const int64_t gain = contrastGain;
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    int64_t v = plane[i];
    if (v > b) v = b;
    if (v < a) v = a;
    const int64_t s = 255 * (v - a) / (b - a);
    int64_t t = (s - 128) * gain / 100;
    t = t + 128;
    if (t < 0) t = 0;
    if (t > 255) t = 255;
    plane[i] = static_cast<uint8_t>(t);
  }
}

}  // namespace rawbmp

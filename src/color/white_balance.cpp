#include <cstddef>
#include <cstdint>

#include "color/color.h"

namespace rawbmp {

// Sums, means and gains are 64-bit: a sum grows by up to 255 per pixel, which
// passes 32 bits above 8,421,504 mid-tone pixels, and a Hue far from 50 makes
// the hue bias, the reference means and the gains as large as the setting.
// Wherever 32-bit arithmetic would not overflow, the results are the same.

WhiteBalanceGains MeasureWhiteBalanceGains(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                           uint32_t w, uint32_t h, int32_t hue,
                                           const BlackLevels& black) {
  const std::size_t n = std::size_t{w} * h;

  // Statistics over the mid-tone pixels, above the black levels.
  int64_t count = 0;
  int64_t sumR = 0;
  int64_t sumG = 0;
  int64_t sumB = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t brightness = 30 * r[i] + 59 * g[i] + 11 * b[i];
    if (brightness > 5000 && brightness < 23000) {
      ++count;
      const int64_t dR = int64_t{r[i]} - black.r;
      const int64_t dG = int64_t{g[i]} - black.g;
      const int64_t dB = int64_t{b[i]} - black.b;
      sumR += dR > 0 ? dR : 0;
      sumG += dG > 0 ? dG : 0;
      sumB += dB > 0 ? dB : 0;
    }
  }

  const int64_t sum[3] = {sumR, sumG, sumB};
  return WhiteBalanceGainsFromSums(sum, count, hue);
}

WhiteBalanceGains WhiteBalanceGainsFromSums(const int64_t sum[3], int64_t count, int32_t hue) {
  WhiteBalanceGains gains{256, 256, 256};
  if (count <= 5000) return gains;
  const int64_t meanR = sum[0] / count;
  const int64_t meanG = sum[1] / count;
  const int64_t meanB = sum[2] / count;
  const int64_t bias = (10 * int64_t{hue} - 500) / 50;
  const int64_t refR = meanR + bias;
  const int64_t refB = meanB - bias;
  if (refR == 0 || refB == 0 || meanG == 0) return gains;
  if (meanG > refR) {
    // Green is the reference.
    gains.g = 256;
    gains.r = (meanG * 256) / refR;
    gains.b = (meanG * 256) / refB;
  } else {
    // Red is the reference.
    gains.r = 256;
    gains.g = (refR * 256) / meanG;
    gains.b = (refR * 256) / refB;
  }
  return gains;
}

uint8_t ApplyWhiteBalanceGain(uint8_t sample, int32_t blackLevel, int64_t gain) {
  int64_t d = int64_t{sample} - blackLevel;
  if (d < 0) d = 0;
  d = (d * gain) / 256;
  int64_t result = blackLevel + d;
  if (result > 255) result = 255;
  if (result < 0) result = 0;
  return static_cast<uint8_t>(result);
}

void BalanceWhite(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h, int32_t hue,
                  const BlackLevels& black) {
  const WhiteBalanceGains gains = MeasureWhiteBalanceGains(r, g, b, w, h, hue, black);

  // Every pixel of the frame, mid-tone or not.
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = ApplyWhiteBalanceGain(r[i], black.r, gains.r);
    g[i] = ApplyWhiteBalanceGain(g[i], black.g, gains.g);
    b[i] = ApplyWhiteBalanceGain(b[i], black.b, gains.b);
  }
}

}  // namespace rawbmp

#include <cstddef>
#include <cstdint>

#include "lumachroma/lumachroma.h"

namespace rawbmp {

namespace {

uint8_t Clamp(int32_t v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

// The sample less its black level, floored at 0.
int32_t AboveBlack(uint8_t sample, int32_t blackLevel) {
  const int32_t d = sample - blackLevel;
  return d < 0 ? 0 : d;
}

}  // namespace

// Y = (30 R' + 59 G' + 11 B') / 100, U = B' - Y + 128, V = R' - Y + 128,
// where R', G', B' are the samples less their black levels, floored at 0.
void RgbToLumaChroma(uint8_t* yDst, uint8_t* uDst, uint8_t* vDst, const uint8_t* rSrc,
                     const uint8_t* gSrc, const uint8_t* bSrc, uint32_t w, uint32_t h,
                     const BlackLevels& black) {
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    // All three sources are read before any destination is written, so the
    // planes may be the same.
    const int32_t r = AboveBlack(rSrc[i], black.r);
    const int32_t g = AboveBlack(gSrc[i], black.g);
    const int32_t b = AboveBlack(bSrc[i], black.b);
    const int32_t y = (30 * r + 59 * g + 11 * b) / 100;
    yDst[i] = Clamp(y);
    uDst[i] = Clamp(b - y + 128);
    vDst[i] = Clamp(r - y + 128);
  }
}

// R' = V + Y - 128, B' = U + Y - 128, G' = (100 Y - 30 R' - 11 B') / 59
// (truncated toward zero, may be negative); each is clamped once its black
// level is added back.
void LumaChromaToRgb(uint8_t* rDst, uint8_t* gDst, uint8_t* bDst, const uint8_t* ySrc,
                     const uint8_t* uSrc, const uint8_t* vSrc, uint32_t w, uint32_t h,
                     const BlackLevels& black) {
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t y = ySrc[i];
    const int32_t u = uSrc[i];
    const int32_t v = vSrc[i];
    const int32_t r = v + y - 128;
    const int32_t b = u + y - 128;
    const int32_t g = (100 * y - 30 * r - 11 * b) / 59;
    rDst[i] = Clamp(r + black.r);
    gDst[i] = Clamp(g + black.g);
    bDst[i] = Clamp(b + black.b);
  }
}

}  // namespace rawbmp

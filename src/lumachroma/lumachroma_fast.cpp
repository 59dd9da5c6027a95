// Fast forms of the luma/chroma stages, one row at a time. Built once per
// instruction set: this file for the baseline, lumachroma_avx2.cpp for AVX2.
#include "pipeline/fast_kernels.h"
#include "pipeline/fast_simd.h"

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

namespace {
inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
}  // namespace

// RgbToLumaChroma, in 16-bit arithmetic. Y = (30 R' + 59 G' + 11 B') / 100
// with a numerator of 0..25500, where (n * 41944) >> 22 is exact.
void RgbToLumaChromaRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                        const uint8_t* __restrict b, uint32_t w, const LumaChromaTables* tables,
                        uint8_t* __restrict y, uint8_t* __restrict u, uint8_t* __restrict v) {
  const int16_t br = static_cast<int16_t>(tables->black.r);
  const int16_t bg = static_cast<int16_t>(tables->black.g);
  const int16_t bb = static_cast<int16_t>(tables->black.b);
  for (uint32_t x = 0; x < w; ++x) {
    int16_t rp = static_cast<int16_t>(r[x] - br);
    int16_t gp = static_cast<int16_t>(g[x] - bg);
    int16_t bp = static_cast<int16_t>(b[x] - bb);
    rp = rp < 0 ? 0 : rp;
    gp = gp < 0 ? 0 : gp;
    bp = bp < 0 ? 0 : bp;
    const uint16_t numerator = static_cast<uint16_t>(30 * rp + 59 * gp + 11 * bp);
    const int16_t luma = static_cast<int16_t>((uint32_t{numerator} * 41944u) >> 22);
    int16_t du = static_cast<int16_t>(bp - luma + 128);
    int16_t dv = static_cast<int16_t>(rp - luma + 128);
    du = du < 0 ? 0 : (du > 255 ? 255 : du);
    dv = dv < 0 ? 0 : (dv > 255 ? 255 : dv);
    y[x] = static_cast<uint8_t>(luma);
    u[x] = static_cast<uint8_t>(du);
    v[x] = static_cast<uint8_t>(dv);
  }
}

// SharpenLuma for one interior row; the first and last sample are copied.
// The result clamp(c + floor(e / D)) equals clamp((D c + e) / D) truncated,
// for every sign of the numerator. floor(e / D) is taken as the truncated
// float quotient of e + K D (never negative, below 2^24), less K: a correctly
// rounded quotient of integers below 2^24 never crosses an integer.
void SharpenLumaRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
                    const uint8_t* __restrict below, uint32_t w, const LumaChromaTables* tables,
                    uint8_t* __restrict out) {
  out[0] = row[0];
  if (w > 1) out[w - 1] = row[w - 1];
  if (tables->divisorShift >= 0) {
    // A divisor of 2^s and a small threshold: floor(e / D) is e >> s, all in
    // 16 bits.
    const int16_t t = static_cast<int16_t>(tables->threshold);
    const int shift = tables->divisorShift;
    for (uint32_t x = 1; x + 1 < w; ++x) {
      const int16_t c = row[x];
      const int16_t s = static_cast<int16_t>(above[x - 1] + above[x] + above[x + 1] + row[x - 1] +
                                             row[x + 1] + below[x - 1] + below[x] + below[x + 1]);
      const int16_t l = static_cast<int16_t>(8 * c - s);
      const int16_t magnitude = static_cast<int16_t>(l < 0 ? -l : l);
      const int16_t e = static_cast<int16_t>(l > 0 ? l - t : l + t);
      int16_t sharpened = static_cast<int16_t>(c + (e >> shift));
      sharpened = sharpened < 0 ? 0 : (sharpened > 255 ? 255 : sharpened);
      out[x] = static_cast<uint8_t>(magnitude < t ? c : sharpened);
    }
    return;
  }
  const int32_t t = tables->threshold;
  const int32_t k = tables->divisorOffset;
  const int32_t kd = k * tables->divisor;
  const float d = static_cast<float>(tables->divisor);
  for (uint32_t x = 1; x + 1 < w; ++x) {
    const int32_t c = row[x];
    const int32_t s = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] +
                      below[x - 1] + below[x] + below[x + 1];
    const int32_t l = 8 * c - s;
    const int32_t magnitude = l < 0 ? -l : l;
    const int32_t e = l > 0 ? l - t : l + t;
    const int32_t q = static_cast<int32_t>(static_cast<float>(e + kd) / d) - k;
    const int32_t sharpened = ClampSample(c + q);
    out[x] = static_cast<uint8_t>(magnitude < t ? c : sharpened);
  }
}

// ScaleChroma and ApplyGamma through their tables, then LumaChromaToRgb.
// G' = (100 Y - 30 R' - 11 B') / 59 truncated, numerator within
// -15662..30748, where (|n| * 35545) >> 21 is exact; all in 16 bits.
void LumaChromaToRgbRow(const uint8_t* __restrict y, const uint8_t* __restrict u,
                        const uint8_t* __restrict v, uint32_t w, const LumaChromaTables* tables,
                        uint8_t* __restrict r, uint8_t* __restrict g, uint8_t* __restrict b) {
  simd::LookupRow(y, w, tables->gamma, g);
  const int32_t saturation = tables->saturation;
  if (saturation >= -255 && saturation <= 255) {
    // ScaleChroma in 16 bits: |(v - 128) S| <= 32640, and there
    // (|p| * 41944) >> 21 is |p| / 50.
    const int16_t s16 = static_cast<int16_t>(saturation);
    auto scale = [s16](uint8_t value) {
      const int16_t p = static_cast<int16_t>((value - 128) * s16);
      const uint16_t magnitude = static_cast<uint16_t>(p < 0 ? -p : p);
      const int16_t q = static_cast<int16_t>((uint32_t{magnitude} * 41944u) >> 21);
      int16_t d = static_cast<int16_t>(p < 0 ? -q : q);
      d = d < -128 ? -128 : (d > 127 ? 127 : d);
      return static_cast<uint8_t>(d + 128);
    };
    for (uint32_t x = 0; x < w; ++x) b[x] = scale(u[x]);
    for (uint32_t x = 0; x < w; ++x) r[x] = scale(v[x]);
  } else {
    simd::LookupRow(u, w, tables->chroma, b);
    simd::LookupRow(v, w, tables->chroma, r);
  }
  const int16_t br = static_cast<int16_t>(tables->black.r);
  const int16_t bg = static_cast<int16_t>(tables->black.g);
  const int16_t bb = static_cast<int16_t>(tables->black.b);
  auto clamp = [](int16_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (uint32_t x = 0; x < w; ++x) {
    const int16_t luma = g[x];
    const int16_t rp = static_cast<int16_t>(r[x] + luma - 128);
    const int16_t bp = static_cast<int16_t>(b[x] + luma - 128);
    const int16_t n = static_cast<int16_t>(100 * luma - 30 * rp - 11 * bp);
    const uint16_t magnitude = static_cast<uint16_t>(n < 0 ? -n : n);
    const int16_t quotient = static_cast<int16_t>((uint32_t{magnitude} * 35545u) >> 21);
    const int16_t gp = static_cast<int16_t>(n < 0 ? -quotient : quotient);
    r[x] = clamp(static_cast<int16_t>(rp + br));
    g[x] = clamp(static_cast<int16_t>(gp + bg));
    b[x] = clamp(static_cast<int16_t>(bp + bb));
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

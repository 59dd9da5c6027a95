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

#if defined(__AVX2__)
// The 32 bytes of a register as two registers of 16-bit lanes, in the order
// Pack() puts them back: bytes 0..7 and 16..23, then 8..15 and 24..31.
inline __m256i Low16(__m256i v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
inline __m256i High16(__m256i v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
// Both halves back to 32 bytes, each lane clamped to 0..255.
inline __m256i Pack(__m256i low, __m256i high) { return _mm256_packus_epi16(low, high); }
inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
#endif
}  // namespace

// RgbToLumaChroma, in 16-bit arithmetic. Y = (30 R' + 59 G' + 11 B') / 100
// with a numerator of 0..25500, where (n * 41944) >> 22 is exact.
void RgbToLumaChromaRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                        const uint8_t* __restrict b, uint32_t w, const LumaChromaTables* tables,
                        uint8_t* __restrict y, uint8_t* __restrict u, uint8_t* __restrict v) {
  const int16_t br = static_cast<int16_t>(tables->black.r);
  const int16_t bg = static_cast<int16_t>(tables->black.g);
  const int16_t bb = static_cast<int16_t>(tables->black.b);
  uint32_t x = 0;
#if defined(__AVX2__)
  // R' = R - black saturated at 0 in bytes; (n * 41944) >> 22 as the high
  // half of a 16-bit product, shifted by 6.
  {
    const __m256i blackR = _mm256_set1_epi8(static_cast<char>(br));
    const __m256i blackG = _mm256_set1_epi8(static_cast<char>(bg));
    const __m256i blackB = _mm256_set1_epi8(static_cast<char>(bb));
    const __m256i w30 = _mm256_set1_epi16(30), w59 = _mm256_set1_epi16(59),
                  w11 = _mm256_set1_epi16(11), magic = _mm256_set1_epi16(static_cast<short>(41944)),
                  offset = _mm256_set1_epi16(128);
    for (; x + 32 <= w; x += 32) {
      const __m256i rp = _mm256_subs_epu8(Load(r + x), blackR);
      const __m256i gp = _mm256_subs_epu8(Load(g + x), blackG);
      const __m256i bp = _mm256_subs_epu8(Load(b + x), blackB);
      auto half = [&](__m256i r16, __m256i g16, __m256i b16, __m256i* luma, __m256i* du,
                      __m256i* dv) {
        const __m256i n = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(r16, w30), _mm256_mullo_epi16(g16, w59)),
            _mm256_mullo_epi16(b16, w11));
        *luma = _mm256_srli_epi16(_mm256_mulhi_epu16(n, magic), 6);
        *du = _mm256_add_epi16(_mm256_sub_epi16(b16, *luma), offset);
        *dv = _mm256_add_epi16(_mm256_sub_epi16(r16, *luma), offset);
      };
      __m256i y0, u0, v0, y1, u1, v1;
      half(Low16(rp), Low16(gp), Low16(bp), &y0, &u0, &v0);
      half(High16(rp), High16(gp), High16(bp), &y1, &u1, &v1);
      Store(y + x, Pack(y0, y1));
      Store(u + x, Pack(u0, u1));
      Store(v + x, Pack(v0, v1));
    }
  }
#endif
  for (; x < w; ++x) {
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
    uint32_t x = 1;
#if defined(__AVX2__)
    // 32 samples at a time; e = l - t for l > 0, else l + t, as l + t less
    // 2 t where l > 0.
    const __m256i tv = _mm256_set1_epi16(t), twice = _mm256_set1_epi16(static_cast<short>(2 * t));
    const __m128i count = _mm_cvtsi32_si128(shift);
    auto half = [&](__m256i c, __m256i neighbours) {
      const __m256i l = _mm256_sub_epi16(_mm256_slli_epi16(c, 3), neighbours);
      const __m256i e = _mm256_sub_epi16(
          _mm256_add_epi16(l, tv),
          _mm256_and_si256(_mm256_cmpgt_epi16(l, _mm256_setzero_si256()), twice));
      const __m256i sharpened = _mm256_add_epi16(c, _mm256_sra_epi16(e, count));
      const __m256i keep = _mm256_cmpgt_epi16(tv, _mm256_abs_epi16(l));
      return _mm256_blendv_epi8(sharpened, c, keep);
    };
    for (; x + 33 <= w; x += 32) {
      const __m256i a0 = Load(above + x - 1), a1 = Load(above + x), a2 = Load(above + x + 1);
      const __m256i r0 = Load(row + x - 1), r1 = Load(row + x), r2 = Load(row + x + 1);
      const __m256i b0 = Load(below + x - 1), b1 = Load(below + x), b2 = Load(below + x + 1);
      auto sum = [&](auto widen) {
        return _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(widen(a0), widen(a1)),
                             _mm256_add_epi16(widen(a2), widen(r0))),
            _mm256_add_epi16(_mm256_add_epi16(widen(r2), widen(b0)),
                             _mm256_add_epi16(widen(b1), widen(b2))));
      };
      const __m256i low = half(Low16(r1), sum(Low16));
      const __m256i high = half(High16(r1), sum(High16));
      Store(out + x, Pack(low, high));
    }
#endif
    for (; x + 1 < w; ++x) {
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
  const bool scaled = saturation >= -255 && saturation <= 255;
#if defined(__AVX2__)
  if (scaled && w >= 32) {
    // The same arithmetic on 16 lanes: |p| / 50 and |n| / 59 as the high
    // halves of 16-bit products shifted by 5, signs put back with sign_epi16
    // (p and n are never -32768), clamps by the saturating packs.
    const __m256i s16 = _mm256_set1_epi16(static_cast<short>(saturation));
    const __m256i offset = _mm256_set1_epi16(128);
    const __m256i by50 = _mm256_set1_epi16(static_cast<short>(41944));
    const __m256i by59 = _mm256_set1_epi16(static_cast<short>(35545));
    const __m256i w100 = _mm256_set1_epi16(100), w30 = _mm256_set1_epi16(30),
                  w11 = _mm256_set1_epi16(11);
    const __m256i blackR = _mm256_set1_epi16(static_cast<short>(tables->black.r));
    const __m256i blackG = _mm256_set1_epi16(static_cast<short>(tables->black.g));
    const __m256i blackB = _mm256_set1_epi16(static_cast<short>(tables->black.b));
    // ScaleChroma less 128: within -128..127 once clamped.
    auto scale = [&](__m256i value) {
      const __m256i p = _mm256_mullo_epi16(_mm256_sub_epi16(value, offset), s16);
      const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(p), by50), 5);
      const __m256i d = _mm256_sign_epi16(q, p);
      return _mm256_max_epi16(_mm256_min_epi16(d, _mm256_set1_epi16(127)),
                              _mm256_set1_epi16(-128));
    };
    auto half = [&](__m256i luma, __m256i u16, __m256i v16, __m256i* ro, __m256i* go,
                    __m256i* bo) {
      const __m256i rp = _mm256_add_epi16(scale(v16), luma);
      const __m256i bp = _mm256_add_epi16(scale(u16), luma);
      const __m256i n = _mm256_sub_epi16(
          _mm256_sub_epi16(_mm256_mullo_epi16(luma, w100), _mm256_mullo_epi16(rp, w30)),
          _mm256_mullo_epi16(bp, w11));
      const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(n), by59), 5);
      *ro = _mm256_add_epi16(rp, blackR);
      *go = _mm256_add_epi16(_mm256_sign_epi16(q, n), blackG);
      *bo = _mm256_add_epi16(bp, blackB);
    };
    uint32_t x = 0;
    for (; x + 32 <= w; x += 32) {
      const __m256i luma = Load(g + x), vu = Load(u + x), vv = Load(v + x);
      __m256i r0, g0, b0, r1, g1, b1;
      half(Low16(luma), Low16(vu), Low16(vv), &r0, &g0, &b0);
      half(High16(luma), High16(vu), High16(vv), &r1, &g1, &b1);
      Store(r + x, Pack(r0, r1));
      Store(g + x, Pack(g0, g1));
      Store(b + x, Pack(b0, b1));
    }
    // The last 32 samples once more, from their inputs (r, g and b are
    // separate rows from y, u and v; g is rebuilt from y).
    if (x < w) {
      x = w - 32;
      simd::LookupRow(y + x, 32, tables->gamma, g + x);
      const __m256i luma = Load(g + x), vu = Load(u + x), vv = Load(v + x);
      __m256i r0, g0, b0, r1, g1, b1;
      half(Low16(luma), Low16(vu), Low16(vv), &r0, &g0, &b0);
      half(High16(luma), High16(vu), High16(vv), &r1, &g1, &b1);
      Store(r + x, Pack(r0, r1));
      Store(g + x, Pack(g0, g1));
      Store(b + x, Pack(b0, b1));
    }
    return;
  }
#endif
  if (scaled) {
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

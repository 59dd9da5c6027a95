// InterpolateGreen, fast form, at the R and at the B sites of one cell row.
// Built for the baseline here, for AVX2 in interpolate_green_avx2.cpp and for
// AVX-512 in interpolate_green_avx512.cpp; the WebAssembly module's baseline
// build takes eight sites at a time with SIMD128.
#include "demosaic/demosaic_kernels.h"
#include "simd/lanes16.h"
#include "simd/sample_math.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

namespace {

// InterpolateGreen for one interior site, or sixteen, before clamping, in
// 16-bit lanes (every intermediate lies within +-4000). The divisions
// truncate toward zero as the plain stage's do:
//   v / 4 as (v + (3 where v < 0)) >> 2;
//   v / 12 for |v| <= 1020 as (|v| / 4) / 3, with u / 3 = (171 u) >> 9 for
//   u <= 255, its sign put back.
template <class L>
RAWBMP_LANES_INLINE typename L::V TruncDiv4(typename L::V v) {
  return L::template ShiftRight<2>(L::Add(v, L::And(L::template ShiftRight<15>(v), L::Splat(3))));
}
template <class L>
RAWBMP_LANES_INLINE typename L::V TruncDiv12(typename L::V v) {
  const auto quarter = L::template ShiftRightLogical<2>(L::Abs(v));
  const auto third = L::template ShiftRightLogical<9>(L::MultiplyLow(quarter, L::Splat(171)));
  return L::Sign(third, v);
}

// c is the site's own sample, cn/cs/cw/ce the same colour two sites away,
// gn/gs/gw/ge the greens beside it, xnw..xse the other colour's diagonal
// samples, dl/dr the column differences to the left and right.
template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V EstimateGreen(V c, V gn, V gs, V gw, V ge, V xnw, V xne, V xsw, V xse, V cn, V cs, V cw, V ce,
                V dl, V dr) {
  const V gnw = L::Add(xnw, dl), gsw = L::Add(xsw, dl);
  const V gne = L::Add(xne, dr), gse = L::Add(xse, dr);
  const V dh = L::Abs(L::Sub(gw, ge)), dv = L::Abs(L::Sub(gn, gs));
  const V halfH = L::template ShiftRight<1>(L::Add(gw, ge));
  const V halfV = L::template ShiftRight<1>(L::Add(gn, gs));
  const V eight = L::Splat(8);
  const auto flat = L::Both(L::Both(L::Less(dh, eight), L::Less(dv, eight)),
                            L::Less(L::Abs(L::Sub(halfH, halfV)), eight));
  auto second = [](V g, V a, V b) { return L::Abs(L::Sub(L::Add(g, g), L::Add(a, b))); };
  const V ah = L::Add(L::Add(dh, second(gn, gnw, gne)), second(gs, gsw, gse));
  const V av = L::Add(L::Add(dv, second(gw, gnw, gsw)), second(ge, gne, gse));
  const V limit = L::Splat(25);
  const auto smooth = L::Either(flat, L::Both(L::Less(ah, limit), L::Less(av, limit)));
  const V sum4 = L::template ShiftRight<2>(L::Add(L::Add(gn, gs), L::Add(gw, ge)));
  const V c2 = L::Add(c, c);
  const V horizontal = L::Add(halfH, TruncDiv4<L>(L::Sub(c2, L::Add(cw, ce))));
  const V vertical = L::Add(halfV, TruncDiv4<L>(L::Sub(c2, L::Add(cn, cs))));
  const V mixed =
      L::Add(sum4, TruncDiv12<L>(L::Sub(L::Add(c2, c2), L::Add(L::Add(cn, cs), L::Add(cw, ce)))));
  const V sixteen = L::Splat(16);
  const auto takeH = L::Less(L::Add(ah, sixteen), av);
  const auto takeV = L::Less(L::Add(av, sixteen), ah);
  return L::Select(smooth, sum4,
                   L::Select(takeH, horizontal, L::Select(takeV, vertical, mixed)));
}

inline S16 EstimateGreen(S16 c, S16 gn, S16 gs, S16 gw, S16 ge, S16 xnw, S16 xne, S16 xsw,
                         S16 xse, S16 cn, S16 cs, S16 cw, S16 ce, S16 dl, S16 dr) {
  return EstimateGreen<Lanes16>(c, gn, gs, gw, ge, xnw, xne, xsw, xse, cn, cs, cw, ce, dl, dr);
}

#if defined(__AVX512BW__)
// Thirty-two sites at a time, the last n < 32 of a row by masked loads and
// stores (the sites beyond them are computed from zeros and dropped).
struct Green32 {
  static __mmask32 First(uint32_t n) { return n >= 32 ? ~__mmask32{0} : (__mmask32{1} << n) - 1; }
  static __m512i Bytes(const uint8_t* p, uint32_t n) {
    return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(First(n), p));
  }
  static __m512i Words(const int16_t* p, uint32_t n) { return _mm512_maskz_loadu_epi16(First(n), p); }
  static __m512i Estimate(__m512i c, __m512i gn, __m512i gs, __m512i gw, __m512i ge, __m512i xnw,
                          __m512i xne, __m512i xsw, __m512i xse, __m512i cn, __m512i cs,
                          __m512i cw, __m512i ce, __m512i dl, __m512i dr) {
    return EstimateGreen<Avx512Lanes16>(c, gn, gs, gw, ge, xnw, xne, xsw, xse, cn, cs, cw, ce, dl,
                                        dr);
  }
  // g - c to d, g clamped to out (the lanes are at most 4000 in magnitude:
  // clamped below at 0, the unsigned saturating narrowing does the rest).
  static void Store(__m512i g, __m512i c, int16_t* d, uint8_t* out, uint32_t n) {
    _mm512_mask_storeu_epi16(d, First(n), _mm512_sub_epi16(g, c));
    _mm512_mask_cvtusepi16_storeu_epi8(out, First(n), _mm512_max_epi16(g, _mm512_setzero_si512()));
  }
};
#endif

#if defined(__AVX2__)
// Sixteen sites at a time.
struct GreenLanes {
  static constexpr uint32_t kSites = 16;
  static __m256i Bytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static __m256i Words(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static __m256i Estimate(__m256i c, __m256i gn, __m256i gs, __m256i gw, __m256i ge, __m256i xnw,
                          __m256i xne, __m256i xsw, __m256i xse, __m256i cn, __m256i cs,
                          __m256i cw, __m256i ce, __m256i dl, __m256i dr) {
    return EstimateGreen<Avx2Lanes16>(c, gn, gs, gw, ge, xnw, xne, xsw, xse, cn, cs, cw, ce, dl,
                                      dr);
  }
  // g - c to d, g clamped to out.
  static void Store(__m256i g, __m256i c, int16_t* d, uint8_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_sub_epi16(g, c));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(g, g), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  }
};
#define RAWBMP_GREEN_LANES 1
#elif defined(__wasm_simd128__)
// Eight sites at a time.
struct GreenLanes {
  static constexpr uint32_t kSites = 8;
  static v128_t Bytes(const uint8_t* p) { return wasm_u16x8_load8x8(p); }
  static v128_t Words(const int16_t* p) { return wasm_v128_load(p); }
  static v128_t Estimate(v128_t c, v128_t gn, v128_t gs, v128_t gw, v128_t ge, v128_t xnw,
                         v128_t xne, v128_t xsw, v128_t xse, v128_t cn, v128_t cs, v128_t cw,
                         v128_t ce, v128_t dl, v128_t dr) {
    return EstimateGreen<Simd128Lanes16>(c, gn, gs, gw, ge, xnw, xne, xsw, xse, cn, cs, cw, ce, dl,
                                         dr);
  }
  // g - c to d, g clamped to out.
  static void Store(v128_t g, v128_t c, int16_t* d, uint8_t* out) {
    wasm_v128_store(d, wasm_i16x8_sub(g, c));
    const uint64_t bytes = wasm_i64x2_extract_lane(wasm_u8x16_narrow_i16x8(g, g), 0);
    __builtin_memcpy(out, &bytes, sizeof(bytes));
  }
};
#define RAWBMP_GREEN_LANES 1
#endif

}  // namespace

// InterpolateGreen at the interior R sites of cell row i (k = 0 .. W/2 - 2).
// For the top row rAbove is r itself (the missing Cn is the site's own
// sample). Reads the even column differences de (de[k] = D(2k)), writes the
// odd ones (dOdd[k] = D(2k + 1)).
void InterpolateGreenRRow(const GreenRowInputs* in, uint32_t w2, const int16_t* __restrict de,
                          int16_t* __restrict dOdd, uint8_t* __restrict gr) {
  const uint8_t* __restrict g1 = in->g1;
  const uint8_t* __restrict g1Below = in->g1Below;
  const uint8_t* __restrict g2 = in->g2;
  const uint8_t* __restrict b = in->b;
  const uint8_t* __restrict bBelow = in->bBelow;
  const uint8_t* __restrict rAbove = in->rAbove;
  const uint8_t* __restrict r = in->r;
  const uint8_t* __restrict rBelow = in->rBelow;
  auto site = [&](uint32_t k, S16 cw) {
    const S16 c = r[k];
    const S16 g = EstimateGreen(c, g1[k], g1Below[k], g2[k], g2[k + 1], b[k], b[k + 1], bBelow[k],
                                bBelow[k + 1], rAbove[k], rBelow[k], cw, r[k + 1], de[k], de[k + 1]);
    dOdd[k] = static_cast<S16>(g - c);
    gr[k] = ClampToSample(g);
  };
  if (w2 < 2) return;
  site(0, r[0]);  // column 1: the missing Cw is the site's own sample
  uint32_t k = 1;
#if defined(__AVX512BW__)
  {
    using G = Green32;
    for (; k + 1 < w2; k += 32) {
      const uint32_t n = w2 - 1 - k < 32 ? w2 - 1 - k : 32;
      const __m512i c = G::Bytes(r + k, n);
      const __m512i g = G::Estimate(
          c, G::Bytes(g1 + k, n), G::Bytes(g1Below + k, n), G::Bytes(g2 + k, n),
          G::Bytes(g2 + k + 1, n), G::Bytes(b + k, n), G::Bytes(b + k + 1, n),
          G::Bytes(bBelow + k, n), G::Bytes(bBelow + k + 1, n), G::Bytes(rAbove + k, n),
          G::Bytes(rBelow + k, n), G::Bytes(r + k - 1, n), G::Bytes(r + k + 1, n),
          G::Words(de + k, n), G::Words(de + k + 1, n));
      G::Store(g, c, dOdd + k, gr + k, n);
    }
  }
#elif defined(RAWBMP_GREEN_LANES)
  using G = GreenLanes;
  for (; k + G::kSites + 1 <= w2; k += G::kSites) {
    const auto c = G::Bytes(r + k);
    const auto g = G::Estimate(c, G::Bytes(g1 + k), G::Bytes(g1Below + k), G::Bytes(g2 + k),
                               G::Bytes(g2 + k + 1), G::Bytes(b + k), G::Bytes(b + k + 1),
                               G::Bytes(bBelow + k), G::Bytes(bBelow + k + 1),
                               G::Bytes(rAbove + k), G::Bytes(rBelow + k), G::Bytes(r + k - 1),
                               G::Bytes(r + k + 1), G::Words(de + k), G::Words(de + k + 1));
    G::Store(g, c, dOdd + k, gr + k);
  }
#endif
  for (; k + 1 < w2; ++k) site(k, r[k - 1]);
}

// InterpolateGreen at the interior B sites of cell row i >= 1 (k = 1 .. W/2 - 1).
// Here g1/g2/b/r are cell row i, g2Above/rAbove/bAbove row i - 1, bBelow row
// i + 1 (b itself for the last row: the missing Cs is the site's own sample).
void InterpolateGreenBRow(const GreenRowInputs* in, uint32_t w2, const int16_t* __restrict dOdd,
                          int16_t* __restrict de, uint8_t* __restrict gb) {
  const uint8_t* __restrict g1 = in->g1;
  const uint8_t* __restrict g2Above = in->g2Above;
  const uint8_t* __restrict g2 = in->g2;
  const uint8_t* __restrict bAbove = in->bAbove;
  const uint8_t* __restrict b = in->b;
  const uint8_t* __restrict bBelow = in->bBelow;
  const uint8_t* __restrict rAbove = in->rAbove;
  const uint8_t* __restrict r = in->r;
  auto site = [&](uint32_t k, S16 ce) {
    const S16 c = b[k];
    const S16 g = EstimateGreen(c, g2Above[k], g2[k], g1[k - 1], g1[k], rAbove[k - 1], rAbove[k],
                                r[k - 1], r[k], bAbove[k], bBelow[k], b[k - 1], ce, dOdd[k - 1],
                                dOdd[k]);
    de[k] = static_cast<S16>(g - c);
    gb[k] = ClampToSample(g);
  };
  if (w2 < 2) return;
  uint32_t k = 1;
#if defined(__AVX512BW__)
  {
    using G = Green32;
    for (; k + 1 < w2; k += 32) {
      const uint32_t n = w2 - 1 - k < 32 ? w2 - 1 - k : 32;
      const __m512i c = G::Bytes(b + k, n);
      const __m512i g = G::Estimate(
          c, G::Bytes(g2Above + k, n), G::Bytes(g2 + k, n), G::Bytes(g1 + k - 1, n),
          G::Bytes(g1 + k, n), G::Bytes(rAbove + k - 1, n), G::Bytes(rAbove + k, n),
          G::Bytes(r + k - 1, n), G::Bytes(r + k, n), G::Bytes(bAbove + k, n),
          G::Bytes(bBelow + k, n), G::Bytes(b + k - 1, n), G::Bytes(b + k + 1, n),
          G::Words(dOdd + k - 1, n), G::Words(dOdd + k, n));
      G::Store(g, c, de + k, gb + k, n);
    }
  }
#elif defined(RAWBMP_GREEN_LANES)
  using G = GreenLanes;
  for (; k + G::kSites + 1 <= w2; k += G::kSites) {
    const auto c = G::Bytes(b + k);
    const auto g = G::Estimate(c, G::Bytes(g2Above + k), G::Bytes(g2 + k), G::Bytes(g1 + k - 1),
                               G::Bytes(g1 + k), G::Bytes(rAbove + k - 1), G::Bytes(rAbove + k),
                               G::Bytes(r + k - 1), G::Bytes(r + k), G::Bytes(bAbove + k),
                               G::Bytes(bBelow + k), G::Bytes(b + k - 1), G::Bytes(b + k + 1),
                               G::Words(dOdd + k - 1), G::Words(dOdd + k));
    G::Store(g, c, de + k, gb + k);
  }
#endif
  for (; k + 1 < w2; ++k) site(k, b[k + 1]);
  site(w2 - 1, b[w2 - 1]);  // column W - 2: the missing Ce is the site's own sample
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

// CleanGreens, fast form, for the G1 and the G2 sites of one cell row. Built
// for the baseline here, for AVX2 in clean_greens_avx2.cpp and for AVX-512 in
// clean_greens_avx512.cpp; the WebAssembly module's baseline build takes
// sixteen sites at a time with SIMD128.
#include "demosaic/demosaic_kernels.h"
#include "simd/lanes8.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

namespace {

// CleanGreens for one site: the pair whose mean lies closest to x (the last
// of equals in the order vertical, NW-SE, horizontal, NE-SW), then the
// median of (p, x, q).
inline uint8_t CleanSite(S16 x, S16 vp, S16 vq, S16 dp, S16 dq, S16 hp, S16 hq, S16 ap, S16 aq) {
  S16 p = vp, q = vq;
  S16 best = Abs16(static_cast<S16>(x - ((vp + vq) >> 1)));
  const S16 devD = Abs16(static_cast<S16>(x - ((dp + dq) >> 1)));
  const bool takeD = devD <= best;
  p = takeD ? dp : p;
  q = takeD ? dq : q;
  best = takeD ? devD : best;
  const S16 devH = Abs16(static_cast<S16>(x - ((hp + hq) >> 1)));
  const bool takeH = devH <= best;
  p = takeH ? hp : p;
  q = takeH ? hq : q;
  best = takeH ? devH : best;
  const S16 devA = Abs16(static_cast<S16>(x - ((ap + aq) >> 1)));
  const bool takeA = devA <= best;
  p = takeA ? ap : p;
  q = takeA ? aq : q;
  const S16 lo = p < x ? p : x;
  const S16 hi = p < x ? x : p;
  return static_cast<uint8_t>(q < lo ? lo : (q > hi ? hi : q));
}

// The same for a register of sites, in bytes (src/simd/lanes8.h): every
// mean, deviation and the median fit a byte. A pair is taken when its
// deviation is at most the best so far, that is when min(deviation, best)
// equals it; that minimum is the new best either way.
template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V CleanSites(V x, V vp, V vq, V dp, V dq, V hp, V hq, V ap, V aq) {
  V p = vp, q = vq;
  V best = AbsDiff<L>(x, FloorMean<L>(vp, vq));
  auto consider = [&](V pp, V pq) {
    const V deviation = AbsDiff<L>(x, FloorMean<L>(pp, pq));
    best = L::Min(deviation, best);
    const auto take = L::Equal(best, deviation);
    p = L::Select(take, pp, p);
    q = L::Select(take, pq, q);
  };
  consider(dp, dq);
  consider(hp, hq);
  consider(ap, aq);
  return Median3<L>(p, x, q);
}

#if defined(__AVX2__) && !defined(__AVX512BW__)
inline __m256i CleanSite32(__m256i x, __m256i vp, __m256i vq, __m256i dp, __m256i dq, __m256i hp,
                           __m256i hq, __m256i ap, __m256i aq) {
  return CleanSites<Avx2Lanes8>(x, vp, vq, dp, dq, hp, hq, ap, aq);
}
#endif
#if defined(__wasm_simd128__)
inline v128_t CleanSite16(v128_t x, v128_t vp, v128_t vq, v128_t dp, v128_t dq, v128_t hp, v128_t hq,
                          v128_t ap, v128_t aq) {
  return CleanSites<Simd128Lanes8>(x, vp, vq, dp, dq, hp, hq, ap, aq);
}
#endif

}  // namespace

// CleanGreens for the G1 sites of an interior cell row j, from the samples
// before cleaning; out gets every G1 sample of the row.
void CleanG1Row(const uint8_t* __restrict g1Above, const uint8_t* __restrict g1,
                const uint8_t* __restrict g1Below, const uint8_t* __restrict g2Above,
                const uint8_t* __restrict g2, uint32_t w2, uint8_t* __restrict out) {
  out[0] = g1[0];
  if (w2 > 1) out[w2 - 1] = g1[w2 - 1];
  uint32_t k = 1;
#if defined(__AVX512BW__)
  if (w2 > 2) {
    Blocks64(1, w2 - 1, [&](uint32_t at, uint32_t n) {
      auto load = [n](const uint8_t* p) { return LoadFirst(p, n); };
      StoreFirst(out + at, n,
                 CleanSites<Avx512Lanes8>(load(g1 + at), load(g1Above + at), load(g1Below + at),
                                          load(g2Above + at), load(g2 + at + 1), load(g1 + at - 1),
                                          load(g1 + at + 1), load(g2Above + at + 1), load(g2 + at)));
    });
    k = w2 - 1;
  }
#elif defined(__AVX2__)
  k = Blocks32(1, w2 - 1, [&](uint32_t at) {
    Store(out + at, CleanSite32(Load(g1 + at), Load(g1Above + at), Load(g1Below + at),
                                Load(g2Above + at), Load(g2 + at + 1), Load(g1 + at - 1),
                                Load(g1 + at + 1), Load(g2Above + at + 1), Load(g2 + at)));
  });
#elif defined(__wasm_simd128__)
  k = Blocks16(1, w2 - 1, [&](uint32_t at) {
    Store(out + at, CleanSite16(Load(g1 + at), Load(g1Above + at), Load(g1Below + at),
                                Load(g2Above + at), Load(g2 + at + 1), Load(g1 + at - 1),
                                Load(g1 + at + 1), Load(g2Above + at + 1), Load(g2 + at)));
  });
#endif
  for (; k + 1 < w2; ++k) {
    out[k] = CleanSite(g1[k], g1Above[k], g1Below[k], g2Above[k], g2[k + 1], g1[k - 1], g1[k + 1],
                       g2Above[k + 1], g2[k]);
  }
}

// CleanGreens for the G2 sites of an interior cell row i.
void CleanG2Row(const uint8_t* __restrict g2Above, const uint8_t* __restrict g2,
                const uint8_t* __restrict g2Below, const uint8_t* __restrict g1,
                const uint8_t* __restrict g1Below, uint32_t w2, uint8_t* __restrict out) {
  out[0] = g2[0];
  if (w2 > 1) out[w2 - 1] = g2[w2 - 1];
  uint32_t k = 1;
#if defined(__AVX512BW__)
  if (w2 > 2) {
    Blocks64(1, w2 - 1, [&](uint32_t at, uint32_t n) {
      auto load = [n](const uint8_t* p) { return LoadFirst(p, n); };
      StoreFirst(out + at, n,
                 CleanSites<Avx512Lanes8>(load(g2 + at), load(g2Above + at), load(g2Below + at),
                                          load(g1 + at - 1), load(g1Below + at), load(g2 + at - 1),
                                          load(g2 + at + 1), load(g1 + at), load(g1Below + at - 1)));
    });
    k = w2 - 1;
  }
#elif defined(__AVX2__)
  k = Blocks32(1, w2 - 1, [&](uint32_t at) {
    Store(out + at, CleanSite32(Load(g2 + at), Load(g2Above + at), Load(g2Below + at),
                                Load(g1 + at - 1), Load(g1Below + at), Load(g2 + at - 1),
                                Load(g2 + at + 1), Load(g1 + at), Load(g1Below + at - 1)));
  });
#elif defined(__wasm_simd128__)
  k = Blocks16(1, w2 - 1, [&](uint32_t at) {
    Store(out + at, CleanSite16(Load(g2 + at), Load(g2Above + at), Load(g2Below + at),
                                Load(g1 + at - 1), Load(g1Below + at), Load(g2 + at - 1),
                                Load(g2 + at + 1), Load(g1 + at), Load(g1Below + at - 1)));
  });
#endif
  for (; k + 1 < w2; ++k) {
    out[k] = CleanSite(g2[k], g2Above[k], g2Below[k], g1[k - 1], g1Below[k], g2[k - 1], g2[k + 1],
                       g1[k], g1Below[k - 1]);
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

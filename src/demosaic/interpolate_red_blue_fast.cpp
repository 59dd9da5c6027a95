// InterpolateBlue and InterpolateRed, fast form: the two full rows of a cell
// row in the B, R and G planes. Built for the baseline here and for AVX2 in
// interpolate_red_blue_avx2.cpp.
#include "demosaic/demosaic_kernels.h"
#include "simd/lanes8.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

namespace {

// The estimators of InterpolateBlue and InterpolateRed.
inline uint8_t Along(S16 x1, S16 x2, S16 g, S16 g1, S16 g2) {
  const S16 second = static_cast<S16>(2 * g - g1 - g2);
  const S16 half = static_cast<S16>((second + ((second >> 15) & 1)) >> 1);  // truncated
  return ClampToSample(static_cast<S16>(((x1 + x2) >> 1) + half));
}

inline uint8_t Diagonal(S16 g, S16 xnw, S16 gnw, S16 xse, S16 gse, S16 xne, S16 gne, S16 xsw,
                        S16 gsw) {
  const S16 costNwSe = static_cast<S16>(Abs16(static_cast<S16>(xnw - xse)) +
                                        Abs16(static_cast<S16>(2 * g - gnw - gse)));
  const S16 costNeSw = static_cast<S16>(Abs16(static_cast<S16>(xne - xsw)) +
                                        Abs16(static_cast<S16>(2 * g - gne - gsw)));
  const bool nwSe = costNwSe < costNeSw;
  return Along(nwSe ? xnw : xne, nwSe ? xse : xsw, g, nwSe ? gnw : gne, nwSe ? gse : gsw);
}

#if defined(__AVX2__)
// The same estimators for 32 sites, in bytes (src/simd/lanes8.h): the mean
// of the pair, floored, plus the truncated half of the second difference as
// a part to add and a part to take away, saturating. The diagonal costs,
// |x1 - x2| + |2g - g1 - g2| = A + 2 H + odd, need ten bits: only their
// comparison is made in 16-bit lanes.
using L8 = Avx2Lanes8;

inline __m256i Along32(__m256i x1, __m256i x2, __m256i g, __m256i g1, __m256i g2) {
  const HalfSecond<L8> s = Second<L8>(g, g1, g2);
  return AddSigned<L8>(FloorMean<L8>(x1, x2), s.up, s.down);
}

inline __m256i Diagonal32(__m256i g, __m256i xnw, __m256i gnw, __m256i xse, __m256i gse,
                          __m256i xne, __m256i gne, __m256i xsw, __m256i gsw) {
  const HalfSecond<L8> nwSe = Second<L8>(g, gnw, gse);
  const HalfSecond<L8> neSw = Second<L8>(g, gne, gsw);
  const __m256i takeNwSe = L8::CostLess(AbsDiff<L8>(xnw, xse), Magnitude<L8>(nwSe), nwSe.odd,
                                        AbsDiff<L8>(xne, xsw), Magnitude<L8>(neSw), neSw.odd);
  const __m256i mean = L8::Select(takeNwSe, FloorMean<L8>(xnw, xse), FloorMean<L8>(xne, xsw));
  return AddSigned<L8>(mean, L8::Select(takeNwSe, nwSe.up, neSw.up),
                       L8::Select(takeNwSe, nwSe.down, neSw.down));
}

// out[2j] = a[j], out[2j + 1] = b[j] for the 32 samples of each.
inline void StoreInterleaved(__m256i a, __m256i b, uint8_t* out) {
  const __m256i lo = _mm256_unpacklo_epi8(a, b);
  const __m256i hi = _mm256_unpackhi_epi8(a, b);
  Store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(out + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}
#endif

}  // namespace

// InterpolateBlue for the two rows of cell row i, written as full rows of W
// samples. last: i is the last cell row (its odd row repeats the even one).
// temp holds two compact rows.
void CompleteBlueRows(const CellRows* c, uint32_t w2, bool last, uint8_t* __restrict even,
                      uint8_t* __restrict odd, uint8_t* __restrict temp) {
  const uint8_t* __restrict b = c->b;
  const uint8_t* __restrict gb = c->gb;
  const uint8_t* __restrict g1 = c->g1;
  uint8_t* __restrict t0 = temp;
  uint8_t* __restrict t1 = temp + w2;
  // Even row: B samples, horizontal estimates at G1; the last column repeats.
  uint32_t k = 0;
#if defined(__AVX2__)
  k = Blocks32(0, w2 - 1, [&](uint32_t at) {
    const __m256i own = Load(b + at);
    StoreInterleaved(
        own, Along32(own, Load(b + at + 1), Load(g1 + at), Load(gb + at), Load(gb + at + 1)),
        even + 2 * at);
  });
#endif
  for (uint32_t j = k; j + 1 < w2; ++j) t0[j] = Along(b[j], b[j + 1], g1[j], gb[j], gb[j + 1]);
  t0[w2 - 1] = b[w2 - 1];
  simd::Interleave2(b + k, t0 + k, w2 - k, even + 2 * k);
  if (last) {
    for (uint32_t x = 0; x < 2 * w2; ++x) odd[x] = even[x];
    return;
  }
  // Odd row: vertical estimates at G2, diagonal ones at R.
  const uint8_t* __restrict bBelow = c->bBelow;
  const uint8_t* __restrict gbBelow = c->gbBelow;
  const uint8_t* __restrict g2 = c->g2;
  const uint8_t* __restrict gr = c->gr;
  k = 0;
#if defined(__AVX2__)
  k = Blocks32(0, w2 - 1, [&](uint32_t at) {
    const __m256i xnw = Load(b + at), gnw = Load(gb + at), xsw = Load(bBelow + at),
                  gsw = Load(gbBelow + at);
    const __m256i vertical = Along32(xnw, xsw, Load(g2 + at), gnw, gsw);
    const __m256i diagonal =
        Diagonal32(Load(gr + at), xnw, gnw, Load(bBelow + at + 1), Load(gbBelow + at + 1),
                   Load(b + at + 1), Load(gb + at + 1), xsw, gsw);
    StoreInterleaved(vertical, diagonal, odd + 2 * at);
  });
#endif
  for (uint32_t j = k; j < w2; ++j) t0[j] = Along(b[j], bBelow[j], g2[j], gb[j], gbBelow[j]);
  for (uint32_t j = k; j + 1 < w2; ++j) {
    t1[j] = Diagonal(gr[j], b[j], gb[j], bBelow[j + 1], gbBelow[j + 1], b[j + 1], gb[j + 1],
                     bBelow[j], gbBelow[j]);
  }
  t1[w2 - 1] = t0[w2 - 1];
  simd::Interleave2(t0 + k, t1 + k, w2 - k, odd + 2 * k);
}

// InterpolateRed for the two rows of cell row i. first: i is 0 (its even row
// repeats the odd one). temp holds two compact rows.
void CompleteRedRows(const CellRows* c, uint32_t w2, bool first, uint8_t* __restrict even,
                     uint8_t* __restrict odd, uint8_t* __restrict temp) {
  const uint8_t* __restrict r = c->r;
  const uint8_t* __restrict gr = c->gr;
  const uint8_t* __restrict g2 = c->g2;
  uint8_t* __restrict t0 = temp;
  uint8_t* __restrict t1 = temp + w2;
  // Odd row: horizontal estimates at G2, R samples; the first column repeats.
  odd[0] = odd[1] = r[0];
  uint32_t k = 1;
#if defined(__AVX2__)
  k = Blocks32(1, w2, [&](uint32_t at) {
    const __m256i own = Load(r + at);
    StoreInterleaved(
        Along32(Load(r + at - 1), own, Load(g2 + at), Load(gr + at - 1), Load(gr + at)), own,
        odd + 2 * at);
  });
#endif
  for (uint32_t j = k; j < w2; ++j) t0[j] = Along(r[j - 1], r[j], g2[j], gr[j - 1], gr[j]);
  simd::Interleave2(t0 + k, r + k, w2 - k, odd + 2 * k);
  if (first) {
    for (uint32_t x = 0; x < 2 * w2; ++x) even[x] = odd[x];
    return;
  }
  // Even row: diagonal estimates at B, vertical ones at G1.
  const uint8_t* __restrict rAbove = c->rAbove;
  const uint8_t* __restrict grAbove = c->grAbove;
  const uint8_t* __restrict g1 = c->g1;
  const uint8_t* __restrict gb = c->gb;
  even[0] = even[1] = Along(rAbove[0], r[0], g1[0], grAbove[0], gr[0]);
  k = 1;
#if defined(__AVX2__)
  k = Blocks32(1, w2, [&](uint32_t at) {
    const __m256i xne = Load(rAbove + at), gne = Load(grAbove + at), xse = Load(r + at),
                  gse = Load(gr + at);
    const __m256i vertical = Along32(xne, xse, Load(g1 + at), gne, gse);
    const __m256i diagonal =
        Diagonal32(Load(gb + at), Load(rAbove + at - 1), Load(grAbove + at - 1), xse, gse, xne, gne,
                   Load(r + at - 1), Load(gr + at - 1));
    StoreInterleaved(diagonal, vertical, even + 2 * at);
  });
#endif
  for (uint32_t j = k; j < w2; ++j) {
    t1[j] = Along(rAbove[j], r[j], g1[j], grAbove[j], gr[j]);
    t0[j] = Diagonal(gb[j], rAbove[j - 1], grAbove[j - 1], r[j], gr[j], rAbove[j], grAbove[j],
                     r[j - 1], gr[j - 1]);
  }
  simd::Interleave2(t0 + k, t1 + k, w2 - k, even + 2 * k);
}

// The G plane's two rows of cell row i.
void CompleteGreenRows(const CellRows* c, uint32_t w2, uint8_t* __restrict even,
                       uint8_t* __restrict odd) {
  simd::Interleave2(c->gb, c->g1, w2, even);
  simd::Interleave2(c->g2, c->gr, w2, odd);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

// InterpolateBlue and InterpolateRed, fast form: the two full rows of a cell
// row in the B, R and G planes. Built for the baseline here and for AVX2 in
// interpolate_red_blue_avx2.cpp.
#include "demosaic/demosaic_kernels.h"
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
  for (uint32_t k = 0; k + 1 < w2; ++k) t0[k] = Along(b[k], b[k + 1], g1[k], gb[k], gb[k + 1]);
  t0[w2 - 1] = b[w2 - 1];
  simd::Interleave2(b, t0, w2, even);
  if (last) {
    for (uint32_t x = 0; x < 2 * w2; ++x) odd[x] = even[x];
    return;
  }
  // Odd row: vertical estimates at G2, diagonal ones at R.
  const uint8_t* __restrict bBelow = c->bBelow;
  const uint8_t* __restrict gbBelow = c->gbBelow;
  const uint8_t* __restrict g2 = c->g2;
  const uint8_t* __restrict gr = c->gr;
  for (uint32_t k = 0; k < w2; ++k) t0[k] = Along(b[k], bBelow[k], g2[k], gb[k], gbBelow[k]);
  for (uint32_t k = 0; k + 1 < w2; ++k) {
    t1[k] = Diagonal(gr[k], b[k], gb[k], bBelow[k + 1], gbBelow[k + 1], b[k + 1], gb[k + 1],
                     bBelow[k], gbBelow[k]);
  }
  t1[w2 - 1] = t0[w2 - 1];
  simd::Interleave2(t0, t1, w2, odd);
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
  t0[0] = r[0];
  for (uint32_t k = 1; k < w2; ++k) t0[k] = Along(r[k - 1], r[k], g2[k], gr[k - 1], gr[k]);
  simd::Interleave2(t0, r, w2, odd);
  if (first) {
    for (uint32_t x = 0; x < 2 * w2; ++x) even[x] = odd[x];
    return;
  }
  // Even row: diagonal estimates at B, vertical ones at G1.
  const uint8_t* __restrict rAbove = c->rAbove;
  const uint8_t* __restrict grAbove = c->grAbove;
  const uint8_t* __restrict g1 = c->g1;
  const uint8_t* __restrict gb = c->gb;
  for (uint32_t k = 0; k < w2; ++k) t1[k] = Along(rAbove[k], r[k], g1[k], grAbove[k], gr[k]);
  t0[0] = t1[0];
  for (uint32_t k = 1; k < w2; ++k) {
    t0[k] = Diagonal(gb[k], rAbove[k - 1], grAbove[k - 1], r[k], gr[k], rAbove[k], grAbove[k],
                     r[k - 1], gr[k - 1]);
  }
  simd::Interleave2(t0, t1, w2, even);
}

// The G plane's two rows of cell row i.
void CompleteGreenRows(const CellRows* c, uint32_t w2, uint8_t* __restrict even,
                       uint8_t* __restrict odd) {
  simd::Interleave2(c->gb, c->g1, w2, even);
  simd::Interleave2(c->g2, c->gr, w2, odd);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

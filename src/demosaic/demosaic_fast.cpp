// Fast forms of the mosaic stages, one row of Bayer cells at a time. Built
// once per instruction set: this file for the baseline, demosaic_avx2.cpp for
// AVX2.
//
// The kernels see the mosaic split by site into compact rows of W/2 samples,
// one per kind of site of a cell row i (raw rows 2i and 2i + 1):
//
//        col 2k  col 2k+1
//   2i     B       G1        b[k]  = (2i, 2k)      g1[k] = (2i, 2k + 1)
//   2i+1   G2      R         g2[k] = (2i + 1, 2k)  r[k]  = (2i + 1, 2k + 1)
//
// so that every loop runs over unit strides. gb[k] and gr[k] are the green
// estimates at the B and R sites of a cell row.
#include "pipeline/fast_kernels.h"
#include "pipeline/fast_simd.h"

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

namespace {
inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
// 16-bit forms, in which the compiler fits 16 samples to a vector.
using S16 = int16_t;
inline S16 Abs16(S16 v) { return static_cast<S16>(v < 0 ? -v : v); }
inline uint8_t ClampToSample(S16 v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void SplitCellRow(const uint8_t* __restrict even, const uint8_t* __restrict odd, uint32_t w2,
                  uint8_t* __restrict b, uint8_t* __restrict g1, uint8_t* __restrict g2,
                  uint8_t* __restrict r) {
  simd::Deinterleave2(even, w2, b, g1);
  simd::Deinterleave2(odd, w2, g2, r);
}

// EqualizeGreens, step 1, for the pairs of one cell row.
void AccumulateGreenBins(const uint8_t* __restrict even, const uint8_t* __restrict odd,
                         uint32_t w2, GreenBins* bins) {
  for (uint32_t k = 0; k < w2; ++k) {
    const int32_t g1 = even[2 * k + 1];
    const int32_t g2 = odd[2 * k];
    GreenBins::Bin& bin = bins->bin[k % 4][(g1 + g2) >> 1];
    bin.sum += g2 - g1;
    ++bin.count;
  }
}

// EqualizeGreens, step 3. temp holds two compact rows.
void EqualizeGreenRow(const uint8_t* __restrict g1, uint8_t* __restrict g2, uint32_t w2,
                      const GreenMeans* means, uint8_t* __restrict temp) {
  uint8_t* __restrict up = temp;
  uint8_t* __restrict down = temp + w2;
  for (uint32_t k = 0; k < w2; ++k) {
    up[k] = static_cast<uint8_t>((g1[k] + g2[k]) >> 1);  // the bin, for now
  }
  simd::LookupRow(up, w2, means->down, down);
  simd::LookupRow(up, w2, means->up, up);
  for (uint32_t k = 0; k < w2; ++k) {
    const uint16_t raised = static_cast<uint16_t>(g2[k] + up[k]);
    const uint8_t capped = static_cast<uint8_t>(raised > 255 ? 255 : raised);
    g2[k] = static_cast<uint8_t>(capped > down[k] ? capped - down[k] : 0);
  }
}

// EqualizeGreens, step 4: the difference image of one cell row, each entry
// kept as its byte (d + 128) mod 256 read back less 128. g2Above is null for
// the top row.
void GreenDifferenceRow(const uint8_t* __restrict g1, const uint8_t* __restrict g2Above,
                        const uint8_t* __restrict g2, uint32_t w2, int8_t* __restrict diff) {
  if (w2 == 0) return;
  if (g2Above == nullptr) {
    for (uint32_t k = 0; k < w2; ++k) {
      diff[k] = static_cast<int8_t>(static_cast<uint8_t>(g1[k] - g2[k] + 128) - 128);
    }
    return;
  }
  for (uint32_t k = 0; k + 1 < w2; ++k) {
    const int32_t reference = (g2Above[k] + g2Above[k + 1] + g2[k] + g2[k + 1]) >> 2;
    diff[k] = static_cast<int8_t>(static_cast<uint8_t>(g1[k] - reference + 128) - 128);
  }
  const uint32_t last = w2 - 1;
  diff[last] = static_cast<int8_t>(static_cast<uint8_t>(g1[last] - g2[last] + 128) - 128);
}

// EqualizeGreens, step 5, over the interior G1 sites of one cell row; carry is
// the carried average, from the last filtered site before this row. Each
// site's own average comes first, in a pass of its own (quotients of at most
// 5 * 128 by 1..5, exact as truncated float quotients); only the carrying
// over sites that select nothing runs site after site.
void NoiseFilterRow(const int8_t* __restrict above, const int8_t* __restrict diff,
                    const int8_t* __restrict below, uint32_t w2, int32_t limit,
                    int32_t* carry, uint8_t* __restrict g1, int16_t* __restrict averages) {
  constexpr int16_t kNone = -32768;  // no entry selected
  for (uint32_t k = 1; k + 1 < w2; ++k) {
    const int32_t e0 = diff[k], e1 = diff[k - 1], e2 = above[k], e3 = below[k], e4 = diff[k + 1];
    const int32_t s0 = Abs(e0) <= limit, s1 = Abs(e1) <= limit, s2 = Abs(e2) <= limit,
                  s3 = Abs(e3) <= limit, s4 = Abs(e4) <= limit;
    const int32_t sum = (s0 ? e0 : 0) + (s1 ? e1 : 0) + (s2 ? e2 : 0) + (s3 ? e3 : 0) + (s4 ? e4 : 0);
    const int32_t count = s0 + s1 + s2 + s3 + s4;
    const float divisor = static_cast<float>(count == 0 ? 1 : count);
    const int32_t average = static_cast<int32_t>(static_cast<float>(sum) / divisor);
    averages[k] = static_cast<int16_t>(count == 0 ? kNone : average);
  }
  if (w2 < 3) return;
  uint32_t carried = 0;
  for (uint32_t k = 1; k + 1 < w2; ++k) carried += averages[k] == kNone ? 1 : 0;
  if (carried == 0) {  // every site has its own average: no order to keep
    for (uint32_t k = 1; k + 1 < w2; ++k) {
      g1[k] = ClampToSample(static_cast<S16>(g1[k] - averages[k]));
    }
    *carry = averages[w2 - 2];
    return;
  }
  int32_t average = *carry;
  for (uint32_t k = 1; k + 1 < w2; ++k) {
    average = averages[k] == kNone ? average : averages[k];
    g1[k] = static_cast<uint8_t>(ClampSample(g1[k] - average));
  }
  *carry = average;
}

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

}  // namespace

// CleanGreens for the G1 sites of an interior cell row j, from the samples
// before cleaning; out gets every G1 sample of the row.
void CleanG1Row(const uint8_t* __restrict g1Above, const uint8_t* __restrict g1,
                const uint8_t* __restrict g1Below, const uint8_t* __restrict g2Above,
                const uint8_t* __restrict g2, uint32_t w2, uint8_t* __restrict out) {
  out[0] = g1[0];
  if (w2 > 1) out[w2 - 1] = g1[w2 - 1];
  for (uint32_t k = 1; k + 1 < w2; ++k) {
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
  for (uint32_t k = 1; k + 1 < w2; ++k) {
    out[k] = CleanSite(g2[k], g2Above[k], g2Below[k], g1[k - 1], g1Below[k], g2[k - 1], g2[k + 1],
                       g1[k], g1Below[k - 1]);
  }
}

namespace {

// InterpolateGreen for one interior site, before clamping, in 16-bit
// arithmetic (every intermediate lies within +-4000), so that the compiler
// can use 16 lanes to a vector. (2 c - Cw - Ce) / 4 and the other divisions
// truncate toward zero as the plain stage does.
inline S16 TruncDiv4(S16 v) { return static_cast<S16>((v + ((v >> 15) & 3)) >> 2); }
// |v| <= 1020: |v| / 12 = (|v| / 4) / 3, and u / 3 = (171 u) >> 9 for u <= 255.
inline S16 TruncDiv12(S16 v) {
  const uint16_t quarter = static_cast<uint16_t>(Abs16(v) >> 2);
  const S16 q = static_cast<S16>(static_cast<uint16_t>(quarter * 171u) >> 9);
  return static_cast<S16>(v < 0 ? -q : q);
}

inline S16 EstimateGreen(S16 c, S16 gn, S16 gs, S16 gw, S16 ge, S16 xnw, S16 xne, S16 xsw,
                         S16 xse, S16 cn, S16 cs, S16 cw, S16 ce, S16 dl, S16 dr) {
  const S16 gnw = static_cast<S16>(xnw + dl), gsw = static_cast<S16>(xsw + dl);
  const S16 gne = static_cast<S16>(xne + dr), gse = static_cast<S16>(xse + dr);
  const S16 dh = Abs16(static_cast<S16>(gw - ge)), dv = Abs16(static_cast<S16>(gn - gs));
  const S16 halfH = static_cast<S16>((gw + ge) >> 1), halfV = static_cast<S16>((gn + gs) >> 1);
  const bool smooth1 = (dh < 8) & (dv < 8) & (Abs16(static_cast<S16>(halfH - halfV)) < 8);
  const S16 ah = static_cast<S16>(dh + Abs16(static_cast<S16>(2 * gn - gnw - gne)) +
                                  Abs16(static_cast<S16>(2 * gs - gsw - gse)));
  const S16 av = static_cast<S16>(dv + Abs16(static_cast<S16>(2 * gw - gnw - gsw)) +
                                  Abs16(static_cast<S16>(2 * ge - gne - gse)));
  const bool smooth = smooth1 | ((ah < 25) & (av < 25));
  const S16 sum4 = static_cast<S16>((gn + gs + gw + ge) >> 2);
  const S16 horizontal = static_cast<S16>(halfH + TruncDiv4(static_cast<S16>(2 * c - cw - ce)));
  const S16 vertical = static_cast<S16>(halfV + TruncDiv4(static_cast<S16>(2 * c - cn - cs)));
  const S16 mixed = static_cast<S16>(sum4 + TruncDiv12(static_cast<S16>(4 * c - cn - cs - cw - ce)));
  return smooth ? sum4 : (av > ah + 16 ? horizontal : (ah > av + 16 ? vertical : mixed));
}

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
  for (uint32_t k = 1; k + 1 < w2; ++k) site(k, r[k - 1]);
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
  for (uint32_t k = 1; k + 1 < w2; ++k) site(k, b[k + 1]);
  site(w2 - 1, b[w2 - 1]);  // column W - 2: the missing Ce is the site's own sample
}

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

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

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

namespace {
inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
}  // namespace

void SplitCellRow(const uint8_t* __restrict even, const uint8_t* __restrict odd, uint32_t w2,
                  uint8_t* __restrict b, uint8_t* __restrict g1, uint8_t* __restrict g2,
                  uint8_t* __restrict r) {
  for (uint32_t k = 0; k < w2; ++k) {
    b[k] = even[2 * k];
    g1[k] = even[2 * k + 1];
    g2[k] = odd[2 * k];
    r[k] = odd[2 * k + 1];
  }
}

// EqualizeGreens, step 1, for the pairs of one cell row.
void AccumulateGreenBins(const uint8_t* __restrict even, const uint8_t* __restrict odd,
                         uint32_t w2, GreenBins* bins) {
  for (uint32_t k = 0; k < w2; ++k) {
    const int32_t g1 = even[2 * k + 1];
    const int32_t g2 = odd[2 * k];
    GreenBins::Bin& bin = bins->bin[(g1 + g2) >> 1];
    bin.sum += g2 - g1;
    ++bin.count;
  }
}

// EqualizeGreens, step 3.
void EqualizeGreenRow(const uint8_t* __restrict g1, uint8_t* __restrict g2, uint32_t w2,
                      const int16_t mean[256]) {
  for (uint32_t k = 0; k < w2; ++k) {
    const int32_t bin = (g1[k] + g2[k]) >> 1;
    g2[k] = static_cast<uint8_t>(ClampSample(g2[k] - mean[bin]));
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
// the carried average, from the last filtered site before this row.
void NoiseFilterRow(const int8_t* __restrict above, const int8_t* __restrict diff,
                    const int8_t* __restrict below, uint32_t w2, int32_t limit,
                    int32_t* carry, uint8_t* __restrict g1) {
  int32_t average = *carry;
  for (uint32_t k = 1; k + 1 < w2; ++k) {
    const int32_t e[5] = {diff[k], diff[k - 1], above[k], below[k], diff[k + 1]};
    int32_t sum = 0, count = 0;
    for (int32_t v : e) {
      const bool selected = Abs(v) <= limit;
      sum += selected ? v : 0;
      count += selected ? 1 : 0;
    }
    if (count != 0) average = sum / count;
    g1[k] = static_cast<uint8_t>(ClampSample(g1[k] - average));
  }
  *carry = average;
}

namespace {

// CleanGreens for one site: the pair whose mean lies closest to x (the last
// of equals in the order vertical, NW-SE, horizontal, NE-SW), then the
// median of (p, x, q).
inline uint8_t CleanSite(int32_t x, int32_t vp, int32_t vq, int32_t dp, int32_t dq, int32_t hp,
                         int32_t hq, int32_t ap, int32_t aq) {
  int32_t p = vp, q = vq;
  int32_t best = Abs(x - ((vp + vq) >> 1));
  const int32_t devD = Abs(x - ((dp + dq) >> 1));
  if (devD <= best) { best = devD; p = dp; q = dq; }
  const int32_t devH = Abs(x - ((hp + hq) >> 1));
  if (devH <= best) { best = devH; p = hp; q = hq; }
  const int32_t devA = Abs(x - ((ap + aq) >> 1));
  if (devA <= best) { p = ap; q = aq; }
  const int32_t lo = p < x ? p : x;
  const int32_t hi = p < x ? x : p;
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

// InterpolateGreen for one interior site, before clamping.
inline int32_t EstimateGreen(int32_t c, int32_t gn, int32_t gs, int32_t gw, int32_t ge,
                             int32_t xnw, int32_t xne, int32_t xsw, int32_t xse, int32_t cn,
                             int32_t cs, int32_t cw, int32_t ce, int32_t dl, int32_t dr) {
  const int32_t gnw = xnw + dl, gsw = xsw + dl, gne = xne + dr, gse = xse + dr;
  const int32_t dh = Abs(gw - ge), dv = Abs(gn - gs);
  const bool smooth1 = dh < 8 && dv < 8 && Abs(((gw + ge) >> 1) - ((gn + gs) >> 1)) < 8;
  const int32_t ah = dh + Abs(2 * gn - gnw - gne) + Abs(2 * gs - gsw - gse);
  const int32_t av = dv + Abs(2 * gw - gnw - gsw) + Abs(2 * ge - gne - gse);
  const bool smooth = smooth1 || (ah < 25 && av < 25);
  const int32_t sum4 = (gn + gs + gw + ge) >> 2;
  const int32_t horizontal = ((gw + ge) >> 1) + (2 * c - cw - ce) / 4;
  const int32_t vertical = ((gn + gs) >> 1) + (2 * c - cn - cs) / 4;
  const int32_t mixed = sum4 + (4 * c - cn - cs - cw - ce) / 12;
  return smooth ? sum4 : (av > ah + 16 ? horizontal : (ah > av + 16 ? vertical : mixed));
}

}  // namespace

// InterpolateGreen at the interior R sites of cell row i (k = 0 .. W/2 - 2).
// rAbove is null for the top row (the missing Cn is the site's own sample).
// Reads the even column differences de (de[k] = D(2k)), writes the odd ones
// (dOdd[k] = D(2k + 1)).
void InterpolateGreenRRow(const GreenRowInputs* in, uint32_t w2, const int32_t* __restrict de,
                          int32_t* __restrict dOdd, uint8_t* __restrict gr) {
  const uint8_t* __restrict g1 = in->g1;
  const uint8_t* __restrict g1Below = in->g1Below;
  const uint8_t* __restrict g2 = in->g2;
  const uint8_t* __restrict b = in->b;
  const uint8_t* __restrict bBelow = in->bBelow;
  const uint8_t* __restrict rAbove = in->rAbove;
  const uint8_t* __restrict r = in->r;
  const uint8_t* __restrict rBelow = in->rBelow;
  for (uint32_t k = 0; k + 1 < w2; ++k) {
    const int32_t c = r[k];
    const int32_t cn = rAbove != nullptr ? rAbove[k] : c;
    const int32_t cw = k > 0 ? r[k - 1] : c;
    const int32_t g = EstimateGreen(c, g1[k], g1Below[k], g2[k], g2[k + 1], b[k], b[k + 1],
                                    bBelow[k], bBelow[k + 1], cn, rBelow[k], cw, r[k + 1], de[k],
                                    de[k + 1]);
    dOdd[k] = g - c;
    gr[k] = static_cast<uint8_t>(ClampSample(g));
  }
}

// InterpolateGreen at the interior B sites of cell row i >= 1 (k = 1 .. W/2 - 1).
// Here g1/g2/b/r are cell row i, g2Above/rAbove/bAbove row i - 1, bBelow row
// i + 1 (null for the last row: the missing Cs is the site's own sample).
void InterpolateGreenBRow(const GreenRowInputs* in, uint32_t w2, const int32_t* __restrict dOdd,
                          int32_t* __restrict de, uint8_t* __restrict gb) {
  const uint8_t* __restrict g1 = in->g1;
  const uint8_t* __restrict g2Above = in->g2Above;
  const uint8_t* __restrict g2 = in->g2;
  const uint8_t* __restrict bAbove = in->bAbove;
  const uint8_t* __restrict b = in->b;
  const uint8_t* __restrict bBelow = in->bBelow;
  const uint8_t* __restrict rAbove = in->rAbove;
  const uint8_t* __restrict r = in->r;
  for (uint32_t k = 1; k < w2; ++k) {
    const int32_t c = b[k];
    const int32_t cs = bBelow != nullptr ? bBelow[k] : c;
    const int32_t ce = k + 1 < w2 ? b[k + 1] : c;
    const int32_t g = EstimateGreen(c, g2Above[k], g2[k], g1[k - 1], g1[k], rAbove[k - 1],
                                    rAbove[k], r[k - 1], r[k], bAbove[k], cs, b[k - 1], ce,
                                    dOdd[k - 1], dOdd[k]);
    de[k] = g - c;
    gb[k] = static_cast<uint8_t>(ClampSample(g));
  }
}

namespace {

// The estimators of InterpolateBlue and InterpolateRed.
inline uint8_t Along(int32_t x1, int32_t x2, int32_t g, int32_t g1, int32_t g2) {
  return static_cast<uint8_t>(ClampSample(((x1 + x2) >> 1) + (2 * g - g1 - g2) / 2));
}

inline uint8_t Diagonal(int32_t g, int32_t xnw, int32_t gnw, int32_t xse, int32_t gse,
                        int32_t xne, int32_t gne, int32_t xsw, int32_t gsw) {
  const int32_t costNwSe = Abs(xnw - xse) + Abs(2 * g - gnw - gse);
  const int32_t costNeSw = Abs(xne - xsw) + Abs(2 * g - gne - gsw);
  return costNwSe < costNeSw ? Along(xnw, xse, g, gnw, gse) : Along(xne, xsw, g, gne, gsw);
}

}  // namespace

// InterpolateBlue for the two rows of cell row i, written as full rows of W
// samples. last: i is the last cell row (its odd row repeats the even one).
void CompleteBlueRows(const CellRows* c, uint32_t w2, bool last, uint8_t* __restrict even,
                      uint8_t* __restrict odd) {
  const uint8_t* __restrict b = c->b;
  const uint8_t* __restrict gb = c->gb;
  const uint8_t* __restrict g1 = c->g1;
  for (uint32_t k = 0; k + 1 < w2; ++k) {
    even[2 * k] = b[k];
    even[2 * k + 1] = Along(b[k], b[k + 1], g1[k], gb[k], gb[k + 1]);
  }
  even[2 * w2 - 2] = b[w2 - 1];
  even[2 * w2 - 1] = b[w2 - 1];
  if (last) {
    for (uint32_t x = 0; x < 2 * w2; ++x) odd[x] = even[x];
    return;
  }
  const uint8_t* __restrict bBelow = c->bBelow;
  const uint8_t* __restrict gbBelow = c->gbBelow;
  const uint8_t* __restrict g2 = c->g2;
  const uint8_t* __restrict gr = c->gr;
  for (uint32_t k = 0; k + 1 < w2; ++k) {
    odd[2 * k] = Along(b[k], bBelow[k], g2[k], gb[k], gbBelow[k]);
    odd[2 * k + 1] = Diagonal(gr[k], b[k], gb[k], bBelow[k + 1], gbBelow[k + 1], b[k + 1],
                              gb[k + 1], bBelow[k], gbBelow[k]);
  }
  const uint32_t k = w2 - 1;
  odd[2 * k] = Along(b[k], bBelow[k], g2[k], gb[k], gbBelow[k]);
  odd[2 * k + 1] = odd[2 * k];
}

// InterpolateRed for the two rows of cell row i. first: i is 0 (its even row
// repeats the odd one).
void CompleteRedRows(const CellRows* c, uint32_t w2, bool first, uint8_t* __restrict even,
                     uint8_t* __restrict odd) {
  const uint8_t* __restrict r = c->r;
  const uint8_t* __restrict gr = c->gr;
  const uint8_t* __restrict g2 = c->g2;
  odd[0] = r[0];
  odd[1] = r[0];
  for (uint32_t k = 1; k < w2; ++k) {
    odd[2 * k] = Along(r[k - 1], r[k], g2[k], gr[k - 1], gr[k]);
    odd[2 * k + 1] = r[k];
  }
  if (first) {
    for (uint32_t x = 0; x < 2 * w2; ++x) even[x] = odd[x];
    return;
  }
  const uint8_t* __restrict rAbove = c->rAbove;
  const uint8_t* __restrict grAbove = c->grAbove;
  const uint8_t* __restrict g1 = c->g1;
  const uint8_t* __restrict gb = c->gb;
  even[1] = Along(rAbove[0], r[0], g1[0], grAbove[0], gr[0]);
  even[0] = even[1];
  for (uint32_t k = 1; k < w2; ++k) {
    even[2 * k] = Diagonal(gb[k], rAbove[k - 1], grAbove[k - 1], r[k], gr[k], rAbove[k],
                           grAbove[k], r[k - 1], gr[k - 1]);
    even[2 * k + 1] = Along(rAbove[k], r[k], g1[k], grAbove[k], gr[k]);
  }
}

// The G plane's two rows of cell row i.
void CompleteGreenRows(const CellRows* c, uint32_t w2, uint8_t* __restrict even,
                       uint8_t* __restrict odd) {
  for (uint32_t k = 0; k < w2; ++k) {
    even[2 * k] = c->gb[k];
    even[2 * k + 1] = c->g1[k];
    odd[2 * k] = c->g2[k];
    odd[2 * k + 1] = c->gr[k];
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

// Fast forms of the colour stages, one row at a time. Built once per
// instruction set: this file for the baseline, color_avx2.cpp for AVX2.
// Nothing here may use an inline function of a shared header (the AVX2 copy
// must not leak into the baseline build).
#include "pipeline/fast_kernels.h"
#include "pipeline/fast_simd.h"

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

// EstimateBlackLevels and step A of BalanceWhite, gathered as histograms:
// the black levels are the low tails of the first, and the white-balance sums
// (which need the black levels) follow from the second once they are known.
void GatherColorStatsRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                         const uint8_t tone[256], bool blackHistograms, ColorStats* stats) {
  if (blackHistograms) {
    for (uint32_t x = 0; x < w; ++x) {
      ++stats->black[0][r[x]];
      ++stats->black[1][g[x]];
      ++stats->black[2][b[x]];
    }
  }
  uint32_t count = 0;
  for (uint32_t x = 0; x < w; ++x) {
    const int32_t tr = tone[r[x]], tg = tone[g[x]], tb = tone[b[x]];
    const int32_t m = 30 * tr + 59 * tg + 11 * tb;
    if (m > 5000 && m < 23000) {
      ++stats->mid[0][tr];
      ++stats->mid[1][tg];
      ++stats->mid[2][tb];
      ++count;
    }
  }
  stats->midCount += count;
}

// The same statistics as tails: the common case, in which every black level
// lies below kDarkLimit, needs only the samples below it and plain sums,
// which vector code gathers; the few flagged pixels are counted one by one.
// temp holds 4 w bytes.
void GatherColorTailsRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                         const uint8_t* __restrict b, uint32_t w, const uint8_t tone[256],
                         bool blackTails, ColorTails* tails, uint8_t* __restrict temp) {
  uint8_t* __restrict tr = temp;
  uint8_t* __restrict tg = temp + w;
  uint8_t* __restrict tb = temp + 2 * w;
  uint8_t* __restrict flags = temp + 3 * w;  // bit 0: mid-tone, bit 1: has a dark sample
  simd::LookupRow(r, w, tone, tr);
  simd::LookupRow(g, w, tone, tg);
  simd::LookupRow(b, w, tone, tb);
  const uint8_t darkAt = blackTails ? 1 : 0;
  constexpr uint32_t kBlock = 1u << 16;  // 32-bit sums of at most 255 * kBlock
  for (uint32_t start = 0; start < w; start += kBlock) {
    const uint32_t end = w - start > kBlock ? start + kBlock : w;
    uint32_t sumR = 0, sumG = 0, sumB = 0, count = 0;
    for (uint32_t x = start; x < end; ++x) {
      const uint32_t vr = tr[x], vg = tg[x], vb = tb[x];
      const uint32_t m = 30 * vr + 59 * vg + 11 * vb;
      const uint32_t mid = (m > 5000) & (m < 23000);
      sumR += mid * vr;
      sumG += mid * vg;
      sumB += mid * vb;
      count += mid;
      const uint32_t darkTone = (vr < kDarkLimit) | (vg < kDarkLimit) | (vb < kDarkLimit);
      const uint32_t darkRaw = (r[x] < kDarkLimit) | (g[x] < kDarkLimit) | (b[x] < kDarkLimit);
      flags[x] = static_cast<uint8_t>(mid | (((mid & darkTone) | (darkAt & darkRaw)) << 1));
    }
    tails->midSum[0] += sumR;
    tails->midSum[1] += sumG;
    tails->midSum[2] += sumB;
    tails->midCount += count;
  }
  const uint8_t* planes[3] = {r, g, b};
  const uint8_t* toned[3] = {tr, tg, tb};
  for (uint32_t x = 0; x < w; ++x) {
    if ((flags[x] & 2) == 0) continue;
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = planes[c][x];
      const uint8_t t = toned[c][x];
      if (blackTails && v < kDarkLimit) ++tails->dark[c][v];
      if ((flags[x] & 1) != 0 && t < kDarkLimit) ++tails->midDark[c][t];
    }
  }
}

namespace {
inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
}  // namespace

// ApplyToneCurve and BalanceWhite's step C through one table per channel,
// then ApplyColorMatrix.
void CorrectColorRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                     const uint8_t* __restrict b, uint32_t w, const ColorTables* tables,
                     uint8_t* __restrict rOut, uint8_t* __restrict gOut,
                     uint8_t* __restrict bOut) {
  simd::LookupRow(r, w, tables->balance[0], rOut);
  simd::LookupRow(g, w, tables->balance[1], gOut);
  simd::LookupRow(b, w, tables->balance[2], bOut);
  const int32_t a00 = tables->matrix[0][0], a01 = tables->matrix[0][1], a02 = tables->matrix[0][2];
  const int32_t a10 = tables->matrix[1][0], a11 = tables->matrix[1][1], a12 = tables->matrix[1][2];
  const int32_t a20 = tables->matrix[2][0], a21 = tables->matrix[2][1], a22 = tables->matrix[2][2];
  for (uint32_t x = 0; x < w; ++x) {
    const int32_t rv = rOut[x], gv = gOut[x], bv = bOut[x];
    rOut[x] = static_cast<uint8_t>(ClampSample((a00 * rv + a01 * gv + a02 * bv) / 1024));
    gOut[x] = static_cast<uint8_t>(ClampSample((a10 * rv + a11 * gv + a12 * bv) / 1024));
    bOut[x] = static_cast<uint8_t>(ClampSample((a20 * rv + a21 * gv + a22 * bv) / 1024));
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

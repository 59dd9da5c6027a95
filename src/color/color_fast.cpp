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
// temp holds 4 w bytes.
void GatherColorStatsRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                         const uint8_t* __restrict b, uint32_t w, const uint8_t tone[256],
                         bool blackHistograms, ColorStats* stats, uint8_t* __restrict temp) {
  uint8_t* __restrict tr = temp;
  uint8_t* __restrict tg = temp + w;
  uint8_t* __restrict tb = temp + 2 * w;
  uint8_t* __restrict mid = temp + 3 * w;
  simd::LookupRow(r, w, tone, tr);
  simd::LookupRow(g, w, tone, tg);
  simd::LookupRow(b, w, tone, tb);
  uint32_t count = 0;
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t m = 30 * uint32_t{tr[x]} + 59 * uint32_t{tg[x]} + 11 * uint32_t{tb[x]};
    const uint32_t isMid = (m > 5000) & (m < 23000);
    mid[x] = static_cast<uint8_t>(isMid);
    count += isMid;
  }
  stats->midCount += count;
  if (blackHistograms) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t(*copy)[256] = stats->black[x % kHistogramCopies];
      ++copy[0][r[x]];
      ++copy[1][g[x]];
      ++copy[2][b[x]];
    }
  }
  for (uint32_t x = 0; x < w; ++x) {
    uint32_t(*copy)[256] = stats->mid[x % kHistogramCopies];
    const uint32_t isMid = mid[x];
    copy[0][tr[x]] += isMid;
    copy[1][tg[x]] += isMid;
    copy[2][tb[x]] += isMid;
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

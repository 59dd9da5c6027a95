// Fast forms of the colour stages, one row at a time. Built once per
// instruction set: this file for the baseline, color_avx2.cpp for AVX2.
// Nothing here may use an inline function of a shared header (the AVX2 copy
// must not leak into the baseline build).
#include "pipeline/fast_kernels.h"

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

namespace {
inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
}  // namespace

// ApplyToneCurve and BalanceWhite's step C through one table per channel,
// then ApplyColorMatrix.
void CorrectColorRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                     const uint8_t* __restrict b, uint32_t w, const ColorTables* tables,
                     uint8_t* __restrict rOut, uint8_t* __restrict gOut,
                     uint8_t* __restrict bOut) {
  const uint8_t* br = tables->balance[0];
  const uint8_t* bg = tables->balance[1];
  const uint8_t* bb = tables->balance[2];
  for (uint32_t x = 0; x < w; ++x) {
    rOut[x] = br[r[x]];
    gOut[x] = bg[g[x]];
    bOut[x] = bb[b[x]];
  }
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

// Fast forms of the output stages, one row at a time. Built once per
// instruction set: this file for the baseline, output_avx2.cpp for AVX2.
#include "pipeline/fast_kernels.h"

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

// StretchLevels through its table (the same mapping for all three planes),
// then PackBitmap of one row: B, G, R triples.
void StretchAndPackRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                       const uint8_t* __restrict b, uint32_t w, const uint8_t stretch[256],
                       uint8_t* __restrict out) {
  for (uint32_t x = 0; x < w; ++x) {
    out[3 * x] = stretch[b[x]];
    out[3 * x + 1] = stretch[g[x]];
    out[3 * x + 2] = stretch[r[x]];
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

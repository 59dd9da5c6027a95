// Fast forms of the output stages, one row at a time. Built once per
// instruction set: this file for the baseline, output_avx2.cpp for AVX2.
#include "pipeline/fast_kernels.h"
#include "pipeline/fast_simd.h"

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

// StretchLevels through its table (the same mapping for all three planes),
// in place on the rows, then PackBitmap of one row: B, G, R triples. A null
// table stands for the identity (the Indoor defaults), which needs no lookup.
void StretchAndPackRow(uint8_t* __restrict r, uint8_t* __restrict g, uint8_t* __restrict b,
                       uint32_t w, const uint8_t stretch[256], uint8_t* __restrict out) {
  if (stretch != nullptr) {
    simd::LookupRow(r, w, stretch, r);
    simd::LookupRow(g, w, stretch, g);
    simd::LookupRow(b, w, stretch, b);
  }
  simd::Interleave3(b, g, r, w, out);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

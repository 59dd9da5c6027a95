// StretchLevels and PackBitmap, fast form, for one row. Built for the baseline
// here and for AVX2 in pack_bitmap_avx2.cpp.
#include "output/output_kernels.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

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

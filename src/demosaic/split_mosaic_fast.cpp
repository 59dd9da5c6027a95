// SplitMosaic, fast form: one cell row into its compact rows (the layout is
// drawn in demosaic_kernels.h). Built for the baseline here, for AVX2 in
// split_mosaic_avx2.cpp and for AVX-512 in split_mosaic_avx512.cpp.
#include "demosaic/demosaic_kernels.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

void SplitCellRow(const uint8_t* __restrict even, const uint8_t* __restrict odd, uint32_t w2,
                  uint8_t* __restrict b, uint8_t* __restrict g1, uint8_t* __restrict g2,
                  uint8_t* __restrict r) {
  simd::Deinterleave2(even, w2, b, g1);
  simd::Deinterleave2(odd, w2, g2, r);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

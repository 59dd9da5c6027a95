// ApplyToneCurve, fast form: a row through a table. Built for the baseline
// here, for AVX2 in tone_curve_avx2.cpp and for AVX-512 in
// tone_curve_avx512.cpp.
#include "color/color_kernels.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

// out[x] = table[in[x]] (in and out may be the same row).
void MapRow(const uint8_t* in, uint32_t w, const uint8_t table[256], uint8_t* out) {
  simd::LookupRow(in, w, table, out);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

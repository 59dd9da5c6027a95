// Built with the AVX-512 flags of the kernels (tests/CMakeLists.txt). Nothing
// here but the probe: no code of this file may be shared with the rest of the
// tests, which run on any CPU.
#include "support/row_helpers_avx512_probe.h"

#include "simd/simd_rows.h"

namespace rawbmp::test {

#if defined(__AVX512BW__)
bool RowProbeHasAvx512() { return true; }
bool RowProbeCpuHasVbmi() { return simd::CpuHasVbmi(); }

void Avx512LookupRow(bool vbmi, const uint8_t* in, uint32_t n, const uint8_t table[256],
                     uint8_t* out) {
  if (vbmi) {
    simd::LookupRowVbmi(in, n, table, out);
  } else {
    simd::LookupRowBw(in, n, table, out);
  }
}

void Avx512Deinterleave2(bool vbmi, const uint8_t* in, uint32_t n, uint8_t* a, uint8_t* b) {
  if (vbmi) {
    simd::Deinterleave2Vbmi(in, n, a, b);
  } else {
    simd::Deinterleave2Bw(in, n, a, b);
  }
}

void Avx512Interleave2(bool vbmi, const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out) {
  if (vbmi) {
    simd::Interleave2Vbmi(a, b, n, out);
  } else {
    simd::Interleave2Bw(a, b, n, out);
  }
}

void Avx512Interleave3(bool vbmi, const uint8_t* b, const uint8_t* g, const uint8_t* r, uint32_t n,
                       uint8_t* out) {
  if (vbmi) {
    simd::Interleave3Vbmi(b, g, r, n, out);
  } else {
    simd::Interleave3Shuffles(b, g, r, n, out);
  }
}
#else
bool RowProbeHasAvx512() { return false; }
bool RowProbeCpuHasVbmi() { return false; }
void Avx512LookupRow(bool, const uint8_t*, uint32_t, const uint8_t*, uint8_t*) {}
void Avx512Deinterleave2(bool, const uint8_t*, uint32_t, uint8_t*, uint8_t*) {}
void Avx512Interleave2(bool, const uint8_t*, const uint8_t*, uint32_t, uint8_t*) {}
void Avx512Interleave3(bool, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint8_t*) {}
#endif

}  // namespace rawbmp::test

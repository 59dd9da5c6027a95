// The AVX-512 row helpers of src/simd/simd_rows.h, built with the AVX-512
// flags of the kernels in a file of their own, so that the tests can run
// both of their forms: with VBMI, and the one a CPU without VBMI gets (the
// kernels themselves take the form of the CPU they run on).
#pragma once

#include <cstdint>

namespace rawbmp::test {

// Whether this file was built with AVX-512 at all.
bool RowProbeHasAvx512();
// Whether this CPU has VBMI (the helpers' own answer).
bool RowProbeCpuHasVbmi();

// The helpers in the form chosen by vbmi; only on a CPU with AVX-512 (F, BW,
// VL), and with vbmi only where it has VBMI too.
void Avx512LookupRow(bool vbmi, const uint8_t* in, uint32_t n, const uint8_t table[256],
                     uint8_t* out);
void Avx512Deinterleave2(bool vbmi, const uint8_t* in, uint32_t n, uint8_t* a, uint8_t* b);
void Avx512Interleave2(bool vbmi, const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out);
void Avx512Interleave3(bool vbmi, const uint8_t* b, const uint8_t* g, const uint8_t* r, uint32_t n,
                       uint8_t* out);

}  // namespace rawbmp::test

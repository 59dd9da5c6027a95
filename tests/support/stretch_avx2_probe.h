// The AVX2 form of the stretch arithmetic (src/output/stretch_form.h), built
// with AVX2 in a file of its own so that the tests can check it directly:
// the kernel falls back to table lookups whenever the arithmetic disagrees
// with the table, which its outputs alone would never show.
#pragma once

#include <cstdint>

namespace rawbmp::test {

// Whether this file was built with AVX2 at all.
bool StretchProbeHasAvx2();

// What the AVX2 kernel does with a table before it stretches by arithmetic:
// the search for a black point and gain whose AVX2 arithmetic gives all 256
// entries. True and the two found, or false. Only on a CPU with AVX2.
bool Avx2FindStretchForm(const uint8_t table[256], int32_t* black, int32_t* gain);

}  // namespace rawbmp::test

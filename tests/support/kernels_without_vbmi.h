// The AVX-512 kernels as a CPU without VBMI runs them: the kernel sources
// built once more for the tests with the AVX-512 flags and
// RAWBMP_WITHOUT_VBMI (tests/CMakeLists.txt), so that their forms without
// VBMI (the AVX-512BW lookups and byte moves, the arithmetic the VBMI forms
// leave out) are compared with the plain stages on a CPU that has VBMI too.
#pragma once

#include "fast/kernels.h"

namespace rawbmp::test {

// That set, or nullptr where the CPU lacks AVX-512 (F, BW, VL) or the build
// has no AVX-512 kernels.
const fast::Kernels* Avx512KernelsWithoutVbmi();

}  // namespace rawbmp::test

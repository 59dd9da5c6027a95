// The AVX-512 build of black_levels_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "color/black_levels_fast.cpp"

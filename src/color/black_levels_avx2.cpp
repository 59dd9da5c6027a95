// The AVX2 build of black_levels_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "color/black_levels_fast.cpp"

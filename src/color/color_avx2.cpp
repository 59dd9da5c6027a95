// The colour row kernels built for AVX2 (see color_fast.cpp).
#define RAWBMP_FAST_ISA avx2
#include "color/color_fast.cpp"

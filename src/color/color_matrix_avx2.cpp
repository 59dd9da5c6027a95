// The AVX2 build of color_matrix_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "color/color_matrix_fast.cpp"

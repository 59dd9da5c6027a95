// The AVX-512 build of color_matrix_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "color/color_matrix_fast.cpp"

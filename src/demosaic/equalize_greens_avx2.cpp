// The AVX2 build of equalize_greens_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "demosaic/equalize_greens_fast.cpp"

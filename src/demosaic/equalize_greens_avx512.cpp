// The AVX-512 build of equalize_greens_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "demosaic/equalize_greens_fast.cpp"

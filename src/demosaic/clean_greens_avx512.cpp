// The AVX-512 build of clean_greens_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "demosaic/clean_greens_fast.cpp"

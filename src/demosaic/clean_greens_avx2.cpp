// The AVX2 build of clean_greens_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "demosaic/clean_greens_fast.cpp"

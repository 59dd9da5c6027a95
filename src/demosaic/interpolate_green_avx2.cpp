// The AVX2 build of interpolate_green_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "demosaic/interpolate_green_fast.cpp"

// The AVX2 build of interpolate_red_blue_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "demosaic/interpolate_red_blue_fast.cpp"

// The AVX-512 build of interpolate_red_blue_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "demosaic/interpolate_red_blue_fast.cpp"

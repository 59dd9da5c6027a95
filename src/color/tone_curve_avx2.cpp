// The AVX2 build of tone_curve_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "color/tone_curve_fast.cpp"

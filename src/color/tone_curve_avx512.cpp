// The AVX-512 build of tone_curve_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "color/tone_curve_fast.cpp"

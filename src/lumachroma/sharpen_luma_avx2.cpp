// The AVX2 build of sharpen_luma_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "lumachroma/sharpen_luma_fast.cpp"

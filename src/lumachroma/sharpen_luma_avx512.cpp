// The AVX-512 build of sharpen_luma_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "lumachroma/sharpen_luma_fast.cpp"

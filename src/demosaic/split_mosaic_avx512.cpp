// The AVX-512 build of split_mosaic_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "demosaic/split_mosaic_fast.cpp"

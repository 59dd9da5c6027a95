// The AVX2 build of split_mosaic_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "demosaic/split_mosaic_fast.cpp"

// The mosaic row kernels built for AVX2 (see demosaic_fast.cpp).
#define RAWBMP_FAST_ISA avx2
#include "demosaic/demosaic_fast.cpp"

// The output row kernels built for AVX2 (see output_fast.cpp).
#define RAWBMP_FAST_ISA avx2
#include "output/output_fast.cpp"

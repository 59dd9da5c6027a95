// The luma/chroma row kernels built for AVX2 (see lumachroma_fast.cpp).
#define RAWBMP_FAST_ISA avx2
#include "lumachroma/lumachroma_fast.cpp"

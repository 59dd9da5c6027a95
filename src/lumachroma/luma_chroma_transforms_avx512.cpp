// The AVX-512 build of luma_chroma_transforms_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "lumachroma/luma_chroma_transforms_fast.cpp"

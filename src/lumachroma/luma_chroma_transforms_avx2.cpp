// The AVX2 build of luma_chroma_transforms_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "lumachroma/luma_chroma_transforms_fast.cpp"

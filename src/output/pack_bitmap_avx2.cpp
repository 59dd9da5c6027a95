// The AVX2 build of pack_bitmap_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "output/pack_bitmap_fast.cpp"

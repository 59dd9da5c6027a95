// The AVX-512 build of pack_bitmap_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "output/pack_bitmap_fast.cpp"

// The AVX2 build of image_rows_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "output/image_rows_fast.cpp"

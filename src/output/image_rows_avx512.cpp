// The AVX-512 build of image_rows_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "output/image_rows_fast.cpp"

// The AVX2 build of white_balance_fast.cpp.
#define RAWBMP_FAST_ISA avx2
#include "color/white_balance_fast.cpp"

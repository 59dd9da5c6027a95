// The AVX-512 build of white_balance_fast.cpp.
#define RAWBMP_FAST_ISA avx512
#include "color/white_balance_fast.cpp"

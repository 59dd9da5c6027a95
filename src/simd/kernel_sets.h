// How a stage's row kernels are declared once and built once per instruction
// set.
//
// A stage folder lists its kernels in one X-macro, each entry
//   X(Name, ReturnType, (parameters))
// and declares them with RAWBMP_DECLARE_KERNELS(list): the same functions in
// namespace rawbmp::fast::baseline and rawbmp::fast::avx2. The kernel source
// (foo_fast.cpp) is compiled for the baseline; its twin foo_avx2.cpp defines
// RAWBMP_FAST_ISA as avx2 and includes it again, built with -mavx2. The
// pipeline's table of kernels is generated from the same lists, so a kernel
// can be neither missing from a set nor put in another's place.
#pragma once

#define RAWBMP_KERNEL_DECLARATION(name, result, parameters) result name parameters;

#define RAWBMP_DECLARE_KERNELS(list)                   \
  namespace rawbmp::fast::baseline {                   \
  list(RAWBMP_KERNEL_DECLARATION)                      \
  }                                                    \
  namespace rawbmp::fast::avx2 {                       \
  list(RAWBMP_KERNEL_DECLARATION)                      \
  }

// The namespace a kernel source is being built into.
#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

// How a stage's row kernels are declared once and built once per instruction
// set.
//
// A stage folder lists its kernels in one X-macro, each entry
//   X(Name, ReturnType, (parameters))
// and declares them with RAWBMP_DECLARE_KERNELS(list): the same functions in
// namespace rawbmp::fast::baseline, rawbmp::fast::avx2 and
// rawbmp::fast::avx512. The kernel source (foo_fast.cpp) is compiled for the
// baseline; its twins foo_avx2.cpp and foo_avx512.cpp define RAWBMP_FAST_ISA
// as avx2 or avx512 and include it again, built with -mavx2 or with
// -mavx512f -mavx512bw -mavx512vl. The fast path's table of kernels is
// generated from the same lists, so a kernel can be neither missing from a
// set nor put in another's place.
#pragma once

#define RAWBMP_KERNEL_DECLARATION(name, result, parameters) result name parameters;

// The AVX2 and AVX-512 sets exist on x86 only. Elsewhere (64-bit ARM: the
// baseline build vectorizes with NEON, which every such CPU has) the
// *_avx2.cpp and *_avx512.cpp files are not built, and avx2 and avx512 name
// the baseline namespace, so that code naming the kernels of every set still
// compiles; Avx2Kernels() and Avx512Kernels() are null there, and nothing
// reaches those names.
#if defined(__x86_64__) || defined(__i386__)
#define RAWBMP_HAVE_AVX2_KERNELS 1
#define RAWBMP_HAVE_AVX512_KERNELS 1
#else
#define RAWBMP_HAVE_AVX2_KERNELS 0
#define RAWBMP_HAVE_AVX512_KERNELS 0
#endif

#if RAWBMP_HAVE_AVX2_KERNELS
#define RAWBMP_DECLARE_KERNELS(list)                   \
  namespace rawbmp::fast::baseline {                   \
  list(RAWBMP_KERNEL_DECLARATION)                      \
  }                                                    \
  namespace rawbmp::fast::avx2 {                       \
  list(RAWBMP_KERNEL_DECLARATION)                      \
  }                                                    \
  namespace rawbmp::fast::avx512 {                     \
  list(RAWBMP_KERNEL_DECLARATION)                      \
  }
#else
#define RAWBMP_DECLARE_KERNELS(list)                   \
  namespace rawbmp::fast::baseline {                   \
  list(RAWBMP_KERNEL_DECLARATION)                      \
  }                                                    \
  namespace rawbmp::fast {                             \
  namespace avx2 = baseline;                           \
  namespace avx512 = baseline;                         \
  }
#endif

// The namespace a kernel source is being built into.
#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

// The table of row kernels the fast path runs with. Each stage folder lists
// its own kernels (demosaic_kernels.h, color_kernels.h, lumachroma_kernels.h,
// output_kernels.h); the table's fields and both of its sets, baseline and
// AVX2, are generated from those lists, so every set holds every kernel
// under its own name.
#pragma once

#include "color/color_kernels.h"
#include "demosaic/demosaic_kernels.h"
#include "lumachroma/lumachroma_kernels.h"
#include "output/output_kernels.h"

#define RAWBMP_FAST_KERNELS(X)  \
  RAWBMP_DEMOSAIC_KERNELS(X)    \
  RAWBMP_COLOR_KERNELS(X)       \
  RAWBMP_LUMACHROMA_KERNELS(X)  \
  RAWBMP_OUTPUT_KERNELS(X)

namespace rawbmp::fast {

struct Kernels {
  const char* name;  // "baseline" or "avx2"
#define RAWBMP_KERNEL_FIELD(kernel, result, parameters) result(*kernel) parameters;
  RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_FIELD)
#undef RAWBMP_KERNEL_FIELD
};

const Kernels& BaselineKernels();
// The AVX2 build of the kernels, or nullptr when this CPU lacks AVX2 (and
// always on other processors than x86, where the baseline set is the only one).
const Kernels* Avx2Kernels();

// The set in force. On first use it is taken from the environment and the
// CPU: RAWBMP_KERNELS=baseline forces the baseline set; otherwise the best
// set the CPU runs.
const Kernels& ActiveKernels();
// Replaces the set in force (tests and benchmarks compare the sets).
void SetActiveKernels(const Kernels& kernels);

// The set the environment and the CPU ask for, read afresh.
const Kernels& KernelsFromEnvironment();

}  // namespace rawbmp::fast

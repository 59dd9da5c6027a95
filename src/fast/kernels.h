// The table of row kernels the fast path runs with. Each stage folder lists
// its own kernels (demosaic_kernels.h, color_kernels.h, lumachroma_kernels.h,
// output_kernels.h); the table's fields and its sets, baseline, AVX2 and
// AVX-512, are generated from those lists, so every set holds every kernel
// under its own name.
#pragma once

#include <vector>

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
  const char* name;  // "baseline", "avx2" or "avx512"
#define RAWBMP_KERNEL_FIELD(kernel, result, parameters) result(*kernel) parameters;
  RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_FIELD)
#undef RAWBMP_KERNEL_FIELD
};

const Kernels& BaselineKernels();
// The AVX2 build of the kernels, or nullptr when this CPU lacks AVX2 (and
// always on other processors than x86, where the baseline set is the only one).
const Kernels* Avx2Kernels();
// The AVX-512 build (F, BW, VL), or nullptr when this CPU lacks any of those
// (and on other processors than x86).
const Kernels* Avx512Kernels();

// Every set this CPU runs, the baseline first and the best last.
std::vector<const Kernels*> KernelSetsOfThisCpu();

// The set in force. On first use it is taken from the environment and the
// CPU: RAWBMP_KERNELS=avx512, avx2 or baseline forces that set, or, where the
// CPU lacks it, the best set below it (with one warning: the platform's
// notice line, on standard error on POSIX); otherwise the best set the CPU
// runs.
const Kernels& ActiveKernels();
// Replaces the set in force (tests and benchmarks compare the sets).
void SetActiveKernels(const Kernels& kernels);

// The set the environment and the CPU ask for, read afresh.
const Kernels& KernelsFromEnvironment();

// The choice itself: value is RAWBMP_KERNELS (null: unset), avx512 and avx2
// the sets this CPU runs (null where it lacks one). A forced set the CPU
// lacks is reported through warn (null: the platform's notice), once per
// call, and the best set below it taken; an unknown value counts as unset.
const Kernels& ChooseKernels(const char* value, const Kernels* avx512, const Kernels* avx2,
                             void (*warn)(const char* text));

}  // namespace rawbmp::fast

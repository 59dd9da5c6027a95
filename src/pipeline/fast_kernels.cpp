/*
 * Builds one table of row kernel pointers per instruction set and hands out the one in use. The
 * choice sits in shared state as a pointer: while it is null, ActiveKernels fills it from the CPU
 * check, and SetActiveKernels overwrites it.
 */
#include "pipeline/fast_kernels.h"

#include "interface/process_state.h"

namespace rawbmp::fast {

namespace {

// Entries fill Kernels by position, so their order must match its fields. CleanG1Row and
// CleanG2Row share a signature, so swapping them would still compile.
#define RAWBMP_KERNEL_SET(isa)                                                       \
  Kernels {                                                                          \
    #isa, &isa::SplitCellRow, &isa::AccumulateGreenBins, &isa::EqualizeGreenRow,            \
        &isa::GreenDifferenceRow, &isa::NoiseFilterRow, &isa::CleanG1Row, &isa::CleanG2Row,  \
        &isa::InterpolateGreenRRow, &isa::InterpolateGreenBRow, &isa::CompleteBlueRows,      \
        &isa::CompleteRedRows, &isa::CompleteGreenRows, &isa::CountBelowRow, &isa::CountValuesRow, &isa::MidToneSumsRow, &isa::CorrectColorRow, &isa::RgbToLumaChromaRow, \
        &isa::SharpenLumaRow, &isa::LumaChromaToRgbRow, &isa::StretchAndPackRow      \
  }

const Kernels kBaseline = RAWBMP_KERNEL_SET(baseline);
const Kernels kAvx2 = RAWBMP_KERNEL_SET(avx2);

bool CpuHasAvx2() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  // Other compilers and processors get the baseline set unless SetActiveKernels picks another.
  return false;
#endif
}

const Kernels*& Active() { return State().kernels; }

}  // namespace

const Kernels& BaselineKernels() { return kBaseline; }

const Kernels* Avx2Kernels() {
  static const bool available = CpuHasAvx2();
  return available ? &kAvx2 : nullptr;
}

const Kernels& ActiveKernels() {
  const Kernels*& active = Active();
  if (active == nullptr) {
    const Kernels* avx2 = Avx2Kernels();
    active = avx2 != nullptr ? avx2 : &kBaseline;
  }
  return *active;
}

// Keeps only the address, so the set must outlive its use.
void SetActiveKernels(const Kernels& kernels) { Active() = &kernels; }

}  // namespace rawbmp::fast

#include "fast/kernels.h"

#include <cstdlib>
#include <cstring>

#include "fast/fast_state.h"

namespace rawbmp::fast {

namespace {

constexpr Kernels MakeBaseline() {
  Kernels k{};
  k.name = "baseline";
#define RAWBMP_KERNEL_ENTRY(kernel, result, parameters) k.kernel = &baseline::kernel;
  RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_ENTRY)
#undef RAWBMP_KERNEL_ENTRY
  return k;
}

constexpr Kernels kBaseline = MakeBaseline();

// The AVX2 set and the CPU's answer exist on x86 only (simd/kernel_sets.h).
#if RAWBMP_HAVE_AVX2_KERNELS
constexpr Kernels MakeAvx2() {
  Kernels k{};
  k.name = "avx2";
#define RAWBMP_KERNEL_ENTRY(kernel, result, parameters) k.kernel = &avx2::kernel;
  RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_ENTRY)
#undef RAWBMP_KERNEL_ENTRY
  return k;
}

constexpr Kernels kAvx2 = MakeAvx2();

bool CpuHasAvx2() {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}
#endif

}  // namespace

const Kernels& BaselineKernels() { return kBaseline; }

const Kernels* Avx2Kernels() {
#if RAWBMP_HAVE_AVX2_KERNELS
  static const bool available = CpuHasAvx2();
  return available ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const Kernels& KernelsFromEnvironment() {
  const char* value = std::getenv("RAWBMP_KERNELS");
  if (value != nullptr && std::strcmp(value, "baseline") == 0) return kBaseline;
  const Kernels* avx2 = Avx2Kernels();
  return avx2 != nullptr ? *avx2 : kBaseline;
}

const Kernels& ActiveKernels() {
  const Kernels*& active = FastStateOf().kernels;
  if (active == nullptr) active = &KernelsFromEnvironment();
  return *active;
}

void SetActiveKernels(const Kernels& kernels) { FastStateOf().kernels = &kernels; }

}  // namespace rawbmp::fast

/*
 * Builds one constant table of function pointers per instruction set and picks the one the program
 * calls through. The CPU checks decide which tables are offered, ChooseKernels weighs those
 * against the requested name, and the result is kept as a pointer in the shared fast state.
 * ActiveKernels fills that pointer when it is null, so a set stored earlier through
 * SetActiveKernels wins and the environment is not read.
 */
#include "fast/kernels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fast/fast_state.h"
#include "platform/platform.h"

namespace rawbmp::fast {

namespace {

constexpr Kernels MakeBaseline() {
  Kernels k{};
  k.name = "baseline";
// For the entry MapRow this expands to k.MapRow = &baseline::MapRow, so a kernel on the list
// without a baseline function fails the build instead of leaving a null pointer.
#define RAWBMP_KERNEL_ENTRY(kernel, result, parameters) k.kernel = &baseline::kernel;
  RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_ENTRY)
#undef RAWBMP_KERNEL_ENTRY
  return k;
}

constexpr Kernels kBaseline = MakeBaseline();

// The AVX2 and AVX-512 sets and the CPU's answers exist on x86 only
// (simd/kernel_sets.h).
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

constexpr Kernels MakeAvx512() {
  Kernels k{};
  k.name = "avx512";
#define RAWBMP_KERNEL_ENTRY(kernel, result, parameters) k.kernel = &avx512::kernel;
  RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_ENTRY)
#undef RAWBMP_KERNEL_ENTRY
  return k;
}

constexpr Kernels kAvx512 = MakeAvx512();

// The compiler's runtime checks both the CPU's feature bits and that the
// system saves the wider registers.
bool CpuHasAvx2() {
#if defined(__GNUC__) || defined(__clang__)
  // GCC requires this before the feature query when the call may run ahead of static constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool CpuHasAvx512() {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_cpu_init();
  // Requiring AVX2 as well means a CPU offered the AVX-512 set is also offered the AVX2 one.
  return CpuHasAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#else
  return false;
#endif
}
#endif

// The platform's line of diagnostics: standard error on POSIX, the
// debugger's output on Windows.
void ReportToPlatform(const char* text) { platform::Current().ReportNotice(text); }

}  // namespace

const Kernels& BaselineKernels() { return kBaseline; }

const Kernels* Avx2Kernels() {
#if RAWBMP_HAVE_AVX2_KERNELS
  // The CPU is asked once, on the first call; later calls reuse the answer.
  static const bool available = CpuHasAvx2();
  return available ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const Kernels* Avx512Kernels() {
#if RAWBMP_HAVE_AVX512_KERNELS
  static const bool available = CpuHasAvx512();
  return available ? &kAvx512 : nullptr;
#else
  return nullptr;
#endif
}

std::vector<const Kernels*> KernelSetsOfThisCpu() {
  std::vector<const Kernels*> sets = {&kBaseline};
  if (Avx2Kernels() != nullptr) sets.push_back(Avx2Kernels());
  if (Avx512Kernels() != nullptr) sets.push_back(Avx512Kernels());
  return sets;
}

const Kernels& ChooseKernels(const char* value, const Kernels* avx512, const Kernels* avx2,
                             void (*warn)(const char* text)) {
  // The sets above the baseline, the best first: a forced set starts the
  // search at its own, unset (or an unknown value) at the best.
  struct Named {
    const char* name;
    const Kernels* ofThisCpu;
  };
  const Named sets[] = {{"avx512", avx512}, {"avx2", avx2}};
  constexpr std::size_t kCount = sizeof(sets) / sizeof(sets[0]);
  // The baseline has no entry in sets, so it returns here, before the search and without a
  // warning.
  if (value != nullptr && std::strcmp(value, "baseline") == 0) return kBaseline;
  std::size_t first = 0;
  bool forced = false;
  for (std::size_t i = 0; value != nullptr && i < kCount; ++i) {
    if (std::strcmp(value, sets[i].name) == 0) {
      first = i;
      forced = true;
    }
  }
  const Kernels* chosen = &kBaseline;
  // With value "avx512", avx512 null and avx2 present, index 0 is skipped and index 1 taken, which
  // warns below. With "avx2" the search starts at 1, so AVX-512 is not considered.
  for (std::size_t i = first; i < kCount && chosen == &kBaseline; ++i) {
    if (sets[i].ofThisCpu != nullptr) chosen = sets[i].ofThisCpu;
  }
  // A forced set counts as found when its name matches, so the names in sets must equal those in
  // the tables.
  if (forced && std::strcmp(chosen->name, value) != 0) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "RAWBMP_KERNELS=%s: this CPU lacks that instruction set; the %s kernels are used",
                  value, chosen->name);
    (warn != nullptr ? warn : ReportToPlatform)(text);
  }
  return *chosen;
}

const Kernels& KernelsFromEnvironment() {
  // Both set arguments have the same type, so swapping them would still compile.
  return ChooseKernels(std::getenv("RAWBMP_KERNELS"), Avx512Kernels(), Avx2Kernels(), nullptr);
}

const Kernels& ActiveKernels() {
  const Kernels*& active = FastStateOf().kernels;
  if (active == nullptr) active = &KernelsFromEnvironment();
  return *active;
}

// Only the address is kept, so the table must outlive its use.
void SetActiveKernels(const Kernels& kernels) { FastStateOf().kernels = &kernels; }

}  // namespace rawbmp::fast

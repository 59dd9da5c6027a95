/*
 * Fills a kernel table once, on the first call, with the functions of the second kernel build, and
 * hands it out only where the regular AVX-512 set exists.
 */
#include "support/kernels_without_vbmi.h"

#if defined(RAWBMP_TEST_WITHOUT_VBMI)
namespace rawbmp::fast::avx512_without_vbmi {
RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_DECLARATION)
}  // namespace rawbmp::fast::avx512_without_vbmi
#endif

namespace rawbmp::test {

const fast::Kernels* Avx512KernelsWithoutVbmi() {
#if defined(RAWBMP_TEST_WITHOUT_VBMI)
  static const fast::Kernels kernels = [] {
    fast::Kernels k{};
    k.name = "avx512 without VBMI";
#define RAWBMP_KERNEL_ENTRY(kernel, result, parameters) k.kernel = &fast::avx512_without_vbmi::kernel;
    RAWBMP_FAST_KERNELS(RAWBMP_KERNEL_ENTRY)
#undef RAWBMP_KERNEL_ENTRY
    return k;
  }();
  // The CPU check stays with Avx512Kernels; a null there means null here.
  return fast::Avx512Kernels() != nullptr ? &kernels : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace rawbmp::test

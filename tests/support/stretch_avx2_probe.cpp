// Built with the AVX2 flags of the kernels (tests/CMakeLists.txt). Nothing
// here but the probe: no code of this file may be shared with the rest of the
// tests, which run on any CPU.
#include "support/stretch_avx2_probe.h"

#include "output/stretch_form.h"

namespace rawbmp::test {

bool StretchProbeHasAvx2() {
#if defined(__AVX2__)
  return true;
#else
  return false;
#endif
}

bool Avx2FindStretchForm(const uint8_t table[256], int32_t* black, int32_t* gain) {
#if defined(__AVX2__)
  return FindStretchForm(table, [&](const StretchForm& form) {
    if (!Stretch32MatchesTable(Stretch32(form), table)) return false;
    *black = form.black;
    *gain = form.gain;
    return true;
  });
#else
  (void)table;
  (void)black;
  (void)gain;
  return false;
#endif
}

}  // namespace rawbmp::test

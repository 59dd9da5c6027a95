#include "lumachroma/lumachroma.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
void ScaleChroma(uint8_t*, uint32_t, uint32_t, int32_t) {}
void ApplyGamma(uint8_t*, uint32_t, uint32_t, const uint8_t[256]) {}

}  // namespace rawbmp

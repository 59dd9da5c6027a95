#include "lumachroma/lumachroma.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
void RgbToLumaChroma(uint8_t*, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                     uint32_t, uint32_t, const BlackLevels&) {}
void LumaChromaToRgb(uint8_t*, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                     uint32_t, uint32_t, const BlackLevels&) {}

}  // namespace rawbmp

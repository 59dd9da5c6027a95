#include "color/color.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
const uint8_t kToneCurve[256] = {};
void ApplyToneCurve(uint8_t*, uint32_t, uint32_t) {}

}  // namespace rawbmp

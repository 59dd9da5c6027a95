#include "demosaic/demosaic.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
void InterpolateBlue(const uint8_t*, uint8_t*, uint32_t, uint32_t) {}
void InterpolateRed(const uint8_t*, uint8_t*, uint32_t, uint32_t) {}

}  // namespace rawbmp

#include "demosaic/demosaic.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
void EqualizeGreens(uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t) {}

}  // namespace rawbmp

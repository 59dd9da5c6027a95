#include "demosaic/demosaic.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
uint8_t MedianOfThree(const uint8_t trio[3]) { return trio[1]; }
void CleanGreens(uint8_t*, uint8_t*, uint32_t, uint32_t) {}

}  // namespace rawbmp

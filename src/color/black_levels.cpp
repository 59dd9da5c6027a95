#include "color/color.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
void EstimateBlackLevels(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint32_t,
                         int32_t& blackG, int32_t& blackR, int32_t& blackB) {
  blackG = blackR = blackB = 0;
}

}  // namespace rawbmp

#include "color/color.h"

namespace rawbmp {

// Not yet in place: leaves the planes as they are.
void ApplyColorMatrix(uint8_t*, uint8_t*, uint8_t*, uint32_t, uint32_t, const ColorMatrix&) {}

}  // namespace rawbmp

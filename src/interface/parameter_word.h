// The parameter word set by SetParameters, and what its bits select.
#pragma once

#include <cstdint>

#include "rawbmp.h"
#include "settings/tuning_state.h"

namespace rawbmp {

// Outside path: any of bits 21..31 set while PARAM_FORCE_INTERNAL is clear.
constexpr bool TakesOutsidePath(uint32_t word) {
  return (word >> 21) != 0 && (word & PARAM_FORCE_INTERNAL) == 0;
}

constexpr Profile ProfileOf(uint32_t word) {
  return (word & PARAM_RGB_PROFILE) != 0 ? Profile::kRgb : Profile::kIndoor;
}

}  // namespace rawbmp

// The fast forms of the luma/chroma stages: row kernels over full rows of W
// samples, exact to the plain stages in lumachroma.h. They keep nothing
// between calls.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"
#include "simd/kernel_sets.h"

namespace rawbmp::fast {

// Per-frame tables of the luma/chroma rows.
struct LumaChromaTables {
  uint8_t gamma[256];
  uint8_t chroma[256];  // ScaleChroma of every value
  int32_t saturation;   // used instead of the table when its magnitude is at most 255
  BlackLevels black;
  int32_t threshold;
  int32_t divisor;
  int32_t divisorOffset;  // K: e + K * divisor is never negative
  int32_t divisorShift;   // log2 of the divisor when it is a power of two and the
                          // threshold is small, else -1
};

}  // namespace rawbmp::fast

// clang-format off
#define RAWBMP_LUMACHROMA_KERNELS(X)                                                           \
  /* RgbToLumaChroma of one row. */                                                            \
  X(RgbToLumaChromaRow, void, (const uint8_t* r, const uint8_t* g, const uint8_t* b,            \
                               uint32_t w, const ::rawbmp::fast::LumaChromaTables* tables,       \
                               uint8_t* y, uint8_t* u, uint8_t* v))                             \
  /* SharpenLuma of one interior row from the luma rows above and below it. */                 \
  X(SharpenLumaRow, void, (const uint8_t* above, const uint8_t* row, const uint8_t* below,      \
                           uint32_t w, const ::rawbmp::fast::LumaChromaTables* tables,           \
                           uint8_t* out))                                                       \
  /* ScaleChroma and ApplyGamma, then LumaChromaToRgb of one row. */                           \
  X(LumaChromaToRgbRow, void, (const uint8_t* y, const uint8_t* u, const uint8_t* v,            \
                               uint32_t w, const ::rawbmp::fast::LumaChromaTables* tables,       \
                               uint8_t* r, uint8_t* g, uint8_t* b))
// clang-format on

RAWBMP_DECLARE_KERNELS(RAWBMP_LUMACHROMA_KERNELS)

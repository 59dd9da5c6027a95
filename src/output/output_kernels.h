// The fast forms of the output stages: row kernels, exact to the plain
// stages in output.h. They keep nothing between calls.
#pragma once

#include <cstdint>

#include "simd/kernel_sets.h"

// clang-format off
#define RAWBMP_OUTPUT_KERNELS(X)                                                               \
  /* StretchLevels through its table (null: the identity), in place on the three rows, */      \
  /* then PackBitmap of the row: B, G, R triples at out. */                                    \
  X(StretchAndPackRow, void, (uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w,                   \
                              const uint8_t stretch[256], uint8_t* out))                    \
  /* One row of B, G, R triples as R, G, B triples at out (the hosts' top-down pictures). */   \
  X(ReorderRow, void, (const uint8_t* bgr, uint32_t w, uint8_t* out))
// clang-format on

RAWBMP_DECLARE_KERNELS(RAWBMP_OUTPUT_KERNELS)

// The row kernels of the fast path. Each is written once, in the stage
// folder next to the plain stage it replaces (*_fast.cpp), and built twice:
// for the baseline instruction set and, in the matching *_avx2.cpp, for AVX2.
// ActiveKernels() chooses one set once, from the CPU's features.
//
// A kernel works on whole rows of W samples; it keeps nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp::fast {

// Statistics the colour stages need from the whole frame, gathered row by row.
struct ColorStats {
  uint32_t black[3][256];  // R, G, B: histogram of the samples (before the tone curve)
  uint32_t mid[3][256];    // R, G, B: histogram of the tone-mapped samples of mid-tone pixels
  uint32_t midCount;       // number of mid-tone pixels
};

// Per-frame tables of the colour rows.
struct ColorTables {
  uint8_t balance[3][256];  // R, G, B: tone curve, then white balance
  int32_t matrix[3][3];     // units of 1/1024
};

// Per-frame tables of the luma/chroma rows.
struct LumaChromaTables {
  uint8_t gamma[256];
  uint8_t chroma[256];  // ScaleChroma of every value
  BlackLevels black;
  int32_t threshold;
  int32_t divisor;
  int32_t divisorOffset;  // K: e + K * divisor is never negative
};

// The kernel functions, declared once per instruction set.
#define RAWBMP_FAST_KERNEL_DECLARATIONS                                                           \
  void GatherColorStatsRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,      \
                           const uint8_t tone[256], bool blackHistograms, ColorStats* stats);     \
  void CorrectColorRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,          \
                       const ColorTables* tables, uint8_t* rOut, uint8_t* gOut, uint8_t* bOut);   \
  void RgbToLumaChromaRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,       \
                          const LumaChromaTables* tables, uint8_t* y, uint8_t* u, uint8_t* v);    \
  void SharpenLumaRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint32_t w, \
                      const LumaChromaTables* tables, uint8_t* out);                             \
  void LumaChromaToRgbRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w,       \
                          const LumaChromaTables* tables, uint8_t* r, uint8_t* g, uint8_t* b);    \
  void StretchAndPackRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,        \
                         const uint8_t stretch[256], uint8_t* out);

namespace baseline {
RAWBMP_FAST_KERNEL_DECLARATIONS
}
namespace avx2 {
RAWBMP_FAST_KERNEL_DECLARATIONS
}

struct Kernels {
  const char* name;
  decltype(&baseline::GatherColorStatsRow) GatherColorStatsRow;
  decltype(&baseline::CorrectColorRow) CorrectColorRow;
  decltype(&baseline::RgbToLumaChromaRow) RgbToLumaChromaRow;
  decltype(&baseline::SharpenLumaRow) SharpenLumaRow;
  decltype(&baseline::LumaChromaToRgbRow) LumaChromaToRgbRow;
  decltype(&baseline::StretchAndPackRow) StretchAndPackRow;
};

const Kernels& BaselineKernels();
// The AVX2 build of the kernels, or nullptr when this CPU lacks AVX2.
const Kernels* Avx2Kernels();
// The best set for this CPU, chosen on first use.
const Kernels& ActiveKernels();
// Replaces the active set (tests compare the sets with each other).
void SetActiveKernels(const Kernels& kernels);

}  // namespace rawbmp::fast

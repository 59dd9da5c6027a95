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

// EstimateBlackLevels needs, per channel, the (T + 1)-th smallest sample.
// The mosaic pass counts the samples below 8, 16, ..., 72 (below[c][m] holds
// those below 8 m); a second look at the one group of eight values the
// level falls in, or at the whole histogram when a channel has no sample
// that dark, settles it.
constexpr int kCoarseSteps = 9;
struct BlackCounts {
  uint32_t below[3][kCoarseSteps + 1];  // R, G, B; below[c][0] is 0
};

// BalanceWhite's step A: over the mid-tone pixels, the sums of the
// tone-mapped samples above the black levels.
struct MidToneSums {
  uint64_t sum[3];  // R, G, B
  uint64_t count;
};

// EqualizeGreens' brightness bins, kept four times over (pair k counts in
// copy k % 4) so that runs of pairs in one bin do not wait on each other.
struct GreenBins {
  struct Bin {
    int64_t sum;
    uint32_t count;
  };
  Bin bin[4][256];
};

// The bin means of EqualizeGreens as two tables of bytes: with
// mean = down[b] - up[b] (one of the two 0), clamp(G2 - mean) is G2 + up[b]
// saturated at 255, less down[b] saturated at 0.
struct GreenMeans {
  uint8_t down[256];  // max(mean, 0)
  uint8_t up[256];    // max(-mean, 0)
};

// The compact rows InterpolateGreen reads for one row of sites (see
// demosaic_fast.cpp for the layout); unused entries stay null.
struct GreenRowInputs {
  const uint8_t* g1;
  const uint8_t* g1Below;
  const uint8_t* g2Above;
  const uint8_t* g2;
  const uint8_t* bAbove;
  const uint8_t* b;
  const uint8_t* bBelow;
  const uint8_t* rAbove;
  const uint8_t* r;
  const uint8_t* rBelow;
};

// The compact rows of one finished cell row and its neighbours, from which
// its full rows of the three planes are written.
struct CellRows {
  const uint8_t* b;
  const uint8_t* bBelow;
  const uint8_t* r;
  const uint8_t* rAbove;
  const uint8_t* g1;
  const uint8_t* g2;
  const uint8_t* gb;
  const uint8_t* gbBelow;
  const uint8_t* gr;
  const uint8_t* grAbove;
};

// Per-frame tables of the colour rows.
struct ColorTables {
  uint8_t balance[3][256];  // R, G, B: tone curve, then white balance
  int16_t matrix[3][3];     // units of 1/1024 (the fast path takes |element| <= 32767)
};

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

// The kernel functions, declared once per instruction set.
#define RAWBMP_FAST_KERNEL_DECLARATIONS                                                           \
  void SplitCellRow(const uint8_t* even, const uint8_t* odd, uint32_t w2, uint8_t* b, uint8_t* g1, \
                    uint8_t* g2, uint8_t* r);                                                     \
  void AccumulateGreenBins(const uint8_t* even, const uint8_t* odd, uint32_t w2,                  \
                           GreenBins* bins);                                                      \
  void EqualizeGreenRow(const uint8_t* g1, uint8_t* g2, uint32_t w2, const GreenMeans* means,     \
                        uint8_t* temp);                                                           \
  void GreenDifferenceRow(const uint8_t* g1, const uint8_t* g2Above, const uint8_t* g2,          \
                          uint32_t w2, int8_t* diff);                                             \
  void NoiseFilterRow(const int8_t* above, const int8_t* diff, const int8_t* below, uint32_t w2,  \
                      int32_t limit, int32_t* carry, uint8_t* g1, int16_t* averages);             \
  void CleanG1Row(const uint8_t* g1Above, const uint8_t* g1, const uint8_t* g1Below,             \
                  const uint8_t* g2Above, const uint8_t* g2, uint32_t w2, uint8_t* out);          \
  void CleanG2Row(const uint8_t* g2Above, const uint8_t* g2, const uint8_t* g2Below,             \
                  const uint8_t* g1, const uint8_t* g1Below, uint32_t w2, uint8_t* out);          \
  void InterpolateGreenRRow(const GreenRowInputs* in, uint32_t w2, const int16_t* de,            \
                            int16_t* dOdd, uint8_t* gr);                                          \
  void InterpolateGreenBRow(const GreenRowInputs* in, uint32_t w2, const int16_t* dOdd,          \
                            int16_t* de, uint8_t* gb);                                            \
  void CompleteBlueRows(const CellRows* c, uint32_t w2, bool last, uint8_t* even, uint8_t* odd,   \
                        uint8_t* temp);                                                           \
  void CompleteRedRows(const CellRows* c, uint32_t w2, bool first, uint8_t* even, uint8_t* odd,   \
                       uint8_t* temp);                                                            \
  void CompleteGreenRows(const CellRows* c, uint32_t w2, uint8_t* even, uint8_t* odd);           \
  void CountBelowRow(const uint8_t* v, uint32_t w, uint32_t below[kCoarseSteps + 1]);            \
  void CountValuesRow(const uint8_t* v, uint32_t w, uint32_t base, uint32_t counts[8]);          \
  void MidToneSumsRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,           \
                      const uint8_t tone[256], const uint8_t black[3], MidToneSums* sums,         \
                      uint8_t* temp);                                                             \
  void CorrectColorRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,          \
                       const ColorTables* tables, uint8_t* rOut, uint8_t* gOut, uint8_t* bOut);   \
  void RgbToLumaChromaRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,       \
                          const LumaChromaTables* tables, uint8_t* y, uint8_t* u, uint8_t* v);    \
  void SharpenLumaRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint32_t w, \
                      const LumaChromaTables* tables, uint8_t* out);                             \
  void LumaChromaToRgbRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w,       \
                          const LumaChromaTables* tables, uint8_t* r, uint8_t* g, uint8_t* b);    \
  void StretchAndPackRow(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w,                          \
                         const uint8_t stretch[256], uint8_t* out);

namespace baseline {
RAWBMP_FAST_KERNEL_DECLARATIONS
}
namespace avx2 {
RAWBMP_FAST_KERNEL_DECLARATIONS
}

struct Kernels {
  const char* name;
  decltype(&baseline::SplitCellRow) SplitCellRow;
  decltype(&baseline::AccumulateGreenBins) AccumulateGreenBins;
  decltype(&baseline::EqualizeGreenRow) EqualizeGreenRow;
  decltype(&baseline::GreenDifferenceRow) GreenDifferenceRow;
  decltype(&baseline::NoiseFilterRow) NoiseFilterRow;
  decltype(&baseline::CleanG1Row) CleanG1Row;
  decltype(&baseline::CleanG2Row) CleanG2Row;
  decltype(&baseline::InterpolateGreenRRow) InterpolateGreenRRow;
  decltype(&baseline::InterpolateGreenBRow) InterpolateGreenBRow;
  decltype(&baseline::CompleteBlueRows) CompleteBlueRows;
  decltype(&baseline::CompleteRedRows) CompleteRedRows;
  decltype(&baseline::CompleteGreenRows) CompleteGreenRows;
  decltype(&baseline::CountBelowRow) CountBelowRow;
  decltype(&baseline::CountValuesRow) CountValuesRow;
  decltype(&baseline::MidToneSumsRow) MidToneSumsRow;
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

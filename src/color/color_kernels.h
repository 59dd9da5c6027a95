// The fast forms of the colour stages: row kernels over full rows of W
// samples (or any run of samples), exact to the plain stages in color.h for
// the samples they see. They keep nothing between calls; the frame pipeline
// decides which rows they get and adds up their counts and sums.
#pragma once

#include <cstdint>

#include "simd/kernel_sets.h"

namespace rawbmp::fast {

// EstimateBlackLevels needs, per channel, the (T + 1)-th smallest sample.
// The counts of the samples below 8, 16, ..., 72 (below[c][m] holds those
// below 8 m) settle it but for a second look at the one group of eight
// values the level falls in, or at the whole histogram when a channel has no
// sample that dark.
constexpr int kCoarseSteps = 9;
struct BlackCounts {
  uint32_t below[3][kCoarseSteps + 1];  // R, G, B; below[c][0] is 0
};

// The black levels and the white-balance sums above them from histograms
// the mosaic pass takes before the levels are known, of the values below
// kDarkValues: every real black level lies below them.
//
// below: the samples before the tone curve. midTone: over the mid-tone
// pixels, the tone-mapped samples, from which the sums above any level
// follow. Both are exact only up to a limit per channel that falls during
// the pass (see fast/frame_statistics.h): every value up to exactTo[c]
// was counted in every row; what lies above it is not needed.
constexpr int kDarkValues = 8 * kCoarseSteps;
struct DarkHistograms {
  uint32_t below[3][kDarkValues];    // R, G, B
  uint32_t midTone[3][kDarkValues];  // R, G, B
  uint32_t exactTo[3] = {kDarkValues - 1, kDarkValues - 1, kDarkValues - 1};
};

// The sums BalanceWhite measures its gains with: over the mid-tone pixels,
// the tone-mapped samples above the black levels, and the count of those
// pixels.
struct MidToneSums {
  uint64_t sum[3];  // R, G, B
  uint64_t count;
};

// Per-frame tables of the colour rows.
struct ColorTables {
  uint8_t balance[3][256];  // R, G, B: white balance (of samples the tone curve has mapped)
  int16_t matrix[3][3];     // units of 1/1024 (the fast path takes |element| <= 32767)
  // When set, balance[c] is the gain gain[c] above black[c] with every gain
  // within 0..65535, and the AVX2 kernel computes it instead of looking it up.
  bool gainsFit;
  uint8_t black[3];
  uint16_t gain[3];
};

}  // namespace rawbmp::fast

// clang-format off
#define RAWBMP_COLOR_KERNELS(X)                                                                \
  /* EstimateBlackLevels: below[m] += the samples of v below 8 m, m = 1 .. kCoarseSteps; */    \
  X(CountBelowRow, void, (const uint8_t* v, uint32_t w,                                         \
                          uint32_t below[::rawbmp::fast::kCoarseSteps + 1]))                    \
  /* EstimateBlackLevels: histogram[s] += 1 for each sample s of v at or below limit */     \
  /* (limit < kDarkValues); the samples above it are not counted. */                          \
  X(DarkHistogramRow, void, (const uint8_t* v, uint32_t w, uint32_t limit,                      \
                             uint32_t histogram[::rawbmp::fast::kDarkValues]))                  \
  /* counts[j] += the samples of v equal to value[j], the values rising strictly. */           \
  X(CountValuesRow, void, (const uint8_t* v, uint32_t w, const uint8_t value[8],                \
                           uint32_t counts[8]))                                                 \
  /* ApplyToneCurve, or any per-sample table: out[x] = table[in[x]] (in place too). */         \
  X(MapRow, void, (const uint8_t* in, uint32_t w, const uint8_t table[256], uint8_t* out))      \
  /* BalanceWhite's measurement: the mid-tone sums of one row, tone-mapping it on the way */   \
  /* into tr, tg, tb (which may be r, g, b); a null tone: the row is tone-mapped already. */   \
  X(MidToneSumsRow, void, (const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,    \
                           const uint8_t tone[256], const uint8_t black[3],                     \
                           ::rawbmp::fast::MidToneSums* sums, uint8_t* tr, uint8_t* tg,          \
                           uint8_t* tb))                                                        \
  /* MidToneSumsRow with black levels of 0, and over the same mid-tone pixels */             \
  /* histogram[c][t] += 1 for each tone-mapped sample t of channel c below limit[c] */         \
  /* (limit[c] <= kDarkValues): the sums above any black level follow from these. */          \
  X(MidToneHistogramRow, void, (const uint8_t* r, const uint8_t* g, const uint8_t* b,           \
                                uint32_t w, const uint8_t tone[256], const uint8_t limit[3],     \
                                ::rawbmp::fast::MidToneSums* sums,                               \
                                uint32_t histogram[3][::rawbmp::fast::kDarkValues], uint8_t* tr, \
                                uint8_t* tg, uint8_t* tb))                                       \
  /* BalanceWhite's gains through the tables, then ApplyColorMatrix. */                        \
  X(CorrectColorRow, void, (const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,   \
                            const ::rawbmp::fast::ColorTables* tables, uint8_t* rOut,            \
                            uint8_t* gOut, uint8_t* bOut))
// clang-format on

RAWBMP_DECLARE_KERNELS(RAWBMP_COLOR_KERNELS)

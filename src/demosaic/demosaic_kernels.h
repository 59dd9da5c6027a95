// The fast forms of the mosaic stages: row kernels over one row of Bayer
// cells at a time, with the mosaic split by site into compact rows of W/2
// samples, one per kind of site of cell row i (raw rows 2i and 2i + 1):
//
//        col 2k  col 2k+1
//   2i     B       G1        b[k]  = (2i, 2k)      g1[k] = (2i, 2k + 1)
//   2i+1   G2      R         g2[k] = (2i + 1, 2k)  r[k]  = (2i + 1, 2k + 1)
//
// so that every loop runs over unit strides. gb[k] and gr[k] are the green
// estimates at the B and R sites of a cell row. Each kernel is exact to its
// plain stage in demosaic.h for the rows it covers and keeps nothing between
// calls; the frame pipeline decides which rows they are.
#pragma once

#include <cstdint>

#include "simd/kernel_sets.h"

namespace rawbmp::fast {

// EqualizeGreens' brightness bins, kept four times over (pair k counts in
// copy k % 4) so that runs of pairs in one bin do not wait on each other.
// Each pair adds one 64-bit word, 2^37 + (G2 - G1 + 255): its count above
// bit 37, its difference offset by 255 below. With fewer than 2^27 pairs
// since the bins were last emptied, neither part can carry into the other.
struct GreenBins {
  static constexpr int kCountShift = 37;
  static constexpr uint32_t kMaxPairs = uint32_t{1} << 27;
  uint64_t packed[4][256];
};

// The bin means of EqualizeGreens as two tables of bytes: with
// mean = down[b] - up[b] (one of the two 0), clamp(G2 - mean) is G2 + up[b]
// saturated at 255, less down[b] saturated at 0.
struct GreenMeans {
  uint8_t down[256];  // max(mean, 0)
  uint8_t up[256];    // max(-mean, 0)
};

// The compact rows InterpolateGreen reads for one row of sites; the kernel
// for the R sites reads g1, g1Below, g2, b, bBelow, rAbove, r, rBelow, the one
// for the B sites g1, g2Above, g2, bAbove, b, bBelow, rAbove, r.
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

// The compact rows of one cell row with its green estimates, and of its
// neighbours, from which its full rows of the three planes are written.
struct CellRows {
  const uint8_t* b;
  const uint8_t* bBelow;   // null for the last cell row
  const uint8_t* r;
  const uint8_t* rAbove;   // null for the first cell row
  const uint8_t* g1;
  const uint8_t* g2;
  const uint8_t* gb;
  const uint8_t* gbBelow;  // null for the last cell row
  const uint8_t* gr;
  const uint8_t* grAbove;  // null for the first cell row
};

}  // namespace rawbmp::fast

// clang-format off
#define RAWBMP_DEMOSAIC_KERNELS(X)                                                             \
  /* SplitMosaic: the raw rows of a cell row into its four compact rows. */                    \
  X(SplitCellRow, void, (const uint8_t* even, const uint8_t* odd, uint32_t w2, uint8_t* b,      \
                         uint8_t* g1, uint8_t* g2, uint8_t* r))                                 \
  /* EqualizeGreens: the pairs of a cell row (raw rows) into the bins; */                      \
  X(AccumulateGreenBins, void, (const uint8_t* even, const uint8_t* odd, uint32_t w2,           \
                                ::rawbmp::fast::GreenBins* bins))                               \
  /* G2 brought to G1's level by the bin means (temp: two compact rows); */                    \
  X(EqualizeGreenRow, void, (const uint8_t* g1, uint8_t* g2, uint32_t w2,                       \
                             const ::rawbmp::fast::GreenMeans* means, uint8_t* temp))           \
  /* the difference image of a cell row (g2Above null for the top row); */                     \
  X(GreenDifferenceRow, void, (const uint8_t* g1, const uint8_t* g2Above, const uint8_t* g2,    \
                               uint32_t w2, int8_t* diff))                                      \
  /* the noise filter over the interior G1 sites, with the carried average. */                 \
  X(NoiseFilterRow, void, (const int8_t* above, const int8_t* diff, const int8_t* below,        \
                           uint32_t w2, int32_t limit, int32_t* carry, uint8_t* g1,             \
                           int16_t* averages))                                                  \
  /* CleanGreens for the G1 and the G2 sites of an interior cell row. */                       \
  X(CleanG1Row, void, (const uint8_t* g1Above, const uint8_t* g1, const uint8_t* g1Below,       \
                       const uint8_t* g2Above, const uint8_t* g2, uint32_t w2, uint8_t* out))   \
  X(CleanG2Row, void, (const uint8_t* g2Above, const uint8_t* g2, const uint8_t* g2Below,       \
                       const uint8_t* g1, const uint8_t* g1Below, uint32_t w2, uint8_t* out))   \
  /* InterpolateGreen at the R and at the B sites of a cell row, passing the */                \
  /* column differences on (de: even columns, dOdd: odd columns). */                           \
  X(InterpolateGreenRRow, void, (const ::rawbmp::fast::GreenRowInputs* in, uint32_t w2,         \
                                 const int16_t* de, int16_t* dOdd, uint8_t* gr))                \
  X(InterpolateGreenBRow, void, (const ::rawbmp::fast::GreenRowInputs* in, uint32_t w2,         \
                                 const int16_t* dOdd, int16_t* de, uint8_t* gb))                \
  /* InterpolateBlue and InterpolateRed for the two raw rows of a cell row, */                 \
  /* and its two full G rows (temp: two compact rows). */                                      \
  X(CompleteBlueRows, void, (const ::rawbmp::fast::CellRows* c, uint32_t w2, bool last,         \
                             uint8_t* even, uint8_t* odd, uint8_t* temp))                       \
  X(CompleteRedRows, void, (const ::rawbmp::fast::CellRows* c, uint32_t w2, bool first,         \
                            uint8_t* even, uint8_t* odd, uint8_t* temp))                        \
  X(CompleteGreenRows, void, (const ::rawbmp::fast::CellRows* c, uint32_t w2, uint8_t* even,    \
                              uint8_t* odd))
// clang-format on

RAWBMP_DECLARE_KERNELS(RAWBMP_DEMOSAIC_KERNELS)

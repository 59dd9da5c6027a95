// The fast path's mosaic pass: from the raw mosaic to complete R, G and B
// planes in one sweep over the Bayer cell rows (two raw rows each), with the
// statistics of the colour stages gathered while the rows are in cache.
//
// Every mosaic stage runs a fixed number of cell rows behind the one before
// it, as far as its neighbourhood reaches. At sweep position t:
//
//   cell row t      split, G2 equalized by the bin means, difference image
//   cell row t - 1  noise filter on G1 (needs the differences of row t)
//   cell row t - 2  CleanGreens, Indoor (needs the filtered G1 of row t - 1)
//   cell row t - 3  green at the R sites, then at the B sites of t - 2: the
//                   order in which the column differences pass down
//   cell row t - 3  blue and red completion, written out; statistics
//
// The green bins need every pair of the frame before G2 can be equalized,
// so their means are measured in a sweep of their own first.
//
// What carries from one cell row to the next is the noise filter's carried
// average, InterpolateGreen's column differences, and the last few compact
// rows of each kind (a ring of kRingRows); a band of cell rows can be run
// once those are known at its start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/color_kernels.h"
#include "demosaic/demosaic_kernels.h"
#include "pipeline/kernels.h"

namespace rawbmp::fast {

// EqualizeGreens' bin means, from every G1/G2 pair of the raw mosaic.
GreenMeans MeasureGreenMeans(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h);

// What the pass gathers from the finished rows.
enum class MosaicStatistics {
  // The coarse black-level counts of the rows as the mosaic stages leave
  // them; then, if the options say so, the rows tone-mapped.
  kBlackCounts,
  // The rows tone-mapped, and the white-balance sums of them above black
  // levels of 0.
  kMidToneSums,
};

struct MosaicPassOptions {
  int32_t greenNoiseLimit;
  bool cleanGreens;               // CleanGreens runs (the Indoor profile)
  MosaicStatistics statistics;
  const uint8_t* tone;            // the tone curve as a table
  bool mapToneAfterCounts;        // kBlackCounts: leave the rows tone-mapped
};

struct MosaicPassResults {
  BlackCounts counts;  // kBlackCounts
  MidToneSums sums;    // kMidToneSums
};

// Scratch the pass needs for a frame W samples wide (alignment included).
std::size_t MosaicScratchBytes(uint32_t w, bool cleanGreens);

// Runs the pass over the whole frame: the raw mosaic at raw (W x H, left as
// it is) to the planes r, g, b (W x H each), with scratch of
// MosaicScratchBytes. The results are added to *results.
void RunMosaicPass(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                   const GreenMeans& means, const MosaicPassOptions& options, uint8_t* r,
                   uint8_t* g, uint8_t* b, uint8_t* scratch, MosaicPassResults* results);

}  // namespace rawbmp::fast

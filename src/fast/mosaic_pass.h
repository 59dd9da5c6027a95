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
#include "fast/frame_statistics.h"
#include "fast/kernels.h"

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
  // The dark histograms of the rows as the mosaic stages leave them (see
  // frame_statistics.h); then the rows tone-mapped, their white-balance sums
  // above black levels of 0 and the histograms of their dark mid-tone
  // samples.
  kDarkHistograms,
};

struct MosaicPassOptions {
  int32_t greenNoiseLimit;
  bool cleanGreens;               // CleanGreens runs (the Indoor profile)
  MosaicStatistics statistics;
  const uint8_t* tone;            // the tone curve as a table
  bool mapToneAfterCounts;        // kBlackCounts: leave the rows tone-mapped
};

// What a band of the pass gathers but its dark histograms (see MosaicBand).
struct MosaicBandResults {
  BlackCounts counts;  // kBlackCounts
  MidToneSums sums;    // kDarkHistograms, kMidToneSums
};

struct MosaicPassResults : MosaicBandResults {
  DarkHistograms dark;  // kDarkHistograms
};

// Scratch the pass needs for a frame W samples wide (alignment included),
// for the whole frame or for one band.
std::size_t MosaicScratchBytes(uint32_t w, bool cleanGreens);

// Runs the pass over the whole frame: the raw mosaic at raw (W x H, left as
// it is) to the planes r, g, b (W x H each), with scratch of
// MosaicScratchBytes. The results are added to *results.
void RunMosaicPass(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                   const GreenMeans& means, const MosaicPassOptions& options, uint8_t* r,
                   uint8_t* g, uint8_t* b, uint8_t* scratch, MosaicPassResults* results);

// Bands of cell rows. A band completes cell rows first .. last - 1, and
// sweeps from cell row start = BandStart(first, ...): the rows above first are
// the context its stages need, recomputed from the raw mosaic. Two values
// run through the whole frame and reach a band from above:
// - the noise filter's carried average: the own average of the last site
//   above that selected an entry (CarriedAverageOfRows finds it in a run of
//   rows; the band is exact when given it);
// - InterpolateGreen's column differences. The band starts them from zeros
//   at start, and they are right from first on when they agree with the true
//   ones after the B sites of cell row first - 1 (the checkpoint): the band
//   records what it assumed there, the band above records the true ones, and
//   a band that assumed wrong is run again given the true ones. The
//   differences decide only which estimate a site takes, so a few rows of
//   warm-up (warmUpRows) nearly always reach the true ones.
int64_t BandStart(int64_t first, int64_t warmUpRows);

// The own average of the last interior G1 site in cell rows first .. last - 1
// (scan order) that selects an entry of the difference image, in *average;
// false when none does. scratch: MosaicScratchBytes.
bool CarriedAverageOfRows(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                          const GreenMeans& means, int32_t greenNoiseLimit, int64_t first,
                          int64_t last, uint8_t* scratch, int32_t* average);

struct MosaicBand {
  int64_t start;  // BandStart(first, some warm-up)
  int64_t first;
  int64_t last;
  // The carried average into the first noise-filtered row of the sweep.
  int32_t carriedAverage;
  // The true column differences at the checkpoint, when known; null: start
  // from zeros and record the assumed ones.
  const int16_t* checkpoint;
  // Out, W/2 + 1 entries each, or null: the column differences the band had
  // at its own checkpoint, and at the checkpoint of the band below (after
  // the B sites of cell row last - 1).
  int16_t* assumedAtCheckpoint;
  int16_t* atCheckpointBelow;
  // kDarkHistograms: where the band's dark histograms go, and the histograms
  // of every band of the pass, this one's among them, by whose counts its
  // limits fall (null: by its own alone).
  BandDarkHistograms* dark;
  const DarkBoard* darkBoard;
};

// Runs one band; results are added to *results (of the band's rows alone),
// and its dark histograms written to band.dark.
void RunMosaicBand(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                   const GreenMeans& means, const MosaicPassOptions& options, uint8_t* r,
                   uint8_t* g, uint8_t* b, uint8_t* scratch, const MosaicBand& band,
                   MosaicBandResults* results);

// Adds the green bins of cell rows first .. last - 1 to sum and count (per
// bin: the sum of G2 - G1 and the number of pairs); GreenMeansFromBins turns
// the frame's totals into the means.
void AccumulateGreenBinRows(const Kernels& k, const uint8_t* raw, uint32_t w, int64_t first,
                            int64_t last, int64_t sum[256], int64_t count[256]);
GreenMeans GreenMeansFromBins(const int64_t sum[256], const int64_t count[256]);

}  // namespace rawbmp::fast

// The whole-frame statistics between the fast path's two passes: the black
// levels and the white-balance sums above them. In the common case both
// follow from the histograms of the dark values the mosaic pass took
// (DarkHistograms); a frame where a channel has no sample that dark next to
// one that has needs that channel's whole histogram, and is searched from
// the coarse counts and the complete planes instead. Each part is gathered
// over any run of samples or rows and added up exactly, so that bands of the
// frame can gather theirs apart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "color/color_kernels.h"
#include "fast/kernels.h"
#include "settings/tuning_state.h"

namespace rawbmp::fast {

// The dark histograms.
//
// A band of the mosaic pass counts, per channel, every sample at and below a
// limit that starts at kDarkValues - 1 and falls, as the band goes, to the
// first value at which a running count of the frame's samples the band knows
// of passes the frame's threshold T = N >> 8: its own counts and, with
// several bands, the counts the others have published so far (DarkBoard).
// Those are parts of the frame's counts, so the frame's count passes T there
// too: the frame's first value at which it does (the level is one less) lies
// at or below every band's limit. So every value up to it, and every
// mid-tone value below it, is counted in every row of every band, and
// nothing above it is needed. (A band run again publishes afresh; counts
// that others took from its first run may have let a limit fall too far,
// and then the levels find no such value up to the lowest limit and are
// left open.)

// The limit after a row: the first value below limit at which the running
// count of histogram passes threshold, or limit.
uint32_t LowerDarkLimit(const uint32_t histogram[kDarkValues], uint32_t threshold,
                        uint32_t limit);

// A band's dark histograms where the other bands of its pass can read them:
// the counts before the tone curve, published as the band goes (each counter
// written by this band alone); at its end all of them, the mid-tone counts
// and its limits.
struct BandDarkHistograms {
  std::atomic<uint32_t> below[3][kDarkValues];
  uint32_t midTone[3][kDarkValues];
  uint32_t exactTo[3];
};

// Empties a band's histograms (placing their counters in the memory).
void ClearBandDarkHistograms(BandDarkHistograms* dark);

// Publishes the counts at and below the limits, and at the band's end
// (final) everything.
void PublishDarkHistograms(const DarkHistograms& dark, const uint32_t limit[3], bool final,
                           BandDarkHistograms* out);

// Adds a band's histograms to the frame's (as exact as the least exact band).
void AddBandDarkHistograms(const BandDarkHistograms& band, DarkHistograms* total);

// The histograms of every band of a pass.
struct DarkBoard {
  BandDarkHistograms* const* bands;
  uint32_t count;
};

// LowerDarkLimit of channel c over the sum of every band's published counts.
uint32_t LowerDarkLimit(const DarkBoard& board, int c, uint32_t threshold, uint32_t limit);

// The black levels of a frame of n samples from its dark histograms (the
// bands' added up): EstimateBlackLevels' levels when every channel has more
// than N >> 8 samples below kDarkValues, or none has. False when they are
// left open: when some channels have and some not (those without need their
// whole histogram), or when a limit fell too far.
bool BlackLevelsFromDarkHistograms(const DarkHistograms& dark, std::size_t n,
                                   BlackLevels* levels);

// The mid-tone sums above the black levels (BlackLevelsFromDarkHistograms'),
// from the mid-tone sums above levels of 0 and the dark histograms:
// max(t - L, 0) = t - L + max(L - t, 0), summed over the mid-tone pixels.
MidToneSums MidToneSumsAboveBlack(const MidToneSums& sums, const DarkHistograms& dark,
                                  const BlackLevels& black);

// What the coarse counts leave open about EstimateBlackLevels' levels.
struct BlackLevelSearch {
  bool anyDark;  // some channel has more than T samples below 8 kCoarseSteps
  // Per channel R, G, B: the first m with more than T samples below 8 m (0:
  // none), the eight values to count when there is one, or whether the whole
  // histogram is needed (a channel with no dark sample next to one with).
  int step[3];
  uint8_t wanted[3][8];
  bool wholeHistogram[3];
};

// The search of planes as the mosaic stages leave them (not tone-mapped).
BlackLevelSearch PlanBlackLevelSearch(const BlackCounts& counts, std::size_t n);

// What a run of samples adds to the search.
struct BlackLevelTallies {
  uint32_t values[3][8];
  uint32_t histogram[3][256];  // only of the channels that need it
};

// Tallies samples begin .. end - 1 of the planes r, g, b into *tallies.
void TallyBlackLevels(const Kernels& k, const BlackLevelSearch& search, const uint8_t* r,
                      const uint8_t* g, const uint8_t* b, std::size_t begin, std::size_t end,
                      BlackLevelTallies* tallies);

// The levels, from the counts and the tallies of the whole frame.
BlackLevels FinishBlackLevels(const BlackLevelSearch& search, const BlackCounts& counts,
                              const BlackLevelTallies& tallies, std::size_t n);

// Whether the search needs the whole histogram of a plane: one channel has no
// sample below the counted values where another has.
bool NeedsWholeHistogram(const BlackCounts& counts, std::size_t n);

// The white-balance sums of rows first .. last - 1 of planes r, g, b (W
// samples a row) above the black levels, added to *sums; tone-maps the rows
// on the way through tone, or, with a null tone, takes them as tone-mapped
// already.
void AddMidToneSums(const Kernels& k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w,
                    uint32_t first, uint32_t last, const uint8_t* tone, const BlackLevels& black,
                    MidToneSums* sums);

}  // namespace rawbmp::fast

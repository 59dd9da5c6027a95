// The whole-frame statistics between the fast path's two passes: the black
// levels, from the coarse counts the mosaic pass gathered, and the
// white-balance sums above them. Each is gathered over any run of samples or
// rows and added up exactly, so that bands of the frame can gather theirs
// apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/color_kernels.h"
#include "pipeline/kernels.h"
#include "settings/tuning_state.h"

namespace rawbmp::fast {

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

// tone: the planes are tone-mapped by it (it must rise strictly through the
// counted values, see RisesThroughDarkValues), or null. Planes that need
// their whole histogram (see NeedsWholeHistogram) must not be tone-mapped.
BlackLevelSearch PlanBlackLevelSearch(const BlackCounts& counts, std::size_t n,
                                      const uint8_t* tone);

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

// Whether tone rises strictly through the counted values, so that every
// counted value has one value that maps to it.
bool RisesThroughDarkValues(const uint8_t tone[256]);

// The white-balance sums of rows first .. last - 1 of planes r, g, b (W
// samples a row) above the black levels, added to *sums; tone-maps the rows
// on the way through tone, or, with a null tone, takes them as tone-mapped
// already.
void AddMidToneSums(const Kernels& k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w,
                    uint32_t first, uint32_t last, const uint8_t* tone, const BlackLevels& black,
                    MidToneSums* sums);

}  // namespace rawbmp::fast

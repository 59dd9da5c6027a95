// The whole-frame statistics between the fast path's two passes: the black
// levels, from the coarse counts the mosaic pass gathered, and the
// white-balance sums above them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/color_kernels.h"
#include "pipeline/kernels.h"
#include "settings/tuning_state.h"

namespace rawbmp::fast {

// EstimateBlackLevels from the coarse counts of planes r, g, b (n samples
// each), looking again at the planes where the counts alone do not settle a
// level. tone: the planes are tone-mapped by it (it must rise strictly
// through the counted values, see RisesThroughDarkValues), or null. Planes
// that need their whole histogram (see NeedsWholeHistogram) must not be
// tone-mapped.
BlackLevels BlackLevelsFromCounts(const Kernels& k, const BlackCounts& counts, const uint8_t* r,
                                  const uint8_t* g, const uint8_t* b, std::size_t n,
                                  const uint8_t* tone);

// Whether BlackLevelsFromCounts needs the whole histogram of a plane: one
// channel has no sample below the counted values where another has.
bool NeedsWholeHistogram(const BlackCounts& counts, std::size_t n);

// Whether tone rises strictly through the counted values, so that every
// counted value has one value that maps to it.
bool RisesThroughDarkValues(const uint8_t tone[256]);

// The white-balance sums of planes r, g, b (W x H) above the black levels,
// added to *sums; tone-maps the planes on the way through tone, or, with a
// null tone, takes them as tone-mapped already.
void AddMidToneSums(const Kernels& k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h,
                    const uint8_t* tone, const BlackLevels& black, MidToneSums* sums);

}  // namespace rawbmp::fast

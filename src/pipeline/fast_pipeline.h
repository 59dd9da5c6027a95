// The fast path for a whole frame: the same output bytes and the same
// TuningState as the plain stages of RunPipeline, in a few fused passes over
// the frame with the row kernels of fast_kernels.h.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp {

// Steps 5 to 22 over the caller's buffer and a ready work area of 4N bytes.
// Frames and settings outside the ranges the fast kernels are exact for run
// on the plain stages.
void RunFastPipeline(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                     uint32_t parameterWord);

// Whether the fast kernels cover this frame with these settings (else the
// plain stages run it).
bool FastPathCovers(uint32_t width, uint32_t height, const FrameSettings& settings,
                    const TuningState& tuning);

}  // namespace rawbmp

// The fast path for a whole frame: the same output bytes and the same
// TuningState as the plain stages, in two fused passes over the frame
// (mosaic_pass.h, finish_pass.h) with the row kernels of kernels.h.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp::fast {

// The stages from the raw mosaic to the packed bitmap, over the caller's
// buffer and a ready work area of 4N bytes, once the frame's settings are
// prepared, on at most threads threads (the caller's among them). Only for
// frames and settings that FastPathCovers.
void RunFastPipeline(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                     Profile profile, const FrameSettings& settings, TuningState& tuning,
                     uint32_t threads);

// Wakes the worker threads that a frame of W x H on at most `threads`
// threads will use, so that they are up by the time its first pass needs
// them (waking sleeping threads takes longer than a small frame's pass).
void WakeThreadsFor(uint32_t width, uint32_t height, uint32_t threads);

// Whether the frame is large enough for the fast path's scratch rows, which
// live in the work area's last quarter.
bool FastPathCoversSize(uint32_t width, uint32_t height);

// Whether the fast kernels are exact for this frame with these settings
// (else the plain stages must run it).
bool FastPathCovers(uint32_t width, uint32_t height, const FrameSettings& settings,
                    const TuningState& tuning);

}  // namespace rawbmp::fast

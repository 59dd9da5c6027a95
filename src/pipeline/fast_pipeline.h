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

// Whether the frame is large enough for the fast path's scratch rows, which
// live in the work area.
bool FastPathCoversSize(uint32_t width, uint32_t height);

// Whether the fast kernels cover this frame with these settings (else the
// plain stages run it).
bool FastPathCovers(uint32_t width, uint32_t height, const FrameSettings& settings,
                    const TuningState& tuning);

}  // namespace rawbmp

// The two passes of the fast path, for the tests and the benchmark.
#include <cstddef>

#include "pipeline/fast_kernels.h"

namespace rawbmp {

// Scratch the passes need (64-byte alignment included), taken from Q3.
std::size_t DemosaicScratchBytes(uint32_t width);
std::size_t FinishScratchBytes(uint32_t width);

// Steps 5 and 7 to 10 from the raw mosaic to complete planes r, g, b (the
// tone curve not yet applied). indoor: CleanGreens runs, and the coarse
// black-level counts are gathered; otherwise the white-balance sums (the
// black levels being 0).
void FastDemosaicPass(const fast::Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                      int32_t noiseLimit, bool indoor, const uint8_t tone[256], uint8_t* rOut,
                      uint8_t* gOut, uint8_t* bOut, uint8_t* scratch, fast::BlackCounts* counts,
                      fast::MidToneSums* sums);

// Steps 13 to 22 from the complete planes to the bitmap at out.
void FastFinishPass(const fast::Kernels& k, const uint8_t* rPlane, const uint8_t* gPlane,
                    const uint8_t* bPlane, uint32_t w, uint32_t h, const fast::ColorTables& color,
                    const fast::LumaChromaTables& lc, const uint8_t stretch[256], uint8_t* out,
                    uint8_t* scratch);

}  // namespace rawbmp

// The frame driver: checks a frame, obtains its work area, runs the stages
// (the fast path or the plain ones) and delivers the bitmap.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"

namespace rawbmp {

// Frames the stages are not defined for, turned away before any work area is
// taken: odd W or H, W or H of 1, a null buffer, and W*H of 2^30 or more
// (where 4N would wrap in 32 bits). A frame with W or H of 0 is not refused
// here: its empty work area fails to reserve, as the driver reports.
bool IsRefusedFrameSize(const uint8_t* buffer, uint32_t width, uint32_t height);

// Sees the planes after every stage of the plain pipeline (for tracing).
class StageObserver {
 public:
  virtual ~StageObserver() = default;
  // The frame's settings, once they are prepared.
  virtual void SettingsPrepared(const FrameSettings& settings, const TuningState& tuning) = 0;
  // stage is the stage's name; b, g and r the planes as the stage left them
  // (after the luma/chroma transform g holds luma, b and r the differences).
  virtual void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                          uint32_t width, uint32_t height) = 0;
};

enum class FrameOutcome {
  kProcessed,      // the bitmap is in the buffer
  kRefused,        // a frame size the stages are not defined for, or a short buffer
  kReserveFailed,  // the work area could not be reserved
  kCommitFailed,   // or committed
};

// One frame of the internal pipeline in the given profile, with the
// process-wide tuning state: the buffer holds the raw mosaic in its first
// W*H bytes and must hold 3*W*H; on kProcessed its first 3*W*H bytes hold
// the bitmap. The one place that chooses between the fast path and the plain
// stages: the plain ones run a frame when RAWBMP_PLAIN (or SetPipelineMode)
// asks for them, when an observer watches it, and when the fast kernels do
// not cover its size or settings (fast::FastPathCovers).
FrameOutcome RunFrame(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height,
                      Profile profile, TuningState& tuning, StageObserver* observer = nullptr);

// The plain stages from the raw mosaic to the packed bitmap, over the
// caller's buffer and a ready work area of 4N bytes: the mosaic is split,
// the frame's settings prepared, then RunPlainStages.
void RunPipeline(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                 Profile profile, TuningState& tuning, StageObserver* observer = nullptr);

// The plain stages once the mosaic is split and the frame's settings are
// prepared: from green equalization to the packed bitmap.
void RunPlainStages(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                    Profile profile, const FrameSettings& settings, TuningState& tuning,
                    StageObserver* observer);

}  // namespace rawbmp

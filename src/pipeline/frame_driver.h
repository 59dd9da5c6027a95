// The frame driver behind ProcessRawData.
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

// The stages from the split mosaic to the packed bitmap, steps 5 to 22, over
// the caller's buffer and a ready work area of 4N bytes.
void RunPipeline(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                 uint32_t parameterWord, StageObserver* observer = nullptr);

// Steps 7 to 22 of the plain stages, once the mosaic is split and the
// frame's settings are prepared.
void RunPlainStages(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                    Profile profile, const FrameSettings& settings, StageObserver* observer);

}  // namespace rawbmp

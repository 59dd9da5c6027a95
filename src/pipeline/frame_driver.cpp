#include "pipeline/frame_driver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/color.h"
#include "demosaic/demosaic.h"
#include "fast/fast_pipeline.h"
#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "pipeline/pipeline_mode.h"
#include "pipeline/work_area.h"
#include "settings/tuning_state.h"

namespace rawbmp {

// The zero test comes first, so an empty frame passes here even with a null buffer. The product is
// formed in 64 bits because two 32-bit sides could wrap to a small number; 32768 x 32768 is
// exactly 2^30 and is refused.
bool IsRefusedFrameSize(const uint8_t* buffer, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  if (buffer == nullptr) return true;
  if (width == 1 || height == 1) return true;
  if ((width % 2) != 0 || (height % 2) != 0) return true;
  return uint64_t{width} * height >= (uint64_t{1} << 30);
}

void RunPipeline(uint8_t* buffer, uint32_t w, uint32_t h, uint8_t* workArea, Profile profile,
                 TuningState& tuning, StageObserver* observer) {
  SplitMosaic(buffer, w, h);
  if (observer != nullptr) {
    const std::size_t n = std::size_t{w} * h;
    observer->AfterStage("SplitMosaic", buffer, buffer + n, buffer + 2 * n, w, h);
  }
  FrameSettings settings{};
  PrepareFrameSettings(profile, settings, tuning);
  if (observer != nullptr) observer->SettingsPrepared(settings, tuning);
  RunPlainStages(buffer, w, h, workArea, profile, settings, tuning, observer);
}

// The planes lie in the order B, G, R. The work area is used in quarters of n bytes; stages reuse
// them, so nothing in it may be expected to last from one stage to another.
void RunPlainStages(uint8_t* buffer, uint32_t w, uint32_t h, uint8_t* workArea, Profile profile,
                    const FrameSettings& settings, TuningState& tuning, StageObserver* observer) {
  const std::size_t n = std::size_t{w} * h;
  uint8_t* b = buffer;
  uint8_t* g = buffer + n;
  uint8_t* r = buffer + 2 * n;
  uint8_t* q0 = workArea;
  uint8_t* q3 = workArea + 3 * n;
  auto after = [&](const char* stage) {
    if (observer != nullptr) observer->AfterStage(stage, b, g, r, w, h);
  };

  // Mosaic reconstruction.
  EqualizeGreens(g, q3, w, h, tuning.greenNoiseLimit);
  after("EqualizeGreens");
  if (profile == Profile::kIndoor) {
    CleanGreens(g, q0, w, h);
    after("CleanGreens");
  }
  InterpolateGreen(r, g, b, w, h, workArea);
  after("InterpolateGreen");
  InterpolateBlue(g, b, w, h);
  after("InterpolateBlue");
  InterpolateRed(g, r, w, h);
  after("InterpolateRed");

  // Colour correction; the RGB profile takes black levels of 0.
  BlackLevels& black = tuning.blackLevels;
  // Measured before the tone curve, so the levels refer to untoned samples. As black is a
  // reference into tuning, both this line and the RGB override change the caller's state.
  black = EstimateBlackLevels(r, g, b, w, h);
  if (profile == Profile::kRgb) black = BlackLevels{0, 0, 0};
  after("EstimateBlackLevels");
  ApplyToneCurve(g, w, h);
  ApplyToneCurve(b, w, h);
  ApplyToneCurve(r, w, h);
  after("ApplyToneCurve");
  BalanceWhite(r, g, b, w, h, settings.Hue, black);
  after("BalanceWhite");
  ApplyColorMatrix(r, g, b, w, h, tuning.matrix);
  after("ApplyColorMatrix");

  // Luma/chroma enhancement: luma in the G plane, the colour differences in
  // the B and R planes.
  RgbToLumaChroma(g, b, r, r, g, b, w, h, black);
  after("RgbToLumaChroma");
  SharpenLuma(g, workArea, w, h, tuning.threshold, tuning.sharpenDivisor);
  after("SharpenLuma");
  // From the luma/chroma transform until LumaChromaToRgb, b and r hold colour differences, not
  // colours; gamma therefore goes to g alone.
  ScaleChroma(b, w, h, settings.Saturation);
  ScaleChroma(r, w, h, settings.Saturation);
  after("ScaleChroma");
  ApplyGamma(g, w, h, tuning.gamma);
  after("ApplyGamma");
  // Outputs come first in the argument list, then luma and the two differences, each read from the
  // plane it was left in.
  LumaChromaToRgb(r, g, b, g, b, r, w, h, black);
  after("LumaChromaToRgb");

  // Output: brightness and contrast, then the bitmap, built in Q0 and copied
  // over the start of the buffer.
  const int32_t blackPoint = StretchBlackPoint(settings.Brightness);
  StretchLevels(r, w, h, blackPoint, 255, tuning.contrastGain);
  StretchLevels(g, w, h, blackPoint, 255, tuning.contrastGain);
  StretchLevels(b, w, h, blackPoint, 255, tuning.contrastGain);
  after("StretchLevels");
  // The bitmap takes 3n bytes, as much as the three planes it is made from, so it cannot be packed
  // over them while they are still being read.
  PackBitmap(r, g, b, q0, w, h);
  std::memcpy(buffer, q0, 3 * n);
}

FrameOutcome RunFrame(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height,
                      Profile profile, TuningState& tuning, StageObserver* observer) {
  if (IsRefusedFrameSize(buffer, width, height)) return FrameOutcome::kRefused;
  const uint32_t n = width * height;  // below 2^30 from here on, or 0
  const bool fastPath = observer == nullptr && ActivePipelineMode() == PipelineMode::kFast;
  // The workers a threaded frame will use wake while its work area and
  // settings are made ready (after a gap between frames they sleep).
  if (fastPath && n != 0) fast::WakeThreadsFor(width, height, FrameThreads());

  WorkArea workArea(std::size_t{4} * n);
  switch (workArea.status()) {
    case WorkArea::Status::kReserveFailed:
      return FrameOutcome::kReserveFailed;
    case WorkArea::Status::kCommitFailed:
      return FrameOutcome::kCommitFailed;
    case WorkArea::Status::kReady:
      break;
  }

  // The buffer must hold the three planes.
  if (length < 3 * n) return FrameOutcome::kRefused;  // the work area goes back on the way out

  if (fastPath) {
    // The settings come first here, as the fast path's coverage depends on
    // them; they touch no plane, so the order changes nothing.
    FrameSettings settings{};
    PrepareFrameSettings(profile, settings, tuning);
    if (fast::FastPathCovers(width, height, settings, tuning)) {
      fast::RunFastPipeline(buffer, width, height, workArea.data(), profile, settings, tuning,
                            FrameThreads());
    } else {
      SplitMosaic(buffer, width, height);
      RunPlainStages(buffer, width, height, workArea.data(), profile, settings, tuning, nullptr);
    }
  } else {
    RunPipeline(buffer, width, height, workArea.data(), profile, tuning, observer);
  }
  workArea.Release();
  return FrameOutcome::kProcessed;
}

}  // namespace rawbmp

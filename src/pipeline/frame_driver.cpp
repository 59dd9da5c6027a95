#include "pipeline/frame_driver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/color.h"
#include "demosaic/demosaic.h"
#include "interface/library_lifetime.h"
#include "interface/outside_library.h"
#include "interface/parameter_word.h"
#include "interface/process_state.h"
#include "interface/raw_image_processor.h"
#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "pipeline/fast_pipeline.h"
#include "pipeline/pipeline_mode.h"
#include "pipeline/work_area.h"
#include "settings/tuning_state.h"

namespace rawbmp {

bool IsRefusedFrameSize(const uint8_t* buffer, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  if (buffer == nullptr) return true;
  if (width == 1 || height == 1) return true;
  if ((width % 2) != 0 || (height % 2) != 0) return true;
  return uint64_t{width} * height >= (uint64_t{1} << 30);
}

void RunPipeline(uint8_t* buffer, uint32_t w, uint32_t h, uint8_t* workArea,
                 uint32_t parameterWord, StageObserver* observer) {
  TuningState& tuning = State().tuning;
  const Profile profile = ProfileOf(parameterWord);
  SplitMosaic(buffer, w, h);  // 5
  if (observer != nullptr) {
    const std::size_t n = std::size_t{w} * h;
    observer->AfterStage("SplitMosaic", buffer, buffer + n, buffer + 2 * n, w, h);
  }
  FrameSettings settings{};
  PrepareFrameSettings(profile, settings, tuning);  // 6
  if (observer != nullptr) observer->SettingsPrepared(settings, tuning);
  RunPlainStages(buffer, w, h, workArea, profile, settings, observer);
}

void RunPlainStages(uint8_t* buffer, uint32_t w, uint32_t h, uint8_t* workArea, Profile profile,
                    const FrameSettings& settings, StageObserver* observer) {
  TuningState& tuning = State().tuning;
  const std::size_t n = std::size_t{w} * h;
  uint8_t* b = buffer;
  uint8_t* g = buffer + n;
  uint8_t* r = buffer + 2 * n;
  uint8_t* q0 = workArea;
  uint8_t* q3 = workArea + 3 * n;
  auto after = [&](const char* stage) {
    if (observer != nullptr) observer->AfterStage(stage, b, g, r, w, h);
  };

  EqualizeGreens(g, q3, w, h, tuning.greenNoiseLimit);  // 7
  after("EqualizeGreens");
  if (profile == Profile::kIndoor) {  // 8
    CleanGreens(g, q0, w, h);
    after("CleanGreens");
  }
  InterpolateGreen(r, g, b, w, h, workArea);  // 9
  after("InterpolateGreen");
  InterpolateBlue(g, b, w, h);  // 10
  after("InterpolateBlue");
  InterpolateRed(g, r, w, h);
  after("InterpolateRed");
  BlackLevels& black = tuning.blackLevels;
  black = EstimateBlackLevels(r, g, b, w, h);  // 11
  if (profile == Profile::kRgb) black = BlackLevels{0, 0, 0};     // 12
  after("EstimateBlackLevels");
  ApplyToneCurve(g, w, h);  // 13
  ApplyToneCurve(b, w, h);
  ApplyToneCurve(r, w, h);
  after("ApplyToneCurve");
  BalanceWhite(r, g, b, w, h, settings.Hue, black);  // 14
  after("BalanceWhite");
  ApplyColorMatrix(r, g, b, w, h, tuning.matrix);  // 15
  after("ApplyColorMatrix");
  RgbToLumaChroma(g, b, r, r, g, b, w, h, black);  // 16
  after("RgbToLumaChroma");
  SharpenLuma(g, workArea, w, h, tuning.threshold, tuning.sharpenDivisor);  // 17
  after("SharpenLuma");
  ScaleChroma(b, w, h, settings.Saturation);  // 18
  ScaleChroma(r, w, h, settings.Saturation);
  after("ScaleChroma");
  ApplyGamma(g, w, h, tuning.gamma);  // 19
  after("ApplyGamma");
  LumaChromaToRgb(r, g, b, g, b, r, w, h, black);  // 20
  after("LumaChromaToRgb");
  // 21: the black point 50 - Brightness, saturated so no Brightness overflows.
  const int32_t blackPoint = StretchBlackPoint(settings.Brightness);
  StretchLevels(r, w, h, blackPoint, 255, tuning.contrastGain);
  StretchLevels(g, w, h, blackPoint, 255, tuning.contrastGain);
  StretchLevels(b, w, h, blackPoint, 255, tuning.contrastGain);
  after("StretchLevels");
  PackBitmap(r, g, b, q0, w, h);  // 22
  std::memcpy(buffer, q0, 3 * n);
}

int32_t RawImageProcessor::ProcessFrame(uint8_t* buffer, uint32_t length, uint32_t width,
                                        uint32_t height) {
  return ProcessFrame(buffer, length, width, height, nullptr);
}

int32_t RawImageProcessor::ProcessFrame(uint8_t* buffer, uint32_t length, uint32_t width,
                                        uint32_t height, StageObserver* observer) {
  const uint32_t word = State().parameterWord;

  // 1: the outside path makes no test on the frame.
  if (TakesOutsidePath(word)) {
    return HandFrameToOutside(moduleInstance(), buffer, width, height) ? 1 : 0;
  }

  if (IsRefusedFrameSize(buffer, width, height)) return 0;
  const uint32_t n = width * height;  // below 2^30 from here on, or 0

  // 2, 3: reserve and commit the work area.
  WorkArea workArea(std::size_t{4} * n);
  switch (workArea.status()) {
    case WorkArea::Status::kReserveFailed:
      ShowWarning("Allocate Virtual memory failure\n");
      return 0;
    case WorkArea::Status::kCommitFailed:
      ShowWarning("Committing Virtual memory failure\n");
      return 0;
    case WorkArea::Status::kReady:
      break;
  }

  // 4: the buffer must hold the three planes.
  if (length < 3 * n) return 0;  // the work area is released on the way out

  // 5 to 22: the one place that chooses between the fast path and the plain
  // stages (a traced frame always takes the plain stages).
  if (observer == nullptr && ActivePipelineMode() == PipelineMode::kFast) {
    RunFastPipeline(buffer, width, height, workArea.data(), word);
  } else {
    RunPipeline(buffer, width, height, workArea.data(), word, observer);
  }
  workArea.Release();                                         // 23
  return 1;
}

}  // namespace rawbmp

// A frame run with every stage shown to the host, and what it used.
#include <string>

#include "color/color.h"
#include "interface/host.h"
#include "interface/process_state.h"
#include "pipeline/frame_driver.h"
#include "platform/platform.h"
#include "settings/tuning_state.h"

namespace rawbmp::host {

namespace {

BlackLevelsTrace Levels(const BlackLevels& levels) { return {levels.b, levels.g, levels.r}; }

// Passes the stages on to the host's watcher, and measures on the way what
// the frame does not keep: the black levels before the RGB profile sets them
// to 0, and the white-balance gains.
class TraceObserver : public StageObserver {
 public:
  TraceObserver(StageWatcher& watcher, FrameTrace& trace) : watcher_(watcher), trace_(trace) {}

  void SettingsPrepared(const FrameSettings& settings, const TuningState& tuning) override {
    trace_.Brightness = settings.Brightness;
    trace_.Contrast = settings.Contrast;
    trace_.Saturation = settings.Saturation;
    trace_.Hue = settings.Hue;
    trace_.Sharpness = settings.Sharpness;
    tuning_ = &tuning;
  }

  void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r, uint32_t w,
                  uint32_t h) override {
    watcher_.AfterStage(stage, b, g, r, w, h);
    const std::string name = stage;
    // The estimate on the planes it is made from.
    if (name == "InterpolateRed") trace_.measured = Levels(EstimateBlackLevels(r, g, b, w, h));
    if (name == "EstimateBlackLevels" && tuning_ != nullptr) {
      used_ = tuning_->blackLevels;
      trace_.used = Levels(used_);
    }
    // The tone-mapped planes are exactly what BalanceWhite measures next.
    if (name == "ApplyToneCurve") {
      const WhiteBalanceGains gains = MeasureWhiteBalanceGains(r, g, b, w, h, trace_.Hue, used_);
      trace_.gainR = gains.r;
      trace_.gainG = gains.g;
      trace_.gainB = gains.b;
      trace_.haveGains = true;
    }
  }

  // The tuning values as the frame left them.
  void Finish() {
    if (tuning_ == nullptr) return;
    const TuningState& t = *tuning_;
    trace_.haveTuning = true;
    trace_.threshold = t.threshold;
    trace_.greenNoiseLimit = t.greenNoiseLimit;
    trace_.contrastGain = t.contrastGain;
    trace_.sharpenDivisor = t.sharpenDivisor;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) trace_.matrix[i][j] = t.matrix.a[i][j];
    for (int i = 0; i < 256; ++i) trace_.gamma[i] = t.gamma[i];
  }

 private:
  StageWatcher& watcher_;
  FrameTrace& trace_;
  const TuningState* tuning_ = nullptr;
  BlackLevels used_{0, 0, 0};
};

}  // namespace

int32_t TraceFrame(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height, StageWatcher& watcher,
                   FrameTrace& trace) {
  platform::LibraryLock lock;
  RawImageProcessor* processor = State().processor;
  if (processor == nullptr) return 0;
  trace = FrameTrace{};
  TraceObserver observer(watcher, trace);
  int32_t result = 0;
  try {
    result = processor->ProcessFrame(buffer, length, width, height, &observer);
  } catch (...) {
    return 0;
  }
  observer.Finish();
  return result;
}

}  // namespace rawbmp::host

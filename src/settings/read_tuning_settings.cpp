#include "platform/platform.h"
#include "settings/tuning_state.h"

namespace rawbmp {

// Placeholder until the profile reader lands: no key is read.
void ReadTuningSettings(Profile /*profile*/, FrameSettings& /*settings*/, TuningState& /*state*/) {}

}  // namespace rawbmp

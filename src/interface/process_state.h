// Everything that outlives a frame: the processing object, the parameter
// word, the tuning state and the warning text. Process-wide and unguarded;
// the host runs one frame at a time.
#pragma once

#include <cstdint>

#include "interface/raw_image_processor.h"
#include "settings/tuning_state.h"

namespace rawbmp {

struct ProcessState {
  RawImageProcessor* processor = nullptr;
  uint32_t parameterWord = 0;
  TuningState tuning = BuiltInTuningState();
  char warningText[2000] = {};
};

ProcessState& State();

}  // namespace rawbmp

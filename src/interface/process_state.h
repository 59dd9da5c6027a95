// Everything that outlives a frame: the processing object, the parameter
// word, the tuning state and the warning text. Process-wide; the exported
// functions touch it only while they hold the library lock
// (platform::LockLibrary), so one call at a time uses it.
#pragma once

#include <cstdint>

#include "interface/raw_image_processor.h"
#include "settings/tuning_state.h"

namespace rawbmp {

// The outside library's entry point, once it has been loaded.
struct OutsideLibraryState {
  platform::ProcessBmpFunction processBmp = nullptr;
  bool reportedMissing = false;
};

struct ProcessState {
  RawImageProcessor* processor = nullptr;
  OutsideLibraryState outside;
  uint32_t parameterWord = 0;
  TuningState tuning = BuiltInTuningState();
  char warningText[2000] = {};
};

ProcessState& State();

}  // namespace rawbmp

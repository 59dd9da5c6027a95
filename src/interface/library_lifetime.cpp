/*
 * Creates and destroys the processing object held in State(), and formats warnings into the buffer
 * kept there. Attaching removes an earlier object, probes the platform, then resets the state for
 * the new one. A refused attach leaves processor null.
 */
#include "interface/library_lifetime.h"

#include <cstdarg>
#include <new>

#include "interface/process_state.h"

namespace rawbmp {

bool ProbePlatform() {
  char name[256];
  uint32_t size = sizeof(name);
  uint32_t error = 0;
  if (platform::Current().QueryUserName(name, &size, &error)) return true;
  // Failure with another error code still counts as having the service.
  return error != platform::kErrorCallNotImplemented;
}

bool AttachProcess(platform::ModuleHandle moduleInstance) {
  ProcessState& state = State();
  // Comes before the probe, so a repeated attach neither leaks the earlier object nor keeps it
  // when refused.
  DetachProcess();
  if (!ProbePlatform()) return false;
  auto* processor = new (std::nothrow) RawImageProcessor(moduleInstance);
  if (processor == nullptr) return false;
  state.parameterWord = 0;
  state.tuning = BuiltInTuningState();
  state.outside = OutsideLibraryState{};
  state.processor = processor;
  return true;
}

void DetachProcess() {
  ProcessState& state = State();
  if (state.processor != nullptr) {
    delete state.processor;
    state.processor = nullptr;
  }
}

int ShowWarning(const char* format, ...) {
  ProcessState& state = State();
  va_list args;
  va_start(args, format);
  platform::Current().FormatText(state.warningText, sizeof(state.warningText), format, args);
  va_end(args);
  platform::Current().ShowWarningText(state.warningText);
  return 0;
}

}  // namespace rawbmp

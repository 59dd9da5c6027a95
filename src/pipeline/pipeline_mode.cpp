#include "pipeline/pipeline_mode.h"

#include <cstdlib>

namespace rawbmp {

namespace {

// Read from the environment once, on the first frame; tests may override it.
struct ModeSetting {
  bool known = false;
  PipelineMode mode = PipelineMode::kFast;
};

ModeSetting& Setting() {
  static ModeSetting setting;
  return setting;
}

}  // namespace

PipelineMode PipelineModeFromEnvironment() {
  const char* value = std::getenv("RAWBMP_PLAIN");
  const bool plain = value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
  return plain ? PipelineMode::kPlain : PipelineMode::kFast;
}

PipelineMode ActivePipelineMode() {
  ModeSetting& setting = Setting();
  if (!setting.known) {
    setting.mode = PipelineModeFromEnvironment();
    setting.known = true;
  }
  return setting.mode;
}

void SetPipelineMode(PipelineMode mode) {
  Setting().mode = mode;
  Setting().known = true;
}

}  // namespace rawbmp

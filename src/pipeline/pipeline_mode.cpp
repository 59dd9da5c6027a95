#include "pipeline/pipeline_mode.h"

#include <cstdlib>

#include "interface/process_state.h"

namespace rawbmp {

PipelineMode PipelineModeFromEnvironment() {
  const char* value = std::getenv("RAWBMP_PLAIN");
  const bool plain = value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
  return plain ? PipelineMode::kPlain : PipelineMode::kFast;
}

PipelineMode ActivePipelineMode() {
  ProcessState& state = State();
  if (!state.pipelineModeKnown) {
    state.pipelineMode = PipelineModeFromEnvironment();
    state.pipelineModeKnown = true;
  }
  return state.pipelineMode;
}

void SetPipelineMode(PipelineMode mode) {
  State().pipelineMode = mode;
  State().pipelineModeKnown = true;
}

}  // namespace rawbmp

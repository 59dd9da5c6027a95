#include "pipeline/pipeline_mode.h"

#include <cstdlib>

#include "pipeline/pipeline_state.h"

namespace rawbmp {

PipelineState& PipelineStateOf() {
  static PipelineState state;
  return state;
}

PipelineMode PipelineModeFromEnvironment() {
  const char* value = std::getenv("RAWBMP_PLAIN");
  const bool plain = value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
  return plain ? PipelineMode::kPlain : PipelineMode::kFast;
}

PipelineMode ActivePipelineMode() {
  PipelineState& state = PipelineStateOf();
  if (!state.modeKnown) {
    state.mode = PipelineModeFromEnvironment();
    state.modeKnown = true;
  }
  return state.mode;
}

void SetPipelineMode(PipelineMode mode) {
  PipelineState& state = PipelineStateOf();
  state.mode = mode;
  state.modeKnown = true;
}

}  // namespace rawbmp

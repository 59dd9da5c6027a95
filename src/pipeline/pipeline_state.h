// The pipeline's process-wide state: how frames run, decided at the first
// frame from the environment and the CPU's features (tests and benchmarks
// may override both). Kept for the life of the process, across reloads of
// the library's processing object.
#pragma once

#include "pipeline/pipeline_mode.h"

namespace rawbmp {

namespace fast {
struct Kernels;
}

struct PipelineState {
  bool modeKnown = false;
  PipelineMode mode = PipelineMode::kFast;
  const fast::Kernels* kernels = nullptr;  // null until the first fast frame
};

PipelineState& PipelineStateOf();

}  // namespace rawbmp

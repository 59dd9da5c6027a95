// The pipeline's process-wide state: how frames run, decided at the first
// frame from the environment (tests and benchmarks may override it). Kept for
// the life of the process, across reloads of the library's processing object.
// The fast path keeps its own (fast/fast_state.h).
#pragma once

#include <cstdint>

namespace rawbmp {

// Which form of the stages runs a frame: the fast path (fused passes, vector
// kernels chosen from the CPU's features) or the plain stages, which stay the
// reference the fast path is compared with byte for byte.
enum class PipelineMode { kFast, kPlain };

struct PipelineState {
  bool modeKnown = false;
  PipelineMode mode = PipelineMode::kFast;
  uint32_t threads = 0;  // none chosen until the first fast frame
};

PipelineState& PipelineStateOf();

}  // namespace rawbmp

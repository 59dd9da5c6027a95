// Which form of the stages runs a frame: the fast path (fused passes, vector
// kernels chosen from the CPU's features) or the plain stages, which stay the
// reference the fast path is compared with byte for byte.
#pragma once

namespace rawbmp {

enum class PipelineMode { kFast, kPlain };

// The mode in force. On first use it is taken from the environment:
// RAWBMP_PLAIN set to anything but "" or "0" forces the plain stages.
PipelineMode ActivePipelineMode();

// Overrides the mode for the rest of the process (tests, benchmarks).
void SetPipelineMode(PipelineMode mode);

// The mode the environment asks for, read afresh.
PipelineMode PipelineModeFromEnvironment();

}  // namespace rawbmp

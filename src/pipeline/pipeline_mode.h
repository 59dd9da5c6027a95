// How frames run: the fast path or the plain stages (PipelineMode), and on
// how many threads.
#pragma once

#include <cstdint>

#include "pipeline/pipeline_state.h"

namespace rawbmp {

// The mode in force. On first use it is taken from the environment:
// RAWBMP_PLAIN set to anything but "" or "0" forces the plain stages.
PipelineMode ActivePipelineMode();

// Overrides the mode for the rest of the process (tests, benchmarks).
void SetPipelineMode(PipelineMode mode);

// The mode the environment asks for, read afresh.
PipelineMode PipelineModeFromEnvironment();

// The threads a frame on the fast path may run on, the caller's among them;
// 1 (the default) runs every frame on the caller's thread alone and creates
// no thread. On first use it is taken from the environment: RAWBMP_THREADS=N
// gives N (at most kMaxFrameThreads), RAWBMP_THREADS=auto or 0 the CPUs the
// process may run on; unset, empty or unreadable, 1. Small frames take fewer
// threads than this, so that none is slower than on one.
constexpr uint32_t kMaxFrameThreads = 64;
uint32_t FrameThreads();

// Overrides the thread count for the rest of the process (the tools, tests,
// benchmarks); 0 asks for the CPUs the process may run on.
void SetFrameThreads(uint32_t threads);

// The thread count the environment asks for, read afresh.
uint32_t FrameThreadsFromEnvironment();

}  // namespace rawbmp

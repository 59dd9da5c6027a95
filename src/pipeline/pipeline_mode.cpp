/*
 * Decides how frames run and on how many threads. Both choices live in the shared PipelineState:
 * the first query fills them from the environment, a setter replaces them, and later queries
 * return what is stored without reading the environment again.
 */
#include "pipeline/pipeline_mode.h"

#include <cstdlib>
#include <cstring>

#include "pipeline/pipeline_state.h"
#include "platform/worker_pool.h"

namespace rawbmp {

PipelineMode PipelineModeFromEnvironment() {
  const char* value = std::getenv("RAWBMP_PLAIN");
  // Only the exact text "0" counts as off; "00" or "no" selects the plain stages.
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

namespace {

uint32_t ClampThreads(uint32_t threads) {
  if (threads == 0) threads = platform::ProcessCpuCount();
  // The result is never 0, which FrameThreads takes to mean that no count has been chosen yet.
  if (threads < 1) threads = 1;
  return threads > kMaxFrameThreads ? kMaxFrameThreads : threads;
}

}  // namespace

uint32_t FrameThreadsFromEnvironment() {
  const char* value = std::getenv("RAWBMP_THREADS");
  if (value == nullptr || value[0] == '\0') return 1;
  if (std::strcmp(value, "auto") == 0) return ClampThreads(0);
  uint32_t threads = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 1;
    threads = threads * 10 + static_cast<uint32_t>(*c - '0');
    // Capping at each digit keeps a long number from overflowing: "100" goes 1, 10, 64.
    if (threads > kMaxFrameThreads) threads = kMaxFrameThreads;
  }
  return ClampThreads(threads);
}

uint32_t FrameThreads() {
  PipelineState& state = PipelineStateOf();
  if (state.threads == 0) state.threads = FrameThreadsFromEnvironment();
  return state.threads;
}

void SetFrameThreads(uint32_t threads) { PipelineStateOf().threads = ClampThreads(threads); }

}  // namespace rawbmp

// A test-only DLL around the Win32 worker pool: loading, using and freeing
// it exercises the pool's unload path while frames do not use threads yet.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/worker_pool.h"

namespace {

void Count(void* context, uint32_t index) { ++(*static_cast<std::vector<uint32_t>*>(context))[index]; }

}  // namespace

// Runs `count` tasks on `threads` threads with the given idle time; 1 when
// every index ran exactly once.
extern "C" __declspec(dllexport) int RawbmpPoolTestRun(uint32_t threads, uint32_t count,
                                                       uint32_t idleMilliseconds) {
  rawbmp::platform::SetIdleMilliseconds(idleMilliseconds);
  std::vector<uint32_t> hits(count, 0);
  rawbmp::platform::RunParallel(threads, count, Count, &hits);
  for (uint32_t h : hits) {
    if (h != 1) return 0;
  }
  return 1;
}

// Tells the idle workers to leave now.
extern "C" __declspec(dllexport) void RawbmpPoolTestStop() { rawbmp::platform::StopWorkers(); }

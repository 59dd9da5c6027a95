// A test-only shared library around the POSIX worker pool, with the same
// destructor as librawbmp.so, so that loading, using and unloading it
// exercises the pool's unload path while frames do not use threads yet.
#include <cstdint>
#include <vector>

#include "platform/worker_pool.h"

namespace {

void Count(void* context, uint32_t index) { ++(*static_cast<std::vector<uint32_t>*>(context))[index]; }

__attribute__((destructor)) void OnUnload() { rawbmp::platform::StopWorkers(); }

}  // namespace

// Runs `count` tasks on `threads` threads with the given idle time; 1 when
// every index ran exactly once.
extern "C" __attribute__((visibility("default"))) int RawbmpPoolTestRun(uint32_t threads,
                                                                       uint32_t count,
                                                                       uint32_t idleMilliseconds) {
  rawbmp::platform::SetIdleMilliseconds(idleMilliseconds);
  std::vector<uint32_t> hits(count, 0);
  rawbmp::platform::RunParallel(threads, count, Count, &hits);
  for (uint32_t h : hits) {
    if (h != 1) return 0;
  }
  return 1;
}

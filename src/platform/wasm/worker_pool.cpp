// The worker pool in a WebAssembly module built without threads: every task
// runs on the caller's thread, in index order, as RunParallel does for one
// thread everywhere.
#include "platform/worker_pool.h"

namespace rawbmp::platform {

void RunParallel(uint32_t, uint32_t count, ParallelTask task, void* context) {
  for (uint32_t i = 0; i < count; ++i) task(context, i);
}

uint32_t ProcessCpuCount() { return 1; }

void WakeWorkers(uint32_t) {}

void StopWorkers() {}

void SetIdleMilliseconds(uint32_t) {}

}  // namespace rawbmp::platform

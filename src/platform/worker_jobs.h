// What both platforms' worker pools share: one call's tasks, claimed one
// index at a time by whichever thread is free.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/worker_pool.h"

namespace rawbmp::platform {

struct Job {
  ParallelTask task;
  void* context;
  uint32_t count;
  std::atomic<uint32_t> next{0};  // the next index to claim
};

// Claims indexes one at a time and runs them until none is left. The counter
// never passes count, so no count can make it wrap.
inline void RunTasks(Job& job) {
  uint32_t index = job.next.load(std::memory_order_relaxed);
  while (index < job.count) {
    if (job.next.compare_exchange_weak(index, index + 1, std::memory_order_relaxed)) {
      job.task(job.context, index);
      index = job.next.load(std::memory_order_relaxed);
    }
  }
}

// Every task on the caller's thread, in index order.
inline void RunSerially(uint32_t count, ParallelTask task, void* context) {
  for (uint32_t i = 0; i < count; ++i) task(context, i);
}

}  // namespace rawbmp::platform

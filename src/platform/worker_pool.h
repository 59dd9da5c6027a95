// Runs a frame's passes on several threads: a pool of worker threads behind
// the platform layer, created only when a caller asks for more than one
// thread, and safe to unload with the library.
//
// The library runs one frame at a time, so one RunParallel call at a time
// per process is all it needs. Calls from two threads at once are still
// safe: the second waits until the first has returned.
//
// Lifetime. Workers are made at the first call that asks for them, the pool
// grows to the largest number asked for (at most kMaxThreads threads with
// the caller), and each call wakes the workers it uses. A worker that has had
// nothing to do for the idle time leaves by itself.
//   POSIX: the library's destructor calls StopWorkers(), which wakes the idle
//   workers, tells them to leave and joins every worker thread, so no worker
//   runs library code once the library is unmapped. A forked child starts
//   with an empty pool.
//   Windows: every worker holds a reference to the DLL and leaves with
//   FreeLibraryAndExitThread, so the DLL stays mapped while a worker exists
//   and is unloaded when the last one leaves; nothing waits inside DllMain.
#pragma once

#include <cstdint>

namespace rawbmp::platform {

// The most threads one call runs on, the caller's thread included.
constexpr uint32_t kMaxThreads = 64;

// How long a worker waits for work before it leaves, unless changed.
constexpr uint32_t kDefaultIdleMilliseconds = 2000;

// One task of a call. It must not throw and must not call RunParallel.
using ParallelTask = void (*)(void* context, uint32_t index);

// Runs task(context, i) once for every i in [0, count) on up to `threads`
// threads (at most kMaxThreads), the caller's thread among them, and returns
// when every task has finished. Indexes are claimed one at a time, in
// increasing order, by whichever thread is free.
// With threads <= 1 or count <= 1 the caller runs every task itself, in
// index order, and no thread is created. A worker that cannot be created
// costs only speed: the threads there are (at least the caller) run all
// the tasks.
void RunParallel(uint32_t threads, uint32_t count, ParallelTask task, void* context);

// Wakes the idle workers a call on `threads` threads would take, so that
// they spin for it (some 300 µs) instead of sleeping through its start: for a
// caller that knows a call is coming, such as a frame that has its settings
// to read first. Wakes nothing where no worker was made yet. Windows workers
// do not spin, so there it does nothing.
void WakeWorkers(uint32_t threads);

// The number of CPUs the process may run on (its affinity mask), at least 1.
uint32_t ProcessCpuCount();

// Tells the idle workers to leave now.
//   POSIX: waits until a call in progress has returned, then joins every
//   worker thread; afterwards no thread of the pool exists. Called by the
//   library's destructor. The pool is made afresh by the next call.
//   Windows: does not wait for any thread (so it is safe under the loader
//   lock, although DllMain has no need of it).
void StopWorkers();

// POSIX: a function the last worker runs when it leaves after its idle time
// (the virtual memory's, which gives back the pages it keeps between
// frames); null for none. It runs with the pool's lock held and must not call
// into the pool.
void SetPoolIdleHook(void (*hook)());

// Changes the idle time (for tests; kDefaultIdleMilliseconds by default).
// Workers already waiting keep the time they started waiting with.
void SetIdleMilliseconds(uint32_t milliseconds);

// One turn of a thread that spins while it waits for another: the CPU's hint
// for a spin-wait loop where it has one, else nothing.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace rawbmp::platform

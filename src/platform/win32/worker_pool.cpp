// The worker pool on Windows: threads made with CreateThread, each waiting
// on a condition variable of its own under one SRW lock.
//
// Unloading: every worker holds a reference to the module it runs in (taken
// with GetModuleHandleExW before the thread is made) and leaves with
// FreeLibraryAndExitThread, which drops that reference and ends the thread
// without returning into the module. A FreeLibrary by the host therefore
// cannot unmap code a worker still runs: the module stays loaded until the
// last worker has left (after the idle time), and the loader unloads it then.
// Nothing here waits for a thread, so nothing can deadlock on the loader
// lock, and DllMain has nothing to do for the pool: at process exit the
// system has ended the workers before DLL_PROCESS_DETACH.
//
// The state is constant-initialised and has no destructor, so the DLL's
// static destructors never touch it.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/worker_jobs.h"
#include "platform/worker_pool.h"

namespace rawbmp::platform {

namespace {

// A worker's place. A live worker is either on the idle stack, waiting on
// its own condition variable, or assigned to a call.
struct Slot {
  bool live;
  uint64_t assigned;  // the generation of the call it is to join; 0: none
  CONDITION_VARIABLE wake;
  HMODULE module;     // the worker's reference to this module
  uint32_t dismissals;  // the pool's count when the worker was made
};

struct Pool {
  SRWLOCK calls;  // one RunParallel at a time
  SRWLOCK lock;   // guards the members below
  CONDITION_VARIABLE changes;  // busy went down to 0
  Slot slots[kMaxThreads - 1];
  // The idle workers, the one idle for the shortest time on top: calls take
  // them from the top, so workers a call does not need stay idle and leave.
  Slot* idle[kMaxThreads - 1];
  uint32_t idleCount;
  uint32_t live;
  Job* job;             // the call in progress
  uint64_t generation;  // counts the calls that used workers
  uint32_t busy;        // workers running the call's tasks now
  uint32_t dismissals;  // counts StopWorkers calls; older workers leave when idle
  uint32_t idleMilliseconds;

  void RemoveIdle(Slot& slot) {
    Slot** end = idle + idleCount;
    Slot** at = std::find(idle, end, &slot);
    if (at == end) return;
    std::copy(at + 1, end, at);
    --idleCount;
  }
};

// Zero (SRWLOCK_INIT, CONDITION_VARIABLE_INIT) but for the idle time.
Pool g_pool = {SRWLOCK_INIT, SRWLOCK_INIT, CONDITION_VARIABLE_INIT, {}, {}, 0, 0, nullptr, 0,
               0, 0, kDefaultIdleMilliseconds};

DWORD WINAPI WorkerMain(void* argument) {
  Slot& self = *static_cast<Slot*>(argument);
  Pool& pool = g_pool;
  AcquireSRWLockExclusive(&pool.lock);
  ULONGLONG idleSince = GetTickCount64();
  for (;;) {
    if (self.assigned != 0) {
      // A call that has already ended (it ran its tasks without this worker)
      // is not joined: its job is gone.
      if (self.assigned == pool.generation && pool.job != nullptr) {
        ++pool.busy;
        Job& job = *pool.job;
        ReleaseSRWLockExclusive(&pool.lock);
        RunTasks(job);
        AcquireSRWLockExclusive(&pool.lock);
        if (--pool.busy == 0) WakeAllConditionVariable(&pool.changes);
      }
      self.assigned = 0;
      pool.idle[pool.idleCount++] = &self;
      idleSince = GetTickCount64();
      continue;
    }
    if (pool.dismissals != self.dismissals) break;  // sent away since it was made
    const ULONGLONG waited = GetTickCount64() - idleSince;
    if (waited >= pool.idleMilliseconds) break;
    SleepConditionVariableSRW(&self.wake, &pool.lock,
                              static_cast<DWORD>(pool.idleMilliseconds - waited), 0);
  }
  pool.RemoveIdle(self);
  HMODULE module = self.module;
  self.live = false;
  --pool.live;
  ReleaseSRWLockExclusive(&pool.lock);
  // Drops this thread's reference and ends it in the system's code: when
  // that was the last reference, the module is unloaded right here.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

// Starts a worker for the call of the given generation; lock held. The
// thread gets its own reference to this module, dropped when it leaves.
bool StartWorker(Pool& pool, uint64_t generation) {
  Slot* slot = nullptr;
  for (Slot& candidate : pool.slots) {
    if (!candidate.live) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return false;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&g_pool), &module)) {
    return false;
  }
  slot->module = module;
  slot->assigned = generation;
  slot->dismissals = pool.dismissals;
  InitializeConditionVariable(&slot->wake);
  // The thread reads its slot only under the lock, held here.
  HANDLE thread = CreateThread(nullptr, 0, WorkerMain, slot, 0, nullptr);
  if (thread == nullptr) {
    slot->assigned = 0;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  slot->live = true;
  ++pool.live;
  return true;
}

}  // namespace

void RunParallel(uint32_t threads, uint32_t count, ParallelTask task, void* context) {
  if (threads <= 1 || count <= 1) {
    RunSerially(count, task, context);
    return;
  }
  Pool& pool = g_pool;
  AcquireSRWLockExclusive(&pool.calls);
  Job job{task, context, count};
  const uint32_t wanted = std::min({threads, count, kMaxThreads}) - 1;
  AcquireSRWLockExclusive(&pool.lock);
  pool.job = &job;
  const uint64_t generation = ++pool.generation;
  uint32_t assigned = 0;
  // Workers still assigned to an earlier call, which ran its tasks without
  // them and returned before they woke: not idle yet, but on their way to
  // this lock, where they take this call instead (a new worker made for each
  // of them would grow the pool past the threads asked for).
  for (Slot& slot : pool.slots) {
    if (assigned == wanted) break;
    if (!slot.live || slot.assigned == 0) continue;
    slot.assigned = generation;
    WakeConditionVariable(&slot.wake);
    ++assigned;
  }
  for (; assigned < wanted && pool.idleCount > 0; ++assigned) {
    Slot& slot = *pool.idle[--pool.idleCount];
    slot.assigned = generation;
    WakeConditionVariable(&slot.wake);
  }
  // Workers are made only while the pool holds fewer than the call wants;
  // one that cannot be made leaves its share to the others.
  while (assigned < wanted && pool.live < wanted && StartWorker(pool, generation)) ++assigned;
  ReleaseSRWLockExclusive(&pool.lock);
  RunTasks(job);
  // Every index is claimed; wait for the workers still running theirs. A
  // worker that has not started yet (for instance while the loader lock is
  // held elsewhere) is not waited for.
  AcquireSRWLockExclusive(&pool.lock);
  while (pool.busy != 0) SleepConditionVariableSRW(&pool.changes, &pool.lock, INFINITE, 0);
  pool.job = nullptr;
  ReleaseSRWLockExclusive(&pool.lock);
  ReleaseSRWLockExclusive(&pool.calls);
}

void WakeWorkers(uint32_t) {}

void StopWorkers() {
  Pool& pool = g_pool;
  AcquireSRWLockExclusive(&pool.lock);
  ++pool.dismissals;
  for (uint32_t i = 0; i < pool.idleCount; ++i) WakeConditionVariable(&pool.idle[i]->wake);
  ReleaseSRWLockExclusive(&pool.lock);
}

void SetIdleMilliseconds(uint32_t milliseconds) {
  AcquireSRWLockExclusive(&g_pool.lock);
  g_pool.idleMilliseconds = milliseconds;
  ReleaseSRWLockExclusive(&g_pool.lock);
}

// The process's affinity mask (within its processor group).
uint32_t ProcessCpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    uint32_t n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace rawbmp::platform

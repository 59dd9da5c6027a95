// The worker pool on POSIX: joinable pthreads, each woken through a
// condition variable of its own, all joined before the library is unmapped.
//
// Every worker thread is joined by someone: a worker that leaves on its own
// (idle) joins those that left before it and leaves its own handle behind
// for the next one, for the next call, or for StopWorkers. StopWorkers, from
// the library's destructor, tells the idle workers to leave and joins every
// thread, so that when it returns no thread executes code of the library.
//
// The pool's state lives in static storage that is never destroyed: at
// process exit the destructors of static objects run before the library's
// destructor, which still needs the pool.
#include "platform/worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/posix/fork_order.h"
#include "platform/worker_jobs.h"

namespace rawbmp::platform {

namespace {

enum class SlotState : uint8_t {
  kFree,
  kLive,  // a worker runs in it
  kLeft,  // its worker has left (or is about to return) and is not joined yet
};

// A worker's place. A live worker is either on the idle stack, waiting on
// its own condition variable, or assigned to a call.
struct Slot {
  pthread_t thread;
  SlotState state = SlotState::kFree;
  // The generation of the call it is to join; 0: none. Written with the
  // mutex held; read without it by the worker while it spins.
  std::atomic<uint64_t> assigned{0};
  std::condition_variable wake;
  bool sleeping = false;  // waiting on wake (mutex held to read or write)
  bool poked = false;     // woken by WakeWorkers to spin for a call coming soon
};

// A worker that has just finished spins this long for its next call before
// it sleeps: the passes of a frame follow each other closely, and waking a
// sleeping thread costs far more than the few microseconds between them.
constexpr auto kSpinTime = std::chrono::microseconds(300);

struct Pool {
  std::mutex calls;                 // one RunParallel or StopWorkers at a time
  std::mutex mutex;                 // guards the members below
  std::condition_variable changes;  // busy or live went down to 0
  // A call takes at most kMaxThreads - 1 workers and no more are ever live;
  // each call and each worker that leaves by itself takes the handles of
  // those that left before, so a call finds a free slot for every worker
  // it makes.
  Slot slots[kMaxThreads];
  // The idle workers, the one idle for the shortest time on top: calls take
  // them from the top, so workers a call does not need stay idle and leave.
  Slot* idle[kMaxThreads];
  uint32_t idleCount = 0;
  uint32_t live = 0;        // workers in kLive slots
  Job* job = nullptr;       // the call in progress
  uint64_t generation = 0;  // counts the calls that used workers
  // Workers running the call's tasks now; changed with the mutex held, read
  // without it by the caller while it spins for the end of its call.
  std::atomic<uint32_t> busy{0};
  bool stopping = false;
  uint32_t idleMilliseconds = kDefaultIdleMilliseconds;

  void PushIdle(Slot& slot) { idle[idleCount++] = &slot; }
  void RemoveIdle(Slot& slot) {
    Slot** end = idle + idleCount;
    Slot** at = std::find(idle, end, &slot);
    if (at == end) return;
    std::copy(at + 1, end, at);
    --idleCount;
  }

  // Moves the handles of the workers that have left to out; mutex held.
  uint32_t TakeLeft(pthread_t* out) {
    uint32_t n = 0;
    for (Slot& slot : slots) {
      if (slot.state == SlotState::kLeft) {
        out[n++] = slot.thread;
        slot.state = SlotState::kFree;
      }
    }
    return n;
  }
};

alignas(Pool) unsigned char g_poolStorage[sizeof(Pool)];
std::atomic<void (*)()> g_idleHook{nullptr};
std::atomic<Pool*> g_pool{nullptr};

void JoinAll(const pthread_t* threads, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) pthread_join(threads[i], nullptr);
}

// Fork: the child has none of the workers; it starts with an empty pool.
// Both locks are held across fork, so the child sees a consistent state.
void BeforeFork() {
  Pool& pool = *g_pool.load(std::memory_order_acquire);
  pool.calls.lock();
  pool.mutex.lock();
}

void AfterForkInParent() {
  Pool& pool = *g_pool.load(std::memory_order_acquire);
  pool.mutex.unlock();
  pool.calls.unlock();
}

void AfterForkInChild() {
  Pool& pool = *g_pool.load(std::memory_order_acquire);
  for (Slot& slot : pool.slots) {
    slot.state = SlotState::kFree;
    slot.assigned.store(0, std::memory_order_relaxed);
    // The parent's idle workers were waiting on these; none of them is here.
    new (&slot.wake) std::condition_variable;
  }
  new (&pool.changes) std::condition_variable;
  pool.idleCount = 0;
  pool.live = 0;
  pool.job = nullptr;
  pool.busy.store(0, std::memory_order_relaxed);
  pool.stopping = false;
  pool.mutex.unlock();
  pool.calls.unlock();
}

Pool& ThePool() {
  static Pool* const pool = [] {
    Pool* made = new (g_poolStorage) Pool;
    g_pool.store(made, std::memory_order_release);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    return made;
  }();
  return *pool;
}

// Spins for up to kSpinTime until the slot is assigned a call.
void SpinForCall(const Slot& self) {
  const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
  while (self.assigned.load(std::memory_order_acquire) == 0 &&
         std::chrono::steady_clock::now() < spinUntil) {
    for (int i = 0; i < 64; ++i) CpuRelax();
  }
}

void* WorkerMain(void* argument) {
  Slot& self = *static_cast<Slot*>(argument);
  Pool& pool = *g_pool.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(pool.mutex);
  auto deadline = std::chrono::steady_clock::now();
  for (;;) {
    if (self.assigned.load(std::memory_order_relaxed) != 0) {
      // A call that has already ended (it ran its tasks without this worker)
      // is not joined: its job is gone.
      if (self.assigned.load(std::memory_order_relaxed) == pool.generation &&
          pool.job != nullptr) {
        ++pool.busy;
        Job& job = *pool.job;
        lock.unlock();
        RunTasks(job);
        lock.lock();
        if (--pool.busy == 0) pool.changes.notify_all();
      }
      self.assigned.store(0, std::memory_order_relaxed);
      pool.PushIdle(self);
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(pool.idleMilliseconds);
      // Spins a little for the next call, without the mutex.
      lock.unlock();
      SpinForCall(self);
      lock.lock();
      continue;
    }
    if (pool.stopping) break;
    self.sleeping = true;
    const bool woken = self.wake.wait_until(lock, deadline, [&] {
      return self.assigned.load(std::memory_order_relaxed) != 0 || pool.stopping || self.poked;
    });
    self.sleeping = false;
    if (!woken) break;  // idle for the whole idle time
    if (self.poked) {
      // A call is on its way: spin for it (still on the idle stack, where
      // the call finds it) instead of sleeping through the start of it.
      self.poked = false;
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(pool.idleMilliseconds);
      if (self.assigned.load(std::memory_order_relaxed) == 0 && !pool.stopping) {
        lock.unlock();
        SpinForCall(self);
        lock.lock();
      }
    }
  }
  pool.RemoveIdle(self);
  --pool.live;
  pthread_t earlier[kMaxThreads];
  const uint32_t n = pool.stopping ? 0 : pool.TakeLeft(earlier);
  self.state = SlotState::kLeft;
  if (pool.live == 0) pool.changes.notify_all();
  // The last worker to leave after its idle time runs the idle hook (under
  // the mutex, which fork waits for, so that no child starts with a lock
  // the hook takes held).
  if (pool.live == 0 && !pool.stopping) {
    if (void (*hook)() = g_idleHook.load(std::memory_order_acquire)) hook();
  }
  lock.unlock();
  JoinAll(earlier, n);
  return nullptr;
}

// Starts a worker for the call of the given generation; mutex held. The
// worker blocks the asynchronous signals, so that the host's handlers never
// run on it.
bool StartWorker(Pool& pool, uint64_t generation) {
  if (pool.live >= kMaxThreads - 1) return false;
  Slot* slot = nullptr;
  for (Slot& candidate : pool.slots) {
    if (candidate.state == SlotState::kFree) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return false;
  sigset_t blocked;
  sigset_t saved;
  sigfillset(&blocked);
  for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, sync);
  pthread_sigmask(SIG_SETMASK, &blocked, &saved);
  const int rc = pthread_create(&slot->thread, nullptr, WorkerMain, slot);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (rc != 0) return false;
  slot->state = SlotState::kLive;
  slot->assigned.store(generation, std::memory_order_release);
  ++pool.live;
  return true;
}

}  // namespace

void RunParallel(uint32_t threads, uint32_t count, ParallelTask task, void* context) {
  if (threads <= 1 || count <= 1) {
    RunSerially(count, task, context);
    return;
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> call(pool.calls);
  Job job{task, context, count};
  const uint32_t wanted = std::min({threads, count, kMaxThreads}) - 1;
  pthread_t left[kMaxThreads];
  uint32_t leftCount;
  Slot* woken[kMaxThreads];
  uint32_t wokenCount = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    leftCount = pool.TakeLeft(left);
    pool.job = &job;
    const uint64_t generation = ++pool.generation;
    uint32_t assigned = 0;
    // Workers still assigned to an earlier call, which ran its tasks without
    // them and returned before they woke: not idle yet, but on their way to
    // this mutex, where they take this call instead (a new worker made for
    // each of them would grow the pool past the threads asked for).
    for (Slot& slot : pool.slots) {
      if (assigned == wanted) break;
      if (slot.state != SlotState::kLive) continue;
      const uint64_t stale = slot.assigned.load(std::memory_order_relaxed);
      if (stale == 0 || stale == generation) continue;
      slot.assigned.store(generation, std::memory_order_release);
      if (slot.sleeping) woken[wokenCount++] = &slot;
      ++assigned;
    }
    for (; assigned < wanted && pool.idleCount > 0; ++assigned) {
      Slot& slot = *pool.idle[--pool.idleCount];
      slot.assigned.store(generation, std::memory_order_release);
      // One that spins sees its assignment by itself: no call into the
      // kernel for it.
      if (slot.sleeping) woken[wokenCount++] = &slot;
    }
    // Workers are made only while the pool holds fewer than the call wants;
    // one that cannot be made leaves its share to the others.
    while (assigned < wanted && pool.live < wanted && StartWorker(pool, generation)) ++assigned;
  }
  // Woken once the mutex is free, so that they need not wait for it; the
  // slots stay the workers' while the call holds `calls`.
  for (uint32_t i = 0; i < wokenCount; ++i) woken[i]->wake.notify_one();
  RunTasks(job);
  {
    // Every index is claimed; wait for the workers still running theirs,
    // spinning first (they usually finish within microseconds of the
    // caller), then asleep.
    const auto spinUntil = std::chrono::steady_clock::now() + kSpinTime;
    while (pool.busy.load(std::memory_order_relaxed) != 0 &&
           std::chrono::steady_clock::now() < spinUntil) {
      for (int i = 0; i < 64; ++i) CpuRelax();
    }
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.changes.wait(lock, [&] { return pool.busy == 0; });
    pool.job = nullptr;
  }
  JoinAll(left, leftCount);
}

void WakeWorkers(uint32_t threads) {
  if (threads <= 1) return;
  Pool* pool = g_pool.load(std::memory_order_acquire);
  if (pool == nullptr) return;  // no worker was ever made: the call makes them
  Slot* woken[kMaxThreads];
  uint32_t wokenCount = 0;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    const uint32_t wanted = std::min(threads, kMaxThreads) - 1;
    // The top of the idle stack, which the call takes first; those that
    // spin already need nothing.
    for (uint32_t i = 0; i < wanted && i < pool->idleCount; ++i) {
      Slot& slot = *pool->idle[pool->idleCount - 1 - i];
      if (!slot.sleeping || slot.poked) continue;
      slot.poked = true;
      woken[wokenCount++] = &slot;
    }
  }
  for (uint32_t i = 0; i < wokenCount; ++i) woken[i]->wake.notify_one();
}

void posix::RegisterPoolForkHandlers() { ThePool(); }

void StopWorkers() {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  if (pool == nullptr) return;  // no worker was ever asked for
  std::lock_guard<std::mutex> call(pool->calls);
  pthread_t left[kMaxThreads];
  uint32_t leftCount;
  {
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->stopping = true;
    // Between calls every live worker is idle, or about to find its
    // assignment stale and become idle.
    for (uint32_t i = 0; i < pool->idleCount; ++i) pool->idle[i]->wake.notify_one();
    pool->changes.wait(lock, [&] { return pool->live == 0; });
    leftCount = pool->TakeLeft(left);
    pool->stopping = false;
  }
  JoinAll(left, leftCount);
}

void SetPoolIdleHook(void (*hook)()) { g_idleHook.store(hook, std::memory_order_release); }

void SetIdleMilliseconds(uint32_t milliseconds) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.idleMilliseconds = milliseconds;
}

// The calling thread's affinity mask, which the threads it makes inherit.
uint32_t ProcessCpuCount() {
#if defined(__linux__)
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int error = errno;
    const int n = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) {
      if (n > 0) return static_cast<uint32_t>(n);
      break;
    }
    if (error != EINVAL) break;  // EINVAL: the kernel's mask is larger
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<uint32_t>(std::min<long>(online, UINT32_MAX));
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace rawbmp::platform

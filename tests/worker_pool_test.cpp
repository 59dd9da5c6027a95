// The worker pool on POSIX: which indexes run, on which threads, which
// threads exist before and after, across idle exits, StopWorkers, concurrent
// callers, failing thread creation and fork.
#include <dirent.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace rawbmp::platform {
namespace {

// The kernel's ids of this process's threads.
std::set<long> ThreadIds() {
  std::set<long> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
  }
  closedir(dir);
  return ids;
}

bool IsSubset(const std::set<long>& part, const std::set<long>& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// Waits until pred holds, polling; false after a minute. Only for waits on
// threads that leave by themselves, never as a measure of speed.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What one call did: how often each index ran and on which thread. Plain
// memory: each index must be written by one task only, and read by the
// caller after the call, so a missing hand-over is a data race for TSan.
struct Record {
  explicit Record(uint32_t count) : hits(count, 0), threads(count) {}
  std::vector<uint32_t> hits;
  std::vector<std::thread::id> threads;
  std::atomic<uint32_t> outOfRange{0};

  static void Task(void* context, uint32_t index) {
    auto* self = static_cast<Record*>(context);
    if (index >= self->hits.size()) {
      self->outOfRange.fetch_add(1);
      return;
    }
    ++self->hits[index];
    self->threads[index] = std::this_thread::get_id();
  }

  bool EachOnce() const {
    return outOfRange.load() == 0 &&
           std::all_of(hits.begin(), hits.end(), [](uint32_t h) { return h == 1; });
  }
  std::size_t DistinctThreads() const {
    return std::set<std::thread::id>(threads.begin(), threads.end()).size();
  }
};

// Each test starts and ends with no worker and the default idle time.
class WorkerPool : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    SetIdleMilliseconds(kDefaultIdleMilliseconds);
    StopWorkers();
  }
};

TEST_F(WorkerPool, RunsEveryIndexExactlyOnceOnNoMoreThreadsThanAsked) {
  for (uint32_t threads = 0; threads <= 17; ++threads) {
    for (uint32_t count = 0; count <= 40; ++count) {
      Record record(count);
      RunParallel(threads, count, Record::Task, &record);
      ASSERT_TRUE(record.EachOnce()) << threads << " threads, " << count << " tasks";
      const std::size_t most = std::max<uint32_t>(1, std::min(threads, count));
      if (count > 0) {
        EXPECT_LE(record.DistinctThreads(), most) << threads << " threads, " << count;
      }
    }
  }
}

// Calls that need no second thread: the caller runs them in order, and no
// thread comes into being.
TEST_F(WorkerPool, SerialCallsRunInOrderOnTheCallerAndStartNoThread) {
  struct Case {
    uint32_t threads;
    uint32_t count;
  };
  const Case cases[] = {{0, 0}, {0, 10}, {1, 0}, {1, 1}, {1, 25}, {2, 0}, {8, 1},
                        {64, 1}, {1000, 0}, {UINT32_MAX, 1}};
  const std::set<long> before = ThreadIds();
  for (const Case& c : cases) {
    struct Order {
      std::vector<uint32_t> indexes;
      std::set<std::thread::id> threads;
    } order;
    RunParallel(c.threads, c.count, [](void* context, uint32_t index) {
      auto* o = static_cast<Order*>(context);
      o->indexes.push_back(index);
      o->threads.insert(std::this_thread::get_id());
    }, &order);
    std::vector<uint32_t> expected(c.count);
    for (uint32_t i = 0; i < c.count; ++i) expected[i] = i;
    EXPECT_EQ(order.indexes, expected) << c.threads << " threads, " << c.count;
    if (c.count > 0) {
      EXPECT_EQ(order.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    EXPECT_TRUE(IsSubset(ThreadIds(), before)) << c.threads << " threads, " << c.count;
  }
  EXPECT_EQ(ThreadIds(), before);
}

// Tasks on other threads wait until the caller has run one, so a caller that
// only waited for the workers would never see its call return: the wait is
// bounded and then counts as a failure.
TEST_F(WorkerPool, CallerThreadTakesPart) {
  for (uint32_t threads : {2u, 4u, 17u}) {
    struct Shared {
      std::thread::id caller = std::this_thread::get_id();
      std::mutex mutex;
      std::condition_variable ran;
      bool callerRan = false;
      std::atomic<uint32_t> starved{0};
      std::atomic<uint32_t> byCaller{0};
    } shared;
    RunParallel(threads, 64, [](void* context, uint32_t) {
      auto* s = static_cast<Shared*>(context);
      std::unique_lock<std::mutex> lock(s->mutex);
      if (std::this_thread::get_id() == s->caller) {
        s->byCaller.fetch_add(1);
        s->callerRan = true;
        s->ran.notify_all();
      } else if (!s->ran.wait_for(lock, std::chrono::seconds(30), [&] { return s->callerRan; })) {
        s->starved.fetch_add(1);
      }
    }, &shared);
    EXPECT_GE(shared.byCaller.load(), 1u) << threads;
    EXPECT_EQ(shared.starved.load(), 0u) << threads;
  }
}

// Every task of a call waits until as many tasks run at once as the call may
// use threads: the call returns only if the pool really gave it that many,
// and never more than kMaxThreads.
TEST_F(WorkerPool, RunsOnAsManyThreadsAsAskedForUpToTheCap) {
  struct Case {
    uint32_t threads;
    uint32_t count;
    uint32_t together;  // tasks that must be running at the same time
  };
  const Case cases[] = {{2, 2, 2}, {3, 3, 3}, {8, 8, 8}, {17, 17, 17}, {8, 5, 5},
                        {64, 64, 64}, {100, 100, 64}, {UINT32_MAX, 70, 64}};
  for (const Case& c : cases) {
    struct Shared {
      uint32_t together;
      std::mutex mutex;
      std::condition_variable arrived;
      uint32_t running = 0;
      uint32_t mostRunning = 0;
      std::set<std::thread::id> threads;
      uint32_t timedOut = 0;
    } shared;
    shared.together = c.together;
    RunParallel(c.threads, c.count, [](void* context, uint32_t index) {
      auto* s = static_cast<Shared*>(context);
      std::unique_lock<std::mutex> lock(s->mutex);
      s->threads.insert(std::this_thread::get_id());
      ++s->running;
      s->mostRunning = std::max(s->mostRunning, s->running);
      s->arrived.notify_all();
      // The first `together` tasks wait for each other; the rest run through.
      if (index < s->together &&
          !s->arrived.wait_for(lock, std::chrono::seconds(30),
                               [&] { return s->mostRunning >= s->together; })) {
        ++s->timedOut;
      }
      --s->running;
    }, &shared);
    EXPECT_EQ(shared.timedOut, 0u) << c.threads << " threads, " << c.count;
    EXPECT_EQ(shared.mostRunning, c.together) << c.threads << " threads, " << c.count;
    EXPECT_EQ(shared.threads.size(), c.together) << c.threads << " threads, " << c.count;
  }
}

// After StopWorkers no thread of the pool is left, whatever the workers were
// doing (idle, or leaving on their own at that moment); the next call makes
// the pool again.
TEST_F(WorkerPool, StopWorkersJoinsEveryThreadAndThePoolComesBack) {
  const std::set<long> before = ThreadIds();
  for (uint32_t idle : {0u, 1u, 5u, kDefaultIdleMilliseconds}) {
    SetIdleMilliseconds(idle);
    for (int round = 0; round < 20; ++round) {
      Record record(100);
      RunParallel(8, 100, Record::Task, &record);
      ASSERT_TRUE(record.EachOnce()) << "idle " << idle;
      if (round % 2 == 1) {
        StopWorkers();
        ASSERT_EQ(ThreadIds(), before) << "idle " << idle << ", round " << round;
      }
    }
  }
  StopWorkers();
  StopWorkers();  // nothing left to stop
  EXPECT_EQ(ThreadIds(), before);
}

// Idle workers leave by themselves; calls after that make new ones, and the
// threads that left are joined (their kernel tasks are gone).
TEST_F(WorkerPool, WorksAgainAfterIdleWorkersLeft) {
  const std::set<long> before = ThreadIds();
  SetIdleMilliseconds(10);
  for (uint32_t threads : {8u, 3u, 17u, 2u}) {
    Record record(200);
    RunParallel(threads, 200, Record::Task, &record);
    EXPECT_TRUE(record.EachOnce()) << threads;
    EXPECT_TRUE(Eventually([&] { return ThreadIds() == before; })) << threads;
  }
  SetIdleMilliseconds(kDefaultIdleMilliseconds);
  Record record(50);
  RunParallel(4, 50, Record::Task, &record);
  EXPECT_TRUE(record.EachOnce());
  StopWorkers();
  EXPECT_EQ(ThreadIds(), before);
}

// Calls whose tasks the caller finishes before a woken worker has started:
// the late worker is not idle yet when the next call comes, which must take
// it back rather than make another. The pool never holds more than N - 1
// workers for calls on N threads (the caller is the Nth).
TEST_F(WorkerPool, LateWorkersAreTakenBackNotAddedTo) {
  for (uint32_t threads : {2u, 3u, 4u, 16u}) {
    const std::set<long> before = ThreadIds();
    std::size_t most = 0;
    for (int call = 0; call < 3000; ++call) {
      Record record(threads);
      RunParallel(threads, threads, Record::Task, &record);
      ASSERT_TRUE(record.EachOnce());
      if (call % 50 == 49) most = std::max(most, ThreadIds().size() - before.size());
    }
    EXPECT_LE(most, threads - 1) << threads << " threads";
    StopWorkers();
    // Joined threads can stay listed for a moment after the join.
    EXPECT_TRUE(Eventually([&] { return ThreadIds() == before; })) << threads << " threads";
  }
}

// Waking the workers ahead of a call makes no thread (none at all before the
// first call that asks for workers), and the calls after it run as before.
TEST_F(WorkerPool, WakingAheadMakesNoThread) {
  const std::set<long> before = ThreadIds();
  WakeWorkers(8);
  EXPECT_EQ(ThreadIds(), before);
  Record first(64);
  RunParallel(8, 64, Record::Task, &first);
  ASSERT_TRUE(first.EachOnce());
  const std::set<long> withWorkers = ThreadIds();
  for (uint32_t threads : {1u, 2u, 8u}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past their spin: asleep
    WakeWorkers(threads);
    WakeWorkers(kMaxThreads);  // more than there are
    EXPECT_EQ(ThreadIds(), withWorkers) << threads;
    Record record(64);
    RunParallel(threads, 64, Record::Task, &record);
    EXPECT_TRUE(record.EachOnce()) << threads;
    EXPECT_LE(record.DistinctThreads(), threads) << threads;
  }
  StopWorkers();
  EXPECT_TRUE(Eventually([&] { return ThreadIds() == before; }));
}

// A call for few threads after one for many: the spare workers stay out of
// it, and leave when they have been idle long enough.
TEST_F(WorkerPool, SpareWorkersStayOutAndLeave) {
  const std::set<long> before = ThreadIds();
  SetIdleMilliseconds(200);
  Record many(64);
  RunParallel(16, 64, Record::Task, &many);
  EXPECT_TRUE(many.EachOnce());
  const std::size_t withSixteen = ThreadIds().size();
  EXPECT_LE(withSixteen, before.size() + 15);
  // Keeps two workers busy until the others have left.
  bool shrunk = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!shrunk && std::chrono::steady_clock::now() < end) {
    Record few(30);
    RunParallel(3, 30, Record::Task, &few);
    ASSERT_TRUE(few.EachOnce());
    ASSERT_LE(few.DistinctThreads(), 3u);
    shrunk = ThreadIds().size() <= before.size() + 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(shrunk);
  SetIdleMilliseconds(kDefaultIdleMilliseconds);
  StopWorkers();
  EXPECT_EQ(ThreadIds(), before);
}

// Two threads call at once, with a third stopping the pool now and then:
// every call completes with every index once.
TEST_F(WorkerPool, ConcurrentCallersAllComplete) {
  const std::set<long> before = ThreadIds();
  SetIdleMilliseconds(1);
  std::atomic<uint32_t> bad{0};
  std::atomic<bool> done{false};
  auto caller = [&](uint32_t threads, uint32_t count) {
    for (int i = 0; i < 200; ++i) {
      Record record(count);
      RunParallel(threads, count, Record::Task, &record);
      if (!record.EachOnce()) bad.fetch_add(1);
    }
  };
  std::thread a(caller, 4, 50);
  std::thread b(caller, 9, 33);
  std::thread stopper([&] {
    while (!done.load()) {
      StopWorkers();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  a.join();
  b.join();
  done.store(true);
  stopper.join();
  EXPECT_EQ(bad.load(), 0u);
  SetIdleMilliseconds(kDefaultIdleMilliseconds);
  StopWorkers();
  EXPECT_EQ(ThreadIds(), before);
}

cpu_set_t CurrentAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  return set;
}

TEST_F(WorkerPool, ProcessCpuCountIsTheAffinityCount) {
  const cpu_set_t all = CurrentAffinity();
  const int available = CPU_COUNT(&all);
  ASSERT_GE(available, 1);
  EXPECT_EQ(ProcessCpuCount(), static_cast<uint32_t>(available));
  // Narrower masks, set on a thread of its own so this one keeps its mask.
  for (int wanted : {1, 2, 3, available}) {
    if (wanted > available) continue;
    uint32_t counted = 0;
    int setResult = -1;
    std::thread narrow([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      int taken = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &set);
          ++taken;
        }
      }
      setResult = sched_setaffinity(0, sizeof(set), &set);
      counted = ProcessCpuCount();
    });
    narrow.join();
    ASSERT_EQ(setResult, 0) << wanted;
    EXPECT_EQ(counted, static_cast<uint32_t>(wanted));
  }
  EXPECT_EQ(ProcessCpuCount(), static_cast<uint32_t>(available));
}

// Runs body in a child process and returns its exit status (or -1 when it
// did not end within a minute: then it is killed).
template <typename Body>
int InChild(Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -2;
  int status = 0;
  if (!Eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// From here on the kernel refuses this thread every new thread (and the
// threads it makes, every new one of theirs), as when the process is out of
// threads or memory: clone fails with EAGAIN.
bool RefuseNewThreads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__NR_clone3)
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// When no worker, or only some, can be made, the threads there are run every
// task once. Runs in a child, whose filter dies with it. `before` workers
// are made first, while threads can still be made.
TEST_F(WorkerPool, CallerRunsTheTasksWhenWorkersCannotStart) {
  for (uint32_t before : {0u, 2u}) {
    const int status = InChild([&] {
      if (before > 0) {
        Record first(50);
        RunParallel(before + 1, 50, Record::Task, &first);
        if (!first.EachOnce()) return 1;
      }
      if (!RefuseNewThreads()) return 2;
      pthread_t probe;
      if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) !=
          EAGAIN) {
        return 5;
      }
      for (int call = 0; call < 3; ++call) {
        Record record(300);
        RunParallel(8, 300, Record::Task, &record);
        if (!record.EachOnce()) return 3;
        if (record.DistinctThreads() > 1 + before) return 4;
      }
      StopWorkers();  // counts only the workers that were made
      return 0;
    });
    EXPECT_EQ(status, 0) << before << " workers made before";
  }
}

// A process that ends while its workers wait (for ten minutes) ends at
// once: the destructor wakes them and joins them. In a child, forked with no
// worker about.
TEST_F(WorkerPool, ExitWithIdleWorkersDoesNotWaitForTheirIdleTime) {
  const int status = InChild([] {
    SetIdleMilliseconds(600000);
    Record record(64);
    RunParallel(8, 64, Record::Task, &record);
    if (!record.EachOnce()) return 1;
    std::exit(0);  // runs the library's destructor, unlike _exit
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace rawbmp::platform

// Not a WorkerPool test: ThreadSanitizer does not follow a fork of a process
// with threads, so the sanitized run leaves these out.

// LeakSanitizer's check at exit can hang in the child of a process that had
// threads when it forked (on locks of its own those threads held); the
// children below, which end with exit(), turn it off.
namespace {
bool g_leakCheckOff = false;
}
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return g_leakCheckOff ? 1 : 0;
}

namespace rawbmp::platform {
namespace {

// A child forked while workers exist has none of them: its calls run, its
// StopWorkers and its exit (the destructor stops the pool) return.
// Not in the AddressSanitizer build: its runtime can be caught holding a lock
// of its own in a thread at the fork, and the child then hangs inside the
// sanitizer (seen once in many hundred runs); the other runs keep the test.
#if defined(__SANITIZE_ADDRESS__)
#define RAWBMP_POOL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAWBMP_POOL_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef RAWBMP_POOL_TEST_UNDER_ASAN
TEST(PoolAcrossFork, ChildOfAProcessWithWorkersRunsAndExits) {
  Record first(64);
  RunParallel(8, 64, Record::Task, &first);
  ASSERT_TRUE(first.EachOnce());
  for (bool callInChild : {false, true}) {
    const int status = InChild([&] {
      g_leakCheckOff = true;
      if (ThreadIds().size() != 1) return 1;
      if (callInChild) {
        Record record(100);
        RunParallel(8, 100, Record::Task, &record);
        if (!record.EachOnce()) return 2;
      }
      StopWorkers();
      if (ThreadIds().size() != 1) return 3;
      std::exit(0);  // runs the destructors, unlike _exit
    });
    EXPECT_EQ(status, 0) << (callInChild ? "with" : "without") << " a call in the child";
  }
  Record after(64);
  RunParallel(8, 64, Record::Task, &after);
  EXPECT_TRUE(after.EachOnce());
}
#endif

}  // namespace
}  // namespace rawbmp::platform

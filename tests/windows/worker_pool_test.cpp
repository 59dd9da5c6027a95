// The Win32 worker pool: linked into this program (WorkerPool), and in DLLs
// loaded and freed in loops (Unload): rawbmp.dll around a frame, and the
// test DLL around the pool, whose workers keep it loaded until they leave.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"
#include "support/windows_test_support.h"

namespace rawbmp::wintest {
namespace {

using platform::kDefaultIdleMilliseconds;
using platform::RunParallel;

std::set<DWORD> ThreadIds() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

bool IsSubset(const std::set<DWORD>& part, const std::set<DWORD>& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// Waits until pred holds, polling; false after a minute. Only for threads
// that leave by themselves, never as a measure of speed.
template <typename Pred>
bool Eventually(Pred pred) {
  const ULONGLONG end = GetTickCount64() + 60000;
  while (!pred()) {
    if (GetTickCount64() > end) return false;
    Sleep(5);
  }
  return true;
}

// How often each index ran and on which thread; each index is written by one
// task only and read by the caller after the call.
struct Record {
  explicit Record(uint32_t count) : hits(count, 0), threads(count, 0) {}
  std::vector<uint32_t> hits;
  std::vector<DWORD> threads;
  std::atomic<uint32_t> outOfRange{0};

  static void Task(void* context, uint32_t index) {
    auto* self = static_cast<Record*>(context);
    if (index >= self->hits.size()) {
      self->outOfRange.fetch_add(1);
      return;
    }
    ++self->hits[index];
    self->threads[index] = GetCurrentThreadId();
  }
  bool EachOnce() const {
    return outOfRange.load() == 0 &&
           std::all_of(hits.begin(), hits.end(), [](uint32_t h) { return h == 1; });
  }
  std::size_t DistinctThreads() const {
    return std::set<DWORD>(threads.begin(), threads.end()).size();
  }
};

TEST(WorkerPool, RunsEveryIndexExactlyOnceOnNoMoreThreadsThanAsked) {
  for (uint32_t threads = 0; threads <= 17; ++threads) {
    for (uint32_t count = 0; count <= 40; ++count) {
      Record record(count);
      RunParallel(threads, count, Record::Task, &record);
      ASSERT_TRUE(record.EachOnce()) << threads << " threads, " << count << " tasks";
      if (count > 0) {
        EXPECT_LE(record.DistinctThreads(), std::max<uint32_t>(1, std::min(threads, count)))
            << threads << " threads, " << count;
      }
    }
  }
}

TEST(WorkerPool, SerialCallsRunInOrderOnTheCallerAndStartNoThread) {
  struct Case {
    uint32_t threads;
    uint32_t count;
  };
  const Case cases[] = {{0, 0}, {0, 10}, {1, 0}, {1, 25}, {2, 0}, {8, 1}, {64, 1}, {UINT32_MAX, 1}};
  const std::set<DWORD> before = ThreadIds();
  for (const Case& c : cases) {
    struct Order {
      std::vector<uint32_t> indexes;
      std::set<DWORD> threads;
    } order;
    RunParallel(c.threads, c.count, [](void* context, uint32_t index) {
      auto* o = static_cast<Order*>(context);
      o->indexes.push_back(index);
      o->threads.insert(GetCurrentThreadId());
    }, &order);
    std::vector<uint32_t> expected(c.count);
    for (uint32_t i = 0; i < c.count; ++i) expected[i] = i;
    EXPECT_EQ(order.indexes, expected) << c.threads << " threads, " << c.count;
    if (c.count > 0) {
      EXPECT_EQ(order.threads, std::set<DWORD>{GetCurrentThreadId()});
    }
    EXPECT_TRUE(IsSubset(ThreadIds(), before)) << c.threads << " threads, " << c.count;
  }
}

// Tasks on other threads wait until the caller has run one: a caller that
// only waited would leave them waiting (bounded, then a failure).
TEST(WorkerPool, CallerThreadTakesPart) {
  for (uint32_t threads : {2u, 4u, 17u}) {
    struct Shared {
      DWORD caller = GetCurrentThreadId();
      std::mutex mutex;
      std::condition_variable ran;
      bool callerRan = false;
      std::atomic<uint32_t> starved{0};
    } shared;
    RunParallel(threads, 64, [](void* context, uint32_t) {
      auto* s = static_cast<Shared*>(context);
      std::unique_lock<std::mutex> lock(s->mutex);
      if (GetCurrentThreadId() == s->caller) {
        s->callerRan = true;
        s->ran.notify_all();
      } else if (!s->ran.wait_for(lock, std::chrono::seconds(30), [&] { return s->callerRan; })) {
        s->starved.fetch_add(1);
      }
    }, &shared);
    EXPECT_TRUE(shared.callerRan) << threads;
    EXPECT_EQ(shared.starved.load(), 0u) << threads;
  }
}

// The first tasks of a call wait until as many run at once as the call may
// use threads: it returns only if the pool gave it that many, at most 64.
TEST(WorkerPool, RunsOnAsManyThreadsAsAskedForUpToTheCap) {
  struct Case {
    uint32_t threads;
    uint32_t count;
    uint32_t together;
  };
  const Case cases[] = {{2, 2, 2}, {8, 8, 8}, {17, 17, 17}, {8, 5, 5}, {100, 100, 64}};
  for (const Case& c : cases) {
    struct Shared {
      uint32_t together;
      std::mutex mutex;
      std::condition_variable arrived;
      uint32_t running = 0;
      uint32_t mostRunning = 0;
      std::set<DWORD> threads;
      uint32_t timedOut = 0;
    } shared;
    shared.together = c.together;
    RunParallel(c.threads, c.count, [](void* context, uint32_t index) {
      auto* s = static_cast<Shared*>(context);
      std::unique_lock<std::mutex> lock(s->mutex);
      s->threads.insert(GetCurrentThreadId());
      ++s->running;
      s->mostRunning = std::max(s->mostRunning, s->running);
      s->arrived.notify_all();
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

// Idle workers leave (through FreeLibraryAndExitThread on this program's
// own module); calls after that make new ones. StopWorkers sends idle
// workers away without waiting for them.
TEST(WorkerPool, IdleWorkersLeaveAndCallsStillWork) {
  const std::set<DWORD> before = ThreadIds();
  platform::SetIdleMilliseconds(10);
  for (uint32_t threads : {8u, 3u, 17u}) {
    Record record(200);
    RunParallel(threads, 200, Record::Task, &record);
    EXPECT_TRUE(record.EachOnce()) << threads;
    EXPECT_TRUE(Eventually([&] { return IsSubset(ThreadIds(), before); })) << threads;
  }
  platform::SetIdleMilliseconds(600000);
  Record record(100);
  RunParallel(6, 100, Record::Task, &record);
  EXPECT_TRUE(record.EachOnce());
  platform::StopWorkers();
  EXPECT_TRUE(Eventually([&] { return IsSubset(ThreadIds(), before); }));
  platform::SetIdleMilliseconds(kDefaultIdleMilliseconds);
  Record again(100);
  RunParallel(6, 100, Record::Task, &again);
  EXPECT_TRUE(again.EachOnce());
}

// Calls whose tasks the caller finishes before a woken worker has started:
// the next call takes the late worker back rather than make another, so the
// pool never holds more than N - 1 workers for calls on N threads.
TEST(WorkerPool, LateWorkersAreTakenBackNotAddedTo) {
  for (uint32_t threads : {2u, 3u, 4u, 16u}) {
    const std::set<DWORD> before = ThreadIds();
    std::size_t most = 0;
    for (int call = 0; call < 3000; ++call) {
      Record record(threads);
      RunParallel(threads, threads, Record::Task, &record);
      ASSERT_TRUE(record.EachOnce());
      if (call % 50 == 49) most = std::max(most, ThreadIds().size() - before.size());
    }
    EXPECT_LE(most, threads - 1) << threads << " threads";
    platform::StopWorkers();
    EXPECT_TRUE(Eventually([&] { return IsSubset(ThreadIds(), before); })) << threads;
  }
}

TEST(WorkerPool, ConcurrentCallersAllComplete) {
  platform::SetIdleMilliseconds(1);
  std::atomic<uint32_t> bad{0};
  auto caller = [&](uint32_t threads, uint32_t count) {
    for (int i = 0; i < 100; ++i) {
      Record record(count);
      RunParallel(threads, count, Record::Task, &record);
      if (!record.EachOnce()) bad.fetch_add(1);
      if (i % 10 == 0) platform::StopWorkers();
    }
  };
  std::thread a(caller, 4, 50);
  std::thread b(caller, 9, 33);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0u);
  platform::SetIdleMilliseconds(kDefaultIdleMilliseconds);
}

uint32_t PopCount(DWORD_PTR mask) {
  uint32_t n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

TEST(WorkerPool, ProcessCpuCountIsTheAffinityCount) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  const uint32_t available = PopCount(process);
  ASSERT_GE(available, 1u);
  EXPECT_EQ(platform::ProcessCpuCount(), available);
  for (uint32_t wanted : {1u, 2u, 3u}) {
    if (wanted > available) continue;
    DWORD_PTR narrow = 0;
    DWORD_PTR rest = process;
    for (uint32_t i = 0; i < wanted; ++i) {
      const DWORD_PTR lowest = rest & (~rest + 1);
      narrow |= lowest;
      rest &= ~lowest;
    }
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), narrow)) << wanted;
    EXPECT_EQ(platform::ProcessCpuCount(), wanted);
  }
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  EXPECT_EQ(platform::ProcessCpuCount(), available);
}

// A private copy of a DLL, loaded and freed by full path.
class DllCopy {
 public:
  DllCopy(const char* source, const char* name) : path_(folder_.File(name)) {
    CopyFileA(source, path_.c_str(), FALSE);
  }
  const std::string& path() const { return path_; }
  bool Loaded() const { return GetModuleHandleA(path_.c_str()) != nullptr; }

 private:
  TempFolder folder_;
  std::string path_;
};

using PoolRun = int (*)(uint32_t, uint32_t, uint32_t);
using PoolStop = void (*)();

template <typename T>
T Export(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// rawbmp.dll, loaded, given a frame and freed 1000 times: each time it is
// unloaded, and no thread stays behind.
TEST(Unload, RawbmpDllAroundAFrameThousandTimes) {
  SetEnvironmentVariableA("RAWBMP_THREADS", "auto");
  DllCopy dll(RAWBMP_DLL_PATH, "rawbmp.dll");
  const std::set<DWORD> before = ThreadIds();
  constexpr uint32_t kWidth = 128, kHeight = 96, kLength = 3 * kWidth * kHeight;
  const std::vector<uint8_t> raw = RandomBytes(kLength, 5);
  int failures = 0;
  for (int round = 0; round < 1000 && failures < 5; ++round) {
    HMODULE module = LoadLibraryA(dll.path().c_str());
    if (module == nullptr) {
      ADD_FAILURE() << "LoadLibrary failed in round " << round;
      ++failures;
      continue;
    }
    auto process = Export<ProcessRawDataFunction>(module, "ProcessRawData");
    std::vector<uint8_t> buffer = raw;
    if (process == nullptr || process(buffer.data(), kLength, kWidth, kHeight) != 1) {
      ADD_FAILURE() << "no frame in round " << round;
      ++failures;
    }
    FreeLibrary(module);
    if (dll.Loaded()) {
      ADD_FAILURE() << "still loaded after FreeLibrary in round " << round;
      ++failures;
    }
  }
  EXPECT_TRUE(Eventually([&] { return IsSubset(ThreadIds(), before); }));
  SetEnvironmentVariableA("RAWBMP_THREADS", nullptr);
}

// The pool DLL, loaded, run on 8 threads and freed 1000 times, with idle
// times from 0 ms (workers leave, and unload the DLL, while the next round
// loads it again) to the default (they keep it loaded across rounds). The
// threads never pile up, and at the end the DLL is unloaded and every
// worker gone.
TEST(Unload, PoolDllUsedAndFreedThousandTimes) {
  DllCopy dll(RAWBMP_POOL_TEST_DLL_PATH, "rawbmp_pool_test.dll");
  const std::set<DWORD> before = ThreadIds();
  const uint32_t idleTimes[] = {0, 1, 5, kDefaultIdleMilliseconds};
  std::size_t most = 0;
  int failures = 0;
  for (int round = 0; round < 1000 && failures < 5; ++round) {
    HMODULE module = LoadLibraryA(dll.path().c_str());
    if (module == nullptr) {
      ADD_FAILURE() << "LoadLibrary failed in round " << round;
      ++failures;
      continue;
    }
    auto run = Export<PoolRun>(module, "RawbmpPoolTestRun");
    if (run == nullptr || run(8, 64, idleTimes[round % 4]) != 1) {
      ADD_FAILURE() << "tasks lost in round " << round;
      ++failures;
    }
    FreeLibrary(module);
    most = std::max(most, ThreadIds().size());
  }
  // 7 workers, and those still on their way out; a thread left behind in
  // every round would pass this long before the end.
  EXPECT_LE(most, before.size() + 64);
  EXPECT_TRUE(Eventually([&] { return !dll.Loaded(); }));
  EXPECT_TRUE(Eventually([&] { return IsSubset(ThreadIds(), before); }));
}

// FreeLibrary by the host while workers live: the DLL stays loaded (the
// workers hold it), and goes when the last of them has left.
TEST(Unload, PoolDllStaysLoadedWhileWorkersLiveAndGoesWithTheLast) {
  DllCopy dll(RAWBMP_POOL_TEST_DLL_PATH, "rawbmp_pool_test.dll");
  const std::set<DWORD> before = ThreadIds();
  HMODULE module = LoadLibraryA(dll.path().c_str());
  ASSERT_NE(module, nullptr);
  auto run = Export<PoolRun>(module, "RawbmpPoolTestRun");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run(4, 16, 600000), 1);
  FreeLibrary(module);
  EXPECT_TRUE(dll.Loaded());
  EXPECT_EQ(ThreadIds().size(), before.size() + 3);
  // Load it again (the same module), send the workers away, free it.
  module = LoadLibraryA(dll.path().c_str());
  ASSERT_NE(module, nullptr);
  auto stop = Export<PoolStop>(module, "RawbmpPoolTestStop");
  ASSERT_NE(stop, nullptr);
  stop();
  FreeLibrary(module);
  EXPECT_TRUE(Eventually([&] { return !dll.Loaded(); }));
  EXPECT_TRUE(Eventually([&] { return IsSubset(ThreadIds(), before); }));
}

// A process that ends with workers waiting ends at once: nothing waits for
// them (they would wait ten minutes).
TEST(Unload, ProcessExitDoesNotWaitForIdleWorkers) {
  std::string line = std::string("\"") + RAWBMP_POOL_EXIT_HELPER_PATH + "\" \"" +
                     RAWBMP_POOL_TEST_DLL_PATH + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child));
  const DWORD waited = WaitForSingleObject(child.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace rawbmp::wintest

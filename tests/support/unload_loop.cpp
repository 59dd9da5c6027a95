// Loads, uses and unloads a library many times in one process:
//   rawbmp_unload_loop LIBRAWBMP POOL_LIBRARY [ITERATIONS]
// LIBRAWBMP is librawbmp.so: each round runs one frame. POOL_LIBRARY is the
// test library around the worker pool: each round runs tasks on 8 threads,
// with idle times from 0 ms (workers leave while the library is unloaded)
// to the default. After every dlclose the library must be unmapped and the
// process back to its one thread; over the rounds the mappings and the heap
// must stay flat. At the end the process exits with the pool library still
// loaded and its workers idle. Prints "unload loop: ok" on success.
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rawbmp.h"

namespace {

// Under ThreadSanitizer the runtime maps memory of its own as threads come
// and go, and the heap is its own: only the thread and unmapping checks hold.
#if defined(__SANITIZE_THREAD__)
constexpr bool kFlatChecks = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kFlatChecks = false;
#else
constexpr bool kFlatChecks = true;
#endif
#else
constexpr bool kFlatChecks = true;
#endif

std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

struct Mappings {
  std::size_t lines = 0;
  std::size_t bytes = 0;
  bool holds = false;  // a mapping of the file asked about
};

Mappings ReadMappings(const std::string& file) {
  Mappings m;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    ++m.lines;
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2) m.bytes += to - from;
    if (!file.empty() && line.size() >= file.size() &&
        line.compare(line.size() - file.size(), file.size(), file) == 0) {
      m.holds = true;
    }
  }
  return m;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string RealPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return path;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

int failures = 0;

void Fail(const char* what, int round) {
  if (++failures <= 10) std::printf("unload loop: %s (round %d)\n", what, round);
}

using ProcessFunction = int32_t(RAWBMP_CALL*)(uint8_t*, uint32_t, uint32_t, uint32_t);
using PoolRun = int (*)(uint32_t, uint32_t, uint32_t);

// One round: dlopen, use, dlclose, then check that nothing is left.
template <typename Use>
void Round(const std::string& path, const char* symbol, std::size_t threadsBefore, int round,
           Use use) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    Fail(dlerror(), round);
    return;
  }
  void* entry = dlsym(handle, symbol);
  if (entry == nullptr) {
    Fail("symbol missing", round);
  } else if (!use(entry)) {
    Fail("the call failed", round);
  }
  if (dlclose(handle) != 0) Fail("dlclose failed", round);
  if (ReadMappings(path).holds) Fail("still mapped after dlclose", round);
  // A joined thread can still be listed for a moment while the kernel
  // finishes taking it down: wait up to a second for the count.
  std::size_t threads = ThreadCount();
  for (int wait = 0; wait < 1000 && threads != threadsBefore; ++wait) {
    usleep(1000);
    threads = ThreadCount();
  }
  if (threads != threadsBefore) Fail("threads left after dlclose", round);
}

// Runs the rounds and checks that mappings and heap stay flat after the
// first rounds (which fill the loader's and the thread stacks' caches).
template <typename Use>
void Loop(const char* name, const std::string& path, const char* symbol, int rounds, Use use) {
  const std::size_t threads = ThreadCount();
  const int warm = rounds < 40 ? rounds / 2 : 20;
  Mappings warmMaps;
  std::size_t warmHeap = 0;
  for (int round = 0; round < rounds; ++round) {
    Round(path, symbol, threads, round, [&](void* entry) { return use(entry, round); });
    if (round == warm) {
      warmMaps = ReadMappings("");
      warmHeap = HeapInUse();
    }
  }
  const Mappings endMaps = ReadMappings("");
  const std::size_t endHeap = HeapInUse();
  std::printf("%s: %d rounds; mappings %zu -> %zu lines, %zu -> %zu KiB; heap %zu -> %zu bytes\n",
              name, rounds, warmMaps.lines, endMaps.lines, warmMaps.bytes >> 10,
              endMaps.bytes >> 10, warmHeap, endHeap);
  // A mapping or a thread stack left behind per round would add hundreds of
  // lines. A few may come once: a worker that joins another frees memory and
  // so may get a malloc arena of its own (glibc), which later threads reuse.
  if (kFlatChecks && endMaps.lines > warmMaps.lines + 8) Fail("mappings grew", rounds);
  if (kFlatChecks && endHeap > warmHeap + (64u << 10)) Fail("heap grew", rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBRAWBMP POOL_LIBRARY [ITERATIONS]\n", argv[0]);
    return 2;
  }
  const std::string rawbmp = RealPath(argv[1]);
  const std::string pool = RealPath(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
  // Frames will run their passes on threads when this is set.
  setenv("RAWBMP_THREADS", "auto", 0);
  // A sanitizer's runtime may start a thread of its own with the first
  // thread of the program: let it do so before threads are counted.
  std::thread([] {}).join();

  constexpr uint32_t kWidth = 256, kHeight = 192, kLength = 3 * kWidth * kHeight;
  std::vector<uint8_t> raw(kLength);
  uint32_t seed = 12345;
  for (uint8_t& b : raw) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> buffer;
  Loop("librawbmp", rawbmp, "ProcessRawData", rounds, [&](void* entry, int) {
    buffer = raw;
    return reinterpret_cast<ProcessFunction>(entry)(buffer.data(), kLength, kWidth, kHeight) == 1;
  });

  const uint32_t idleTimes[] = {0, 1, 5, 2000};
  Loop("pool library", pool, "RawbmpPoolTestRun", rounds, [&](void* entry, int round) {
    return reinterpret_cast<PoolRun>(entry)(8, 64, idleTimes[round % 4]) == 1;
  });

  // The unloaded library's fork handlers must be gone with it.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Fail("fork after the unloads", rounds);
  }

  // Left loaded with its workers waiting for an hour: exit must not wait
  // for them (the destructor wakes and joins them), or the test times out.
  if (void* kept = dlopen(pool.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    auto run = reinterpret_cast<PoolRun>(dlsym(kept, "RawbmpPoolTestRun"));
    if (run == nullptr || run(8, 64, 3600000) != 1) Fail("the last call failed", rounds);
  } else {
    Fail(dlerror(), rounds);
  }

  if (failures > 0) {
    std::printf("unload loop: %d failures\n", failures);
    return 1;
  }
  std::printf("unload loop: ok\n");
  return 0;
}

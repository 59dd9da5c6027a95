// The library lock where it meets the rest of the process: an outside
// library that calls back into the library on the frame's own thread, and a
// fork while other host threads are in the middle of frames.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "fast/fast_state.h"
#include "platform/platform.h"
#include "rawbmp.h"
#include "support/fast_path_support.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using test::Bytes;

constexpr uint32_t kOutside = 1u << 22;
constexpr uint32_t kW = 16, kH = 12;

Bytes FrameRunAlone(const Bytes& mosaic, uint32_t word, int32_t* result) {
  SetParameters(&word);
  Bytes buffer(3 * mosaic.size());
  std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
  *result = ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), kW, kH);
  return buffer;
}

struct Nested {
  Bytes mosaic;
  Bytes buffer;
  int32_t result = -1;
  int calls = 0;
};
Nested g_nested;

// An outside library that runs a frame of its own through the library.
int32_t RAWBMP_CALL CallingBackProcessBmp(uint8_t*, uint32_t, uint32_t) {
  ++g_nested.calls;
  const uint32_t internal = PARAM_FORCE_INTERNAL;
  g_nested.buffer = FrameRunAlone(g_nested.mosaic, internal, &g_nested.result);
  SetParameters(&kOutside);
  return 0;
}

TEST(LibraryLock, AnOutsideLibraryThatCallsBackIsNotKeptWaiting) {
  test::ReloadLibrary();
  g_nested = Nested{};
  g_nested.mosaic = test::MakeMosaic(test::Content::kEdges, kW, kH, 5);
  int32_t aloneResult = 0;
  const Bytes alone = FrameRunAlone(g_nested.mosaic, PARAM_FORCE_INTERNAL, &aloneResult);
  ASSERT_EQ(aloneResult, 1);
  platform::Current().LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return CallingBackProcessBmp;
  };
  // On a thread of its own, so that a call that waits for itself fails the
  // test instead of hanging it.
  auto outer = std::async(std::launch::async, [] {
    SetParameters(&kOutside);
    Bytes buffer(3 * kW * kH, 9);
    return ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), kW, kH);
  });
  if (outer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call back into the library waits for the call it came from";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  EXPECT_EQ(outer.get(), 1);
  EXPECT_EQ(g_nested.calls, 1);
  EXPECT_EQ(g_nested.result, 1);
  EXPECT_TRUE(g_nested.buffer == alone);
  // And the lock is free again for another thread.
  auto after = std::async(std::launch::async, [&] {
    int32_t result = 0;
    return FrameRunAlone(g_nested.mosaic, PARAM_FORCE_INTERNAL, &result) == alone && result == 1;
  });
  ASSERT_EQ(after.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(after.get());
  test::ReloadLibrary();
}

// Not in the sanitized builds: ThreadSanitizer does not follow a fork of a
// process with threads, and AddressSanitizer's runtime can be caught holding
// a lock of its own in another thread at the fork (the child then hangs
// inside the sanitizer); the ordinary runs keep the test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RAWBMP_LOCK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RAWBMP_LOCK_TEST_SANITIZED 1
#endif
#endif
#ifndef RAWBMP_LOCK_TEST_SANITIZED
// A child forked while other threads run frames (on worker threads of their
// own) starts with the lock free and a whole tuning state: its own frame
// runs and equals the frame run alone.
TEST(LibraryLockAcrossFork, AChildForkedDuringOtherHostsFramesRunsAFrame) {
  test::ReloadLibrary();
  fast::BandSizing bands;
  bands.pixelsPerThread = 64;
  test::ThreadSetting threads(3, bands);
  const Bytes mosaic = test::MakeMosaic(test::Content::kNoise, kW, kH, 11);
  int32_t aloneResult = 0;
  const Bytes alone = FrameRunAlone(mosaic, 0, &aloneResult);
  ASSERT_EQ(aloneResult, 1);

  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&, t] {
      const Bytes other = test::MakeMosaic(test::Content::kRandom, 64, 48, 20 + t);
      while (!stop.load()) {
        Bytes buffer(3 * other.size());
        std::copy(other.begin(), other.end(), buffer.begin());
        ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), 64, 48);
        ++frames;
      }
    });
  }
  while (frames.load() < 10) std::this_thread::yield();
  int failed = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Bytes buffer(3 * mosaic.size());
      std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
      const int32_t result = ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), kW, kH);
      _exit(result == 1 && buffer == alone ? 0 : 3);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 2000 && done == 0; ++waited) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "round " << round << ": the child hangs in its frame";
      ++failed;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "round " << round << ": the child's frame is wrong (status " << status << ")";
      ++failed;
    }
    if (failed > 2) break;
  }
  stop = true;
  for (std::thread& h : hosts) h.join();
  test::ReloadLibrary();
}
#endif

}  // namespace
}  // namespace rawbmp

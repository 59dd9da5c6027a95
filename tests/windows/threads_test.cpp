// The DLL called from many host threads at once, as a capture program with
// two streams (or a careless one) calls it: every thread sets its own
// parameter word before each of its frames while one more thread keeps
// changing it. The library takes the calls one at a time, so every frame
// equals the same frame run alone with one of the words the threads set
// (the word in force is whichever was set last, which no host can pin down
// without a lock of its own). With no profile keys in the registry nothing
// carries from one frame into the next, so the frames run alone, one after
// another, are the references.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rawbmp.h"
#include "support/windows_test_support.h"

namespace rawbmp::wintest {
namespace {

constexpr uint32_t kIndoor = 0;
constexpr uint32_t kRgb = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;
constexpr uint32_t kOutside = 1u << 22;
constexpr std::size_t kGuard = 24;  // room for what the test BMPProc.dll writes

struct Size {
  uint32_t w, h;
};
const Size kSizes[] = {{2, 2}, {4, 6}, {16, 12}, {34, 20}, {64, 48}, {98, 74}, {40, 30}, {7, 5}};

struct Outcome {
  int32_t result = -1;
  std::vector<uint8_t> buffer;
};

Outcome RunAlone(const LoadedDll& dll, const std::vector<uint8_t>& mosaic, Size s, uint32_t word) {
  dll.setParameters(&word);
  const std::size_t n = std::size_t{s.w} * s.h;
  Outcome out;
  out.buffer.assign(3 * n + kGuard, 0x3C);
  std::memcpy(out.buffer.data(), mosaic.data(), n);
  out.result = dll.process(out.buffer.data(), static_cast<uint32_t>(3 * n), s.w, s.h);
  // The test BMPProc.dll writes the buffer's address at bytes 12 to 19;
  // that much differs from one buffer to the next.
  if (out.buffer.size() >= 20 && out.buffer[0] == 0xDE && out.buffer[3] == 0xB3)
    std::memset(out.buffer.data() + 12, 0, 8);
  return out;
}

bool Same(const Outcome& a, const Outcome& b) { return a.result == b.result && a.buffer == b.buffer; }

TEST(HostThreads, EveryFrameOfManyThreadsEqualsTheFrameRunAlone) {
  DeleteProfileKeys();
  LoadedDll dll(true);
  ASSERT_TRUE(dll.ok());
  const uint32_t classes[] = {kIndoor, kRgb, kOutside};
  const uint32_t words[] = {kIndoor, kRgb, kOutside, 0x155u, kRgb | kOutside | 0x3u, kOutside | 0x10u};
  constexpr std::size_t kFrames = sizeof(kSizes) / sizeof(kSizes[0]);
  constexpr std::size_t kClasses = sizeof(classes) / sizeof(classes[0]);

  std::vector<std::vector<uint8_t>> mosaics;
  for (std::size_t i = 0; i < kFrames; ++i)
    mosaics.push_back(RandomBytes(std::size_t{kSizes[i].w} * kSizes[i].h, static_cast<uint32_t>(70 + i)));
  std::vector<std::vector<Outcome>> references(kFrames, std::vector<Outcome>(kClasses));
  for (std::size_t c = 0; c < kClasses; ++c)
    for (std::size_t i = 0; i < kFrames; ++i) references[i][c] = RunAlone(dll, mosaics[i], kSizes[i], classes[c]);
  for (std::size_t i = 0; i + 1 < kFrames; ++i) {
    ASSERT_EQ(references[i][0].result, 1);
    ASSERT_FALSE(Same(references[i][0], references[i][1])) << "frame " << i;
    ASSERT_FALSE(Same(references[i][0], references[i][2])) << "frame " << i;
  }

  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> frames{0};
  std::mutex report;
  std::string first;
  auto host = [&](int t) {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < 3; ++round) {
      for (std::size_t k = 0; k < kFrames; ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 3) % kFrames;
        const uint32_t word = words[(static_cast<std::size_t>(t) + k + round) % (sizeof(words) / 4)];
        const Outcome got = RunAlone(dll, mosaics[i], kSizes[i], word);
        bool matched = false;
        for (std::size_t c = 0; c < kClasses && !matched; ++c) matched = Same(got, references[i][c]);
        ++frames;
        if (!matched && wrong.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> lock(report);
          first = "thread " + std::to_string(t) + ", frame " + std::to_string(i) + ", result " +
                  std::to_string(got.result);
        }
      }
    }
  };
  std::vector<std::thread> hosts;
  for (int t = 0; t < 6; ++t) hosts.emplace_back(host, t);
  std::thread changer([&] {
    while (!go.load()) std::this_thread::yield();
    for (std::size_t k = 0; !done.load(); ++k) {
      const uint32_t word = words[k % (sizeof(words) / 4)];
      dll.setParameters(&word);
      std::this_thread::yield();
    }
  });
  go = true;
  for (std::thread& h : hosts) h.join();
  done = true;
  changer.join();
  EXPECT_EQ(frames.load(), static_cast<int>(6 * 3 * kFrames));
  EXPECT_EQ(wrong.load(), 0) << "frames unlike any frame run alone, first: " << first;
}

}  // namespace
}  // namespace rawbmp::wintest

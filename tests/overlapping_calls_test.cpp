// Host threads that call the library at once: many threads, each with its
// own frames of different sizes and content and its own parameter words,
// calling SetParameters before every frame, on the fast path (with and
// without worker threads) and on the plain stages. The library takes the
// calls one at a time, so every frame comes out as it does when it runs
// alone.
//
// What makes "as it does alone" exact: the settings file gives both profiles
// the same persistent values (threshold, gamma table, matrix), so whichever
// frames ran before, every frame starts from the same tuning state; what
// else a frame leaves behind (black levels, derived values) is rewritten by
// the next frame before it is read. Each frame is then a function of its
// mosaic, its size and the parameter word in force when it starts, and the
// references are taken one frame at a time, in two orders, before the
// threads start.
//
// The word in force is the one the thread set just before, unless another
// thread set its own in between, which the host cannot prevent. So in one
// half of the runs all threads use words that choose the same path and
// profile (bits the library ignores, or PARAM_FORCE_INTERNAL added), and
// every frame must equal its one reference; in the other half they choose
// the Indoor profile, the RGB profile or the outside library, and every frame
// must equal its reference for one of the three. A frame that took its
// settings from one frame and its black levels from another equals none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fast/fast_state.h"
#include "interface/parameter_word.h"
#include "pipeline/pipeline_mode.h"
#include "platform/platform.h"
#include "rawbmp.h"
#include "support/fast_path_support.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using test::Bytes;
using test::Content;

constexpr uint32_t kIndoor = 0;
constexpr uint32_t kRgb = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;
constexpr uint32_t kOutside = 1u << 22;
constexpr std::size_t kGuard = 16;  // bytes after the frame's 3N, never touched
constexpr int kHostThreads = 8;
constexpr int kRounds = 2;

struct HostFrame {
  uint32_t w, h;
  Content content;
  bool shortBuffer;  // length 3N - 1: refused
};

const HostFrame kFrames[] = {
    {2, 2, Content::kRandom, false},     {4, 4, Content::kFlat, false},
    {6, 2, Content::kNoise, false},      {16, 12, Content::kEdges, false},
    {34, 20, Content::kTinted, false},   {64, 48, Content::kDark, false},
    {130, 86, Content::kCells, false},   {98, 150, Content::kGradient, false},
    {72, 84, Content::kSaturated, false}, {40, 30, Content::kRandom, false},
    {7, 5, Content::kRandom, false},     {32, 16, Content::kNoise, true},
};
constexpr std::size_t kFrameCount = sizeof(kFrames) / sizeof(kFrames[0]);

// Both profiles: the same persistent values, different per-frame ones.
std::string SettingsText() {
  std::ostringstream gamma;
  for (int i = 0; i < 256; ++i) {
    char b[8];
    std::snprintf(b, sizeof(b), "%02x%s", std::min(255, i * 5 / 4), i == 255 ? "" : ",");
    gamma << b;
  }
  const std::string persistent =
      "\"Threshold\"=dword:00000019\n"
      "\"A00\"=dword:000003e8\n\"A01\"=dword:00000032\n\"A02\"=dword:0000000a\n"
      "\"A10\"=dword:00000014\n\"A11\"=dword:000003f0\n\"A12\"=dword:fffffffc\n"
      "\"A20\"=dword:ffffff38\n\"A21\"=dword:ffffffce\n\"A22\"=dword:000004fa\n"
      "\"Gamma\"=hex:" + gamma.str() + "\n";
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\n" +
         persistent +
         "\"Brightness\"=dword:0000001e\n\"Contrast\"=dword:00000046\n"
         "\"Saturation\"=dword:00000078\n\"Hue\"=dword:0000003c\n\"Sharpness\"=dword:00000050\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\n" +
         persistent +
         "\"Brightness\"=dword:0000003c\n\"Contrast\"=dword:00000028\n"
         "\"Saturation\"=dword:00000041\n\"Hue\"=dword:0000002a\n\"Sharpness\"=dword:00000014\n";
}

// The outside library's stand-in: marks the buffer with the frame's size.
int32_t RAWBMP_CALL MarkingProcessBmp(uint8_t* buffer, uint32_t width, uint32_t height) {
  const uint32_t marker = 0x0B5DE5u;
  std::memcpy(buffer, &marker, 4);
  std::memcpy(buffer + 4, &width, 4);
  std::memcpy(buffer + 8, &height, 4);
  return 3;
}

// How many frames hold a work area at once, and the most there ever were:
// counted around the reservation, the one thing every internal frame past
// its checks does first and undoes last.
std::atomic<int> g_inFlight{0};
std::atomic<int> g_mostInFlight{0};

void* CountingReserve(std::size_t bytes) {
  const int now = g_inFlight.fetch_add(1) + 1;
  int most = g_mostInFlight.load();
  while (now > most && !g_mostInFlight.compare_exchange_weak(most, now)) {
  }
  std::this_thread::yield();  // a wider window for another frame to come in
  void* base = platform::NativeApi().ReserveAddressSpace(bytes);
  if (base == nullptr) g_inFlight.fetch_sub(1);
  return base;
}

bool CountingRelease(void* base, std::size_t bytes) {
  g_inFlight.fetch_sub(1);
  return platform::NativeApi().ReleaseAddressSpace(base, bytes);
}

struct Outcome {
  int32_t result = -1;
  Bytes buffer;  // 3N bytes and the guard
  bool operator==(const Outcome& o) const { return result == o.result && buffer == o.buffer; }
};

Outcome RunOne(const HostFrame& f, const Bytes& mosaic, uint32_t word) {
  SetParameters(&word);
  const std::size_t n = std::size_t{f.w} * f.h;
  Outcome out;
  out.buffer.assign(3 * n + kGuard, 0xA5);
  std::copy(mosaic.begin(), mosaic.end(), out.buffer.begin());
  const uint32_t length = static_cast<uint32_t>(3 * n - (f.shortBuffer ? 1 : 0));
  out.result = ProcessRawData(out.buffer.data(), length, f.w, f.h);
  return out;
}

struct Phase {
  const char* name;
  PipelineMode mode;
  uint32_t frameThreads;
  bool mixedWords;
};

void PrintTo(const Phase& phase, std::ostream* out) { *out << phase.name; }

class HostThreads : public testing::TestWithParam<Phase> {};

TEST_P(HostThreads, EveryFrameComesOutAsItDoesAlone) {
  const Phase& phase = GetParam();
  const std::string path =
      testing::TempDir() + "rawbmp_host_threads_" + std::to_string(getpid()) + ".reg";
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string text = SettingsText();
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
  }
  test::ScopedEnvironment registry("RAWBMP_REGISTRY");
  registry.Set(path.c_str());
  const PipelineMode savedMode = ActivePipelineMode();
  SetPipelineMode(phase.mode);
  fast::BandSizing bands;
  bands.pixelsPerThread = 256;  // small frames in several bands too
  test::ThreadSetting threads(phase.frameThreads, bands);
  test::ReloadLibrary();
  platform::Current().LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return MarkingProcessBmp;
  };
  platform::Current().ReserveAddressSpace = CountingReserve;
  platform::Current().ReleaseAddressSpace = CountingRelease;

  // The words the threads set, and the references for each class of word.
  const std::vector<uint32_t> sameWords = {kIndoor, 0x1234u, PARAM_FORCE_INTERNAL,
                                           PARAM_FORCE_INTERNAL | kOutside | 0x7u};
  const std::vector<uint32_t> mixedWords = {kIndoor, kRgb, kOutside, 0x155u,
                                            kRgb | kOutside | 0x3u, kOutside | 0x10u};
  const std::vector<uint32_t>& words = phase.mixedWords ? mixedWords : sameWords;
  const std::vector<uint32_t> classes =
      phase.mixedWords ? std::vector<uint32_t>{kIndoor, kRgb, kOutside} : std::vector<uint32_t>{kIndoor};

  std::vector<Bytes> mosaics;
  for (std::size_t i = 0; i < kFrameCount; ++i)
    mosaics.push_back(test::MakeMosaic(kFrames[i].content, kFrames[i].w, kFrames[i].h,
                                       static_cast<uint32_t>(1000 + i)));
  std::vector<std::vector<Outcome>> references(kFrameCount, std::vector<Outcome>(classes.size()));
  for (std::size_t c = 0; c < classes.size(); ++c)
    for (std::size_t i = 0; i < kFrameCount; ++i)
      references[i][c] = RunOne(kFrames[i], mosaics[i], classes[c]);
  // The same frames the other way round, each class after the others: no
  // frame depends on the ones before it.
  for (std::size_t k = 0; k < kFrameCount * classes.size(); ++k) {
    const std::size_t i = kFrameCount - 1 - k % kFrameCount;
    const std::size_t c = (k / kFrameCount + 1) % classes.size();
    ASSERT_TRUE(RunOne(kFrames[i], mosaics[i], classes[c]) == references[i][c])
        << "frame " << i << " depends on the frames before it";
  }
  // The classes give different frames, so a frame shows which one it got.
  for (std::size_t i = 0; i + 2 < kFrameCount; ++i) {
    ASSERT_EQ(references[i][0].result, 1);
    for (std::size_t c = 1; c < classes.size(); ++c)
      ASSERT_FALSE(references[i][c] == references[i][0]) << "frame " << i << ", class " << c;
  }
  ASSERT_EQ(references[kFrameCount - 2][0].result, 0);  // odd size
  ASSERT_EQ(references[kFrameCount - 1][0].result, 0);  // short buffer

  g_mostInFlight = 0;
  std::atomic<bool> go{false};
  std::atomic<bool> framesDone{false};
  std::atomic<int> wrong{0};
  std::vector<int> seen(classes.size(), 0);
  std::mutex report;
  std::string firstWrong;
  auto host = [&](int t) {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t k = 0; k < kFrameCount; ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 5) % kFrameCount;
        const uint32_t word = words[(static_cast<std::size_t>(t) + k + round) % words.size()];
        const Outcome got = RunOne(kFrames[i], mosaics[i], word);
        std::size_t c = 0;
        while (c < classes.size() && !(got == references[i][c])) ++c;
        std::lock_guard<std::mutex> lock(report);
        if (c == classes.size()) {
          if (wrong.fetch_add(1) == 0) {
            std::ostringstream what;
            what << "thread " << t << ", frame " << i << " (" << kFrames[i].w << "x" << kFrames[i].h
                 << "), word 0x" << std::hex << word << std::dec << ": result " << got.result
                 << ", " << test::DescribeDifference({references[i][0].result, references[i][0].buffer, {}},
                                                     {got.result, got.buffer, {}}, kFrames[i].w);
            firstWrong = what.str();
          }
        } else {
          ++seen[c];
        }
      }
    }
  };
  // One more thread changes the word all the time, between the others'
  // calls and while their frames run.
  auto meddler = [&] {
    while (!go.load()) std::this_thread::yield();
    for (std::size_t k = 0; !framesDone.load(); ++k) {
      const uint32_t word = words[k % words.size()];
      SetParameters(&word);
      std::this_thread::yield();
    }
  };
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) hosts.emplace_back(host, t);
  std::thread changer(meddler);
  go = true;
  for (std::thread& h : hosts) h.join();
  framesDone = true;
  changer.join();

  EXPECT_EQ(wrong.load(), 0) << "frames unlike any frame run alone, first: " << firstWrong;
  EXPECT_EQ(g_mostInFlight.load(), 1) << "frames ran at once";
  EXPECT_EQ(g_inFlight.load(), 0);
  if (phase.mixedWords) {
    for (std::size_t c = 0; c < classes.size(); ++c)
      EXPECT_GT(seen[c], 0) << "no frame took class " << c << ": the words did not interleave";
  }

  test::ReloadLibrary();
  SetPipelineMode(savedMode);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostThreads,
    testing::Values(Phase{"FastSameWords", PipelineMode::kFast, 1, false},
                    Phase{"FastMixedWords", PipelineMode::kFast, 1, true},
                    Phase{"FastOnWorkerThreadsSameWords", PipelineMode::kFast, 3, false},
                    Phase{"FastOnWorkerThreadsMixedWords", PipelineMode::kFast, 3, true},
                    Phase{"PlainSameWords", PipelineMode::kPlain, 1, false},
                    Phase{"PlainMixedWords", PipelineMode::kPlain, 1, true}),
    [](const testing::TestParamInfo<Phase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rawbmp

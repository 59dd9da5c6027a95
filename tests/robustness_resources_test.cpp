// Resources over many frames: every work area the platform grants goes back
// to it, and neither the heap nor the address space grows; the command line
// tool converts a batch without leaking (LeakSanitizer in the sanitizer
// build, valgrind otherwise when it is installed).
#ifndef _WIN32
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "interface/parameter_word.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "support/test_support.h"

#ifdef RAWBMP_UNDER_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace rawbmp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Bytes of heap in use right now.
std::size_t HeapInUse() {
#ifdef RAWBMP_UNDER_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Lines of /proc/self/maps: one per mapping the process holds.
std::size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  std::string line;
  while (std::getline(maps, line)) ++lines;
  return lines;
}

// The process's virtual size in KiB.
long VirtualKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::atol(line.c_str() + 7);
  return -1;
}

int32_t RAWBMP_CALL QuietProcessBmp(uint8_t*, uint32_t, uint32_t) { return 0; }

struct FrameKind {
  uint32_t w, h;
  int lengthDelta;  // the buffer's length is 3N + lengthDelta
};

TEST(Resources, ThousandsOfFramesGiveBackEveryWorkAreaAndKeepMemoryFlat) {
  test::ReloadLibrary();
  test::PlatformSpy spy;
  platform::Current().LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return QuietProcessBmp;
  };
  char dir[] = "/tmp/rawbmp-resources-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string settings = std::string(dir) + "/registry.reg";
  setenv("RAWBMP_REGISTRY", settings.c_str(), 1);
  {
    std::ofstream out(settings, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n"
           "\"Brightness\"=dword:0000003c\r\n\"Threshold\"=dword:00000018\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\r\n"
           "\"Sharpness\"=dword:00000054\r\n\"A11\"=dword:00000400\r\n";
  }

  const FrameKind kinds[] = {
      {2, 2, 0},   {4, 4, 0},   {16, 8, 0},  {8, 16, 7},  {64, 48, 0}, {34, 6, 0}, {6, 34, 1},
      {48, 64, 0}, {4, 4, -1},  {64, 2, -1}, {0, 4, 0},   {4, 0, 0},   {5, 4, 0},  {4, 1, 0},
      {32768, 32768, 0},  // refused by size
      {2, (1u << 29) - 2, 0},  // a 4 GiB reservation, refused by its length
  };
  // Now and then a frame whose work area is over 1 MiB, which the platform
  // may place and round differently.
  const FrameKind large = {512, 512, 0};
  const uint32_t words[] = {0, PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE, PARAM_FORCE_INTERNAL, 1u << 22};
  std::mt19937 rng(12345);
  Bytes storage(3 * 512 * 512 + 64);

  int granted = 0, outside = 0, processed = 0;
  std::size_t warnings = 0;
  std::size_t heapAfterWarmUp = 0, mappingsAfterWarmUp = 0;
  long virtualAfterWarmUp = 0;
  const int kFrames = 4000, kWarmUp = 200;
  for (int i = 0; i < kFrames; ++i) {
    if (i == kWarmUp) {
      heapAfterWarmUp = HeapInUse();
      mappingsAfterWarmUp = MappingCount();
      virtualAfterWarmUp = VirtualKiB();
    }
    const FrameKind& kind = i % 100 == 50 ? large : kinds[rng() % (sizeof(kinds) / sizeof(kinds[0]))];
    const uint32_t word = words[rng() % 4];
    const uint64_t n = uint64_t{kind.w} * kind.h;
    // Huge frames come with a small buffer; they are refused before any write.
    const bool small = n <= 512 * 512;
    const uint32_t length = small ? static_cast<uint32_t>(3 * n + kind.lengthDelta) : 48;
    for (uint32_t k = 0; k < std::min<uint64_t>(n, 64 * 48); ++k) storage[k] = static_cast<uint8_t>(rng());
    SetParameters(&word);
    SetPipelineMode(rng() % 2 ? PipelineMode::kFast : PipelineMode::kPlain);
    const int32_t result = ProcessRawData(storage.data(), length, kind.w, kind.h);
    warnings += spy.warnings.size();
    spy.warnings.clear();  // kept, they would grow the heap themselves
    if (TakesOutsidePath(word)) {
      ++outside;
      continue;
    }
    const bool sizeRefused = n != 0 && (kind.w % 2 != 0 || kind.h % 2 != 0 || kind.w < 2 || kind.h < 2 ||
                                        n >= (uint64_t{1} << 30));
    if (n != 0 && !sizeRefused) ++granted;
    if (result == 1) ++processed;
  }
  const std::size_t heapAtEnd = HeapInUse();
  const std::size_t mappingsAtEnd = MappingCount();
  const long virtualAtEnd = VirtualKiB();
  unsetenv("RAWBMP_REGISTRY");
  SetPipelineMode(PipelineModeFromEnvironment());
  fs::remove_all(dir);

  EXPECT_GT(processed, kFrames / 4);
  EXPECT_GT(outside, kFrames / 8);
  EXPECT_EQ(spy.commits, granted);
  EXPECT_EQ(spy.decommits, granted);
  EXPECT_EQ(spy.releases, granted);
  // The frames of a zero size ask and are refused; nothing else is asked for.
  EXPECT_GE(spy.reserves, granted);
  EXPECT_EQ(warnings, static_cast<std::size_t>(spy.reserves - granted));
  // A few KiB of slack for the allocator's own bookkeeping; one lost work
  // area or settings key per frame would be far more.
  EXPECT_LE(heapAtEnd, heapAfterWarmUp + 16 * 1024) << "heap grew from " << heapAfterWarmUp << " to " << heapAtEnd;
  EXPECT_LE(mappingsAtEnd, mappingsAfterWarmUp + 4);
  EXPECT_LE(virtualAtEnd, virtualAfterWarmUp + 1024) << "KiB";
}

class CliBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rawbmp-leak-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directory(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A batch of PGM frames of mixed sizes; returns their paths.
  std::string WriteBatch() {
    std::string inputs;
    const uint32_t sizes[][2] = {{2, 2}, {8, 8}, {64, 48}, {34, 6}, {128, 96}, {6, 34}, {16, 2}, {2, 16}};
    int i = 0;
    for (const auto& size : sizes) {
      const Bytes samples = test::RandomBytes(size[0] * size[1], 100 + i);
      const fs::path path = dir_ / ("frame" + std::to_string(i++) + ".pgm");
      std::ofstream out(path, std::ios::binary);
      out << "P5\n" << size[0] << " " << size[1] << "\n255\n";
      out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
      inputs += " '" + path.string() + "'";
    }
    return inputs;
  }
  int Run(const std::string& command, std::string& err) {
    const fs::path errFile = dir_ / "stderr.txt";
    const int raw = std::system((command + " 2>'" + errFile.string() + "' >/dev/null").c_str());
    std::ifstream in(errFile, std::ios::binary);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  fs::path dir_;
};

TEST_F(CliBatch, ConvertsABatchWithoutLeaking) {
  const std::string inputs = WriteBatch();
  const std::string registry = (dir_ / "registry.reg").string();
  {
    std::ofstream out(registry, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\r\n"
           "\"Brightness\"=dword:00000040\r\n";
  }
  std::string prefix;
#ifdef RAWBMP_UNDER_ASAN
  // The tool is built with the same sanitizers: LeakSanitizer checks it at exit.
  prefix = "env ASAN_OPTIONS=detect_leaks=1:exitcode=97 ";
#else
  ASSERT_EQ(std::system("valgrind --version >/dev/null 2>&1"), 0)
      << "valgrind is not installed (scripts/setup.sh test installs it)";
  prefix = "valgrind -q --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect,possible "
           "--errors-for-leak-kinds=definite,indirect,possible ";
#endif
  for (const char* param : {"0", "0x1200000"}) {
    SCOPED_TRACE(param);
    std::string err;
    const int status = Run(prefix + "'" + RAWBMP_CLI + "' convert" + inputs + " -d '" + (dir_ / "out").string() +
                               "' --format png --param " + param + " --registry '" + registry + "'",
                           err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("definitely lost"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(dir_ / "out" / "frame4.png"));
  }
}

}  // namespace
}  // namespace rawbmp
#endif  // _WIN32

// Helpers of the fast-path tests: a settings store held in memory, frame
// generators, and runs of one frame sequence in a chosen pipeline mode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fast/fast_state.h"
#include "fast/kernels.h"
#include "pipeline/pipeline_mode.h"
#include "settings/tuning_state.h"

namespace rawbmp::test {

using Bytes = std::vector<uint8_t>;

// Profile keys by path, each a map of value name to raw data.
using SettingsValues = std::map<std::string, Bytes>;
using SettingsStoreContents = std::map<std::string, SettingsValues>;

// Serves platform::Current()'s settings store from memory while it lives.
class MemorySettingsStore {
 public:
  MemorySettingsStore();
  ~MemorySettingsStore();
  MemorySettingsStore(const MemorySettingsStore&) = delete;
  MemorySettingsStore& operator=(const MemorySettingsStore&) = delete;
  SettingsStoreContents contents;
};

Bytes Int32Value(int32_t v);

// Registers suite.name running body, only where this CPU has the AVX-512
// kernels: elsewhere the test does not exist (the suite names end in Avx512,
// which make test looks for). Returns whether it was registered; meant for
// the initializer of a namespace-scope constant.
bool RegisterAvx512Test(const char* suite, const char* name, const char* file, int line,
                        std::function<void()> body);

// kTinted: bright red, dark blue (one channel without black next to one with).
enum class Content { kRandom, kFlat, kEdges, kNoise, kSaturated, kDark, kGradient, kCells, kTinted };
const char* ContentName(Content content);
Bytes MakeMosaic(Content content, uint32_t w, uint32_t h, uint32_t seed);

struct Frame {
  Bytes mosaic;
  uint32_t w;
  uint32_t h;
  uint32_t parameterWord;  // SetParameters before the frame
  SettingsStoreContents settings;
};

struct FrameResult {
  int32_t result;
  Bytes buffer;  // the first 3N bytes after the call
  TuningState tuning;
};

// Runs the frames in order on a freshly loaded library, with the given mode
// and, for the fast path, the given kernels.
std::vector<FrameResult> RunFrames(const std::vector<Frame>& frames, PipelineMode mode,
                                   const fast::Kernels* kernels = nullptr);

// Profile values: mostly within their documented ranges, some far beyond,
// some absent, some of the wrong size; and a store with both profiles' keys
// or some of them.
SettingsValues RandomSettings(std::mt19937& rng);
SettingsStoreContents RandomStore(std::mt19937& rng);

// Sets the frame thread count and the band sizes for its lifetime.
class ThreadSetting {
 public:
  ThreadSetting(uint32_t threads, const fast::BandSizing& sizing);
  ~ThreadSetting();
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  uint32_t savedThreads_;
  fast::BandSizing savedSizing_;
};

// Gives an environment variable back the value it had (or its absence) at
// construction.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const char* name);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Sets the variable, or unsets it for a null value.
  void Set(const char* value);

 private:
  std::string name_;
  bool wasSet_;
  std::string saved_;
};

// Empty when equal, else a description of the first difference.
std::string DescribeDifference(const FrameResult& plain, const FrameResult& fast, uint32_t w);

}  // namespace rawbmp::test

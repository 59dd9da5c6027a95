/*
 * Runs the same frames through a chosen pipeline mode and kernel set and words the first
 * difference between two results, so that the plain and fast paths can be compared. MakeMosaic and
 * RandomStore produce repeatable input from a seed or generator; RunFrames feeds frames to the
 * library in order, serving each one's settings from memory, and DescribeDifference compares two
 * of its results. Order matters within a run, because the tuning state left by one frame is the
 * starting point of the next. The settings store, pipeline mode, kernels, thread settings and
 * environment are shared by the whole process, so these helpers must not be used from several
 * threads at once.
 */
#include "support/fast_path_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "interface/process_state.h"
#include "platform/platform.h"
#include "rawbmp.h"
#include "support/test_support.h"

namespace rawbmp::test {

namespace {

// The store that the captureless callbacks below serve; null while none is installed. Only one may
// live at a time.
MemorySettingsStore* g_store = nullptr;

// Points into the store's contents and copies nothing, so contents must not be replaced or erased
// while a key is open. RunFrames replaces them only between frames.
struct MemoryKey {
  const SettingsValues* values;
};

}  // namespace

MemorySettingsStore::MemorySettingsStore() {
  g_store = this;
  platform::Api& api = platform::Current();
  api.OpenSettingsKey = [](const char* path) -> platform::SettingsKey* {
    auto it = g_store->contents.find(path);
    if (it == g_store->contents.end()) return nullptr;
    return reinterpret_cast<platform::SettingsKey*>(new MemoryKey{&it->second});
  };
  api.QuerySettingsValue = [](platform::SettingsKey* key, const char* name, uint8_t* data,
                              uint32_t* size) {
    const SettingsValues& values = *reinterpret_cast<MemoryKey*>(key)->values;
    auto it = values.find(name);
    if (it == values.end()) return platform::QueryStatus::kNotFound;
    const uint32_t needed = static_cast<uint32_t>(it->second.size());
    if (needed > *size) {
      *size = needed;
      return platform::QueryStatus::kMoreData;
    }
    // Skipped for an empty value, whose data pointer may be null; memcpy does not accept that even
    // for zero bytes.
    if (needed > 0) std::memcpy(data, it->second.data(), needed);
    *size = needed;
    return platform::QueryStatus::kOk;
  };
  api.CloseSettingsKey = [](platform::SettingsKey* key) {
    delete reinterpret_cast<MemoryKey*>(key);
  };
}

MemorySettingsStore::~MemorySettingsStore() {
  platform::Api& api = platform::Current();
  // The three entries go back to the native functions, not to whatever was installed before, so
  // this store cannot be nested inside another replacement of them.
  const platform::Api& native = platform::NativeApi();
  api.OpenSettingsKey = native.OpenSettingsKey;
  api.QuerySettingsValue = native.QuerySettingsValue;
  api.CloseSettingsKey = native.CloseSettingsKey;
  g_store = nullptr;
}

bool RegisterAvx512Test(const char* suite, const char* name, const char* file, int line,
                        std::function<void()> body) {
  // Without AVX-512 kernels the test is never registered: it does not appear in the run at all,
  // not even as skipped, and the caller learns this from the false result.
  if (fast::Avx512Kernels() == nullptr) return false;
  class Body : public testing::Test {
   public:
    explicit Body(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

   private:
    std::function<void()> body_;
  };
  // The factory runs later, when the test is due, so it keeps its own copy of body. Its declared
  // return type tells GoogleTest the fixture class, and testing::Test lets the suite also hold
  // plain TEST cases.
  testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                        [body]() -> testing::Test* { return new Body(body); });
  return true;
}

// Least significant byte first, whatever the machine's byte order: -5 gives FB FF FF FF in
// hexadecimal.
Bytes Int32Value(int32_t v) {
  Bytes out(4);
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
  return out;
}

const char* ContentName(Content content) {
  switch (content) {
    case Content::kRandom: return "random";
    case Content::kFlat: return "flat";
    case Content::kEdges: return "edges";
    case Content::kNoise: return "noise";
    case Content::kSaturated: return "saturated";
    case Content::kDark: return "dark";
    case Content::kGradient: return "gradient";
    case Content::kCells: return "cells";
    case Content::kTinted: return "tinted";
  }
  return "?";
}

// The same arguments give the same bytes, since all randomness comes from one seeded generator
// reduced with %. Adding or moving a draw changes every mosaic that follows from a seed.
Bytes MakeMosaic(Content content, uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes m(std::size_t{w} * h);
  const int base[4] = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                       static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
  // The test for zero avoids a remainder by zero when the mosaic is empty.
  const uint32_t edgeX = w == 0 ? 0 : rng() % w;
  const uint32_t edgeY = h == 0 ? 0 : rng() % h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The position in the repeating 2 by 2 pattern: 0 and 1 on even rows, 2 and 3 on odd rows.
      const int site = (y % 2) * 2 + (x % 2);
      int v = 0;
      switch (content) {
        case Content::kRandom: v = static_cast<int>(rng() % 256); break;
        case Content::kFlat: v = base[site]; break;
        case Content::kEdges:
          // The two edges cut the image into four quadrants, with opposite ones alike. The largest
          // sum is 200 + 30 + 20 = 250, so this content is never clipped.
          v = ((x >= edgeX) != (y >= edgeY) ? 200 : 40) + (site == 3 ? 30 : 0) +
              ((x / 7 + y / 5) % 3 == 0 ? 20 : 0);
          break;
        case Content::kNoise: v = base[site] + static_cast<int>(rng() % 25) - 12; break;
        case Content::kSaturated: v = (rng() % 4 == 0) ? 255 - static_cast<int>(rng() % 6) : 250; break;
        case Content::kDark: v = static_cast<int>(rng() % 12); break;
        // Rises from 0 at the left to 255 at the right, plus up to 21 for the site, so the right
        // end can be clipped. The inner test avoids dividing by zero when the width is 1.
        case Content::kGradient: v = static_cast<int>((x * 255) / (w > 1 ? w - 1 : 1) + site * 7); break;
        case Content::kCells: v = ((x / 3 + y / 3) % 2 == 0) ? base[site] : 255 - base[site]; break;
        case Content::kTinted:
          v = site == 3 ? 150 + static_cast<int>(rng() % 100)
                        : (site == 0 ? static_cast<int>(rng() % 30) : 60 + static_cast<int>(rng() % 120));
          break;
      }
      // Noise and gradient can leave the byte range, for example 5 - 12 = -7, and the cast alone
      // would wrap that to 249.
      m[std::size_t{y} * w + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return m;
}

std::vector<FrameResult> RunFrames(const std::vector<Frame>& frames, PipelineMode mode,
                                   const fast::Kernels* kernels) {
  // Makes the results depend only on the frames given, not on the tuning state of earlier runs.
  ReloadLibrary();
  const PipelineMode saved = ActivePipelineMode();
  const fast::Kernels& savedKernels = fast::ActiveKernels();
  SetPipelineMode(mode);
  // With a null pointer the kernels already active stay in use.
  if (kernels != nullptr) fast::SetActiveKernels(*kernels);
  std::vector<FrameResult> results;
  {
    MemorySettingsStore store;
    for (const Frame& f : frames) {
      store.contents = f.settings;
      uint32_t word = f.parameterWord;
      SetParameters(&word);
      const std::size_t n = std::size_t{f.w} * f.h;
      // The mosaic fills the first n bytes; the other 2n and the 16 guard bytes hold 0x5A, so
      // every run starts from the same memory. For a 4 by 4 frame the guard is bytes 48 to 63.
      Bytes buffer(3 * n + 16, 0x5A);
      std::copy(f.mosaic.begin(), f.mosaic.end(), buffer.begin());
      FrameResult r;
      r.result = ProcessRawData(buffer.data(), static_cast<uint32_t>(3 * n), f.w, f.h);
      // The bytes past 3N are never touched.
      for (std::size_t i = 3 * n; i < buffer.size(); ++i) {
        // An overrun replaces the library's result with -1, so it shows up in the ordinary
        // comparison of results.
        if (buffer[i] != 0x5A) r.result = -1;
      }
      buffer.resize(3 * n);
      r.buffer = std::move(buffer);
      r.tuning = State().tuning;
      results.push_back(std::move(r));
    }
  }
  SetPipelineMode(saved);
  fast::SetActiveKernels(savedKernels);
  return results;
}

// Returns an empty string when nothing differs. Both results must come from frames of the same
// size, since the loop indexes both buffers by the length of plain's.
std::string DescribeDifference(const FrameResult& plain, const FrameResult& fast, uint32_t w) {
  std::ostringstream out;
  if (plain.result != fast.result) {
    out << "result " << plain.result << " vs " << fast.result << "; ";
  }
  if (plain.buffer != fast.buffer) {
    for (std::size_t i = 0; i < plain.buffer.size(); ++i) {
      if (plain.buffer[i] != fast.buffer[i]) {
        // Three bytes per pixel: with w = 4, byte 17 is in row 17 / 12 = 1, column 5 / 3 = 1, and
        // channel 17 % 3 = 2, which is R.
        const std::size_t row = i / (3 * std::size_t{w});
        const std::size_t col = (i % (3 * std::size_t{w})) / 3;
        out << "first byte differs at " << i << " (stored row " << row << ", column " << col
            << ", channel " << "BGR"[i % 3] << "): " << int{plain.buffer[i]} << " vs "
            << int{fast.buffer[i]} << "; ";
        break;
      }
    }
  }
  const TuningState& a = plain.tuning;
  const TuningState& b = fast.tuning;
  if (a.blackLevels.r != b.blackLevels.r || a.blackLevels.g != b.blackLevels.g ||
      a.blackLevels.b != b.blackLevels.b) {
    out << "black levels (R G B) " << a.blackLevels.r << " " << a.blackLevels.g << " "
        << a.blackLevels.b << " vs " << b.blackLevels.r << " " << b.blackLevels.g << " "
        << b.blackLevels.b << "; ";
  }
  if (std::memcmp(&a, &b, sizeof(TuningState)) != 0) out << "tuning state differs; ";
  return out.str();
}

namespace {

// Both ends are included. The standard leaves the distribution's algorithm open, so one seed may
// give other numbers with another standard library.
int32_t Pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

}  // namespace

// Profile values: mostly within their documented ranges, some far beyond,
// some absent, some of the wrong size.
SettingsValues RandomSettings(std::mt19937& rng) {
  SettingsValues v;
  // Decided once per set: in one set out of four, about a third of the numbers are arbitrary
  // 32-bit values.
  const bool wild = rng() % 4 == 0;
  auto value = [&](int32_t lo, int32_t hi) {
    if (wild && rng() % 3 == 0) return static_cast<int32_t>(rng());
    return Pick(rng, lo, hi);
  };
  auto maybe = [&](const char* name, int32_t lo, int32_t hi) {
    if (rng() % 3 != 0) v[name] = Int32Value(value(lo, hi));
  };
  maybe("Threshold", -5, 60);
  maybe("Brightness", -60, 120);
  maybe("Contrast", -160, 200);
  maybe("Saturation", -120, 250);
  maybe("Hue", -20, 120);
  maybe("Awb", 0, 1);
  maybe("Sharpness", -120, 250);
  const char* names[9] = {"A00", "A01", "A02", "A10", "A11", "A12", "A20", "A21", "A22"};
  const int32_t builtIn[9] = {961, 95, -32, 24, 1059, -59, -215, -52, 1291};
  for (int i = 0; i < 9; ++i) {
    if (rng() % 3 == 0) v[names[i]] = Int32Value(value(builtIn[i] - 400, builtIn[i] + 400));
  }
  switch (rng() % 5) {
    case 0: {  // a rising curve
      Bytes gamma(256);
      int level = 0;
      for (int i = 0; i < 256; ++i) {
        // Steps of 0 to 2 never fall; the level can pass 255, so it is capped before the cast to
        // keep the curve from wrapping.
        level += static_cast<int>(rng() % 3);
        gamma[i] = static_cast<uint8_t>(level > 255 ? 255 : level);
      }
      v["Gamma"] = gamma;
      break;
    }
    case 1: v["Gamma"] = RandomBytes(256, rng()); break;
    case 2: v["Gamma"] = RandomBytes(300, rng()); break;  // too large: skipped
    default: break;
  }
  // Comes last so that it replaces any Brightness drawn above.
  if (rng() % 8 == 0) v["Brightness"] = Bytes(8, 1);  // too large: skipped
  return v;
}

// Each profile's key is left out one time in four, so stores with one key or none occur as well.
SettingsStoreContents RandomStore(std::mt19937& rng) {
  SettingsStoreContents store;
  if (rng() % 4 != 0) store[ProfileKeyPath(Profile::kIndoor)] = RandomSettings(rng);
  if (rng() % 4 != 0) store[ProfileKeyPath(Profile::kRgb)] = RandomSettings(rng);
  return store;
}

// The old values are read in the initializer list, before the body changes them.
ThreadSetting::ThreadSetting(uint32_t threads, const fast::BandSizing& sizing)
    : savedThreads_(FrameThreads()), savedSizing_(fast::FastStateOf().bandSizing) {
  SetFrameThreads(threads);
  fast::FastStateOf().bandSizing = sizing;
}

ThreadSetting::~ThreadSetting() {
  SetFrameThreads(savedThreads_);
  fast::FastStateOf().bandSizing = savedSizing_;
}

ScopedEnvironment::ScopedEnvironment(const char* name) : name_(name) {
  const char* value = std::getenv(name);
  wasSet_ = value != nullptr;
  // Copied into a string because the pointer from getenv may become invalid once the variable is
  // changed. wasSet_ keeps an empty variable apart from an unset one.
  if (wasSet_) saved_ = value;
}

ScopedEnvironment::~ScopedEnvironment() { Set(wasSet_ ? saved_.c_str() : nullptr); }

// Null removes the variable; an empty string leaves it set but empty.
void ScopedEnvironment::Set(const char* value) {
  if (value == nullptr) {
    unsetenv(name_.c_str());
  } else {
    setenv(name_.c_str(), value, 1);
  }
}

}  // namespace rawbmp::test

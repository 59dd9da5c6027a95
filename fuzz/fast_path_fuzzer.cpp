// The fast path against the plain stages, on frames and settings from the
// fuzzer. The fast path leans on tables and histograms indexed by sample
// values and on row kernels with their own bounds; any frame where it reads
// or writes out of bounds, or differs from the plain stages by one byte or
// in the tuning state it leaves, is a finding. The baseline kernels run, or
// the vector set the environment and the CPU choose.
//
// An input is an optional settings file, the frame mark, then the frame
// part (see SplitFrameInput). With a settings part the library reads that
// file, as it would a host's; without one the settings come from an
// in-memory store installed over the platform table, so any value of any
// size costs no file. The frame part starts with three bytes: half the
// width, half the height, and flags (bit 0 the RGB profile, bit 1 the vector
// kernels, bits 2 to 5 the size class, a second frame when bits 6 and 7 are
// set, except on the large frames); the rest is the mosaic's own bytes, then
// what the in-memory store and the second frame take.
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fast/fast_pipeline.h"
#include "fast/kernels.h"
#include "fuzz_support.h"
#include "interface/library_lifetime.h"
#include "interface/process_state.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "settings/settings_origins.h"

namespace {

using rawbmp::platform::QueryStatus;
using rawbmp::platform::SettingsKey;

// The fast path takes a frame from 40 rows and about 1,500 pixels (its
// scratch rows must fit in a quarter of the work area), and both paths
// together cost some 250 ns a pixel here. So most frames are the smallest
// the fast path takes, 24 to 32 pixels wide; one in sixteen is up to 64
// wide, one of any size up to 64x64 (where both paths run the plain stages),
// and one from 122x42 to 128x48, where the white balance has the more than
// 5000 mid-tone pixels it measures with. A quarter of the smaller ones have
// a second frame. That keeps a run near 400 microseconds. The top bit of
// the half height is free for the path of a first frame of two.
constexpr uint32_t kMaxWidth = 128;
uint32_t g_fastPathRows[kMaxWidth / 2 + 1];  // by half width: the fewest rows the fast path takes

void FindFastPathRows() {
  for (uint32_t half = 1; half <= kMaxWidth / 2; ++half) {
    uint32_t h = 40;
    while (h < 400 && !rawbmp::fast::FastPathCoversSize(2 * half, h)) h += 2;
    g_fastPathRows[half] = h;
  }
}

enum class SizeClass { kSmallest, kWide, kAny, kLarge };

SizeClass ClassOf(uint8_t flags) {
  const int bits = (flags >> 2) & 15;
  return bits < 13 ? SizeClass::kSmallest : bits == 13 ? SizeClass::kWide : bits == 14 ? SizeClass::kAny
                                                                                       : SizeClass::kLarge;
}

void FrameSize(uint8_t halfWidth, uint8_t halfHeight, SizeClass sizeClass, uint32_t& w, uint32_t& h) {
  uint32_t half = 12 + halfWidth % 5;
  switch (sizeClass) {
    case SizeClass::kSmallest:
      break;
    case SizeClass::kWide:
      half = 12 + halfWidth % 21;
      break;
    case SizeClass::kAny:
      w = 2 * (1 + halfWidth % 32);
      h = 2 * (1 + halfHeight % 32);
      return;
    case SizeClass::kLarge:
      w = kMaxWidth - 2 * (halfWidth % 4);
      h = 42 + 2 * (halfHeight % 4);
      return;
  }
  w = 2 * half;
  h = g_fastPathRows[half] + 2 * (halfHeight % 2);
}

std::map<std::string, std::vector<uint8_t>> g_values;  // of the frame's profile key
bool g_keyPresent = false;
int g_key;

SettingsKey* OpenKey(const char*) { return g_keyPresent ? reinterpret_cast<SettingsKey*>(&g_key) : nullptr; }

QueryStatus QueryValue(SettingsKey*, const char* name, uint8_t* data, uint32_t* size) {
  auto it = g_values.find(name);
  if (it == g_values.end()) return QueryStatus::kNotFound;
  const uint32_t needed = static_cast<uint32_t>(it->second.size());
  if (needed > *size) {
    *size = needed;
    return QueryStatus::kMoreData;
  }
  if (needed > 0) std::memcpy(data, it->second.data(), needed);
  *size = needed;
  return QueryStatus::kOk;
}

void CloseKey(SettingsKey*) {}

int32_t Setting(FuzzedDataProvider& in, int index) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return in.ConsumeIntegral<int32_t>();
    case 1:
      return in.ConsumeBool() ? INT32_MAX - in.ConsumeIntegralInRange<int32_t>(0, 2)
                              : INT32_MIN + in.ConsumeIntegralInRange<int32_t>(0, 2);
    default:
      if (index >= rawbmp::kFirstMatrixValue) return in.ConsumeIntegralInRange<int32_t>(-3000, 3000);
      return in.ConsumeIntegralInRange<int32_t>(-200, 300);
  }
}

void ChooseSettings(FuzzedDataProvider& in) {
  g_values.clear();
  g_keyPresent = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  for (int i = 0; i < rawbmp::kProfileValueCount; ++i) {
    if (in.ConsumeIntegralInRange<int>(0, 2) != 0) continue;
    const rawbmp::ProfileValue& value = rawbmp::kProfileValues[i];
    std::vector<uint8_t> data;
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
      data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, value.room + 2));
    } else if (value.room == 256) {
      data = in.ConsumeBytes<uint8_t>(256);
      for (std::size_t k = data.size(); k < 256; ++k) data.push_back(static_cast<uint8_t>(k));
    } else {
      const int32_t v = Setting(in, i);
      data.resize(4);
      std::memcpy(data.data(), &v, 4);
    }
    g_values[value.name] = data;
  }
}

// The mosaic's own bytes first, as many as there are; a pattern after them.
void Mosaic(FuzzedDataProvider& in, uint8_t* out, std::size_t n, uint32_t w) {
  const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(n);
  const int kind = in.ConsumeIntegralInRange<int>(0, 3);
  const uint8_t a = in.ConsumeIntegral<uint8_t>(), b = in.ConsumeIntegral<uint8_t>();
  const uint8_t c = in.ConsumeIntegral<uint8_t>();
  for (std::size_t k = 0, x = 0, y = 0; k < n; ++k, x = x + 1 == w ? 0 : x + 1, y += x == 0) {
    switch (kind) {
      case 0:  // flat per site
        out[k] = (y & 1) ? ((x & 1) ? a : b) : ((x & 1) ? b : c);
        break;
      case 1:  // ramps
        out[k] = static_cast<uint8_t>(a + x * (b & 7) + y * (c & 7));
        break;
      case 2:  // noise around a level
        out[k] = static_cast<uint8_t>(a + ((k * 2654435761u) >> 27) * (b & 3));
        break;
      default:
        out[k] = static_cast<uint8_t>(k * 131 + a);
        break;
    }
  }
  if (!raw.empty()) std::memcpy(out, raw.data(), raw.size());
}

// Guarded memory of each size, made once: two mappings and their page
// faults for every frame took a tenth of the run time. The bytes after the
// mosaic are set afresh for each frame.
rawbmp::fuzz::GuardedMemory& Buffer(std::size_t bytes) {
  static std::map<std::size_t, std::unique_ptr<rawbmp::fuzz::GuardedMemory>> buffers;
  auto& buffer = buffers[bytes];
  if (!buffer) buffer = std::make_unique<rawbmp::fuzz::GuardedMemory>(bytes);
  return *buffer;
}

std::vector<uint8_t> Run(const uint8_t* mosaic, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  rawbmp::fuzz::GuardedMemory& buffer = Buffer(3 * n);
  std::memcpy(buffer.data(), mosaic, n);
  std::memset(buffer.data() + n, 0x5A, 2 * n);
  if (ProcessRawData(buffer.data(), static_cast<uint32_t>(3 * n), w, h) != 1) rawbmp::fuzz::Fail("frame refused");
  return std::vector<uint8_t>(buffer.data(), buffer.data() + 3 * n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rawbmp::fuzz::SetUpSettingsFile(true);
  FindFastPathRows();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const rawbmp::fuzz::FrameInput input = rawbmp::fuzz::SplitFrameInput(data, size);
  if (input.hasSettings) rawbmp::fuzz::WriteSettings(input.settings, input.settingsSize);
  rawbmp::platform::Current() = rawbmp::platform::NativeApi();
  rawbmp::DetachProcess();
  if (!rawbmp::AttachProcess(rawbmp::platform::ThisModule())) rawbmp::fuzz::Fail("attach");
  if (!input.hasSettings) {
    rawbmp::platform::Api& api = rawbmp::platform::Current();
    api.OpenSettingsKey = OpenKey;
    api.QuerySettingsValue = QueryValue;
    api.CloseSettingsKey = CloseKey;
  }

  rawbmp::fuzz::HeaderBytes header(input.frame, input.frameSize);
  const uint8_t halfWidth = header.Byte(), halfHeight = header.Byte(), flags = header.Byte();
  uint32_t w = 0, h = 0;
  const SizeClass sizeClass = ClassOf(flags);
  FrameSize(halfWidth, halfHeight, sizeClass, w, h);
  const int frames = (flags >> 6) == 3 && sizeClass != SizeClass::kLarge ? 2 : 1;
  const uint32_t word = (flags & 1) ? PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE : 0;
  SetParameters(&word);
  // Bit 1: the vector kernels, the set RAWBMP_KERNELS and the CPU choose
  // (RAWBMP_KERNELS=avx2 fuzzes the AVX2 set on a CPU with AVX-512).
  rawbmp::fast::SetActiveKernels((flags & 2) != 0 ? rawbmp::fast::KernelsFromEnvironment()
                                                  : rawbmp::fast::BaselineKernels());

  // A second frame meets the persistent values the first one left. The
  // first frame of two runs on one path only (a single frame checks it):
  // the second then starts from the same state on both.
  const bool firstOnPlain = (halfHeight & 0x80) != 0;
  FuzzedDataProvider in(header.data(), header.size());
  for (int frame = 0; frame < frames; ++frame) {
    std::vector<uint8_t> mosaic(std::size_t{w} * h);
    Mosaic(in, mosaic.data(), mosaic.size(), w);
    if (!input.hasSettings) ChooseSettings(in);

    if (frame + 1 < frames) {
      rawbmp::SetPipelineMode(firstOnPlain ? rawbmp::PipelineMode::kPlain : rawbmp::PipelineMode::kFast);
      Run(mosaic.data(), w, h);
      continue;
    }
    const rawbmp::TuningState before = rawbmp::State().tuning;
    rawbmp::SetPipelineMode(rawbmp::PipelineMode::kFast);
    const std::vector<uint8_t> fast = Run(mosaic.data(), w, h);
    const rawbmp::TuningState afterFast = rawbmp::State().tuning;

    rawbmp::State().tuning = before;
    rawbmp::SetPipelineMode(rawbmp::PipelineMode::kPlain);
    const std::vector<uint8_t> plain = Run(mosaic.data(), w, h);
    RAWBMP_FUZZ_CHECK(fast == plain);
    RAWBMP_FUZZ_CHECK(std::memcmp(&afterFast, &rawbmp::State().tuning, sizeof(afterFast)) == 0);
  }
  rawbmp::fuzz::DropKeptSettings();
  return 0;
}

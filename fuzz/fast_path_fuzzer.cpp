// The fast path against the plain stages, on frames and settings from the
// fuzzer. The fast path leans on tables and histograms indexed by sample
// values and on row kernels with their own bounds; any frame where it reads
// or writes out of bounds, or differs from the plain stages by one byte or
// in the tuning state it leaves, is a finding. Both kernel sets run when
// the CPU has AVX2.
//
// The settings come from an in-memory store installed over the platform
// table, so any value of any size costs no file.
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "interface/library_lifetime.h"
#include "interface/process_state.h"
#include "pipeline/kernels.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "settings/settings_origins.h"

namespace {

using rawbmp::platform::QueryStatus;
using rawbmp::platform::SettingsKey;

// Frames up to 192x128: the fast path starts at a few dozen rows, and the
// white balance measures only with more than 5000 mid-tone pixels.
constexpr uint32_t kMaxHalfWidth = 96;
constexpr uint32_t kMaxHalfHeight = 64;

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

void Mosaic(FuzzedDataProvider& in, uint8_t* out, std::size_t n, uint32_t w) {
  const int kind = in.ConsumeIntegralInRange<int>(0, 3);
  const uint8_t a = in.ConsumeIntegral<uint8_t>(), b = in.ConsumeIntegral<uint8_t>();
  const uint8_t c = in.ConsumeIntegral<uint8_t>();
  for (std::size_t k = 0; k < n; ++k) {
    const uint32_t x = static_cast<uint32_t>(k % w), y = static_cast<uint32_t>(k / w);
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
  const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(n);
  if (!raw.empty()) std::memcpy(out + (n - raw.size()) * (c & 1), raw.data(), raw.size());
}

std::vector<uint8_t> Run(const uint8_t* mosaic, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  rawbmp::fuzz::GuardedMemory buffer(3 * n);
  std::memcpy(buffer.data(), mosaic, n);
  if (ProcessRawData(buffer.data(), static_cast<uint32_t>(3 * n), w, h) != 1) rawbmp::fuzz::Fail("frame refused");
  return std::vector<uint8_t>(buffer.data(), buffer.data() + 3 * n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  rawbmp::platform::Current() = rawbmp::platform::NativeApi();
  rawbmp::DetachProcess();
  if (!rawbmp::AttachProcess(rawbmp::platform::ThisModule())) rawbmp::fuzz::Fail("attach");
  rawbmp::platform::Api& api = rawbmp::platform::Current();
  api.OpenSettingsKey = OpenKey;
  api.QuerySettingsValue = QueryValue;
  api.CloseSettingsKey = CloseKey;

  const uint32_t w = 2 * in.ConsumeIntegralInRange<uint32_t>(1, kMaxHalfWidth);
  const uint32_t h = 2 * in.ConsumeIntegralInRange<uint32_t>(1, kMaxHalfHeight);
  const uint32_t word = in.ConsumeBool() ? 0 : PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE;
  SetParameters(&word);
  const bool avx2 = in.ConsumeBool() && rawbmp::fast::Avx2Kernels() != nullptr;
  rawbmp::fast::SetActiveKernels(avx2 ? *rawbmp::fast::Avx2Kernels() : rawbmp::fast::BaselineKernels());

  // Two frames, so that persistent values from the first meet the second.
  for (int frame = 0; frame < 2; ++frame) {
    ChooseSettings(in);
    std::vector<uint8_t> mosaic(std::size_t{w} * h);
    Mosaic(in, mosaic.data(), mosaic.size(), w);

    const rawbmp::TuningState before = rawbmp::State().tuning;
    rawbmp::SetPipelineMode(rawbmp::PipelineMode::kFast);
    const std::vector<uint8_t> fast = Run(mosaic.data(), w, h);
    const rawbmp::TuningState afterFast = rawbmp::State().tuning;

    rawbmp::State().tuning = before;
    rawbmp::SetPipelineMode(rawbmp::PipelineMode::kPlain);
    const std::vector<uint8_t> plain = Run(mosaic.data(), w, h);
    RAWBMP_FUZZ_CHECK(fast == plain);
    RAWBMP_FUZZ_CHECK(std::memcmp(&afterFast, &rawbmp::State().tuning, sizeof(afterFast)) == 0);
    if (in.remaining_bytes() == 0) break;
  }
  return 0;
}

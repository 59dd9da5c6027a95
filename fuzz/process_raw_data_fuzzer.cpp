// ProcessRawData driven by the fuzzer: frame size, buffer length, parameter
// word and the settings file all come from the input, for one frame or two. The buffer ends at an
// inaccessible page, so a byte read or written past its length faults; the
// checks below hold the driver to its contract on results, on the buffer
// and on the work area.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "interface/library_lifetime.h"
#include "interface/parameter_word.h"
#include "interface/process_state.h"
#include "rawbmp.h"

namespace {

using rawbmp::fuzz::Counts;

// Frames are kept small enough for thousands of runs a second; a larger
// claimed size always comes with a buffer too small for it.
constexpr uint32_t kMaxSide = 64;
constexpr uint64_t kMaxLength = 3ull * kMaxSide * kMaxSide + 64;

std::string g_settingsPath;

bool SameBytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

void FrameSize(FuzzedDataProvider& in, uint32_t& w, uint32_t& h) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:  // tiny: 0, 1, 2, odd
      w = in.ConsumeIntegralInRange<uint32_t>(0, 9);
      h = in.ConsumeIntegralInRange<uint32_t>(0, 9);
      break;
    case 1:
    case 2:  // ordinary frames up to the cap
      w = in.ConsumeIntegralInRange<uint32_t>(0, kMaxSide);
      h = in.ConsumeIntegralInRange<uint32_t>(0, kMaxSide);
      break;
    case 3: {  // W*H around 2^30, 2^31 and 2^32: 3N and 4N near the 32-bit wrap
      const int total = in.ConsumeIntegralInRange<int>(30, 32);
      const int k = in.ConsumeIntegralInRange<int>(0, total);
      const int64_t delta = in.ConsumeIntegralInRange<int64_t>(-3, 3);
      w = static_cast<uint32_t>((uint64_t{1} << k) + (in.ConsumeBool() ? 1 : 0));
      h = static_cast<uint32_t>(static_cast<int64_t>(uint64_t{1} << (total - k)) + delta);
      if (in.ConsumeBool()) std::swap(w, h);
      break;
    }
    case 4: {  // 3N wrapping to a small number: N = (2^32 + small) / 3
      w = 2;
      h = static_cast<uint32_t>(((uint64_t{1} << 32) + in.ConsumeIntegralInRange<uint64_t>(0, 8)) / 6);
      if (in.ConsumeBool()) std::swap(w, h);
      break;
    }
    default:
      w = in.ConsumeIntegral<uint32_t>();
      h = in.ConsumeIntegral<uint32_t>();
      break;
  }
}

uint32_t Length(FuzzedDataProvider& in, uint64_t threeN) {
  uint64_t length = 0;
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
    case 1:
      length = threeN;
      break;
    case 2:
      length = threeN == 0 ? 0 : threeN - 1;
      break;
    case 3:
      length = threeN + in.ConsumeIntegralInRange<uint64_t>(1, 40);
      break;
    case 4:
      length = in.ConsumeIntegralInRange<uint64_t>(0, 4);
      break;
    default:
      length = in.ConsumeIntegralInRange<uint64_t>(0, kMaxLength);
      break;
  }
  // The buffer really is this long, so it must stay small.
  if (length > kMaxLength) length = in.ConsumeIntegralInRange<uint64_t>(0, kMaxLength);
  return static_cast<uint32_t>(length);
}

uint32_t Word(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
    case 1:
      return 0;
    case 2:
      return PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE;
    case 3:
      return PARAM_FORCE_INTERNAL | in.ConsumeIntegral<uint32_t>();
    default:
      return in.ConsumeIntegral<uint32_t>();
  }
}

void RemoveSettings() {
  unlink(g_settingsPath.c_str());
  rmdir(g_settingsPath.c_str());
}

void WriteSettings(FuzzedDataProvider& in) {
  RemoveSettings();
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:  // no file
      break;
    case 1:  // a directory where the file should be
      mkdir(g_settingsPath.c_str(), 0700);
      break;
    case 2: {  // unstructured bytes
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4096));
      rawbmp::fuzz::WriteFile(g_settingsPath, bytes);
      break;
    }
    default:
      rawbmp::fuzz::WriteFile(g_settingsPath, rawbmp::fuzz::WriteRegistryFile(in));
      break;
  }
}

// One frame with its own size, length, word and settings file, checked
// against the driver's contract.
void OneFrame(FuzzedDataProvider& in) {
  uint32_t w = 0, h = 0;
  FrameSize(in, w, h);
  const uint64_t n = uint64_t{w} * h;
  const uint32_t length = Length(in, 3 * n);
  const uint32_t word = Word(in);
  const bool nullBuffer = in.ConsumeIntegralInRange<int>(0, 31) == 0;
  WriteSettings(in);

  rawbmp::fuzz::GuardedMemory buffer(length);
  {
    std::vector<uint8_t> mosaic = in.ConsumeBytes<uint8_t>(length);
    if (!mosaic.empty()) std::memcpy(buffer.data(), mosaic.data(), mosaic.size());
    for (std::size_t i = mosaic.size(); i < length; ++i) buffer.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  const std::vector<uint8_t> before(buffer.data(), buffer.data() + length);

  SetParameters(&word);
  const rawbmp::TuningState tuningBefore = rawbmp::State().tuning;
  Counts().Reset();
  const int32_t result = ProcessRawData(nullBuffer ? nullptr : buffer.data(), length, w, h);
  const rawbmp::fuzz::PlatformCounts counts = Counts();

  RAWBMP_FUZZ_CHECK(result == 0 || result == 1);
  const bool bufferUnchanged = SameBytes(before.data(), buffer.data(), length);
  if (rawbmp::TakesOutsidePath(word)) {
    RAWBMP_FUZZ_CHECK(result == 1);
    RAWBMP_FUZZ_CHECK(counts.outsideCalls == 1);
    RAWBMP_FUZZ_CHECK(counts.reserves == 0);
    RAWBMP_FUZZ_CHECK(bufferUnchanged);
    return;
  }
  RAWBMP_FUZZ_CHECK(counts.outsideCalls == 0);
  // Every work area the platform granted went back to it, decommitted first.
  RAWBMP_FUZZ_CHECK(counts.reserves <= 1);
  RAWBMP_FUZZ_CHECK(counts.releases == counts.reservesGranted);
  RAWBMP_FUZZ_CHECK(counts.decommits == counts.commitsGranted);

  const bool empty = w == 0 || h == 0;
  const bool acceptable = !nullBuffer && w >= 2 && h >= 2 && w % 2 == 0 && h % 2 == 0 &&
                          n < (uint64_t{1} << 30) && length >= 3 * n;
  const bool platformRefused = counts.reserves == 1 && counts.commitsGranted == 0;
  if (empty) {
    RAWBMP_FUZZ_CHECK(result == 0);
    RAWBMP_FUZZ_CHECK(counts.warnings.size() == 1 && counts.warnings[0] == "Allocate Virtual memory failure\n");
  } else if (acceptable && !platformRefused) {
    RAWBMP_FUZZ_CHECK(result == 1);
    RAWBMP_FUZZ_CHECK(counts.warnings.empty());
  } else {
    RAWBMP_FUZZ_CHECK(result == 0);
    // Only a platform that refused the memory says anything.
    RAWBMP_FUZZ_CHECK(counts.warnings.size() == (platformRefused ? 1u : 0u));
  }
  if (result == 0) {
    RAWBMP_FUZZ_CHECK(bufferUnchanged);
    RAWBMP_FUZZ_CHECK(std::memcmp(&tuningBefore, &rawbmp::State().tuning, sizeof(tuningBefore)) == 0);
  } else {
    // Only the first 3N bytes are ever written.
    RAWBMP_FUZZ_CHECK(SameBytes(before.data() + 3 * n, buffer.data() + 3 * n, length - 3 * n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  g_settingsPath = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/rawbmp-fuzz-" +
                   std::to_string(getpid()) + ".reg";
  setenv("RAWBMP_REGISTRY", g_settingsPath.c_str(), 1);
  std::atexit(RemoveSettings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Every input starts from a freshly loaded library, so that a finding
  // reproduces from its input alone.
  rawbmp::platform::Current() = rawbmp::platform::NativeApi();
  rawbmp::DetachProcess();
  if (!rawbmp::AttachProcess(rawbmp::platform::ThisModule())) rawbmp::fuzz::Fail("attach");
  rawbmp::fuzz::InstallCountingPlatform();

  // Usually one frame; sometimes a second one after the settings file was
  // rewritten, with the persistent values of the first still in force.
  OneFrame(in);
  if (in.remaining_bytes() > 0 && in.ConsumeBool()) OneFrame(in);
  return 0;
}

// ProcessRawData driven by the fuzzer. An input is an optional settings
// file, the frame mark, then one or two frame records (see SplitFrameInput):
// each a few header bytes (frame size, buffer length, parameter word, where
// the settings file is), then the mosaic. The buffer ends at an inaccessible
// page, so a byte read or written past its length faults; the checks below
// hold the driver to its contract on results, on the buffer and on the work
// area.
//
// Frame header: size kind, then its bytes (two for an ordinary frame, up to
// 64x64); length kind and its bytes; word kind and its bytes; flags (null
// buffer when the low five bits are all set; the top three bits place the
// settings). The mosaic is the frame's first W*H bytes, as many as the input
// has, and the rest of the buffer a fixed pattern. A frame whose settings are
// written from the bytes after its mosaic (no settings part, or place 3) is
// the last one.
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

using rawbmp::fuzz::HeaderBytes;
using rawbmp::fuzz::SettingsPlace;

bool SameBytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

void FrameSize(HeaderBytes& in, uint32_t& w, uint32_t& h) {
  switch (in.Byte() % 8) {
    default:  // ordinary frames up to the cap, with 0, 1 and odd sizes
      w = in.Byte() % (kMaxSide + 1);
      h = in.Byte() % (kMaxSide + 1);
      break;
    case 5: {  // W*H around 2^30, 2^31 and 2^32: 3N and 4N near the 32-bit wrap
      const uint8_t a = in.Byte(), b = in.Byte();
      const int total = 30 + a % 3;
      const int k = (a / 3) % (total + 1);
      const int64_t delta = static_cast<int64_t>(b % 7) - 3;
      w = static_cast<uint32_t>((uint64_t{1} << k) + ((b >> 3) & 1));
      h = static_cast<uint32_t>(static_cast<int64_t>(uint64_t{1} << (total - k)) + delta);
      if (b & 0x80) std::swap(w, h);
      break;
    }
    case 6: {  // 3N wrapping to a small number: N = (2^32 + small) / 3
      const uint8_t a = in.Byte();
      w = 2;
      h = static_cast<uint32_t>(((uint64_t{1} << 32) + a % 9) / 6);
      if (a & 0x80) std::swap(w, h);
      break;
    }
    case 7:
      w = in.Word();
      h = in.Word();
      break;
  }
}

uint32_t Length(HeaderBytes& in, uint64_t threeN) {
  const auto any = [&in] {
    const uint64_t low = in.Byte();
    return (low | uint64_t{in.Byte()} << 8) % (kMaxLength + 1);
  };
  uint64_t length = 0;
  switch (in.Byte() % 6) {
    case 0:
    case 1:
      length = threeN;
      break;
    case 2:
      length = threeN == 0 ? 0 : threeN - 1;
      break;
    case 3:
      length = threeN + 1 + in.Byte() % 40;
      break;
    case 4:
      length = in.Byte() % 5;
      break;
    default:
      length = any();
      break;
  }
  // The buffer really is this long, so it must stay small.
  if (length > kMaxLength) length = any();
  return static_cast<uint32_t>(length);
}

uint32_t Word(HeaderBytes& in) {
  switch (in.Byte() % 5) {
    case 0:
    case 1:
      return 0;
    case 2:
      return PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE;
    case 3:
      return PARAM_FORCE_INTERNAL | in.Word();
    default:
      return in.Word();
  }
}

// One frame with its own size, length, word and settings, checked against
// the driver's contract. False when it was the input's last frame.
bool OneFrame(HeaderBytes& in, bool hasSettingsPart) {
  uint32_t w = 0, h = 0;
  FrameSize(in, w, h);
  const uint64_t n = uint64_t{w} * h;
  const uint32_t length = Length(in, 3 * n);
  const uint32_t word = Word(in);
  const uint8_t flags = in.Byte();
  const bool nullBuffer = (flags & 31) == 31;
  const int place = flags >> 5;

  rawbmp::fuzz::GuardedMemory buffer(length);
  const std::size_t mosaic = in.Take(buffer.data(), length < n ? length : static_cast<std::size_t>(n));
  for (std::size_t i = mosaic; i < length; ++i) buffer.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> before(buffer.data(), buffer.data() + length);

  bool last = false;
  if (place == 3 || (place < 3 && !hasSettingsPart)) {
    // A settings file written from the rest of the input: keys, values of
    // every type and size, broken lines.
    FuzzedDataProvider rest(in.data(), in.size());
    const std::vector<uint8_t> file = rawbmp::fuzz::WriteRegistryFile(rest);
    rawbmp::fuzz::WriteSettings(file.data(), file.size());
    rawbmp::fuzz::PlaceSettings(SettingsPlace::kFile);
    last = true;
  } else if (place < 3) {
    rawbmp::fuzz::PlaceSettings(SettingsPlace::kFile);  // the input's, as it was written
  } else {
    static const SettingsPlace kElsewhere[] = {SettingsPlace::kMissing, SettingsPlace::kDirectory,
                                               SettingsPlace::kDevice, SettingsPlace::kThroughFile};
    rawbmp::fuzz::PlaceSettings(kElsewhere[place - 4]);
  }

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
    return !last;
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
  return !last;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rawbmp::fuzz::SetUpSettingsFile(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const rawbmp::fuzz::FrameInput input = rawbmp::fuzz::SplitFrameInput(data, size);
  if (input.hasSettings) rawbmp::fuzz::WriteSettings(input.settings, input.settingsSize);
  // Every input starts from a freshly loaded library, so that a finding
  // reproduces from its input alone.
  rawbmp::platform::Current() = rawbmp::platform::NativeApi();
  rawbmp::DetachProcess();
  if (!rawbmp::AttachProcess(rawbmp::platform::ThisModule())) rawbmp::fuzz::Fail("attach");
  rawbmp::fuzz::InstallCountingPlatform();

  // Usually one frame; sometimes a second one, with the persistent values
  // of the first still in force and the settings file kept, moved or
  // rewritten.
  HeaderBytes in(input.frame, input.frameSize);
  if (OneFrame(in, input.hasSettings) && in.size() > 0 && (in.Byte() & 1) != 0) OneFrame(in, input.hasSettings);
  rawbmp::fuzz::DropKeptSettings();
  return 0;
}

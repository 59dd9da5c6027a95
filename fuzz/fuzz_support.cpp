/*
 * Gives the fuzz targets a world they can steer and measure: a platform table that counts calls
 * while passing memory requests on to the native one, registry exports built from fuzzer bytes,
 * and a settings file named through RAWBMP_REGISTRY. SetUpSettingsFile must run before the first
 * WriteSettings or PlaceSettings, because both rely on the descriptor or path it stores in the
 * shared SettingsFileState. After that an input may replace the contents, move the variable
 * elsewhere, and finally call DropKeptSettings, which leaves the variable as it found it. The call
 * counters are process-wide and grow until a target resets them.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/native_platform.h"
#include "platform/posix/settings_store.h"

namespace rawbmp::fuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "rawbmp fuzz: broken promise: %s\n", what);
  std::abort();
}

// Built on first use and shared by the whole process; the table's lambdas capture nothing, so this
// is how they reach the counters.
PlatformCounts& Counts() {
  static PlatformCounts counts;
  return counts;
}

namespace {

int32_t RAWBMP_CALL StandInProcessBmp(uint8_t*, uint32_t, uint32_t) {
  ++Counts().outsideCalls;
  return 0;
}

}  // namespace

// Each memory entry forwards to NativeApi(), not to whatever Current() held before, so installing
// twice neither nests the wrappers nor counts a call twice.
void InstallCountingPlatform() {
  platform::Api& api = platform::Current();
  api.ReserveAddressSpace = [](std::size_t bytes) -> void* {
    ++Counts().reserves;
    void* base = platform::NativeApi().ReserveAddressSpace(bytes);
    // Requests and grants are counted apart, since only a granted range has to be released: a
    // refused reserve leaves reserves at 1 and reservesGranted at 0.
    if (base != nullptr) ++Counts().reservesGranted;
    return base;
  };
  api.CommitMemory = [](void* base, std::size_t bytes) {
    ++Counts().commits;
    const bool ok = platform::NativeApi().CommitMemory(base, bytes);
    if (ok) ++Counts().commitsGranted;
    return ok;
  };
  api.DecommitMemory = [](void* base, std::size_t bytes) {
    ++Counts().decommits;
    return platform::NativeApi().DecommitMemory(base, bytes);
  };
  api.ReleaseAddressSpace = [](void* base, std::size_t bytes) {
    ++Counts().releases;
    return platform::NativeApi().ReleaseAddressSpace(base, bytes);
  };
  // The text is copied into a string, so a check can read it after the caller's pointer is gone.
  api.ShowWarningText = [](const char* text) { Counts().warnings.emplace_back(text); };
  api.ReportNotice = [](const char*) {};
  api.LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return StandInProcessBmp;
  };
}

// The variants "gamma" and "SHARPNESS" differ from earlier entries only in letter case, which
// exercises name matching.
const char* const kValueNames[] = {
    "Threshold", "Brightness", "Contrast", "Saturation", "Hue", "Awb", "AwbRangeTop",
    "AwbRangeBottom", "Sharpness", "Gamma", "A00", "A01", "A02", "A10", "A11", "A12",
    "A20", "A21", "A22", "gamma", "SHARPNESS", "", "Other",
};
// Has to be computed here, where the array's bound is known; the header declares the array without
// one.
const std::size_t kValueNameCount = sizeof(kValueNames) / sizeof(kValueNames[0]);
const char* const kIndoorKey =
    "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";
const char* const kRgbKey = "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";

namespace {

const char* const kOtherKeys[] = {
    "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc",
    "HKLM\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor",
    "hkey_local_machine\\software\\morrowane\\peltorin\\orbisette\\imageproc\\rgb",
    "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor\\Deeper",
    "-HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB",
    "HKEY_CURRENT_USER\\Software\\Morrowane",
    "HKEY_LOCAL_MACHINE\\",
    "",
};

// Writes two digits per byte with commas between and none after the last. A positive wrap breaks
// the line after every wrap bytes with a backslash, CRLF and two spaces; with wrap 25, the first
// break follows byte 25 if more bytes remain. Zero keeps everything on one line.
void HexList(std::string& out, const std::vector<uint8_t>& bytes, int wrap) {
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    out += digits;
    if (i + 1 < bytes.size()) {
      out += ',';
      if (wrap > 0 && (i + 1) % static_cast<std::size_t>(wrap) == 0) out += "\\\r\n  ";
    }
  }
}

// Appends one name=value line, well formed or not. A provider that has run out returns the low end
// of each range, so the line then becomes the first name with a dword of zero.
void AppendValue(std::string& out, FuzzedDataProvider& in) {
  const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, kValueNameCount - 1);
  out += '"';
  out += kValueNames[pick];
  out += "\"=";
  const uint32_t number = in.ConsumeIntegral<uint32_t>();
  char text[32];
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
    case 1:
      std::snprintf(text, sizeof(text), "dword:%08x", number);
      out += text;
      break;
    // Without zero padding the digit count varies: 0x1f comes out as dword:1f, not dword:0000001f.
    case 2:
      std::snprintf(text, sizeof(text), "dword:%x", number);
      out += text;
      break;
    case 3:  // any type, any size
    case 4: {
      const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(0, 300);
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
      const int type = in.ConsumeIntegralInRange<int>(-1, 11);
      // Type -1 selects the plain hex: form; 0 to 11 are written in hexadecimal, so 11 becomes
      // hex(b):.
      if (type < 0) {
        out += "hex:";
      } else {
        std::snprintf(text, sizeof(text), "hex(%x):", type);
        out += text;
      }
      HexList(out, bytes, in.ConsumeIntegralInRange<int>(0, 40));
      break;
    }
    case 5: {  // a gamma-sized list, the most common size
      // Gives 254 to 257 bytes, straddling 256 by a little on both sides.
      const std::size_t size = 256 - 2 + in.ConsumeIntegralInRange<std::size_t>(0, 3);
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
      // ConsumeBytes returns fewer bytes when the input is short; the low byte of number fills the
      // gap so the size stays as chosen.
      bytes.resize(size, static_cast<uint8_t>(number));
      out += "hex:";
      HexList(out, bytes, 25);
      break;
    }
    // The random text is not escaped, so a quote or backslash in it can end the string early or
    // alter what follows.
    case 6:
      out += '"';
      out += in.ConsumeRandomLengthString(12);
      out += '"';
      break;
    case 7:
      out += '-';
      break;
    case 8: {  // a continuation that runs off the end or into garbage
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 8));
      out += "hex:";
      HexList(out, bytes, 0);
      // The CRLF added after the switch completes the continuation, so whatever comes next in the
      // file is read as more of this list.
      out += ",\\";
      break;
    }
    default:
      out += in.ConsumeRandomLengthString(20);
      break;
  }
  out += "\r\n";
}

}  // namespace

std::vector<uint8_t> WriteRegistryFile(FuzzedDataProvider& in) {
  const bool utf16 = in.ConsumeBool();
  std::string text;
  if (in.ConsumeIntegralInRange<int>(0, 7) != 0) text += "Windows Registry Editor Version 5.00\r\n\r\n";
  const int sections = in.ConsumeIntegralInRange<int>(0, 4);
  // Stops once the bytes are used up; otherwise the remaining sections would all be the same
  // minimum choices.
  for (int s = 0; s < sections && in.remaining_bytes() > 0; ++s) {
    const int which = in.ConsumeIntegralInRange<int>(0, 9);
    text += '[';
    // Three draws in ten name the indoor key, three its parent and four one of the others. Nothing
    // prevents repeats, so one key can appear in several sections.
    if (which < 3) {
      text += kIndoorKey;
    } else if (which < 6) {
      text += kRgbKey;
    } else {
      text += kOtherKeys[in.ConsumeIntegralInRange<std::size_t>(0, sizeof(kOtherKeys) / sizeof(kOtherKeys[0]) - 1)];
    }
    text += "]\r\n";
    const int values = in.ConsumeIntegralInRange<int>(0, 12);
    for (int v = 0; v < values && in.remaining_bytes() > 0; ++v) AppendValue(text, in);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) text += in.ConsumeRandomLengthString(40);
    text += "\r\n";
  }
  // One time in eight the text is cut at an arbitrary byte, perhaps inside a key or value. This
  // happens before widening, so the cut never splits a UTF-16 unit.
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) text.resize(in.ConsumeIntegralInRange<std::size_t>(0, text.size()));

  std::vector<uint8_t> bytes;
  if (utf16) {
    bytes = {0xFF, 0xFE};
    for (unsigned char c : text) {  // 8-bit text widened, as an export of ASCII names is
      bytes.push_back(c);
      bytes.push_back(0);
    }
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0 && !bytes.empty()) bytes.pop_back();  // odd length
  } else {
    bytes.assign(text.begin(), text.end());
  }
  return bytes;
}

// Writes a sibling file and renames it over path, so a failure leaves the previous contents whole
// and a success gives path a new inode. The sibling shares the directory because rename cannot
// cross file systems.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".new";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered data may reach the disk only here, so a failed close counts as a failed write.
  const bool closed = std::fclose(out) == 0;
  return written && closed && std::rename(temporary.c_str(), path.c_str()) == 0;
}

const char kFrameMark[] = "\n#rawbmp-frame#\n";

// Splits at the first mark; a later one belongs to the frame. The results point into data and own
// nothing. With the 16-byte mark at offset 10 of 40 bytes, settings get 10 and the frame 14. A
// mark at offset 0 still sets hasSettings, with an empty settings part.
FrameInput SplitFrameInput(const uint8_t* data, std::size_t size) {
  FrameInput input;
  input.frame = data;
  input.frameSize = size;
  const std::size_t markSize = sizeof(kFrameMark) - 1;
  if (size < markSize) return input;
  const void* mark = memmem(data, size, kFrameMark, markSize);
  if (mark == nullptr) return input;
  const std::size_t at = static_cast<std::size_t>(static_cast<const uint8_t*>(mark) - data);
  input.hasSettings = true;
  input.settings = data;
  input.settingsSize = at;
  input.frame = data + at + markSize;
  input.frameSize = size - at - markSize;
  return input;
}

// Returns the count copied and leaves the rest of out untouched, so the caller must fill any
// shortfall itself.
std::size_t HeaderBytes::Take(uint8_t* out, std::size_t n) {
  if (n > size_) n = size_;
  if (n > 0) std::memcpy(out, data_, n);
  data_ += n;
  size_ -= n;
  return n;
}

namespace {

struct SettingsFileState {
  int fd = -1;           // the memory file; -1 when the fallback file is used
  std::string filePath;  // what $RAWBMP_REGISTRY names for SettingsPlace::kFile
  const char* current = nullptr;
};

SettingsFileState& SettingsState() {
  static SettingsFileState state;
  return state;
}

timespec SettledClock() {
  timespec now{};
  now.tv_sec = 4102444800;  // 2100-01-01
  return now;
}

// Compares addresses, not text, to skip needless setenv calls. That works because callers pass
// strings that live for the whole process and are not changed after setup.
void PointAt(const std::string& path) {
  SettingsFileState& state = SettingsState();
  if (state.current == path.c_str()) return;
  setenv("RAWBMP_REGISTRY", path.c_str(), 1);
  state.current = path.c_str();
}

}  // namespace

void SetUpSettingsFile(bool settledClock) {
  SettingsFileState& state = SettingsState();
  state.fd = memfd_create("rawbmp-fuzz-settings", 0);
  if (state.fd >= 0) {
    state.filePath = "/proc/self/fd/" + std::to_string(state.fd);
    // A memory file is reached through /proc; without /proc, a real file.
    struct stat info;
    if (stat(state.filePath.c_str(), &info) != 0) {
      close(state.fd);
      state.fd = -1;
    }
  }
  if (state.fd < 0) {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    state.filePath = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/rawbmp-fuzz-" +
                     std::to_string(getpid()) + ".reg";
    // The state was constructed before this registration, so the handler runs before its
    // destructor and filePath is still valid.
    std::atexit([] { unlink(SettingsState().filePath.c_str()); });
  }
  if (settledClock) platform::posix::SetSettingsClock(SettledClock);
  PlaceSettings(SettingsPlace::kFile);
}

void WriteSettings(const uint8_t* bytes, std::size_t size) {
  SettingsFileState& state = SettingsState();
  if (state.fd < 0) {
    WriteFile(state.filePath, std::vector<uint8_t>(bytes, bytes + size));
    return;
  }
  // A new memory file, moved onto the old one's descriptor: the old file
  // goes only once the new one exists, so the two never share an inode.
  const int fd = memfd_create("rawbmp-fuzz-settings", 0);
  if (fd < 0) Fail("memfd_create");
  std::size_t done = 0;
  // write may accept only part of the data, so the loop goes on from where it stopped; size 0
  // skips it and leaves an empty file.
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) Fail("writing the settings file");
    done += static_cast<std::size_t>(n);
  }
  // The descriptor number stays the same, so filePath and the environment variable remain right
  // and now lead to the new file.
  if (dup2(fd, state.fd) < 0) Fail("dup2");
  close(fd);
}

void PlaceSettings(SettingsPlace place) {
  static const std::string missing = "/nonexistent/rawbmp-fuzz/registry.reg";
  static const std::string directory = "/";
  static const std::string device = "/dev/zero";
  // Fixed at the first call, which is why SetUpSettingsFile settles filePath before it calls this
  // function.
  static const std::string through = SettingsState().filePath + "/registry.reg";
  switch (place) {
    case SettingsPlace::kFile:
      PointAt(SettingsState().filePath);
      break;
    case SettingsPlace::kMissing:
      PointAt(missing);
      break;
    case SettingsPlace::kDirectory:
      PointAt(directory);
      break;
    case SettingsPlace::kDevice:
      PointAt(device);
      break;
    case SettingsPlace::kThroughFile:
      PointAt(through);
      break;
  }
}

void DropKeptSettings() {
  // A key opened where there is no file finds the kept parse stale and frees it.
  const char* before = SettingsState().current;
  PlaceSettings(SettingsPlace::kMissing);
  platform::SettingsKey* key = platform::native::OpenSettingsKey("HKEY_LOCAL_MACHINE\\Software");
  if (key != nullptr) platform::native::CloseSettingsKey(key);
  // Restoring matters to a target that calls only WriteSettings between inputs: it expects the
  // variable to name the settings file still.
  if (before != nullptr) {
    setenv("RAWBMP_REGISTRY", before, 1);
    SettingsState().current = before;
  }
}

}  // namespace rawbmp::fuzz

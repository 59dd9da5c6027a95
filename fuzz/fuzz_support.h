// Shared pieces of the fuzz targets: memory that ends at an inaccessible
// page, a counting wrapper over the platform table, a writer that turns
// fuzzer bytes into a registry export file, and the settings file the frame
// targets hand the library.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/guarded_memory.h"

namespace rawbmp::fuzz {

// Stops the process with a message naming the broken promise; libFuzzer
// records the input that led here.
[[noreturn]] void Fail(const char* what);
#define RAWBMP_FUZZ_CHECK(cond) \
  do {                          \
    if (!(cond)) ::rawbmp::fuzz::Fail(#cond); \
  } while (0)

// Memory between two inaccessible pages (see support/guarded_memory.h).
using GuardedMemory = ::rawbmp::test::GuardedBuffer;

// Counts the work-area calls of the library, keeps its warnings and notices
// off the terminal, and replaces the outside library by a stand-in that
// touches nothing.
struct PlatformCounts {
  int reserves = 0;         // asked for
  int reservesGranted = 0;  // returned an address
  int commits = 0;
  int commitsGranted = 0;
  int decommits = 0;
  int releases = 0;
  int outsideCalls = 0;
  std::vector<std::string> warnings;
  void Reset() { *this = PlatformCounts{}; }
};
PlatformCounts& Counts();
// Installs the counting table over platform::Current(); idempotent.
void InstallCountingPlatform();

// Names of the profile values the library reads, and a few it does not.
extern const char* const kValueNames[];
extern const std::size_t kValueNameCount;
extern const char* const kIndoorKey;
extern const char* const kRgbKey;

// Builds a registry export from the fuzzer's bytes: keys (the two profiles,
// their parents, others), values of every type and size, sometimes broken
// lines, continuation lines and garbage; UTF-16LE or 8-bit text.
std::vector<uint8_t> WriteRegistryFile(FuzzedDataProvider& in);

// Writes bytes to path (replacing it); false when that fails.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A frame target's input: a settings file, kFrameMark, then the frame's own
// bytes. Without the mark the whole input is the frame's and there is no
// settings part. The mark is in the frame targets' dictionary.
extern const char kFrameMark[];
struct FrameInput {
  bool hasSettings = false;
  const uint8_t* settings = nullptr;
  std::size_t settingsSize = 0;
  const uint8_t* frame = nullptr;
  std::size_t frameSize = 0;
};
FrameInput SplitFrameInput(const uint8_t* data, std::size_t size);

// Reads a frame target's header from the front of its bytes; past the end
// every byte is 0.
class HeaderBytes {
 public:
  HeaderBytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint32_t Word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t{Byte()} << (8 * i);
    return word;
  }
  // Up to n bytes, as many as there are.
  std::size_t Take(uint8_t* out, std::size_t n);
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

// Where $RAWBMP_REGISTRY points for the next frame. The file is a memory
// file (memfd; a file in $TMPDIR where there is none), replaced as a whole by
// WriteSettings, so each version is a new inode and the store's kept parse
// can never be taken for the next one.
enum class SettingsPlace {
  kFile,        // the file WriteSettings wrote last
  kMissing,     // a path that does not exist
  kDirectory,   // a directory
  kDevice,      // an endless character device
  kThroughFile  // a path that runs through the file, as if it were a folder
};
// Once, before the first input: makes the file and points $RAWBMP_REGISTRY
// at it. With settledClock the store's clock is set a century ahead, so
// every file counts as settled and a parse is kept and used again while the
// file is unchanged, as for a host whose settings file is old.
void SetUpSettingsFile(bool settledClock);
void WriteSettings(const uint8_t* bytes, std::size_t size);
void PlaceSettings(SettingsPlace place);
// At the end of an input: has the store let go of the parse it kept, so that
// an input allocates no more than it frees unless something leaked (more,
// and libFuzzer runs a leak check, which costs more than the input).
void DropKeptSettings();

}  // namespace rawbmp::fuzz

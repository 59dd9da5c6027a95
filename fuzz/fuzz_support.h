// Shared pieces of the fuzz targets: memory that ends at an inaccessible
// page, a counting wrapper over the platform table, and a writer that turns
// fuzzer bytes into a registry export file.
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

}  // namespace rawbmp::fuzz

// Helpers shared by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/guarded_memory.h"

// Set in a build under AddressSanitizer (g++ and clang say so differently).
#if defined(__SANITIZE_ADDRESS__)
#define RAWBMP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAWBMP_UNDER_ASAN 1
#endif
#endif

namespace rawbmp::test {

// Unloads and loads the library anew: no processor, parameter word 0 and the
// built-in tuning, as in a fresh process. Also restores the platform table.
void ReloadLibrary();

// Counts the work-area calls and can make them fail; installed over the
// platform table for its lifetime.
class PlatformSpy {
 public:
  PlatformSpy();
  ~PlatformSpy();
  int reserves = 0;
  int commits = 0;
  int decommits = 0;
  int releases = 0;
  bool failReserve = false;
  bool failCommit = false;
  std::vector<std::string> warnings;
  std::vector<std::string> notices;

 private:
  platform::Api saved_;
};

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

// Points the library at a settings file for its lifetime (or, with empty
// text, at a file that does not exist), and starts and ends with a freshly
// loaded library, so persistent values read under it reach nothing after.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& text);
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

 private:
  std::string path_;
};

// A file from the repository's tests/data folder; empty if it is not there
// (its test then fails on the size).
std::vector<uint8_t> ReadTestDataFile(const std::string& relative);

}  // namespace rawbmp::test

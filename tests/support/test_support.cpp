/*
 * Gives tests a freshly loaded library, a platform table that counts and can refuse memory calls,
 * and a settings file named by an environment variable. All of it works on process-wide state, so
 * each helper class undoes its change when it ends. Reloading resets the whole platform table, so
 * a spy has to be installed after the last reload.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "interface/library_lifetime.h"

namespace rawbmp::test {

// The native table goes in first, so that detaching and attaching no longer run through a test's
// replacements.
void ReloadLibrary() {
  platform::Current() = platform::NativeApi();
  DetachProcess();
  AttachProcess(platform::ThisModule());
}

namespace {
// The replacement functions capture nothing and reach the live spy through this pointer, so only
// one spy may live at a time.
PlatformSpy* g_spy = nullptr;
}

PlatformSpy::PlatformSpy() : saved_(platform::Current()) {
  g_spy = this;
  platform::Api& api = platform::Current();
  api.ReserveAddressSpace = [](std::size_t bytes) -> void* {
    // Counted before the failure check, so refused calls count as well.
    ++g_spy->reserves;
    if (g_spy->failReserve) return nullptr;
    return platform::NativeApi().ReserveAddressSpace(bytes);
  };
  api.CommitMemory = [](void* base, std::size_t bytes) {
    ++g_spy->commits;
    if (g_spy->failCommit) return false;
    return platform::NativeApi().CommitMemory(base, bytes);
  };
  api.DecommitMemory = [](void* base, std::size_t bytes) {
    ++g_spy->decommits;
    return platform::NativeApi().DecommitMemory(base, bytes);
  };
  api.ReleaseAddressSpace = [](void* base, std::size_t bytes) {
    ++g_spy->releases;
    return platform::NativeApi().ReleaseAddressSpace(base, bytes);
  };
  // The text is kept as a string of its own and goes no further.
  api.ShowWarningText = [](const char* text) { g_spy->warnings.emplace_back(text); };
  api.ReportNotice = [](const char* line) { g_spy->notices.emplace_back(line); };
}

PlatformSpy::~PlatformSpy() {
  platform::Current() = saved_;
  g_spy = nullptr;
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& v : out) v = static_cast<uint8_t>(rng());
  return out;
}

SettingsFile::SettingsFile(const std::string& text) {
  // ctest runs the tests as parallel processes: one file per process.
  path_ = testing::TempDir() + "rawbmp_settings_" + std::to_string(getpid()) + ".reg";
  if (!text.empty()) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) {
      ADD_FAILURE() << "cannot write " << path_;
    } else {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  } else {
    // Removes a file left by an earlier run, so that the path really names nothing.
    std::remove(path_.c_str());
  }
  // Set before the reload, so that the new instance starts with this path in its environment.
  setenv("RAWBMP_REGISTRY", path_.c_str(), 1);
  ReloadLibrary();
}

SettingsFile::~SettingsFile() {
  unsetenv("RAWBMP_REGISTRY");
  std::remove(path_.c_str());
  ReloadLibrary();
}

std::vector<uint8_t> ReadTestDataFile(const std::string& relative) {
  std::ifstream in(std::string(RAWBMP_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace rawbmp::test

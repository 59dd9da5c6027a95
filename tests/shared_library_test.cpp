// Tests of the shipped shared library itself: what it exports, and how it
// finds the outside library.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "rawbmp.h"

namespace {

namespace fs = std::filesystem;

// Returns what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a failure reaches the caller only as missing text.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // A longer output line arrives in several reads and is joined again by the appending.
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) out += line;
  pclose(pipe);
  return out;
}

TEST(SharedLibrary, ExportsExactlyTheTwoFunctions) {
  const std::string out = RunCommand(std::string("nm -D --defined-only ") + RAWBMP_SHARED_LIBRARY);
  std::set<std::string> names;
  char type = 0;
  char name[256];
  for (const char* line = out.c_str(); *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    std::string text(line, end ? end - line : std::strlen(line));
    unsigned long long address;
    // All three fields must be read for a name to count. The width 255 leaves room in name for the
    // terminating zero.
    if (std::sscanf(text.c_str(), "%llx %c %255s", &address, &type, name) == 3) names.insert(name);
    if (end == nullptr) break;
    line = end + 1;
  }
  EXPECT_EQ(names, (std::set<std::string>{"ProcessRawData", "SetParameters"})) << out;
}

// A private copy of librawbmp.so in its own folder, loaded with dlopen.
class LoadedCopy {
 public:
  // Both files are in place before dlopen, so the outside library is there whenever the loaded one
  // looks for it. Each copy is a file of its own, so the loader does not hand back an instance
  // loaded from another path.
  explicit LoadedCopy(bool withOutsideLibrary) {
    char pattern[] = "/tmp/rawbmp-lib-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::copy_file(RAWBMP_SHARED_LIBRARY, folder_ / "librawbmp.so");
    if (withOutsideLibrary) fs::copy_file(RAWBMP_TEST_BMPPROC, folder_ / "libBMPProc.so");
    // RTLD_NOW makes an unresolved function fail here and not at its first call. After a failed
    // load both function pointers stay null, which ok() reports.
    handle_ = dlopen((folder_ / "librawbmp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      process = reinterpret_cast<decltype(process)>(dlsym(handle_, "ProcessRawData"));
      setParameters = reinterpret_cast<decltype(setParameters)>(dlsym(handle_, "SetParameters"));
    }
  }
  ~LoadedCopy() {
    // The function pointers are dead after this, so no call may outlive the object.
    if (handle_ != nullptr) dlclose(handle_);
    fs::remove_all(folder_);
  }
  bool ok() const { return process != nullptr && setParameters != nullptr; }
  const fs::path& folder() const { return folder_; }
  int32_t (*process)(uint8_t*, uint32_t, uint32_t, uint32_t) = nullptr;
  void (*setParameters)(const uint32_t*) = nullptr;

 private:
  fs::path folder_;
  void* handle_ = nullptr;
};

// Copies the bytes because the offset need not be aligned for a uint32_t. The caller keeps at + 4
// within the vector.
uint32_t Word(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(SharedLibrary, HandsOutsideFramesToProcessBmpBesideIt) {
  LoadedCopy library(true);
  ASSERT_TRUE(library.ok());
  const uint32_t word = PARAM_RGB_PROFILE;
  library.setParameters(&word);
  std::vector<uint8_t> buffer(24, 0);
  // The length is far below 3N: the outside path makes no test.
  EXPECT_EQ(library.process(buffer.data(), 24, 640, 480), 1);
  EXPECT_EQ(Word(buffer, 0), 0xB3B9C0DEu);
  EXPECT_EQ(Word(buffer, 4), 640u);
  EXPECT_EQ(Word(buffer, 8), 480u);
  uint64_t address;
  std::memcpy(&address, buffer.data() + 12, 8);
  // The outside function must get the caller's own buffer, not a copy.
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(buffer.data()));
}

TEST(SharedLibrary, NeverLoadsTheOutsideLibraryFromTheCurrentDirectory) {
  LoadedCopy library(false);
  ASSERT_TRUE(library.ok());
  char pattern[] = "/tmp/rawbmp-cwd-XXXXXX";
  const fs::path decoyFolder = mkdtemp(pattern);
  fs::copy_file(RAWBMP_TEST_BMPPROC, decoyFolder / "libBMPProc.so");
  const fs::path saved = fs::current_path();
  fs::current_path(decoyFolder);
  const uint32_t word = 1u << 23;
  library.setParameters(&word);
  std::vector<uint8_t> buffer(48, 6);
  EXPECT_EQ(library.process(buffer.data(), 48, 4, 4), 0);  // not handed over: not a success
  // A loaded decoy would have put its marker over the first bytes.
  EXPECT_EQ(buffer, std::vector<uint8_t>(48, 6));
  // The current directory belongs to the whole process, so it goes back before the decoy folder is
  // deleted. The checks above are EXPECTs, so a failing one still reaches this line.
  fs::current_path(saved);
  fs::remove_all(decoyFolder);
}

TEST(SharedLibrary, RunsTheInternalPipelineWhenLoaded) {
  LoadedCopy library(false);
  ASSERT_TRUE(library.ok());
  std::vector<uint8_t> buffer(48, 100);
  EXPECT_EQ(library.process(buffer.data(), 48, 4, 4), 1);
  // A 4 by 4 frame needs 3 * 4 * 4 = 48 bytes; one byte less is refused.
  EXPECT_EQ(library.process(buffer.data(), 47, 4, 4), 0);
}

}  // namespace

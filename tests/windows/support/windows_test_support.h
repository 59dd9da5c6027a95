// Helpers for the tests that run under Windows (or Wine).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rawbmp.h"

namespace rawbmp::wintest {

using ProcessRawDataFunction = int32_t(RAWBMP_CALL*)(uint8_t*, uint32_t, uint32_t, uint32_t);
using SetParametersFunction = void(RAWBMP_CALL*)(const uint32_t*);

// A new empty folder under the temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// A private copy of rawbmp.dll in its own folder, loaded by full path, with
// the test BMPProc.dll beside it when asked.
class LoadedDll {
 public:
  explicit LoadedDll(bool withOutsideLibrary = false);
  ~LoadedDll();
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;
  bool ok() const { return process != nullptr && setParameters != nullptr; }
  HMODULE module() const { return module_; }
  const TempFolder& folder() const { return folder_; }
  ProcessRawDataFunction process = nullptr;
  SetParametersFunction setParameters = nullptr;

 private:
  TempFolder folder_;
  HMODULE module_ = nullptr;
};

// Sets the current folder for its lifetime.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path);
  ~CurrentFolder();

 private:
  std::string saved_;
};

// Runs a command line through cmd.exe and returns its exit code.
int RunCommand(const std::string& commandLine);

// The registry view switch for reg.exe that names this program's own view.
const char* OwnRegistryView();
// The reg.exe switch for the other view.
const char* OtherRegistryView();
// The RegCreateKeyEx/RegOpenKeyEx access flag for the other view.
REGSAM OtherViewAccess();

// Removes the settings of both profiles from this program's registry view.
void DeleteProfileKeys(REGSAM view = 0);

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

}  // namespace rawbmp::wintest

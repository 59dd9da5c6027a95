/*
 * Gives the tests disposable surroundings: temporary folders, private copies of the DLL, a
 * switched current folder, commands run to completion and an emptied registry tree. The classes
 * undo their change in the destructor, so the surroundings last as long as the object does.
 */
#include "support/windows_test_support.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace rawbmp::wintest {

namespace {

void DeleteTree(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  static unsigned counter = 0;
  for (;;) {
    // A name left over from an earlier process with the same id moves on to the next number;
    // another error throws, so the loop ends.
    path_ = std::string(base) + "rawbmp-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    if (CreateDirectoryA(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temporary folder");
  }
}

TempFolder::~TempFolder() { DeleteTree(path_); }

LoadedDll::LoadedDll(bool withOutsideLibrary) {
  CopyFileA(RAWBMP_DLL_PATH, folder_.File("rawbmp.dll").c_str(), FALSE);
  if (withOutsideLibrary) {
    CopyFileA(RAWBMP_TEST_BMPPROC_PATH, folder_.File("BMPProc.dll").c_str(), FALSE);
  }
  module_ = LoadLibraryA(folder_.File("rawbmp.dll").c_str());
  // The function pointers stay null then, so ok() returns false.
  if (module_ == nullptr) return;
  process = reinterpret_cast<ProcessRawDataFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "ProcessRawData")));
  setParameters = reinterpret_cast<SetParametersFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "SetParameters")));
}

LoadedDll::~LoadedDll() {
  // Runs before the member folder_ is destroyed, so rawbmp.dll is released before DeleteTree tries
  // to remove its file.
  if (module_ != nullptr) FreeLibrary(module_);
  // BMPProc.dll stays loaded by design; its file cannot be removed then.
}

CurrentFolder::CurrentFolder(const std::string& path) {
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  saved_ = saved;
  SetCurrentDirectoryA(path.c_str());
}

CurrentFolder::~CurrentFolder() { SetCurrentDirectoryA(saved_.c_str()); }

int RunCommand(const std::string& commandLine) {
  // The output is discarded, so the exit code is what a caller has to go by. cmd.exe is needed for
  // the redirection.
  std::string line = "cmd.exe /c " + commandLine + " >nul 2>nul";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

#ifdef _WIN64
const char* OwnRegistryView() { return "/reg:64"; }
const char* OtherRegistryView() { return "/reg:32"; }
REGSAM OtherViewAccess() { return KEY_WOW64_32KEY; }
#else
const char* OwnRegistryView() { return "/reg:32"; }
const char* OtherRegistryView() { return "/reg:64"; }
REGSAM OtherViewAccess() { return KEY_WOW64_64KEY; }
#endif

void DeleteProfileKeys(REGSAM view) {
  HKEY software;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS | view, &software) !=
      ERROR_SUCCESS) {
    return;
  }
  // Removes the whole tree below this key, not just the two profile keys. The result is ignored,
  // as a missing tree is already the wanted state.
  RegDeleteTreeA(software, "Morrowane");
  RegCloseKey(software);
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  // Takes the low byte of each 32-bit output; the standard fixes the generator, so a seed repeats
  // its bytes.
  for (auto& v : out) v = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace rawbmp::wintest

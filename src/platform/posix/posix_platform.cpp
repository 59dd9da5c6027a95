#include "platform/native_platform.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace rawbmp::platform::native {

void FormatText(char* buffer, std::size_t size, const char* format, va_list args) {
  if (size == 0) return;
  std::vsnprintf(buffer, size, format, args);
}

namespace {

void WriteAll(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// There is no dialog to block on: the warning goes to standard error.
void ShowWarningText(const char* text) {
  WriteAll("rawbmp: ");
  WriteAll(text);
}

void ReportNotice(const char* line) {
  WriteAll("rawbmp: ");
  WriteAll(line);
  WriteAll("\n");
}

// The user database entry of the effective user. Only a service that is not
// there at all counts as "not implemented"; an unknown user is an ordinary
// failure.
bool QueryUserName(char* buffer, uint32_t* size, uint32_t* error) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> scratch(16384);
  int rc = getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found);
  if (rc == ENOSYS) {
    *error = kErrorCallNotImplemented;
    return false;
  }
  if (rc != 0 || found == nullptr) {
    *error = rc != 0 ? static_cast<uint32_t>(rc) : 2u;
    return false;
  }
  std::size_t len = std::strlen(entry.pw_name);
  if (len + 1 > *size) {
    *error = 122;  // the buffer is too small
    *size = static_cast<uint32_t>(len + 1);
    return false;
  }
  std::memcpy(buffer, entry.pw_name, len + 1);
  *size = static_cast<uint32_t>(len + 1);
  return true;
}

// libBMPProc.so is taken from the folder that holds this library first, then
// from the system loader's standard path; a bare name never searches the
// current directory.
ProcessBmpFunction LoadProcessBmp(ModuleHandle module) {
  static const char kName[] = "libBMPProc.so";
  void* library = nullptr;
  Dl_info info;
  if (module != nullptr && dladdr(module, &info) != 0 && info.dli_fname != nullptr) {
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      path.resize(slash + 1);
      path += kName;
      library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (library == nullptr) library = dlopen(kName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  void* symbol = dlsym(library, "ProcessBMP");
  if (symbol == nullptr) {
    dlclose(library);
    return nullptr;
  }
  ProcessBmpFunction function;
  static_assert(sizeof(function) == sizeof(symbol), "function and data pointers differ in size");
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

}  // namespace rawbmp::platform::native

namespace rawbmp::platform {

namespace {
int module_anchor;
}

ModuleHandle ThisModule() { return &module_anchor; }

}  // namespace rawbmp::platform

#include "platform/native_platform.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace rawbmp::platform::native {

// wvsprintfA writes at most 1024 bytes, terminator included; a smaller
// buffer gets the text through a local one, cut to fit.
void FormatText(char* buffer, std::size_t size, const char* format, va_list args) {
  if (size == 0) return;
  constexpr std::size_t kFormatLimit = 1024;
  if (size >= kFormatLimit) {
    wvsprintfA(buffer, format, args);
    return;
  }
  char local[kFormatLimit];
  wvsprintfA(local, format, args);
  lstrcpynA(buffer, local, static_cast<int>(size));
}

// Task-modal, no owner window, the system's default caption; blocks until
// the user dismisses it.
void ShowWarningText(const char* text) {
  MessageBoxA(nullptr, text, nullptr, MB_TASKMODAL | MB_ICONWARNING);
}

// For a debugger, not the user.
void ReportNotice(const char* line) {
  OutputDebugStringA("rawbmp: ");
  OutputDebugStringA(line);
  OutputDebugStringA("\n");
}

bool QueryUserName(char* buffer, uint32_t* size, uint32_t* error) {
  DWORD chars = *size;
  const BOOL ok = GetUserNameA(buffer, &chars);
  if (!ok) *error = GetLastError();
  *size = chars;
  return ok != FALSE;
}

namespace {

// The full path of module, or an empty string.
std::string ModulePath(HMODULE module) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::string();  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

}  // namespace

// BMPProc.dll is loaded only from the folder that holds this DLL, by its full
// path. The default search order (the application's folder, the current
// folder, PATH) is never used, so a BMPProc.dll planted elsewhere is never
// run. Its own imports are looked up from its folder first.
ProcessBmpFunction LoadProcessBmp(ModuleHandle module) {
  if (module == nullptr) return nullptr;
  std::string path;
  try {
    path = ModulePath(static_cast<HMODULE>(module));
  } catch (...) {
    return nullptr;
  }
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return nullptr;
  path.resize(slash + 1);
  path += "BMPProc.dll";
  HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) return nullptr;
  FARPROC symbol = GetProcAddress(library, "ProcessBMP");
  if (symbol == nullptr) {
    FreeLibrary(library);
    return nullptr;
  }
  ProcessBmpFunction function;
  static_assert(sizeof(function) == sizeof(symbol), "function pointers differ in size");
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

}  // namespace rawbmp::platform::native

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace rawbmp::platform {

// The module this code is linked into: the DLL, or a program that links the
// library statically.
ModuleHandle ThisModule() { return &__ImageBase; }

}  // namespace rawbmp::platform

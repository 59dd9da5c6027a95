// The platform services in a WebAssembly module: there is no user database,
// no outside library and no dialog. Warnings and notices are kept as text
// for the JavaScript wrapper, which turns a refused frame into an Error that
// names its reason (src/interface/exports_wasm.cpp).
#include "platform/native_platform.h"
#include "platform/wasm/wasm_platform.h"

#include <cstdio>
#include <cstring>

namespace rawbmp::platform::native {

namespace {

char g_message[2000];

void Keep(const char* text) {
  std::snprintf(g_message, sizeof(g_message), "%s", text);
  // The library's warnings end in a line feed; the message does not.
  std::size_t length = std::strlen(g_message);
  while (length > 0 && (g_message[length - 1] == '\n' || g_message[length - 1] == '\r')) {
    g_message[--length] = '\0';
  }
}

}  // namespace

void FormatText(char* buffer, std::size_t size, const char* format, va_list args) {
  if (size == 0) return;
  std::vsnprintf(buffer, size, format, args);
}

void ShowWarningText(const char* text) { Keep(text); }

void ReportNotice(const char* line) { Keep(line); }

// The user-name service exists, so the library loads; the name is not used.
bool QueryUserName(char* buffer, uint32_t* size, uint32_t* error) {
  static const char kName[] = "web";
  if (*size < sizeof(kName)) {
    *error = 122;  // the buffer is too small
    *size = sizeof(kName);
    return false;
  }
  std::memcpy(buffer, kName, sizeof(kName));
  *size = sizeof(kName);
  return true;
}

// A module has no outside library to load: frames for it are refused.
ProcessBmpFunction LoadProcessBmp(ModuleHandle) { return nullptr; }

}  // namespace rawbmp::platform::native

namespace rawbmp::platform {

namespace {
int module_anchor;
}

ModuleHandle ThisModule() { return &module_anchor; }

namespace wasm {

const char* LastMessage() { return native::g_message; }

void ClearLastMessage() { native::g_message[0] = '\0'; }

}  // namespace wasm

}  // namespace rawbmp::platform

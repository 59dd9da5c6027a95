// The settings store on Windows: the registry under HKEY_LOCAL_MACHINE,
// opened for reading only. The DLL reads the registry view of its own
// architecture: the 32-bit DLL in a 64-bit Windows sees the 32-bit view
// (HKLM\Software\WOW6432Node\...), the 64-bit DLL the 64-bit view.
#include <windows.h>

#include "platform/native_platform.h"

namespace rawbmp::platform::native {

namespace {

// An open SettingsKey is the registry's own handle; nothing is allocated.
HKEY ToHkey(SettingsKey* key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

SettingsKey* OpenSettingsKey(const char* path) {
  if (path == nullptr) return nullptr;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return reinterpret_cast<SettingsKey*>(key);
}

// The type is not asked for: the data are taken as they are stored.
QueryStatus QuerySettingsValue(SettingsKey* key, const char* name, uint8_t* data, uint32_t* size) {
  if (key == nullptr || name == nullptr || size == nullptr) return QueryStatus::kNotFound;
  DWORD bytes = *size;
  const LONG rc = RegQueryValueExA(ToHkey(key), name, nullptr, nullptr, data, &bytes);
  *size = bytes;
  if (rc == ERROR_SUCCESS) return QueryStatus::kOk;
  if (rc == ERROR_MORE_DATA) return QueryStatus::kMoreData;
  return QueryStatus::kNotFound;
}

void CloseSettingsKey(SettingsKey* key) {
  if (key != nullptr) RegCloseKey(ToHkey(key));
}

}  // namespace rawbmp::platform::native

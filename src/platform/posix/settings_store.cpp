// The settings store on POSIX: the registry export file named by
// RegistryFilePath, read afresh each time a key is opened and never written.
// An absent, unreadable or oversized file holds no keys. Only reading is
// possible through this interface.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_platform.h"
#include "platform/posix/registry_file.h"

namespace rawbmp::platform {

// An open key: a copy of its values, taken when it was opened.
struct SettingsKey {
  posix::RegistryKey values;
};

}  // namespace rawbmp::platform

namespace rawbmp::platform::native {

SettingsKey* OpenSettingsKey(const char* path) {
  if (path == nullptr) return nullptr;
  // Nothing may escape into the library's callers: running out of memory
  // here means there is no key.
  try {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!posix::LoadRegistryFile(posix::RegistryFilePath(), bytes, error)) return nullptr;
    const posix::RegistryFile file = posix::ParseRegistryFile(bytes.data(), bytes.size());
    if (!posix::RegistryKeyExists(file, path)) return nullptr;
    auto key = std::make_unique<SettingsKey>();
    if (const posix::RegistryKey* found = posix::FindRegistryKey(file, path)) key->values = *found;
    return key.release();
  } catch (...) {
    return nullptr;
  }
}

QueryStatus QuerySettingsValue(SettingsKey* key, const char* name, uint8_t* data, uint32_t* size) {
  if (key == nullptr || name == nullptr || size == nullptr) return QueryStatus::kNotFound;
  const posix::RegistryValue* value = nullptr;
  try {
    value = posix::FindRegistryValue(key->values, name);
  } catch (...) {
    return QueryStatus::kNotFound;
  }
  if (value == nullptr) return QueryStatus::kNotFound;
  const std::size_t needed = value->data.size();
  if (needed > *size || (needed > 0 && data == nullptr)) {
    *size = static_cast<uint32_t>(needed);  // at most the file's size
    return QueryStatus::kMoreData;
  }
  if (needed > 0) std::memcpy(data, value->data.data(), needed);
  *size = static_cast<uint32_t>(needed);
  return QueryStatus::kOk;
}

void CloseSettingsKey(SettingsKey* key) { delete key; }

}  // namespace rawbmp::platform::native

// The settings store in a WebAssembly module: the parse of the text that the
// JavaScript wrapper last gave (a settings file's contents, read by the same
// parser as the settings file on POSIX), or no keys at all. Frames look it up
// exactly as they look up the file there: the same keys, the same values,
// the same answers for absent and oversized values.
#include "platform/wasm/wasm_platform.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/native_platform.h"
#include "platform/posix/registry_file_load.h"
#include "settings/registry_file.h"

namespace rawbmp::platform {

// An open key: the parse it was found in, kept while the key is open, and its
// values there (nullptr for a key that exists only as the parent of a listed
// key).
struct SettingsKey {
  std::shared_ptr<const RegistryFile> file;
  const RegistryKey* values = nullptr;
};

}  // namespace rawbmp::platform

namespace rawbmp::platform::wasm {

namespace {

std::shared_ptr<const RegistryFile> g_settings;

}  // namespace

std::size_t MaxSettingsBytes() { return posix::kMaxRegistryFileBytes; }

bool SetSettingsBytes(const uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) {
    g_settings.reset();
    return true;
  }
  if (size > MaxSettingsBytes()) return false;
  try {
    g_settings = std::make_shared<const RegistryFile>(ParseRegistryFile(bytes, size));
  } catch (...) {
    return false;
  }
  return true;
}

std::size_t SettingsProblemCount() {
  if (g_settings == nullptr) return 0;
  return g_settings->unparsed.size() + g_settings->unlistedUnparsed;
}

std::size_t ListedSettingsProblems() { return g_settings == nullptr ? 0 : g_settings->unparsed.size(); }

uint32_t SettingsProblemLine(std::size_t index) {
  if (index >= ListedSettingsProblems()) return 0;
  return g_settings->unparsed[index].line;
}

const char* SettingsProblemReason(std::size_t index) {
  if (index >= ListedSettingsProblems()) return "";
  return g_settings->unparsed[index].reason.c_str();
}

bool SettingsHaveHeader() { return g_settings != nullptr && g_settings->header; }

}  // namespace rawbmp::platform::wasm

namespace rawbmp::platform::native {

SettingsKey* OpenSettingsKey(const char* path) {
  if (path == nullptr || wasm::g_settings == nullptr) return nullptr;
  try {
    if (!RegistryKeyExists(*wasm::g_settings, path)) return nullptr;
    auto key = std::make_unique<SettingsKey>();
    key->values = FindRegistryKey(*wasm::g_settings, path);
    key->file = wasm::g_settings;
    return key.release();
  } catch (...) {
    return nullptr;
  }
}

QueryStatus QuerySettingsValue(SettingsKey* key, const char* name, uint8_t* data, uint32_t* size) {
  if (key == nullptr || name == nullptr || size == nullptr) return QueryStatus::kNotFound;
  if (key->values == nullptr) return QueryStatus::kNotFound;
  const RegistryValue* value = nullptr;
  try {
    value = FindRegistryValue(*key->values, name);
  } catch (...) {
    return QueryStatus::kNotFound;
  }
  if (value == nullptr) return QueryStatus::kNotFound;
  const std::size_t needed = value->data.size();
  if (needed > *size || (needed > 0 && data == nullptr)) {
    *size = static_cast<uint32_t>(needed);  // at most the text's size
    return QueryStatus::kMoreData;
  }
  if (needed > 0) std::memcpy(data, value->data.data(), needed);
  *size = static_cast<uint32_t>(needed);
  return QueryStatus::kOk;
}

void CloseSettingsKey(SettingsKey* key) { delete key; }

}  // namespace rawbmp::platform::native

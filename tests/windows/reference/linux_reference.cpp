// Runs a frame list (support/frame_cases.h) through the Linux library, with
// the profile settings held in memory behind the platform's settings store,
// and writes each frame's outcome: the reference rawbmp.dll must match.
//   rawbmp_linux_reference LIST DATA_DIR OUT_DIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rawbmp.h"
#include "support/frame_cases.h"

namespace rawbmp::platform {

// An open key of the store below: its values as they stood at the open.
struct SettingsKey {
  std::map<std::string, std::vector<uint8_t>> values;
};

}  // namespace rawbmp::platform

namespace {

using rawbmp::platform::QueryStatus;
using rawbmp::platform::SettingsKey;

// Key path -> value name -> data. Registry names are case-insensitive, and
// the lists spell them as the reader does.
std::map<std::string, std::map<std::string, std::vector<uint8_t>>> g_keys;

SettingsKey* OpenKey(const char* path) {
  auto found = g_keys.find(path);
  if (found == g_keys.end()) return nullptr;
  return new SettingsKey{found->second};
}

QueryStatus QueryValue(SettingsKey* key, const char* name, uint8_t* data, uint32_t* size) {
  auto found = key->values.find(name);
  if (found == key->values.end()) return QueryStatus::kNotFound;
  const std::vector<uint8_t>& value = found->second;
  if (value.size() > *size) {
    *size = static_cast<uint32_t>(value.size());
    return QueryStatus::kMoreData;
  }
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  *size = static_cast<uint32_t>(value.size());
  return QueryStatus::kOk;
}

void CloseKey(SettingsKey* key) { delete key; }

class LinuxTarget : public rawbmp::frames::Target {
 public:
  void Clear() override { g_keys.clear(); }
  void Set(const std::string& profile, const std::string& name, const std::vector<uint8_t>& data,
           bool) override {
    // Like RegCreateKeyEx, making the Indoor key makes its parent RGB key.
    g_keys[rawbmp::frames::ProfileKey("RGB")];
    g_keys[rawbmp::frames::ProfileKey(profile)][name] = data;
  }
  void Delete(const std::string& profile, const std::string& name) override {
    auto found = g_keys.find(rawbmp::frames::ProfileKey(profile));
    if (found != g_keys.end()) found->second.erase(name);
  }
  void SetParameters(uint32_t word) override { ::SetParameters(&word); }
  int32_t Process(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height) override {
    return ::ProcessRawData(buffer, length, width, height);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rawbmp_linux_reference LIST DATA_DIR OUT_DIR\n");
    return 2;
  }
  std::vector<uint8_t> text;
  std::vector<rawbmp::frames::CaseLine> lines;
  std::string error;
  if (!rawbmp::frames::ReadFile(argv[1], text) ||
      !rawbmp::frames::ParseCases(std::string(text.begin(), text.end()), lines, error)) {
    std::fprintf(stderr, "rawbmp_linux_reference: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  rawbmp::platform::Api& api = rawbmp::platform::Current();
  api.OpenSettingsKey = OpenKey;
  api.QuerySettingsValue = QueryValue;
  api.CloseSettingsKey = CloseKey;
  // The warning boxes have no counterpart here; the frames' results carry
  // the failures.
  api.ShowWarningText = [](const char*) {};
  mkdir(argv[3], 0755);
  LinuxTarget target;
  return rawbmp::frames::RunCases(lines, argv[2], target, argv[3], "") == 0 ? 0 : 1;
}

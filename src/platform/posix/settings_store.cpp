// The settings store on POSIX. Until the registry-file reader is in place,
// no profile key exists, so every frame runs on the profile defaults.
#include "platform/posix/posix_platform.h"

namespace rawbmp::platform::posix {

SettingsKey* OpenSettingsKey(const char* /*path*/) { return nullptr; }

QueryStatus QuerySettingsValue(SettingsKey* /*key*/, const char* /*name*/, uint8_t* /*data*/,
                               uint32_t* /*size*/) {
  return QueryStatus::kNotFound;
}

void CloseSettingsKey(SettingsKey* /*key*/) {}

}  // namespace rawbmp::platform::posix

#include "settings_command.h"

#include <cstdio>

namespace rawbmp::tool {

int SettingsCommand(int /*argc*/, char** /*argv*/) {
  std::fputs("rawbmp: 'settings' is not available yet\n", stderr);
  return 2;
}

}  // namespace rawbmp::tool

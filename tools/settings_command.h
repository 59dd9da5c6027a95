// rawbmp settings: the tuning values a frame would use, with their origins.
#pragma once

namespace rawbmp::tool {

int SettingsCommand(int argc, char** argv);

}  // namespace rawbmp::tool

// The hand-off to ProcessBMP of the outside library.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace rawbmp {

// Calls ProcessBMP(buffer, width, height), loading the library on first use.
// False when the library or its function is missing: the frame was not
// handed over (one notice per process says so).
bool HandFrameToOutside(platform::ModuleHandle module, uint8_t* buffer, uint32_t width,
                        uint32_t height);

}  // namespace rawbmp

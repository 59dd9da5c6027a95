// Helpers shared by the command-line tools.
#pragma once

#include <cstdint>
#include <string>

namespace rawbmp::tool {

// A 32-bit unsigned number, decimal or 0x hex; false for anything else
// (signs, trailing text, values above 0xFFFFFFFF).
bool ParseU32(const std::string& text, uint32_t& value);

}  // namespace rawbmp::tool

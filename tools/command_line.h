// Helpers shared by the command-line tools.
#pragma once

#include <cstdint>
#include <string>

// The printf format checks of the tools' message functions: GNU's on MinGW
// too, whose standard I/O the Windows build takes (__USE_MINGW_ANSI_STDIO).
#ifdef __MINGW_PRINTF_FORMAT
#define RAWBMP_TOOL_PRINTF __MINGW_PRINTF_FORMAT
#else
#define RAWBMP_TOOL_PRINTF printf
#endif

namespace rawbmp::tool {

// Exit statuses shared by the tools: 0 done, 1 the library refused a frame
// (for `rawbmp settings --check`: the file has lines it cannot parse), 2 a
// usage or file error.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// A 32-bit unsigned number, decimal or 0x hex; false for anything else
// (signs, trailing text, values above 0xFFFFFFFF).
bool ParseU32(const std::string& text, uint32_t& value);

// A path as messages show it: 'path'.
std::string Quoted(const std::string& path);

// Whether the path ends in the extension (".raw"), in any case.
bool HasExtension(const std::string& path, const char* extension);

}  // namespace rawbmp::tool

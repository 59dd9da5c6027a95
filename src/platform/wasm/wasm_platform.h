// What the WebAssembly platform keeps for the module's JavaScript wrapper
// beyond the platform table: the last warning or notice the library gave,
// and the settings text that stands for the settings file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawbmp::platform::wasm {

// The last warning or notice, without its line end; "" when there was none
// since ClearLastMessage.
const char* LastMessage();
void ClearLastMessage();

// Settings texts larger than this cannot be read, as files of that size
// cannot on POSIX.
std::size_t MaxSettingsBytes();

// Makes bytes (a settings file's contents, in any encoding the settings file
// may have) the settings store of the frames that follow; nullptr gives a
// store without keys. False, with the store unchanged, when size is over
// MaxSettingsBytes() or there is no memory for the parse.
bool SetSettingsBytes(const uint8_t* bytes, std::size_t size);

// The lines of the last text given that could not be used, in line order
// (the first ones only, as the parser lists them), and how many there were.
std::size_t SettingsProblemCount();
std::size_t ListedSettingsProblems();
// Line number and reason of the listed problem at index; 0 and "" past the end.
uint32_t SettingsProblemLine(std::size_t index);
const char* SettingsProblemReason(std::size_t index);
// True when the last text given began with a registry editor header.
bool SettingsHaveHeader();

}  // namespace rawbmp::platform::wasm

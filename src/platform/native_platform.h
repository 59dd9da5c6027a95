// The services of the platform the library is built for. Exactly one of
// posix/, win32/ and wasm/ is compiled, and it defines these functions;
// NativeApi() (platform.cpp) puts them into the table.
#pragma once

#include "platform/platform.h"

namespace rawbmp::platform::native {

void* ReserveAddressSpace(std::size_t bytes);
bool CommitMemory(void* base, std::size_t bytes);
bool DecommitMemory(void* base, std::size_t bytes);
bool ReleaseAddressSpace(void* base, std::size_t bytes);

void FormatText(char* buffer, std::size_t size, const char* format, va_list args);
void ShowWarningText(const char* text);
void ReportNotice(const char* line);

bool QueryUserName(char* buffer, uint32_t* size, uint32_t* error);

ProcessBmpFunction LoadProcessBmp(ModuleHandle module);

SettingsKey* OpenSettingsKey(const char* path);
QueryStatus QuerySettingsValue(SettingsKey* key, const char* name, uint8_t* data, uint32_t* size);
void CloseSettingsKey(SettingsKey* key);

}  // namespace rawbmp::platform::native

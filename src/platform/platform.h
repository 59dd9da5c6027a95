// The services the library takes from its platform, behind one table of
// function pointers. Each platform (posix/, win32/) fills the table with its
// own implementation; tests may replace single entries to simulate failures
// or to count calls, and restore the table afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>

#include "rawbmp.h"

namespace rawbmp::platform {

// Opaque handle of the module (shared library or DLL) the library was loaded
// as: an address inside the module on POSIX, the HINSTANCE on Windows.
using ModuleHandle = void*;

// The outside library's entry point, with the Windows API calling convention.
using ProcessBmpFunction = int32_t(RAWBMP_CALL*)(uint8_t* buffer, uint32_t width, uint32_t height);

// Error code the user-name service reports when the platform lacks it
// (ERROR_CALL_NOT_IMPLEMENTED).
constexpr uint32_t kErrorCallNotImplemented = 120;

// Result of a settings-store value query, as the registry reports it.
enum class QueryStatus {
  kOk,        // data copied; *size is the data's size
  kMoreData,  // the value needs more room than given; *size is the needed size
  kNotFound,  // no such value
};

struct SettingsKey;  // an open settings key, owned by the platform layer

struct Api {
  // Virtual memory for the per-frame work area.
  // Reserve address space with no access; nullptr on failure (also for 0 bytes).
  void* (*ReserveAddressSpace)(std::size_t bytes);
  // Make a reserved range readable and writable.
  bool (*CommitMemory)(void* base, std::size_t bytes);
  // Return a committed range's pages to the platform; the range stays reserved.
  bool (*DecommitMemory)(void* base, std::size_t bytes);
  // Give back a whole reservation.
  bool (*ReleaseAddressSpace)(void* base, std::size_t bytes);

  // Formats a warning into buffer (at most size bytes, always terminated).
  void (*FormatText)(char* buffer, std::size_t size, const char* format, va_list args);
  // Shows a formatted warning to the user (a task-modal box on Windows; the
  // standard error stream on POSIX, without blocking).
  void (*ShowWarningText)(const char* text);
  // One line of diagnostics for the developer, not a user dialog.
  void (*ReportNotice)(const char* line);

  // The platform's user-name service (GetUserNameA): true on success; on
  // failure *error holds the platform's error code.
  bool (*QueryUserName)(char* buffer, uint32_t* size, uint32_t* error);

  // Loads the outside library and returns its ProcessBMP, or nullptr.
  ProcessBmpFunction (*LoadProcessBmp)(ModuleHandle module);

  // Settings store (the registry under HKEY_LOCAL_MACHINE), read access only.
  // Opens the key at path; nullptr when it is absent or cannot be opened.
  SettingsKey* (*OpenSettingsKey)(const char* path);
  // Copies the value's data into data, which has room for *size bytes.
  QueryStatus (*QuerySettingsValue)(SettingsKey* key, const char* name, uint8_t* data,
                                    uint32_t* size);
  void (*CloseSettingsKey)(SettingsKey* key);
};

// The platform's own implementation.
const Api& NativeApi();

// The table in force. Tests may change its entries; the library reads it at
// every call.
Api& Current();

// The module handle of the library itself, for RawImageProcessor.
ModuleHandle ThisModule();

// One lock for the whole process, held by ProcessRawData for the whole of a
// frame and by SetParameters, so that calls from several host threads take
// turns instead of sharing the parameter word and the tuning state. It is
// not part of the table above: tests that replace entries never replace it.
//
// The thread that holds it may take it again (the outside library, or a
// window procedure that the warning box's message loop runs, calling back
// into the library on the same thread); it is free again when every
// LockLibrary has had its UnlockLibrary. The worker threads of a frame never
// take it. It needs no set-up and has nothing to tear down: it works from the
// first instruction the library runs to the last. On POSIX it is taken
// across fork(), so a child never starts with it held by a thread it does
// not have.
void LockLibrary();
void UnlockLibrary();

// Gives back the memory the platform's virtual memory keeps between frames
// (on POSIX the pages of the last work area, kept for the next frame; on
// Windows and in WebAssembly nothing is kept). Called at unload; the next
// reservation works as before.
void ReleaseKeptMemory();

// Holds the library lock for its lifetime.
class LibraryLock {
 public:
  LibraryLock() { LockLibrary(); }
  ~LibraryLock() { UnlockLibrary(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

}  // namespace rawbmp::platform

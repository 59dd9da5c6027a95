// Interrupted runs leave no partial output, on Windows: Ctrl+C, Ctrl+Break
// and closing the console window remove the registered temporary files (made
// with delete sharing, so that it can go while it is still open) and end the
// process with 130, as SIGINT does on POSIX. Standard input and output carry
// bytes as they are (binary mode).
#include "interrupt.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rawbmp::tool {

namespace {

// The registered temporary files, one a slot (the command writes several
// PNG files at once, on threads of their own). The handler (on a thread of
// its own) reads the armed ones; a slot is armed and disarmed under
// gTempLock, which the handler holds to the end of the process.
constexpr int kSlots = 8;
char gTempPath[kSlots][MAX_PATH * 4 + 16];
bool gTempArmed[kSlots] = {};
std::atomic<bool> gTempTaken[kSlots] = {};
CRITICAL_SECTION gTempLock;

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EnterCriticalSection(&gTempLock);
  for (int i = 0; i < kSlots; ++i)
    if (gTempArmed[i]) DeleteFileA(gTempPath[i]);
  ExitProcess(130);
}

// A new file path.XXXXXX, open for writing, that may be deleted while open.
int CreateTemp(const std::string& path, std::string& name) {
  static std::atomic<unsigned> counter{0};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned seed = GetCurrentProcessId() * 2654435761u + GetTickCount() + 977u * counter++;
    name = path + ".";
    for (int i = 0; i < 6; ++i, seed /= 36) name += kDigits[seed % 36];
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = ErrnoOf(error);
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileA(name.c_str());
      errno = EMFILE;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void InstallInterruptHandlers() {
  InitializeCriticalSection(&gTempLock);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

GuardedTempFile::~GuardedTempFile() { Discard(); }

bool GuardedTempFile::Create(const std::string& path) {
  Discard();
  std::string name;
  fd_ = CreateTemp(path, name);
  if (fd_ < 0) return false;
  path_ = name;
  for (int i = 0; i < kSlots && name.size() < sizeof(gTempPath[i]); ++i) {
    bool expected = false;
    if (!gTempTaken[i].compare_exchange_strong(expected, true)) continue;
    EnterCriticalSection(&gTempLock);
    std::memcpy(gTempPath[i], name.c_str(), name.size() + 1);
    gTempArmed[i] = true;
    LeaveCriticalSection(&gTempLock);
    slot_ = i;
    break;
  }
  return true;
}

bool GuardedTempFile::CommitTo(const std::string& target) {
  if (path_.empty()) {
    errno = EBADF;
    return false;
  }
  bool ok = fd_ < 0 || _close(fd_) == 0;
  fd_ = -1;
  int saved = errno;
  if (ok && !MoveFileExA(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ok = false;
    saved = ErrnoOf(GetLastError());
  }
  if (!ok) DeleteFileA(path_.c_str());
  Release();
  errno = saved;
  return ok;
}

void GuardedTempFile::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (path_.empty()) return;
  DeleteFileA(path_.c_str());
  Release();
}

void GuardedTempFile::Release() {
  if (slot_ >= 0) {
    EnterCriticalSection(&gTempLock);
    gTempArmed[slot_] = false;
    LeaveCriticalSection(&gTempLock);
    gTempTaken[slot_] = false;
    slot_ = -1;
  }
  path_.clear();
}

}  // namespace rawbmp::tool

// The command's file system calls on Windows, through the C runtime's
// descriptors (opened in binary mode) and the Win32 API where the runtime
// has no answer: a file's identity (volume and file index) and full names.
#include "file_system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace rawbmp::tool::fs {

namespace {

// The volume and file index of an open file, which tell two names of one
// file from two files (the runtime's st_ino is always 0).
void AddIdentity(HANDLE handle, FileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
    status.device = info.dwVolumeSerialNumber;
    status.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
}

FileStatus FromStat(const struct _stat64& info) {
  FileStatus status;
  if ((info.st_mode & _S_IFMT) == _S_IFREG) status.type = FileType::kRegular;
  else if ((info.st_mode & _S_IFMT) == _S_IFDIR) status.type = FileType::kDirectory;
  else if ((info.st_mode & _S_IFMT) == _S_IFIFO) status.type = FileType::kFifo;
  status.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return status;
}

}  // namespace

bool StatusOf(const std::string& path, FileStatus& status) {
  struct _stat64 info;
  if (_stat64(path.c_str(), &info) != 0) return false;
  status = FromStat(info);
  if (status.type == FileType::kRegular || status.type == FileType::kDirectory) {
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    AddIdentity(handle, status);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  return true;
}

bool StatusOf(int fd, FileStatus& status) {
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0) return false;
  status = FromStat(info);
  if (status.type == FileType::kRegular) AddIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), status);
  return true;
}

int OpenForReading(const std::string& path, bool /*nonblocking: no FIFOs to wait for*/) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void Close(int fd) { _close(fd); }

long long ReadUpTo(int fd, uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t piece = size - got < 0x40000000u ? size - got : 0x40000000u;
    const int n = _read(fd, out + got, static_cast<unsigned>(piece));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

FILE* StreamOver(int fd, const char* mode) { return _fdopen(fd, mode); }

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

bool CanRead(const std::string& path) { return _access(path.c_str(), 4) == 0; }

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return false;
  }
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return true;
}

bool ResolvedPath(const std::string& path, std::string& resolved) {
  char buffer[MAX_PATH * 4];
  if (_fullpath(buffer, path.c_str(), sizeof(buffer)) == nullptr) return false;
  if (GetFileAttributesA(buffer) == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return false;
  }
  resolved = buffer;
  return true;
}

// Windows files have no POSIX mode: the new file keeps what the folder gives.
void GiveModeOf(int /*fd*/, const FileStatus* /*replaced*/) {}

}  // namespace rawbmp::tool::fs

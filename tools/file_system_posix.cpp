// The command's file system calls on POSIX.
#include "file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rawbmp::tool::fs {

namespace {

FileStatus FromStat(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) status.type = FileType::kRegular;
  else if (S_ISDIR(info.st_mode)) status.type = FileType::kDirectory;
  else if (S_ISFIFO(info.st_mode)) status.type = FileType::kFifo;
  status.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  status.device = static_cast<uint64_t>(info.st_dev);
  status.inode = static_cast<uint64_t>(info.st_ino);
  status.mode = static_cast<unsigned>(info.st_mode & 07777);
  status.owner = static_cast<unsigned>(info.st_uid);
  status.group = static_cast<unsigned>(info.st_gid);
  return status;
}

}  // namespace

bool StatusOf(const std::string& path, FileStatus& status) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  status = FromStat(info);
  return true;
}

bool StatusOf(int fd, FileStatus& status) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  status = FromStat(info);
  return true;
}

int OpenForReading(const std::string& path, bool nonblocking) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (nonblocking ? O_NONBLOCK : 0));
}

void Close(int fd) { close(fd); }

long long ReadUpTo(int fd, uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor from the caller: wait until it has bytes.
      pollfd ready{fd, POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

FILE* StreamOver(int fd, const char* mode) { return fdopen(fd, mode); }

bool IsTerminal(int fd) { return isatty(fd) != 0; }

bool CanRead(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return true;
}

bool ResolvedPath(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  resolved = buffer;
  return true;
}

void GiveModeOf(int fd, const FileStatus* replaced) {
  // mkstemp creates the file for its owner only: a replaced file's mode (and
  // its owner and group where that is allowed) is kept, a new one gets the
  // usual mode.
  if (replaced != nullptr) {
    if (fchown(fd, replaced->owner, replaced->group) != 0) {
      // Not the owner's to give: the file is the writer's, as a new one would be.
    }
    fchmod(fd, replaced->mode);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
}

}  // namespace rawbmp::tool::fs

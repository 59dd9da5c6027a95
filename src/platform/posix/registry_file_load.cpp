#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/registry_file.h"

namespace rawbmp::platform::posix {

std::string RegistryFilePath() {
  const char* path = std::getenv("RAWBMP_REGISTRY");
  if (path != nullptr && path[0] != '\0') return path;
  return "/etc/rawbmp/registry.reg";
}

bool LoadRegistryFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
    close(fd);
    return false;
  }
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > kMaxRegistryFileBytes) {
    error = "larger than 1 MiB";
    close(fd);
    return false;
  }
  // One byte more than the file holds, to see whether it grew since fstat.
  const std::size_t expected = static_cast<std::size_t>(info.st_size);
  bytes.resize(expected + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got > expected) {
    error = "changed while it was read";
    bytes.clear();
    return false;
  }
  bytes.resize(got);
  bytes.shrink_to_fit();
  return true;
}

}  // namespace rawbmp::platform::posix

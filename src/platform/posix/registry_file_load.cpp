/*
 * Picks the path of the settings file and reads that file whole through one descriptor. The chosen
 * path is shared between threads behind a mutex, while each reader has its own descriptor and
 * identity. Open must succeed before Read, which sizes its buffer from the identity Open stored.
 * Unchanged compares a new fstat with that identity, so asking it after Read also catches a
 * rewrite that kept the size.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix/registry_file_load.h"

namespace rawbmp::platform::posix {

namespace {

// The file SetRegistryFilePath chose; empty: none. Made at its first use,
// so that loading the library runs no constructor for it.
struct ChosenPath {
  std::mutex lock;
  std::string path;
};

ChosenPath& Chosen() {
  static ChosenPath chosen;
  return chosen;
}

}  // namespace

void SetRegistryFilePath(const char* path) {
  ChosenPath& chosen = Chosen();
  std::lock_guard<std::mutex> hold(chosen.lock);
  // A null pointer cannot be compared with or assigned to a std::string; empty is what
  // RegistryFilePath takes as no choice.
  if (path == nullptr) path = "";
  // Only a different path is copied, so a caller that names the same file
  // for every frame allocates nothing.
  if (chosen.path != path) chosen.path = path;
}

std::string RegistryFilePath() {
  {
    ChosenPath& chosen = Chosen();
    std::lock_guard<std::mutex> hold(chosen.lock);
    // The copy is made while the lock is held, so a later SetRegistryFilePath cannot alter what
    // the caller got.
    if (!chosen.path.empty()) return chosen.path;
  }
  const char* path = std::getenv("RAWBMP_REGISTRY");
  if (path != nullptr && path[0] != '\0') return path;
  return "/etc/rawbmp/registry.reg";
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds &&
         a.changedSeconds == b.changedSeconds && a.changedNanoseconds == b.changedNanoseconds;
}

RegistryFileReader::~RegistryFileReader() {
  if (fd_ >= 0) close(fd_);
}

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  identity.changedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
  identity.changedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

}  // namespace

bool RegistryFileReader::Open(const std::string& path, std::string& error) {
  if (fd_ >= 0) close(fd_);
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the S_ISREG
  // test could refuse it.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
    close(fd_);
    // Marks the descriptor as gone, so that neither the destructor nor another Open closes that
    // number again.
    fd_ = -1;
    return false;
  }
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > kMaxRegistryFileBytes) {
    error = "larger than 1 MiB";
    close(fd_);
    fd_ = -1;
    return false;
  }
  identity_ = IdentityOf(info);
  return true;
}

bool RegistryFileReader::Unchanged() const {
  struct stat info;
  return fd_ >= 0 && fstat(fd_, &info) == 0 && IdentityOf(info) == identity_;
}

bool RegistryFileReader::Read(std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  if (fd_ < 0) {
    error = "not open";
    return false;
  }
  // One byte more than the file holds, to see whether it grew since fstat.
  const std::size_t expected = static_cast<std::size_t>(identity_.size);
  bytes.resize(expected + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    // pread takes its offset from got and leaves the file position alone, so a second Read starts
    // at byte 0 again.
    ssize_t n = pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // For a file of 100 bytes at Open the buffer holds 101: got 101 means it grew, 100 is the whole
  // file, and 60 (it shrank) still succeeds with 60 bytes.
  if (got > expected) {
    error = "changed while it was read";
    bytes.clear();
    return false;
  }
  bytes.resize(got);
  bytes.shrink_to_fit();
  return true;
}

bool LoadRegistryFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  RegistryFileReader reader;
  return reader.Open(path, error) && reader.Read(bytes, error);
}

bool CheckRegistryFile(const std::string& path, std::string& why) {
  RegistryFileReader reader;
  // Nothing is read, so an error that only reading would meet does not show here.
  return reader.Open(path, why);
}

}  // namespace rawbmp::platform::posix

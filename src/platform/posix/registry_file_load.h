// Finding and reading the POSIX settings file (its syntax is
// settings/registry_file.h): which file the frames read, and reading it whole
// while telling whether it is still the file that was read. Looked at afresh
// for every frame and never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rawbmp::platform::posix {

// Files larger than this are treated as unreadable.
constexpr std::size_t kMaxRegistryFileBytes = 1u << 20;

// The settings file of the frames: the one SetRegistryFilePath named, else
// $RAWBMP_REGISTRY when it is set and not empty, else /etc/rawbmp/registry.reg.
std::string RegistryFilePath();

// For a program that carries the library inside it (the GStreamer element):
// the settings file for the frames that start after the call, without
// touching the environment; nullptr or "" gives the choice back to
// $RAWBMP_REGISTRY and the default. Safe to call from any thread.
void SetRegistryFilePath(const char* path);

// For a program that carries the library inside it (the command's --set, the
// GStreamer element's settings): settings text, in the format of a settings
// file, laid over the settings file for the frames that start after the
// call. A key it lists exists, and a value it holds is found there before the
// file is looked at; everything else comes from the file as before. Empty
// text lays nothing over the file. Safe to call from any thread.
void SetSettingsOverlay(const std::string& text);

// What fstat says of an open file that tells whether it is still the file
// that was read. Writing or truncating the file, changing its times or its
// mode, and putting another file at its path each change at least one of
// these: the system sets the change time (ctime) to the current time on every
// change, and no call sets it back.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;  // mtime
  int64_t modifiedNanoseconds = 0;
  int64_t changedSeconds = 0;  // ctime
  int64_t changedNanoseconds = 0;
};

bool operator==(const FileIdentity& a, const FileIdentity& b);
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }

// A registry file opened for reading. Open fstats the descriptor it opened,
// so the identity is that of the file Read reads, whatever happens to the
// path in between.
class RegistryFileReader {
 public:
  RegistryFileReader() = default;
  ~RegistryFileReader();
  RegistryFileReader(const RegistryFileReader&) = delete;
  RegistryFileReader& operator=(const RegistryFileReader&) = delete;

  // False, with a reason, when the file is absent, unreadable, not a regular
  // file or larger than kMaxRegistryFileBytes.
  bool Open(const std::string& path, std::string& error);
  // What fstat said of the file when Open opened it.
  const FileIdentity& identity() const { return identity_; }
  // Whether fstat, asked again, still says what it said at Open: false when
  // the file has been written, truncated or touched since (or fstat fails).
  bool Unchanged() const;
  // The whole file, from its first byte, after a successful Open (again at
  // each call). False, with a reason, when reading fails or the file has
  // grown since Open.
  bool Read(std::vector<uint8_t>& bytes, std::string& error);

 private:
  int fd_ = -1;
  FileIdentity identity_;
};

// Reads a whole regular file of at most kMaxRegistryFileBytes. False, with a
// reason, when it is absent, unreadable, not a regular file or too large.
bool LoadRegistryFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Whether the frames would read the file at path, by the store's own test
// (it opens, it is a regular file, it holds at most kMaxRegistryFileBytes).
// False, with the reason, when they would take it for no file at all, which
// the library says nowhere: the programs that carry it (the command, the
// GStreamer element) say it for them.
bool CheckRegistryFile(const std::string& path, std::string& why);

}  // namespace rawbmp::platform::posix

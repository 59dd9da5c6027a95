// The settings store on POSIX: a registry export file (.reg) as the Windows
// registry editor writes it, looked at afresh for every frame and never
// written.
//
// ParseRegistryFile is a pure function over the file's bytes: it keeps no
// state, reads nothing else, and accepts any input (every byte sequence gives
// a result; a line it cannot use is listed, and the rest of the file counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rawbmp::platform::posix {

// Files larger than this are treated as unreadable.
constexpr std::size_t kMaxRegistryFileBytes = 1u << 20;

struct RegistryValue {
  std::string name;           // as written; empty for the default value (@)
  std::vector<uint8_t> data;  // the bytes as stored; a string's text ends in a NUL
  uint32_t line = 0;          // the line the value starts on (1 = first line)
};

struct RegistryKey {
  std::string path;  // as written in its first section line, root spelled out
  uint32_t line = 0;  // the first section line that named the key
  // By value name folded to lower case: value names, like key paths, are
  // compared without regard to case.
  std::map<std::string, RegistryValue> values;
};

// The unparsed lines listed with their reasons; any further ones are only
// counted, so that a file of junk costs no more memory than one of settings.
constexpr std::size_t kMaxListedUnparsedLines = 100;

struct UnparsedLine {
  uint32_t line = 0;
  std::string reason;
};

struct RegistryFile {
  bool header = false;  // the first non-blank line is a registry editor header
  // By full key path (root spelled out, "HKEY_LOCAL_MACHINE\..."), folded to
  // lower case.
  std::map<std::string, RegistryKey> keys;
  std::vector<UnparsedLine> unparsed;  // in line order, the first kMaxListedUnparsedLines
  std::size_t unlistedUnparsed = 0;    // unparsed lines after those
};

// Parses a registry export: UTF-16LE with a byte-order mark or ASCII/UTF-8
// (with or without a byte-order mark), LF line ends with any number of
// carriage returns before them (CRLF, or CR CR LF from a file converted
// twice). The memory it takes grows with the file's size and what the file
// lists, never with its number of blank or unusable lines: it works on the
// text where it lies (or on one decoded copy of UTF-16) and holds no list of
// lines.
RegistryFile ParseRegistryFile(const uint8_t* bytes, std::size_t size);

// The key at path under HKEY_LOCAL_MACHINE ("Software\\..."), or nullptr.
// A key whose subkey is listed exists too, as the registry creates the
// parents of every key it imports; it then has no values of its own.
bool RegistryKeyExists(const RegistryFile& file, const std::string& path);
const RegistryKey* FindRegistryKey(const RegistryFile& file, const std::string& path);
const RegistryValue* FindRegistryValue(const RegistryKey& key, const std::string& name);

// The settings file of the frames: the one SetRegistryFilePath named, else
// $RAWBMP_REGISTRY when it is set and not empty, else /etc/rawbmp/registry.reg.
std::string RegistryFilePath();

// For a program that carries the library inside it (the GStreamer element):
// the settings file for the frames that start after the call, without
// touching the environment; nullptr or "" gives the choice back to
// $RAWBMP_REGISTRY and the default. Safe to call from any thread.
void SetRegistryFilePath(const char* path);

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
  // The whole file, read once, after a successful Open. False, with a
  // reason, when reading fails or the file has grown since Open.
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

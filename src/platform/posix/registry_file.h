// The settings store on POSIX: a registry export file (.reg) as the Windows
// registry editor writes it, read afresh for every frame and never written.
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

struct UnparsedLine {
  uint32_t line = 0;
  std::string reason;
};

struct RegistryFile {
  bool header = false;  // the first non-blank line is a registry editor header
  // By full key path (root spelled out, "HKEY_LOCAL_MACHINE\..."), folded to
  // lower case.
  std::map<std::string, RegistryKey> keys;
  std::vector<UnparsedLine> unparsed;  // in line order
};

// Parses a registry export: UTF-16LE with a byte-order mark or ASCII/UTF-8
// (with or without a byte-order mark), CRLF or LF line ends.
RegistryFile ParseRegistryFile(const uint8_t* bytes, std::size_t size);

// The key at path under HKEY_LOCAL_MACHINE ("Software\\..."), or nullptr.
// A key whose subkey is listed exists too, as the registry creates the
// parents of every key it imports; it then has no values of its own.
bool RegistryKeyExists(const RegistryFile& file, const std::string& path);
const RegistryKey* FindRegistryKey(const RegistryFile& file, const std::string& path);
const RegistryValue* FindRegistryValue(const RegistryKey& key, const std::string& name);

// $RAWBMP_REGISTRY when it is set and not empty, else /etc/rawbmp/registry.reg.
std::string RegistryFilePath();

// Reads a whole regular file of at most kMaxRegistryFileBytes. False, with a
// reason, when it is absent, unreadable, not a regular file or too large.
bool LoadRegistryFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace rawbmp::platform::posix

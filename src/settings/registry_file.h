// The settings file's syntax: a registry export file (.reg) as the Windows
// registry editor writes it. The POSIX settings store keeps its settings in
// such a file (platform/posix/registry_file_load.h finds and reads it).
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

namespace rawbmp {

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

}  // namespace rawbmp

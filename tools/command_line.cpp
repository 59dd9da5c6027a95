/*
 * Strict parsing of numbers and small path helpers, with no state kept between calls; a failed
 * parse leaves the caller's variable as it was.
 */
#include "command_line.h"

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace rawbmp::tool {

bool ParseU32(const std::string& text, uint32_t& value) {
  int base = 10;
  std::string digits = text;
  // A bare "0x" is too short for this branch, stays decimal and fails at the 'x'; "0x1F" goes on
  // as "1F" and gives 31.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  // strtoull would also take leading blanks and signs.
  if (digits.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(digits[0]);
  if (base == 16 ? !std::isxdigit(first) : !std::isdigit(first)) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
  // The range test is needed where unsigned long long is wider than 32 bits: 4294967296 parses
  // without an error there.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

bool HasExtension(const std::string& path, const char* extension) {
  const std::size_t n = std::strlen(extension);
  if (path.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(path[path.size() - n + i]);
    if (std::tolower(c) != std::tolower(static_cast<unsigned char>(extension[i]))) return false;
  }
  return true;
}

}  // namespace rawbmp::tool

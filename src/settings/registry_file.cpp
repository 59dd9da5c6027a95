/*
 * Parses the text of a registry export into keys and values in memory and looks them up there. The
 * bytes become text, the text is cut into lines, and the parser applies each key or value line to
 * the result at once, so later lines replace or remove what earlier ones set. A line that cannot
 * be used is recorded with its reason and parsing goes on. Keys and values are stored under
 * lower-cased names; the lookups fold their arguments the same way and search below
 * HKEY_LOCAL_MACHINE.
 */
#include "settings/registry_file.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace rawbmp {

namespace {

// Appends one code point in one to four bytes, the lead byte first: U+20AC becomes E2 82 AC.
// Surrogates are not checked here, so the caller has to replace them first.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16LE (after its byte-order mark) to UTF-8. A lone surrogate becomes
// U+FFFD; an odd last byte is dropped.
std::string DecodeUtf16Le(const uint8_t* bytes, std::size_t size) {
  std::string out;
  // One byte for each 16-bit unit, enough for ASCII text; other text makes the string grow.
  out.reserve(size / 2);
  std::size_t i = 0;
  auto unit = [&](std::size_t at) { return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8); };
  while (i + 1 < size) {
    uint32_t c = unit(i);
    i += 2;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < size) {
        uint32_t low = unit(i);
        // The second unit is consumed only when it completes the pair. Otherwise it is decoded by
        // itself on the next turn, so a lone high surrogate does not swallow the character after
        // it.
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      c = 0xFFFD;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// The file's text: UTF-16LE is decoded into `decoded`, which the result then
// points into; 8-bit text is used where it lies.
std::string_view DecodeText(const uint8_t* bytes, std::size_t size, std::string& decoded) {
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    decoded = DecodeUtf16Le(bytes + 2, size - 2);
    return decoded;
  }
  const char* text = reinterpret_cast<const char*>(bytes);
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return std::string_view(text + 3, size - 3);
  return std::string_view(text, size);
}

// The lines of the text, one at a time, as views into it. A line ends at a
// line feed; the carriage returns before it are dropped, however many there
// are (a CRLF file converted once more has CR CR LF). A final line end does
// not start another line; an empty text is one empty line.
class Lines {
 public:
  // Keeps a view, not a copy: the text must outlive this object and the lines it gives out.
  explicit Lines(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    if (done_) return false;
    const std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      done_ = true;
    } else {
      line = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
      // Without this, a text that ends in a line feed would give one more, empty line. "a\n" is
      // one line, "a\n\n" is two.
      if (pos_ == text_.size()) done_ = true;
    }
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return true;
  }

  // The line Next gave last (1 = first line).
  uint32_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  uint32_t number_ = 0;
  bool done_ = false;
};

// Independent of the locale. Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole and
// letters outside ASCII keep their case and compare by it.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Makes the form under which keys and values are stored and looked up. The spelling of the file is
// kept separately in the stored path and name.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// True when only blanks, or blanks and a comment, remain from pos.
bool RestIsEmpty(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  return pos == s.size() || s[pos] == ';';
}

// The digit's value, or -1 for any other character; callers use the sign as the test for a digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithIgnoringCase(std::string_view s, std::size_t pos, std::string_view prefix) {
  // pos must not be past the end of s, or the unsigned subtraction would wrap and let the test
  // through.
  if (s.size() - pos < prefix.size()) return false;
  return EqualsIgnoringCase(s.substr(pos, prefix.size()), prefix);
}

// The registry's root keys, by their full names and their short forms.
const char* CanonicalRoot(std::string_view root) {
  static const char* const kRoots[][2] = {
      {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},
      {"HKEY_CLASSES_ROOT", "HKCR"},  {"HKEY_USERS", "HKU"},
      {"HKEY_CURRENT_CONFIG", "HKCC"},
  };
  // Either form yields the full name, so HKLM\X and HKEY_LOCAL_MACHINE\X end up as the same key.
  for (const auto& names : kRoots)
    if (EqualsIgnoringCase(root, names[0]) || EqualsIgnoringCase(root, names[1])) return names[0];
  return nullptr;
}

// Why a line was not used: a fixed text, and for an unknown escape the
// character after the backslash. Nothing is allocated until the line is
// listed.
struct Problem {
  const char* text = "";
  char escape = 0;  // not 0: an unknown escape '\escape'
};

// A quoted string from s[pos] == '"', with the escapes \\ and \". On success
// pos is just past the closing quote.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out, Problem& problem) {
  out.clear();
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the line is reported as a
      // string without its closing quote.
      if (pos >= s.size()) break;
      char e = s[pos++];
      if (e != '\\' && e != '"') {
        problem.text = "unknown escape in a quoted string";
        problem.escape = e;
        return false;
      }
      out += e;
    } else {
      out += c;
    }
  }
  problem.text = "quoted string without its closing quote";
  return false;
}

enum class HexSegment { kDone, kContinued, kError };

// One line's share of a hex list: bytes separated by commas, optionally
// ending in a backslash that continues the list on the next line.
HexSegment ParseHexSegment(std::string_view s, std::size_t pos, std::vector<uint8_t>& data,
                           Problem& problem) {
  // Each turn takes one byte and the comma after it, if there is one. A comma may end the line, so
  // "1,ab," gives 01 AB, and an empty list is accepted too. Two commas in a row are an error,
  // because a digit is expected after the first.
  for (;;) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos == s.size() || s[pos] == ';') return HexSegment::kDone;
    if (s[pos] == '\\') {
      if (!RestIsEmpty(s, pos + 1)) {
        problem.text = "text after the continuation backslash";
        return HexSegment::kError;
      }
      return HexSegment::kContinued;
    }
    int high = HexDigit(s[pos]);
    if (high < 0) {
      problem.text = "expected a hex byte";
      return HexSegment::kError;
    }
    ++pos;
    int value = high;
    if (pos < s.size() && HexDigit(s[pos]) >= 0) {
      value = value * 16 + HexDigit(s[pos]);
      ++pos;
    }
    // A third digit is refused here, so "123" is not split into 12 and 3.
    if (pos < s.size() && HexDigit(s[pos]) >= 0) {
      problem.text = "a hex byte has more than two digits";
      return HexSegment::kError;
    }
    // Bytes are appended before the rest of the line has been checked. After an error data holds a
    // partial list, which the caller must not store.
    data.push_back(static_cast<uint8_t>(value));
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos < s.size() && s[pos] == ',') {
      ++pos;
    } else if (pos < s.size() && s[pos] != ';' && s[pos] != '\\') {
      problem.text = "expected a comma between hex bytes";
      return HexSegment::kError;
    }
  }
}

// Run hands each line to Section or Value by its first character. Section chooses the key that
// Value then writes to, through current_. Value may itself take further lines from lines_ for a
// continued hex list, and Run goes on after them.
class Parser {
 public:
  Parser(std::string_view text, RegistryFile& file) : lines_(text), file_(file) {}

  void Run() {
    bool first = true;
    std::string_view raw;
    while (lines_.Next(raw)) {
      const std::string_view line = Trim(raw);
      if (line.empty() || line[0] == ';') continue;
      const bool header = line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4";
      // Only the first line that is neither blank nor a comment decides about the header. If it is
      // something else, that is reported, and the line is still handled below as a key or a value.
      if (first) {
        first = false;
        file_.header = header;
        if (!header)
          Unparsed(LineNumber(),
                   "expected the header 'Windows Registry Editor Version 5.00' or 'REGEDIT4'");
      }
      // A header does not reset current_: values after it belong to the same key until the next
      // key line.
      if (header) continue;  // also a second export appended to the first
      if (line[0] == '[') {
        Section(line);
      } else if (line[0] == '"' || line[0] == '@') {
        Value(line);
      } else {
        Unparsed(LineNumber(), "not a key, a value or a comment");
      }
    }
  }

 private:
  uint32_t LineNumber() const { return lines_.number(); }

  // Lists the line, or past kMaxListedUnparsedLines only counts it.
  void Unparsed(uint32_t line, const char* reason, const char* prefix = "", char escape = 0) {
    // The cap bounds the memory a file full of unusable lines can take; the count stays complete.
    if (file_.unparsed.size() >= kMaxListedUnparsedLines) {
      ++file_.unlistedUnparsed;
      return;
    }
    std::string text = prefix;
    text += reason;
    if (escape != 0) {
      text += ": '\\";
      text += escape;
      text += '\'';
    }
    file_.unparsed.push_back(UnparsedLine{line, std::move(text)});
  }

  void Unparsed(uint32_t line, const Problem& problem, const char* prefix = "") {
    Unparsed(line, problem.text, prefix, problem.escape);
  }

  void Section(std::string_view line) {
    // Cleared before anything can fail. After a faulty or a removing key line, the values that
    // follow are reported as outside any key instead of landing in the key before it.
    current_ = nullptr;
    // The last bracket closes the key, so a name may contain one: [HKLM\a]b] names a]b.
    std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || close == 0) {
      Unparsed(LineNumber(), "key line without its closing ']'");
      return;
    }
    if (!RestIsEmpty(line, close + 1)) {
      Unparsed(LineNumber(), "text after the key's closing ']'");
      return;
    }
    std::string_view inner = line.substr(1, close - 1);
    bool remove = false;
    if (!inner.empty() && inner[0] == '-') {
      remove = true;
      inner.remove_prefix(1);
    }
    std::size_t slash = inner.find('\\');
    // Without a backslash slash is npos and the substring is the whole text, so [HKLM] names the
    // root itself.
    const char* root = CanonicalRoot(inner.substr(0, slash));
    if (root == nullptr) {
      Unparsed(LineNumber(), "unknown root key");
      return;
    }
    std::string path = root;
    if (slash != std::string_view::npos) {
      std::string_view rest = inner.substr(slash + 1);
      if (rest.empty() || rest.back() == '\\' || rest.find("\\\\") != std::string_view::npos) {
        Unparsed(LineNumber(), "empty name in the key path");
        return;
      }
      path += '\\';
      path += rest;
    }
    const std::string folded = Fold(path);
    if (remove) {
      // Removing a key removes its subkeys with it.
      file_.keys.erase(folded);
      // The closing backslash limits the match to real subkeys: removing ...\abc leaves ...\abcd
      // alone. In the ordered map the subkeys form one run that starts at lower_bound.
      const std::string prefix = folded + '\\';
      auto it = file_.keys.lower_bound(prefix);
      while (it != file_.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0)
        it = file_.keys.erase(it);
      return;
    }
    // A key that is named again keeps the spelling and line number of its first mention, and its
    // new values join the old ones.
    auto [it, inserted] = file_.keys.try_emplace(folded);
    if (inserted) {
      it->second.path = std::move(path);
      it->second.line = LineNumber();
    }
    // The pointer holds until the next key line: nothing but Section changes file_.keys, and it
    // resets current_ first.
    current_ = &it->second;
  }

  // The name and data are gathered in buffers kept from line to line, and
  // copied out only for a value that is stored.
  void Value(std::string_view line) {
    // Saved because a continued hex list moves LineNumber on. The stored value and most problems
    // name the line on which the value began.
    const uint32_t first = LineNumber();
    Problem problem;
    std::string& name = name_;
    std::vector<uint8_t>& data = data_;
    name.clear();
    data.clear();
    std::size_t pos = 0;
    // The default value has no quoted name and is stored under the name just cleared, the same one
    // that "" gives.
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, name, problem)) {
      Unparsed(first, problem, "value name: ");
      return;
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') {
      Unparsed(first, "expected '=' after the value name");
      return;
    }
    ++pos;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;

    bool remove = false;
    // The minus sign removes the value only when nothing but blanks or a comment follows it.
    if (pos < line.size() && line[pos] == '-' && RestIsEmpty(line, pos + 1)) {
      remove = true;
    } else if (pos < line.size() && line[pos] == '"') {
      std::string& text = text_;
      if (!ParseQuoted(line, pos, text, problem)) {
        Unparsed(first, problem);
        return;
      }
      if (!RestIsEmpty(line, pos)) {
        Unparsed(first, "text after the quoted string");
        return;
      }
      // A string is stored as its bytes in the decoded text plus a closing zero, whatever the
      // file's encoding: "12" becomes 31 32 00, three bytes.
      data.assign(text.begin(), text.end());
      data.push_back(0);
    } else if (StartsWithIgnoringCase(line, pos, "dword:")) {
      pos += 6;
      uint32_t number = 0;
      int digits = 0;
      while (pos < line.size() && HexDigit(line[pos]) >= 0) {
        // Stops at the ninth digit before adding it, so number cannot overflow 32 bits. The count
        // of 9 then makes the test below refuse the value.
        if (++digits > 8) break;
        number = number * 16 + static_cast<uint32_t>(HexDigit(line[pos++]));
      }
      if (digits == 0 || digits > 8 || !RestIsEmpty(line, pos)) {
        Unparsed(first, "a dword takes one to eight hex digits");
        return;
      }
      // Low byte first, as LittleEndianInt32 expects when tuning values are read: dword:0000000a
      // becomes 0A 00 00 00.
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(number >> (8 * i)));
    } else if (StartsWithIgnoringCase(line, pos, "hex")) {
      pos += 3;
      // The type in parentheses is checked for its form and then dropped, so hex(4):01 and hex:01
      // store the same byte.
      if (pos < line.size() && line[pos] == '(') {
        ++pos;
        int digits = 0;
        while (pos < line.size() && HexDigit(line[pos]) >= 0 && digits <= 8) ++pos, ++digits;
        if (digits == 0 || digits > 8 || pos >= line.size() || line[pos] != ')') {
          Unparsed(first, "a hex(N) type takes one to eight hex digits");
          return;
        }
        ++pos;
      }
      if (pos >= line.size() || line[pos] != ':') {
        Unparsed(first, "expected ':' after hex");
        return;
      }
      ++pos;
      HexSegment segment = ParseHexSegment(line, pos, data, problem);
      // Continuation lines come straight from lines_, so Run does not see them. A blank line or a
      // comment among them ends the list, and what was gathered up to there is kept.
      while (segment == HexSegment::kContinued) {
        std::string_view next;
        if (!lines_.Next(next)) {
          Unparsed(first, "hex list continued past the end of the file");
          return;
        }
        segment = ParseHexSegment(next, 0, data, problem);
      }
      if (segment == HexSegment::kError) {
        // A bad byte is reported on the line that holds it, which may lie below the one that began
        // the value.
        Unparsed(LineNumber(), problem);
        return;
      }
    } else {
      Unparsed(first, "unknown value type");
      return;
    }

    // Tested only after the value has been read in full, so the continuation lines of a value
    // outside any key are consumed with it and not reported one by one.
    if (current_ == nullptr) {
      Unparsed(first, "value outside any key");
      return;
    }
    const std::string folded = Fold(name);
    if (remove) {
      current_->values.erase(folded);
    } else {
      // A name given twice in a key keeps its last data, spelling and line; names that differ only
      // in ASCII case are the same.
      RegistryValue& value = current_->values[folded];
      value.name = name;
      value.data = data;
      value.line = first;
    }
  }

  Lines lines_;
  RegistryFile& file_;
  RegistryKey* current_ = nullptr;
  std::string name_;
  std::string text_;
  std::vector<uint8_t> data_;
};

// Callers give the path without its root. Folding the joined text gives the form in which Section
// stores keys.
std::string LocalMachinePath(const std::string& path) {
  return Fold("HKEY_LOCAL_MACHINE\\" + path);
}

}  // namespace

RegistryFile ParseRegistryFile(const uint8_t* bytes, std::size_t size) {
  RegistryFile file;
  // Must live until Run returns, because the parser's text may be a view into it.
  std::string decoded;
  Parser(DecodeText(bytes, size, decoded), file).Run();
  return file;
}

// A key also exists when just a subkey of it is listed. With [HKLM\A\B] alone in the file this is
// true for A, while FindRegistryKey returns nullptr for it.
bool RegistryKeyExists(const RegistryFile& file, const std::string& path) {
  const std::string folded = LocalMachinePath(path);
  if (file.keys.count(folded) != 0) return true;
  const std::string prefix = folded + '\\';
  auto it = file.keys.lower_bound(prefix);
  return it != file.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The result points into file and must not be used once file is gone or the key has been erased.
const RegistryKey* FindRegistryKey(const RegistryFile& file, const std::string& path) {
  auto it = file.keys.find(LocalMachinePath(path));
  return it == file.keys.end() ? nullptr : &it->second;
}

// An empty name finds the default value, which the file writes as @.
const RegistryValue* FindRegistryValue(const RegistryKey& key, const std::string& name) {
  auto it = key.values.find(Fold(name));
  return it == key.values.end() ? nullptr : &it->second;
}

}  // namespace rawbmp

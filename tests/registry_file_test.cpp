// The registry export parser: real-looking exports in both encodings, each
// construct it accepts, the lines it must list as unparsed, and garbage.
#ifndef _WIN32  // the POSIX settings store and its command line
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "settings/registry_file.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Key paths are given without a root. The texts below put HKEY_LOCAL_MACHINE or HKLM in front when
// they write a key line, while the lookups take the path as it stands here.
const char kRgb[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
const char kIndoor[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";

// ASCII text as the registry editor writes it: UTF-16LE, a byte-order mark,
// CRLF line ends.
Bytes Utf16Export(const std::string& text) {
  // FF FE marks little-endian UTF-16, so each ASCII character below goes out as its own byte
  // followed by a zero.
  Bytes out = {0xFF, 0xFE};
  for (char c : text) {
    // Only the carriage return is added here. The newline itself then falls through to the common
    // pushes, so one '\n' becomes 0D 00 0A 00.
    if (c == '\n') {
      out.push_back('\r');
      out.push_back(0);
    }
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// The length is passed explicitly, so zero bytes inside the text reach the parser too.
RegistryFile Parse(const std::string& text) {
  return ParseRegistryFile(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

RegistryFile Parse(const Bytes& bytes) { return ParseRegistryFile(bytes.data(), bytes.size()); }

// Failed lookups return marker bytes instead of stopping the test: DE AD when the key is missing,
// BE EF when the key is there but the value is not. An expectation of BE EF therefore also shows
// that the key itself survived.
Bytes Data(const RegistryFile& file, const char* key, const char* name) {
  const RegistryKey* k = FindRegistryKey(file, key);
  if (k == nullptr) return Bytes{0xDE, 0xAD};
  const RegistryValue* v = FindRegistryValue(*k, name);
  return v == nullptr ? Bytes{0xBE, 0xEF} : v->data;
}

// Lines count from 1, so 0 can stand for a key or value that was not found.
uint32_t Line(const RegistryFile& file, const char* key, const char* name) {
  const RegistryKey* k = FindRegistryKey(file, key);
  const RegistryValue* v = k == nullptr ? nullptr : FindRegistryValue(*k, name);
  return v == nullptr ? 0 : v->line;
}

std::string GammaLines() {
  // 256 bytes, 25 per line after the first, as the editor wraps them.
  std::string s = "\"Gamma\"=hex:";
  // The bytes run down from ff to 00, so a lost, doubled or reordered byte at a line join shows up
  // in the comparison. A break follows bytes 24, 49 and so on up to 249, ten in all, which makes
  // the value eleven lines long.
  for (int i = 0; i < 256; ++i) {
    char b[4];
    std::snprintf(b, sizeof(b), "%02x", 255 - i);
    s += b;
    if (i != 255) s += ',';
    // The comma is already written at this point, so a wrapped line ends in ",\" and the next one
    // starts with two spaces that the parser has to skip.
    if (i % 25 == 24 && i != 255) s += "\\\n  ";
  }
  return s + "\n";
}

// CheckExport expects the line numbers noted at the right. A line added or removed here shifts the
// ones after it, and the expected numbers must move with them.
const std::string kExport =
    "Windows Registry Editor Version 5.00\n"                                        // 1
    "\n"                                                                            // 2
    "; profile keys for the lab camera\n"                                           // 3
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\n"  // 4
    "\"Threshold\"=dword:0000001e\n"                                                // 5
    "\"Brightness\"=dword:ffffffce\n"                                               // 6
    "\"A11\"=hex:00,08,00,00\n"                                                     // 7
    "\"Hue\"=dword:00000010\n"                                                      // 8
    "\"Hue\"=dword:00000011\n"                                                      // 9: the last wins
    "\"Awb\"=\"abc\"\n"                                                             // 10
    "@=\"default \\\"quoted\\\" \\\\ text\"\n"                                      // 11
    "\"Saturation\"=hex(4):64,00,00,00\n"                                           // 12
    "\"Contrast\"=dword:00000046\n"                                                 // 13
    "\"Contrast\"=-\n"                                                              // 14
    "\n"                                                                            // 15
    "[HKLM\\software\\morrowane\\peltorin\\orbisette\\imageproc\\rgb\\INDOOR]\n"    // 16
    "\"sharpness\"=dword:00000064\n"                                                // 17
    + GammaLines() +                                                                // 18-28
    "\n"                                                                            // 29
    "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"                                       // 30
    "\"Threshold\"=dword:00000001\n"                                                // 31
    "[-HKEY_LOCAL_MACHINE\\Software\\Other]\n";                                     // 32

// Shared by the UTF-16 and the UTF-8 test, so both encodings must give the same bytes and the same
// line numbers.
void CheckExport(const RegistryFile& f) {
  EXPECT_TRUE(f.header);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(f.unparsed.empty()) << f.unparsed.front().line << ": " << f.unparsed.front().reason;
  // A dword is stored low byte first: 0000001e becomes 1e 00 00 00. The 1 given to the same name
  // under Software\Other must not show up here.
  EXPECT_EQ(Data(f, kRgb, "Threshold"), (Bytes{0x1e, 0, 0, 0}));
  EXPECT_EQ(Line(f, kRgb, "Threshold"), 5u);
  EXPECT_EQ(Data(f, kRgb, "Brightness"), (Bytes{0xce, 0xff, 0xff, 0xff}));
  EXPECT_EQ(Data(f, kRgb, "A11"), (Bytes{0, 8, 0, 0}));
  EXPECT_EQ(Data(f, kRgb, "Hue"), (Bytes{0x11, 0, 0, 0}));
  EXPECT_EQ(Line(f, kRgb, "Hue"), 9u);
  // A string value is kept as its characters plus one zero byte, also when the file was UTF-16.
  EXPECT_EQ(Data(f, kRgb, "Awb"), (Bytes{'a', 'b', 'c', 0}));
  const std::string text = "default \"quoted\" \\ text";
  Bytes expected(text.begin(), text.end());
  expected.push_back(0);
  EXPECT_EQ(Data(f, kRgb, ""), expected);
  // The typed form hex(4) takes its bytes in file order, so 64,00,00,00 reads as 100.
  EXPECT_EQ(Data(f, kRgb, "Saturation"), (Bytes{100, 0, 0, 0}));
  EXPECT_EQ(Data(f, kRgb, "Contrast"), (Bytes{0xBE, 0xEF}));  // removed
  // Key paths and value names are compared without regard to case.
  EXPECT_EQ(Data(f, kIndoor, "Sharpness"), (Bytes{100, 0, 0, 0}));
  const Bytes gamma = Data(f, kIndoor, "Gamma");
  // Stops here on a wrong size, because the loop would otherwise index past the two marker bytes
  // of a failed lookup.
  ASSERT_EQ(gamma.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(gamma[i], 255 - i);
  EXPECT_EQ(Line(f, kIndoor, "Gamma"), 18u);
  EXPECT_FALSE(RegistryKeyExists(f, "Software\\Other"));
  // A parent that has no line of its own exists for RegistryKeyExists, but FindRegistryKey has no
  // entry to return for it.
  EXPECT_TRUE(RegistryKeyExists(f, "Software\\Morrowane"));  // a parent of a listed key
  EXPECT_EQ(FindRegistryKey(f, "Software\\Morrowane"), nullptr);
}

TEST(RegistryFile, Utf16ExportWithCrlf) { CheckExport(Parse(Utf16Export(kExport))); }

TEST(RegistryFile, Utf8ExportWithLf) { CheckExport(Parse(kExport)); }

TEST(RegistryFile, Utf8WithByteOrderMarkAndCrlfAndRegedit4) {
  // Also covers a dword with fewer than eight digits (7 becomes 07 00 00 00) and a continuation
  // whose backslash is followed by CRLF rather than a bare LF.
  std::string text = "\xEF\xBB\xBFREGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + std::string(kRgb) +
                     "]\r\n\"Hue\"=dword:7\r\n\"A00\"=hex:01,02,\\\r\n   03,04\r\n";
  const RegistryFile f = Parse(text);
  EXPECT_TRUE(f.header);
  EXPECT_TRUE(f.unparsed.empty());
  EXPECT_EQ(Data(f, kRgb, "Hue"), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(Data(f, kRgb, "A00"), (Bytes{1, 2, 3, 4}));
}

TEST(RegistryFile, RemovingAKeyRemovesItsSubkeys) {
  const std::string text = "REGEDIT4\n[HKLM\\" + std::string(kIndoor) + "]\n\"Hue\"=dword:1\n" +
                           "[HKLM\\" + kRgb + "]\n\"Hue\"=dword:2\n" + "[-HKLM\\" + kRgb + "]\n" +
                           "\"Hue\"=dword:3\n";  // after a removal: in no key
  const RegistryFile f = Parse(text);
  EXPECT_FALSE(RegistryKeyExists(f, kRgb));
  EXPECT_FALSE(RegistryKeyExists(f, kIndoor));
  ASSERT_EQ(f.unparsed.size(), 1u);
  EXPECT_EQ(f.unparsed[0].line, 7u);
}

TEST(RegistryFile, UnparsedLinesAreListedAndTheRestCounts) {
  // Repeated after every bad line. Some of the bad lines are key lines themselves, and reopening
  // the key lets each following row be judged on its own.
  const std::string key = "[HKEY_LOCAL_MACHINE\\" + std::string(kRgb) + "]\n";
  const struct {
    const char* line;
  } bad[] = {
      {"Threshold=dword:1"},               // unquoted name
      {"\"Threshold\"dword:1"},            // no '='
      {"\"Threshold\"=dword:"},            // no digits
      {"\"Threshold\"=dword:123456789"},   // nine digits
      {"\"Threshold\"=dword:12x"},         // not hex
      {"\"Threshold\"=qword:1"},           // unknown type
      {"\"Threshold\"=hex:1,2,zz"},        // not a byte
      {"\"Threshold\"=hex:123"},           // three digits
      {"\"Threshold\"=hex:01 02"},         // no comma
      {"\"Threshold\"=hex(:01"},           // bad type
      {"\"Threshold\"=hex(4)01"},          // no ':'
      {"\"Threshold\"=\"open"},            // unterminated
      {"\"Threshold\"=\"a\\nb\""},         // unknown escape
      {"\"Threshold\"=\"a\" b"},           // text after the string
      {"\"Thresh"},                        // unterminated name
      {"[HKEY_NOWHERE\\Software]"},        // unknown root
      {"[HKEY_LOCAL_MACHINE\\Software"},   // no ']'
      {"[HKEY_LOCAL_MACHINE\\Software\\]"},  // empty name
      {"garbage"},
  };
  std::string text = "Windows Registry Editor Version 5.00\n" + key;
  for (const auto& b : bad) text += std::string(b.line) + "\n" + key;
  text += "\"Hue\"=dword:00000005 ; a trailing comment\n";
  const RegistryFile f = Parse(text);
  // An exact count means that each bad line is listed once and that no reopened key line or
  // trailing comment is. It also guards the indexing below.
  ASSERT_EQ(f.unparsed.size(), std::size(bad));
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    EXPECT_EQ(f.unparsed[i].line, 3 + 2 * i) << bad[i].line;
    EXPECT_FALSE(f.unparsed[i].reason.empty());
  }
  EXPECT_EQ(Data(f, kRgb, "Hue"), (Bytes{5, 0, 0, 0}));
  // BE EF: the key is found, yet none of the malformed Threshold lines left a value behind.
  EXPECT_EQ(Data(f, kRgb, "Threshold"), (Bytes{0xBE, 0xEF}));
}

TEST(RegistryFile, ContinuationPastTheEndAndABadContinuationLine) {
  const std::string head = "REGEDIT4\n[HKLM\\" + std::string(kRgb) + "]\n";
  RegistryFile f = Parse(head + "\"Gamma\"=hex:01,02,\\\n");
  ASSERT_EQ(f.unparsed.size(), 1u);
  EXPECT_EQ(f.unparsed[0].line, 3u);
  f = Parse(head + "\"Gamma\"=hex:01,02,\\\n  03,xx\n\"Hue\"=dword:1\n");
  ASSERT_EQ(f.unparsed.size(), 1u);
  EXPECT_EQ(f.unparsed[0].line, 4u);
  EXPECT_EQ(Data(f, kRgb, "Gamma"), (Bytes{0xBE, 0xEF}));
  EXPECT_EQ(Data(f, kRgb, "Hue"), (Bytes{1, 0, 0, 0}));
}

TEST(RegistryFile, MissingHeaderIsListedButTheFileStillCounts) {
  const RegistryFile f = Parse("\n[HKLM\\" + std::string(kRgb) + "]\n\"Hue\"=dword:2\n");
  EXPECT_FALSE(f.header);
  ASSERT_EQ(f.unparsed.size(), 1u);
  EXPECT_EQ(f.unparsed[0].line, 2u);
  EXPECT_EQ(Data(f, kRgb, "Hue"), (Bytes{2, 0, 0, 0}));
}

TEST(RegistryFile, OddUtf16AndLoneSurrogates) {
  // The text ends in x, a quote and a line end. In UTF-16 the last six bytes are the quote, CR and
  // LF, so inserting at end() - 6 lands right after the x.
  Bytes bytes = Utf16Export("REGEDIT4\n[HKLM\\" + std::string(kRgb) + "]\n\"Awb\"=\"x\"\n");
  // A lone high surrogate inside the string, then an odd last byte.
  bytes.insert(bytes.end() - 6, {0x00, 0xD8});
  // Leaves half a UTF-16 unit at the end of the file, which must not disturb the value before it.
  bytes.push_back(0x41);
  const RegistryFile f = Parse(bytes);
  // The surrogate D800 has no partner, so it comes out as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Data(f, kRgb, "Awb"), (Bytes{'x', 0xEF, 0xBF, 0xBD, 0}));
}

// Whatever the bytes, the parser returns, and its line numbers stay within
// the file.
TEST(RegistryFile, Garbage) {
  // The fixed seed makes every run use the same inputs, so a failing round can be repeated.
  std::mt19937 random(7);
  const Bytes utf16 = Utf16Export(kExport);
  const std::string alphabet = "[]\"\\=@;-,:()\r\n \tdwordhex0123456789abcdefHKLM";
  for (int round = 0; round < 3000; ++round) {
    Bytes input;
    switch (round % 3) {
      case 0:  // random bytes
        input = test::RandomBytes(random() % 600, static_cast<uint32_t>(round));
        break;
      case 1: {  // a valid export, mutated
        // Rounds 1, 4, 7, 10 and so on come here, so odd and even alternate and both encodings get
        // mutated.
        input = (round % 2) ? utf16 : Bytes(kExport.begin(), kExport.end());
        const int edits = 1 + random() % 8;
        // An erase or a cut can leave nothing, and the modulo below needs a size above zero.
        for (int e = 0; e < edits && !input.empty(); ++e) {
          const std::size_t at = random() % input.size();
          switch (random() % 3) {
            case 0: input[at] = static_cast<uint8_t>(random()); break;
            // In the UTF-16 text, losing one byte shifts every later pair, so the rest decodes as
            // quite different characters.
            case 1: input.erase(input.begin() + at); break;
            default: input.resize(at); break;
          }
        }
        break;
      }
      default:  // the syntax's own characters in random order
        input.resize(random() % 400);
        for (auto& b : input) b = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        break;
    }
    // Exactly sized, so a read past the end faults.
    test::GuardedBuffer guarded(input.size());
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!input.empty()) std::memcpy(guarded.data(), input.data(), input.size());
    const RegistryFile f = ParseRegistryFile(guarded.data(), input.size());
    uint32_t previous = 0;
    for (const UnparsedLine& u : f.unparsed) {
      // Reports come in file order; equal line numbers are allowed.
      EXPECT_GE(u.line, previous);
      // An input of n bytes holds at most n line breaks and so at most n + 1 lines.
      EXPECT_LE(u.line, input.size() + 1);
      previous = u.line;
    }
  }
  // A null pointer with length 0 counts as an empty file.
  EXPECT_TRUE(ParseRegistryFile(nullptr, 0).keys.empty());
}

}  // namespace
}  // namespace rawbmp

#endif  // _WIN32

// Settings files whose line ends went through a text conversion once or
// twice (CR LF, CR CR LF) read exactly as with LF, in both encodings: the
// parse itself, and the frames the library makes with them.
#ifndef _WIN32  // the POSIX settings store
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rawbmp.h"
#include "settings/registry_file.h"
#include "settings/tuning_state.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// The repository's real export (UTF-16LE, CR LF) as 8-bit text with LF.
std::string ExportWithLf() {
  const Bytes bytes = test::ReadTestDataFile("settings_export.reg");
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    if (bytes[i + 1] != 0) ADD_FAILURE() << "not ASCII at byte " << i;
    if (bytes[i] != '\r') text += static_cast<char>(bytes[i]);
  }
  return text;
}

std::string WithLineEnds(const std::string& lf, const std::string& lineEnd) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') {
      out += lineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

Bytes Encode(const std::string& text, bool utf16) {
  if (!utf16) return Bytes(text.begin(), text.end());
  Bytes out = {0xFF, 0xFE};
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Empty when both parses list the same keys, values, data, lines and
// unparsed lines.
std::string Difference(const RegistryFile& a, const RegistryFile& b) {
  if (a.header != b.header) return "header";
  if (a.keys.size() != b.keys.size()) return "number of keys";
  for (auto ia = a.keys.begin(), ib = b.keys.begin(); ia != a.keys.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.path != ib->second.path ||
        ia->second.line != ib->second.line)
      return "key " + ia->first;
    if (ia->second.values.size() != ib->second.values.size()) return "values of " + ia->first;
    for (auto va = ia->second.values.begin(), vb = ib->second.values.begin();
         va != ia->second.values.end(); ++va, ++vb) {
      if (va->first != vb->first || va->second.name != vb->second.name ||
          va->second.data != vb->second.data || va->second.line != vb->second.line)
        return "value " + va->first + " of " + ia->first;
    }
  }
  if (a.unparsed.size() != b.unparsed.size() || a.unlistedUnparsed != b.unlistedUnparsed)
    return "number of unparsed lines";
  for (std::size_t i = 0; i < a.unparsed.size(); ++i)
    if (a.unparsed[i].line != b.unparsed[i].line) return "unparsed line " + std::to_string(i);
  return "";
}

TEST(SettingsLineEnds, CrCrLfAndCrLfParseAsLfInBothEncodings) {
  const std::string lf = ExportWithLf();
  ASSERT_GT(lf.size(), 500u);
  const Bytes plain = Encode(lf, false);
  const RegistryFile reference = ParseRegistryFile(plain.data(), plain.size());
  // The export as the registry editor wrote it parses the same, and it is a
  // whole one: its header, both profiles, and the one line it holds that is
  // no value.
  const Bytes original = test::ReadTestDataFile("settings_export.reg");
  EXPECT_EQ(Difference(reference, ParseRegistryFile(original.data(), original.size())), "");
  ASSERT_TRUE(reference.header);
  EXPECT_EQ(reference.unparsed.size(), 1u);
  for (Profile profile : {Profile::kRgb, Profile::kIndoor}) {
    const RegistryKey* key = FindRegistryKey(reference, ProfileKeyPath(profile));
    ASSERT_NE(key, nullptr);
    EXPECT_GE(key->values.size(), 3u);
  }
  // A file whose last line has no line end, and one that ends in carriage
  // returns alone, read the same too.
  const std::string unterminated = lf.substr(0, lf.size() - 1);
  for (const char* lineEnd : {"\r\n", "\r\r\n", "\r\r\r\n"}) {
    for (bool utf16 : {false, true}) {
      const std::string what = std::string(utf16 ? "UTF-16LE" : "8-bit") + " with " +
                               std::to_string(std::string(lineEnd).size() - 1) + " CR";
      const Bytes bytes = Encode(WithLineEnds(lf, lineEnd), utf16);
      EXPECT_EQ(Difference(reference, ParseRegistryFile(bytes.data(), bytes.size())), "") << what;
      const Bytes cut = Encode(WithLineEnds(unterminated, lineEnd) + "\r\r", utf16);
      EXPECT_EQ(Difference(reference, ParseRegistryFile(cut.data(), cut.size())), "")
          << what << ", last line without LF";
    }
  }
}

// A carriage return inside a line stays part of it: only those right before
// the line feed are line ends.
TEST(SettingsLineEnds, ACarriageReturnInsideALineIsKept) {
  const std::string text =
      "REGEDIT4\r\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\K]\r\r\n"
      "\"A\"=\"x\ry\"\r\r\n"
      "\"B\"=dword:00000001\r\r\n";
  const RegistryFile file =
      ParseRegistryFile(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(file.unparsed.empty());
  const RegistryKey* key = FindRegistryKey(file, "Software\\K");
  ASSERT_NE(key, nullptr);
  const RegistryValue* a = FindRegistryValue(*key, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->data, (Bytes{'x', '\r', 'y', 0}));
  const RegistryValue* b = FindRegistryValue(*key, "B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->line, 4u);
}

// What a host sees: the frames made with the CR CR LF file are those made
// with the registry editor's own file, and not those of the defaults.
TEST(SettingsLineEnds, FramesWithACrCrLfFileUseItsSettings) {
  const Bytes original = test::ReadTestDataFile("settings_export.reg");
  ASSERT_GT(original.size(), 1000u);
  const std::string lf = ExportWithLf();
  const Bytes twice = Encode(WithLineEnds(lf, "\r\r\n"), true);
  const Bytes mosaic = test::ReadTestDataFile("frames/n900_dog_small_512x302.raw");
  const uint32_t w = 512, h = 302;
  ASSERT_EQ(mosaic.size(), std::size_t{w} * h);

  const std::string path = testing::TempDir() + "rawbmp_line_ends_" + std::to_string(getpid()) + ".reg";
  auto framesWith = [&](const Bytes* file) {
    if (file != nullptr) {
      FILE* f = std::fopen(path.c_str(), "wb");
      EXPECT_NE(f, nullptr);
      if (f != nullptr) {
        EXPECT_EQ(std::fwrite(file->data(), 1, file->size(), f), file->size());
        std::fclose(f);
      }
    } else {
      std::remove(path.c_str());
    }
    setenv("RAWBMP_REGISTRY", path.c_str(), 1);
    test::ReloadLibrary();
    std::vector<Bytes> out;
    for (uint32_t word : {0u, uint32_t{PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL}}) {
      SetParameters(&word);
      Bytes buffer(3 * mosaic.size());
      std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
      EXPECT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), w, h), 1);
      out.push_back(buffer);
    }
    return out;
  };
  const std::vector<Bytes> withOriginal = framesWith(&original);
  const std::vector<Bytes> withTwice = framesWith(&twice);
  const std::vector<Bytes> withNone = framesWith(nullptr);
  unsetenv("RAWBMP_REGISTRY");
  std::remove(path.c_str());
  test::ReloadLibrary();
  for (std::size_t i = 0; i < withOriginal.size(); ++i) {
    EXPECT_TRUE(withTwice[i] == withOriginal[i]) << "profile " << i;
    EXPECT_FALSE(withNone[i] == withOriginal[i]) << "profile " << i << ": the file changes nothing";
  }
}

}  // namespace
}  // namespace rawbmp
#endif  // _WIN32

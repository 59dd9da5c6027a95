// The registry export parser on arbitrary file bytes, and the settings store
// that answers the library's queries from it.
//
// The first input byte picks how the rest is presented: as it is, widened to
// UTF-16LE behind its byte-order mark, or behind a UTF-8 byte-order mark.
// The parser gets an exact-size copy, so ASan sees any read past the end.
// Checks: every value holds no more bytes than the file could encode, every
// line number points into the file, 7-bit text parses the same in UTF-16 as
// in 8 bits, and a query never writes past the room it was given and
// reports sizes as the registry would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/native_platform.h"
#include "platform/posix/registry_file_load.h"
#include "settings/registry_file.h"
#include "settings/settings_origins.h"
#include "settings/tuning_state.h"

namespace {

using rawbmp::FindRegistryKey;
using rawbmp::FindRegistryValue;
using rawbmp::ParseRegistryFile;
using rawbmp::RegistryFile;
using rawbmp::RegistryKey;
using rawbmp::RegistryKeyExists;
using rawbmp::RegistryValue;
using rawbmp::platform::QueryStatus;
using namespace rawbmp::platform::native;

uint32_t LineCount(const std::vector<uint8_t>& bytes) {
  uint32_t lines = 1;
  for (uint8_t c : bytes) lines += c == '\n' ? 1 : 0;
  return lines;
}

void CheckShape(const RegistryFile& file, const std::vector<uint8_t>& bytes) {
  const uint32_t lines = LineCount(bytes);
  for (const auto& [folded, key] : file.keys) {
    RAWBMP_FUZZ_CHECK(key.line >= 1 && key.line <= lines);
    RAWBMP_FUZZ_CHECK(folded.size() == key.path.size());
    RAWBMP_FUZZ_CHECK(key.path.compare(0, 5, "HKEY_") == 0);
    for (const auto& [name, value] : key.values) {
      RAWBMP_FUZZ_CHECK(value.line >= 1 && value.line <= lines);
      // A byte takes at least one digit (hex) or one character (string, plus
      // its terminating NUL); UTF-8 from UTF-16 never outgrows 3/2.
      RAWBMP_FUZZ_CHECK(value.data.size() <= bytes.size() * 3 / 2 + 1);
      RAWBMP_FUZZ_CHECK(name.size() == value.name.size());
    }
  }
  for (const auto& unparsed : file.unparsed) {
    RAWBMP_FUZZ_CHECK(unparsed.line >= 1 && unparsed.line <= lines);
    RAWBMP_FUZZ_CHECK(!unparsed.reason.empty());
  }
}

bool SameFile(const RegistryFile& a, const RegistryFile& b) {
  if (a.header != b.header || a.keys.size() != b.keys.size() || a.unparsed.size() != b.unparsed.size())
    return false;
  for (auto ia = a.keys.begin(), ib = b.keys.begin(); ia != a.keys.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.path != ib->second.path || ia->second.line != ib->second.line ||
        ia->second.values.size() != ib->second.values.size())
      return false;
    for (auto va = ia->second.values.begin(), vb = ib->second.values.begin(); va != ia->second.values.end();
         ++va, ++vb) {
      if (va->first != vb->first || va->second.data != vb->second.data || va->second.line != vb->second.line)
        return false;
    }
  }
  for (std::size_t i = 0; i < a.unparsed.size(); ++i)
    if (a.unparsed[i].line != b.unparsed[i].line) return false;
  return true;
}

RegistryFile Parse(const std::vector<uint8_t>& bytes) {
  // An exact-size heap copy: one byte read past the end is an ASan report.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return ParseRegistryFile(bytes.empty() ? nullptr : copy.get(), bytes.size());
}

// Guarded memory of each size, made once: a mapping per query would
// dominate the run time.
rawbmp::fuzz::GuardedMemory& Room(uint32_t bytes) {
  static std::map<uint32_t, std::unique_ptr<rawbmp::fuzz::GuardedMemory>> rooms;
  auto& room = rooms[bytes];
  if (!room) room = std::make_unique<rawbmp::fuzz::GuardedMemory>(bytes);
  return *room;
}

// Every profile value through the store, with rooms around its own.
void QueryStore(const std::vector<uint8_t>& bytes, const RegistryFile& parsed) {
  rawbmp::fuzz::WriteSettings(bytes.data(), bytes.size());
  for (rawbmp::Profile profile : {rawbmp::Profile::kIndoor, rawbmp::Profile::kRgb}) {
    const char* path = rawbmp::ProfileKeyPath(profile);
    rawbmp::platform::SettingsKey* key = OpenSettingsKey(path);
    RAWBMP_FUZZ_CHECK((key != nullptr) == RegistryKeyExists(parsed, path));
    if (key == nullptr) continue;
    const RegistryKey* found = FindRegistryKey(parsed, path);
    for (int i = 0; i < rawbmp::kProfileValueCount; ++i) {
      const char* name = rawbmp::kProfileValues[i].name;
      const RegistryValue* value = found != nullptr ? FindRegistryValue(*found, name) : nullptr;
      const uint32_t own = rawbmp::kProfileValues[i].room;
      for (uint32_t room : {0u, own - 1, own, own + 1}) {
        rawbmp::fuzz::GuardedMemory& data = Room(room);
        std::memset(data.data(), 0xA5, room);
        uint32_t size = room;
        const QueryStatus status = QuerySettingsValue(key, name, data.data(), &size);
        if (value == nullptr) {
          RAWBMP_FUZZ_CHECK(status == QueryStatus::kNotFound);
          continue;
        }
        const std::size_t needed = value->data.size();
        if (needed <= room) {
          RAWBMP_FUZZ_CHECK(status == QueryStatus::kOk);
          RAWBMP_FUZZ_CHECK(size == needed);
          RAWBMP_FUZZ_CHECK(needed == 0 || std::memcmp(data.data(), value->data.data(), needed) == 0);
          for (uint32_t k = static_cast<uint32_t>(needed); k < room; ++k) RAWBMP_FUZZ_CHECK(data.data()[k] == 0xA5);
        } else {
          RAWBMP_FUZZ_CHECK(status == QueryStatus::kMoreData);
          RAWBMP_FUZZ_CHECK(size == needed);
          for (uint32_t k = 0; k < room; ++k) RAWBMP_FUZZ_CHECK(data.data()[k] == 0xA5);
        }
      }
    }
    CloseSettingsKey(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file; settled, so the second profile's key is found in the
  // parse the first one made.
  rawbmp::fuzz::SetUpSettingsFile(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) {
    CheckShape(Parse({}), {});
    return 0;
  }
  const uint8_t mode = data[0] % 4;
  const std::vector<uint8_t> rest(data + 1, data + size);
  std::vector<uint8_t> bytes;
  switch (mode) {
    case 1:
      bytes = {0xFF, 0xFE};
      for (uint8_t c : rest) {
        bytes.push_back(c);
        bytes.push_back(0);
      }
      break;
    case 2:
      bytes = {0xEF, 0xBB, 0xBF};
      bytes.insert(bytes.end(), rest.begin(), rest.end());
      break;
    default:
      bytes = rest;
      break;
  }
  const RegistryFile parsed = Parse(bytes);
  CheckShape(parsed, bytes);

  // 7-bit text means the same in either encoding.
  bool sevenBit = true;
  for (uint8_t c : rest) sevenBit = sevenBit && c < 0x80;
  if (sevenBit && mode != 0 && mode != 3) RAWBMP_FUZZ_CHECK(SameFile(parsed, Parse(rest)));

  if (bytes.size() <= rawbmp::platform::posix::kMaxRegistryFileBytes) QueryStore(bytes, parsed);
  rawbmp::fuzz::DropKeptSettings();
  return 0;
}

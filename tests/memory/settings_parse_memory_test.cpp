// The memory the settings file parser takes for a file of the largest size
// the store reads, counted by the program's own operator new: a file of
// blank or unusable lines costs next to nothing, and a real export no more
// than a small multiple of its size. (Its own program, so that the counting
// operator new replaces nobody else's.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/registry_file_load.h"
#include "settings/registry_file.h"

namespace {

// Counted only while a Counting scope lives, on its thread.
thread_local bool t_counting = false;
std::atomic<std::size_t> g_calls{0};
std::atomic<std::size_t> g_bytes{0};

}  // namespace

namespace {

void* Allocate(std::size_t size, std::size_t alignment) {
  if (t_counting) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = Allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form, so that nothing the library or the runtime allocates meets
// another allocator's delete.
void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace rawbmp::platform::posix {
namespace {

using Bytes = std::vector<uint8_t>;

struct Allocations {
  std::size_t calls;
  std::size_t bytes;
};

// The parse of bytes, and what it allocated (the result's storage included).
Allocations CountParse(const Bytes& bytes, RegistryFile& out) {
  g_calls = 0;
  g_bytes = 0;
  t_counting = true;
  out = ParseRegistryFile(bytes.data(), bytes.size());
  t_counting = false;
  return {g_calls.load(), g_bytes.load()};
}

// As many copies of line as fit in the largest file the store reads, behind
// the header; in UTF-16LE with its byte-order mark if asked.
Bytes FileOf(const std::string& line, bool utf16, std::size_t* lines) {
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  const std::size_t unit = utf16 ? 2 : 1;
  const std::size_t room = kMaxRegistryFileBytes / unit - (utf16 ? 1 : 0);
  *lines = 0;
  while (text.size() + line.size() <= room) {
    text += line;
    ++*lines;
  }
  if (!utf16) return Bytes(text.begin(), text.end());
  Bytes out = {0xFF, 0xFE};
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

TEST(SettingsParseMemory, AFileOfJunkLinesCostsNoMemoryPerLine) {
  struct Case {
    const char* what;
    std::string line;
    bool unusable;  // listed (or counted) as unparsed
  };
  const Case cases[] = {
      {"LF", "\n", false},
      {"CR LF", "\r\n", false},
      {"CR CR LF", "\r\r\n", false},
      {"blanks and a comment", "  \t ; nothing\r\n", false},
      {"a stray letter", "x\n", true},
      {"an unknown escape", "\"\\q\r\n", true},
      {"a bad value", "\"Hue\"=this is not a value\r\n", true},
      {"a value outside any key", "\"A\"=dword:1\n", true},
  };
  for (const Case& c : cases) {
    for (bool utf16 : {false, true}) {
      std::size_t lines = 0;
      const Bytes bytes = FileOf(c.line, utf16, &lines);
      RegistryFile file;
      const Allocations a = CountParse(bytes, file);
      const std::string what = std::string(c.what) + (utf16 ? ", UTF-16LE" : ", 8-bit");
      ASSERT_GT(bytes.size(), kMaxRegistryFileBytes - 64) << what;
      // The decoded copy of a UTF-16 file (at most 3/2 of it), and the
      // listed lines; nothing that grows with the number of lines.
      EXPECT_LE(a.bytes, bytes.size() * 3 / 2 + 64 * 1024) << what;
      EXPECT_LE(a.calls, 4 * kMaxListedUnparsedLines + 64) << what;
      if (c.unusable) {
        EXPECT_EQ(file.unparsed.size(), kMaxListedUnparsedLines) << what;
        EXPECT_EQ(file.unparsed.size() + file.unlistedUnparsed, lines) << what;
        EXPECT_EQ(file.unparsed.front().line, 2u) << what;
        EXPECT_EQ(file.unparsed.back().line, kMaxListedUnparsedLines + 1) << what;
      } else {
        EXPECT_TRUE(file.unparsed.empty()) << what;
        EXPECT_EQ(file.unlistedUnparsed, 0u) << what;
      }
    }
  }
}

// A file of real settings at the size limit (one key listed again and again,
// each time with the same values) keeps one key and its values.
TEST(SettingsParseMemory, ARepeatedKeyAtTheSizeLimitCostsOneKey) {
  const std::string block =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n"
      "\"Threshold\"=dword:0000001e\r\n"
      "\"Gamma\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\r\n"
      "  14,15,16,17\r\n";
  for (bool utf16 : {false, true}) {
    std::size_t blocks = 0;
    const Bytes bytes = FileOf(block, utf16, &blocks);
    RegistryFile file;
    const Allocations a = CountParse(bytes, file);
    EXPECT_TRUE(file.unparsed.empty());
    ASSERT_EQ(file.keys.size(), 1u);
    EXPECT_EQ(file.keys.begin()->second.values.size(), 2u);
    EXPECT_LE(a.bytes, bytes.size() * 3 / 2 + 64 * 1024 + blocks * 256) << (utf16 ? "UTF-16LE" : "8-bit");
  }
}

}  // namespace
}  // namespace rawbmp::platform::posix

// The POSIX virtual memory keeps the last work area's pages for the next
// frame: the next reservation it is large enough for gets the same range
// back, with its pages (nothing cleared), a larger one replaces it, and
// nothing of it is accessible but what is committed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/native_platform.h"

namespace rawbmp::platform {
namespace {

// The protection /proc/self/maps gives the page at p ("rw-p", "---p"), or ""
// where nothing is mapped.
std::string Protection(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long begin = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &begin, &end, perms) != 3) continue;
    if (at >= begin && at < end) return perms;
  }
  return "";
}

struct Area {
  uint8_t* base;
  std::size_t bytes;
};

Area Take(std::size_t bytes) {
  auto* base = static_cast<uint8_t*>(native::ReserveAddressSpace(bytes));
  EXPECT_NE(base, nullptr);
  EXPECT_TRUE(native::CommitMemory(base, bytes));
  return {base, bytes};
}

void GiveBack(const Area& a) {
  EXPECT_TRUE(native::DecommitMemory(a.base, a.bytes));
  EXPECT_TRUE(native::ReleaseAddressSpace(a.base, a.bytes));
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(KeptMemory, TheNextWorkAreaGetsTheSamePagesBack) {
  const std::size_t sizes[] = {64 * 1024, 3 * kMiB, 48 * kMiB};
  for (std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    ReleaseKeptMemory();
    const Area first = Take(bytes);
    std::memset(first.base, 0x5A, bytes);
    GiveBack(first);
    EXPECT_EQ(Protection(first.base), "---p") << "kept, without access";
    // The same size and a smaller one get the range back, with what it held.
    for (std::size_t again : {bytes, bytes / 2}) {
      const Area next = Take(again);
      EXPECT_EQ(next.base, first.base);
      EXPECT_EQ(next.base[0], 0x5A);
      EXPECT_EQ(next.base[again - 1], 0x5A);
      if (again < bytes) {
        EXPECT_EQ(Protection(first.base + bytes - 1), "---p") << "beyond the commit";
      }
      GiveBack(next);
    }
    ReleaseKeptMemory();
    EXPECT_EQ(Protection(first.base), "") << "given back";
  }
}

TEST(KeptMemory, ALargerWorkAreaReplacesTheKeptOne) {
  ReleaseKeptMemory();
  const Area small = Take(2 * kMiB);
  GiveBack(small);
  const Area large = Take(8 * kMiB);
  EXPECT_NE(large.base, small.base);
  GiveBack(large);
  // Only the largest is kept: memory held is bounded by the largest frame.
  EXPECT_EQ(Protection(small.base), "");
  EXPECT_EQ(Protection(large.base), "---p");
  // Two ranges at once: the second is a fresh one, unmapped when released.
  const Area one = Take(8 * kMiB);
  const Area two = Take(8 * kMiB);
  EXPECT_EQ(one.base, large.base);
  EXPECT_NE(two.base, large.base);
  GiveBack(two);
  EXPECT_EQ(Protection(two.base), "");
  GiveBack(one);
  ReleaseKeptMemory();
  EXPECT_EQ(Protection(large.base), "");
}

}  // namespace
}  // namespace rawbmp::platform

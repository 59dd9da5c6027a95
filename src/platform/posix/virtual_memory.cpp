// The work area on POSIX: an anonymous mapping with no access stands for a
// reservation, mprotect makes it usable, madvise + mprotect hand the pages
// back, munmap releases the addresses.
//
// A fresh work area costs one page fault per page on first touch, and the
// kernel clears every page it hands out. Large areas are therefore placed on
// 2 MiB boundaries, rounded up to whole 2 MiB units and advised for
// transparent huge pages, so that a frame takes a few hundred faults instead
// of tens of thousands. All four calls round the size the same way.
#include "platform/native_platform.h"

#include <sys/mman.h>

#include <cstdint>

namespace rawbmp::platform::native {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Smaller areas keep ordinary pages: a huge page would clear 2 MiB for a
// frame that touches a few kilobytes.
constexpr std::size_t kHugePageThreshold = std::size_t{1} << 20;

bool UsesHugePages(std::size_t bytes) { return bytes >= kHugePageThreshold; }

// The size actually mapped for a request of bytes.
std::size_t MappedSize(std::size_t bytes) {
  if (!UsesHugePages(bytes)) return bytes;
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* ReserveAddressSpace(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t size = MappedSize(bytes);
  if (size < bytes) return nullptr;  // the rounding wrapped
  if (!UsesHugePages(bytes)) {
    void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
  }
  // Over-reserve by one huge page, then trim to a 2 MiB-aligned range.
  const std::size_t span = size + kHugePage;
  if (span < size) return nullptr;
  void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t head = aligned - start;
  const std::size_t tail = span - head - size;
  if (head != 0) munmap(raw, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

bool CommitMemory(void* base, std::size_t bytes) {
  const std::size_t size = MappedSize(bytes);
  if (mprotect(base, size, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_HUGEPAGE
  // Advice only: without transparent huge pages the area still works.
  if (UsesHugePages(bytes)) madvise(base, size, MADV_HUGEPAGE);
#endif
  return true;
}

bool DecommitMemory(void* base, std::size_t bytes) {
  const std::size_t size = MappedSize(bytes);
  if (madvise(base, size, MADV_DONTNEED) != 0) return false;
  return mprotect(base, size, PROT_NONE) == 0;
}

bool ReleaseAddressSpace(void* base, std::size_t bytes) {
  return munmap(base, MappedSize(bytes)) == 0;
}

}  // namespace rawbmp::platform::native

// The work area on POSIX: an anonymous mapping with no access stands for a
// reservation, mprotect makes it usable and takes the access away again,
// munmap releases the addresses.
//
// A fresh work area costs one page fault per page on first touch, and the
// kernel clears every page it hands out. Large areas are therefore placed on
// 2 MiB boundaries, rounded up to whole 2 MiB units and advised for
// transparent huge pages, so that a frame takes a few hundred faults instead
// of tens of thousands. All four calls round the size the same way.
//
// The pages are kept from frame to frame: decommitting only takes the access
// away, and the last range released is kept, with its pages, as the spare,
// which the next reservation it is large enough for gets back, so that frames
// of the same size touch their work area once, not once per frame. A larger
// range replaces the spare (it is unmapped), so the memory kept is the
// largest work area since the spare was last given back. It is given back
// (unmapped) at unload (ReleaseKeptMemory), by the next reservation once it
// has been unused for the workers' idle time, and, where frames run on worker
// threads, when the last worker leaves after its idle time. A range
// handed out holds what it last held, not zeros, as a work area may.
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/native_platform.h"
#include "platform/worker_pool.h"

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

void* MapRange(std::size_t bytes) {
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

// The kept range: free (the spare) or lent to the reservation that got it
// back. Made at its first use, in static storage, and never destroyed, so
// that the library's destructor can still reach it at process exit.
struct Kept {
  std::mutex lock;
  void* base = nullptr;  // null: none kept
  std::size_t size = 0;  // as mapped
  bool lent = false;
  std::chrono::steady_clock::time_point freedAt{};
};

alignas(Kept) unsigned char g_keptStorage[sizeof(Kept)];

Kept& TheKept() {
  static Kept* const kept = new (g_keptStorage) Kept;
  return *kept;
}

// Unmaps the spare, if there is one and it is not lent; lock held.
void DropSpare(Kept& kept) {
  if (kept.base == nullptr || kept.lent) return;
  munmap(kept.base, kept.size);
  kept.base = nullptr;
  kept.size = 0;
}

}  // namespace

void* ReserveAddressSpace(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  Kept& kept = TheKept();
  {
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.base != nullptr && !kept.lent) {
      const auto idle = std::chrono::steady_clock::now() - kept.freedAt;
      if (idle >= std::chrono::milliseconds(kDefaultIdleMilliseconds)) {
        DropSpare(kept);
      } else if (MappedSize(bytes) >= bytes && MappedSize(bytes) <= kept.size) {
        kept.lent = true;
        return kept.base;
      }
    }
  }
  return MapRange(bytes);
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

// The pages stay, without access, for the spare; munmap frees them when the
// range is not kept.
bool DecommitMemory(void* base, std::size_t bytes) {
  return mprotect(base, MappedSize(bytes), PROT_NONE) == 0;
}

bool ReleaseAddressSpace(void* base, std::size_t bytes) {
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> hold(kept.lock);
  if (base != nullptr && base == kept.base) {
    // The spare comes back; the part beyond this request is still without
    // access.
    mprotect(base, kept.size, PROT_NONE);
    kept.lent = false;
    kept.freedAt = std::chrono::steady_clock::now();
    return true;
  }
  const std::size_t size = MappedSize(bytes);
  if (kept.base == nullptr || (!kept.lent && kept.size < size)) {
    // Kept as the spare (without access since its decommit, or never
    // committed), in place of a smaller one.
    if (mprotect(base, size, PROT_NONE) != 0) return munmap(base, size) == 0;
    SetPoolIdleHook(ReleaseKeptMemory);
    DropSpare(kept);
    kept.base = base;
    kept.size = size;
    kept.lent = false;
    kept.freedAt = std::chrono::steady_clock::now();
    return true;
  }
  return munmap(base, size) == 0;
}

}  // namespace rawbmp::platform::native

namespace rawbmp::platform {

void ReleaseKeptMemory() {
  native::Kept& kept = native::TheKept();
  std::lock_guard<std::mutex> hold(kept.lock);
  native::DropSpare(kept);
}

}  // namespace rawbmp::platform

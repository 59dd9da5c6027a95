// The work area on POSIX: an anonymous mapping with no access stands for a
// reservation, mprotect makes it usable, madvise + mprotect hand the pages
// back, munmap releases the addresses.
#include "platform/posix/posix_platform.h"

#include <sys/mman.h>

namespace rawbmp::platform::posix {

void* ReserveAddressSpace(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : base;
}

bool CommitMemory(void* base, std::size_t bytes) {
  return mprotect(base, bytes, PROT_READ | PROT_WRITE) == 0;
}

bool DecommitMemory(void* base, std::size_t bytes) {
  if (madvise(base, bytes, MADV_DONTNEED) != 0) return false;
  return mprotect(base, bytes, PROT_NONE) == 0;
}

bool ReleaseAddressSpace(void* base, std::size_t bytes) { return munmap(base, bytes) == 0; }

}  // namespace rawbmp::platform::posix

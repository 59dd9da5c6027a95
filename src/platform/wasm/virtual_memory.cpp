// The work area in a WebAssembly module: the linear memory has no pages to
// reserve or protect, so a reservation is a zeroed heap block (as committed
// pages are zeroed elsewhere), committing it does nothing, and releasing it
// frees it. A block the memory cannot grow to hold is a failed reservation.
#include "platform/native_platform.h"

#include <cstdlib>

namespace rawbmp::platform::native {

void* ReserveAddressSpace(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  return std::calloc(bytes, 1);
}

bool CommitMemory(void*, std::size_t) { return true; }

bool DecommitMemory(void*, std::size_t) { return true; }

bool ReleaseAddressSpace(void* base, std::size_t) {
  std::free(base);
  return true;
}

}  // namespace rawbmp::platform::native

namespace rawbmp::platform {

// Nothing is kept between frames here.
void ReleaseKeptMemory() {}

}  // namespace rawbmp::platform

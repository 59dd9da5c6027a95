// The per-frame work area: address space reserved with no access, then
// committed read/write; at the end decommitted, then released.
#include <windows.h>

#include "platform/native_platform.h"

namespace rawbmp::platform::native {

// A request of 0 bytes fails in VirtualAlloc itself.
void* ReserveAddressSpace(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool CommitMemory(void* base, std::size_t bytes) {
  return VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool DecommitMemory(void* base, std::size_t bytes) {
  return VirtualFree(base, bytes, MEM_DECOMMIT) != FALSE;
}

// MEM_RELEASE takes the whole reservation and a size of 0.
bool ReleaseAddressSpace(void* base, std::size_t /*bytes*/) {
  return VirtualFree(base, 0, MEM_RELEASE) != FALSE;
}

}  // namespace rawbmp::platform::native

namespace rawbmp::platform {

// Nothing is kept between frames here.
void ReleaseKeptMemory() {}

}  // namespace rawbmp::platform

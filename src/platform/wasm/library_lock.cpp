// The library lock in a WebAssembly module built without threads: there is
// one thread, so the lock only counts how often it is held.
#include <cstdint>

#include "platform/platform.h"

namespace rawbmp::platform {

namespace {
uint32_t g_depth = 0;
}

void LockLibrary() { ++g_depth; }

void UnlockLibrary() {
  if (g_depth > 0) --g_depth;
}

}  // namespace rawbmp::platform

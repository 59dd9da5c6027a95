// The library lock on Windows: a slim reader/writer lock taken exclusively,
// with the id of the thread that holds it and how often that thread has
// taken it, so that it may take it again. Everything is constant-initialised
// and nothing is destroyed: there is nothing for DllMain to do, and the lock
// works before the DLL's static constructors and after its destructors.
//
// The warning box of a failed frame is shown with the lock held: the threads
// waiting for the library wait until the user has closed it, and a window
// procedure that the box's message loop runs on the same thread may call in.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace rawbmp::platform {

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
// 0 while no thread holds the lock (no thread has the id 0). Only the
// holder stores its own id, so a thread that reads its own id holds the lock.
std::atomic<DWORD> g_owner{0};
uint32_t g_depth = 0;  // touched by the holder only

}  // namespace

void LockLibrary() {
  const DWORD self = GetCurrentThreadId();
  if (g_owner.load(std::memory_order_relaxed) == self) {
    ++g_depth;
    return;
  }
  AcquireSRWLockExclusive(&g_lock);
  g_owner.store(self, std::memory_order_relaxed);
  g_depth = 1;
}

void UnlockLibrary() {
  if (--g_depth > 0) return;
  g_owner.store(0, std::memory_order_relaxed);
  ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace rawbmp::platform

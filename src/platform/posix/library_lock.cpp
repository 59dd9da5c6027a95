// The library lock on POSIX: a plain mutex, constant-initialised and never
// destroyed, with a per-thread count of how often the thread has taken it, so
// that the thread holding it may take it again.
//
// Fork: the lock is taken before fork() and given back after it in both
// processes, so the child has it free (or held by its one thread, if that
// thread held it before). The pool's own fork handlers must run inside the
// lock's: a frame holds the library lock while it waits for the pool, so
// taking the pool's locks first could wait forever for that frame. Handlers
// registered later run first before fork() and last after it, so the pool's
// are registered before the lock's, at the first LockLibrary.
#include <pthread.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/fork_order.h"

namespace rawbmp::platform {

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local uint32_t t_depth = 0;
pthread_once_t g_forkHandlers = PTHREAD_ONCE_INIT;

void Acquire() {
  if (t_depth++ == 0) pthread_mutex_lock(&g_lock);
}

void Release() {
  if (--t_depth == 0) pthread_mutex_unlock(&g_lock);
}

void RegisterForkHandlers() {
  posix::RegisterPoolForkHandlers();
  pthread_atfork(Acquire, Release, Release);
}

}  // namespace

void LockLibrary() {
  pthread_once(&g_forkHandlers, RegisterForkHandlers);
  Acquire();
}

void UnlockLibrary() { Release(); }

}  // namespace rawbmp::platform

// On POSIX the loader's attach and detach are the shared library's
// constructor and destructor.
#include "interface/library_lifetime.h"
#include "platform/platform.h"
#include "platform/worker_pool.h"

namespace {

__attribute__((constructor)) void OnProcessAttach() {
  rawbmp::AttachProcess(rawbmp::platform::ThisModule());
}

// Before the code is unmapped (dlclose) or the process ends, every worker
// thread is joined: idle ones are told to leave, and a frame still running
// on another thread is waited for (through the library lock, which it
// holds); frames that start afterwards find no object and are refused. The
// pages kept for the next frame's work area are given back.
__attribute__((destructor)) void OnProcessDetach() {
  rawbmp::platform::LibraryLock lock;
  rawbmp::DetachProcess();
  rawbmp::platform::StopWorkers();
  rawbmp::platform::ReleaseKeptMemory();
}

}  // namespace

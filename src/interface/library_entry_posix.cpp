// On POSIX the loader's attach and detach are the shared library's
// constructor and destructor.
#include "interface/library_lifetime.h"
#include "platform/worker_pool.h"

namespace {

__attribute__((constructor)) void OnProcessAttach() {
  rawbmp::AttachProcess(rawbmp::platform::ThisModule());
}

// Before the code is unmapped (dlclose) or the process ends, every worker
// thread is joined: idle ones are told to leave, and a frame still running
// on another thread is waited for.
__attribute__((destructor)) void OnProcessDetach() {
  rawbmp::DetachProcess();
  rawbmp::platform::StopWorkers();
}

}  // namespace

// On POSIX the loader's attach and detach are the shared library's
// constructor and destructor.
#include "interface/library_lifetime.h"

namespace {

__attribute__((constructor)) void OnProcessAttach() {
  rawbmp::AttachProcess(rawbmp::platform::ThisModule());
}

__attribute__((destructor)) void OnProcessDetach() { rawbmp::DetachProcess(); }

}  // namespace

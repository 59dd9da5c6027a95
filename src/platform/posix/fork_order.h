// The order of the fork handlers on POSIX (see library_lock.cpp).
#pragma once

namespace rawbmp::platform::posix {

// Registers the worker pool's fork handlers now, if they are not registered
// yet. Makes the pool's state (no threads).
void RegisterPoolForkHandlers();

}  // namespace rawbmp::platform::posix

// Attach and detach, as the platform's loader reports them.
#pragma once

#include "platform/platform.h"

namespace rawbmp {

// Process attach: false refuses the load (no object is left behind).
// Starts the process-wide state afresh: parameter word 0, built-in tuning.
bool AttachProcess(platform::ModuleHandle moduleInstance);

// Process detach: destroys the object, if there is one.
void DetachProcess();

// False only when the platform's user-name service is not implemented.
bool ProbePlatform();

// Formats the message into the warning text buffer and shows it. Returns 0.
int ShowWarning(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace rawbmp

// Standard output as the command writes frames to it.
#pragma once

#include <cstdio>

namespace rawbmp::tool {

// A stream over standard output (descriptor 1) that waits while a pipe is
// full, also when the process that gave it made it non-blocking: a write
// that would block (EAGAIN) waits until the pipe has room (poll) and goes
// on, as reading standard input does. Any other failure is a write error
// with errno set (EPIPE when the reader went away). Closing the stream
// flushes it and leaves descriptor 1 open. nullptr with errno set when the
// stream cannot be made.
FILE* OpenStandardOutput();

}  // namespace rawbmp::tool

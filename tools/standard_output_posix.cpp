// Standard output on POSIX systems: a stdio stream of our own over
// descriptor 1, whose writes wait out EAGAIN instead of failing.
#include "standard_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace rawbmp::tool {

namespace {

// Writes all of data or fails: stdio takes a short count as an error.
ssize_t WriteWaiting(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDOUT_FILENO, data + done, size - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Non-blocking: wait until the reader has taken some.
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return 0;
    } else if (errno != EINTR) {
      return 0;  // stdio's cookie streams report errors as 0, with errno set
    }
  }
  return static_cast<ssize_t>(done);
}

int KeepOpen(void*) { return 0; }

}  // namespace

FILE* OpenStandardOutput() {
  cookie_io_functions_t functions{};
  functions.write = WriteWaiting;
  functions.close = KeepOpen;
  FILE* stream = fopencookie(nullptr, "w", functions);
  if (stream != nullptr) setvbuf(stream, nullptr, _IOFBF, 64 * 1024);
  return stream;
}

}  // namespace rawbmp::tool

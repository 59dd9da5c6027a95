// Standard output on Windows: a stream over a copy of descriptor 1, in
// binary mode; Windows pipes block while they are full, so there is nothing
// to wait out.
#include "standard_output.h"

#include <fcntl.h>
#include <io.h>

namespace rawbmp::tool {

FILE* OpenStandardOutput() {
  const int fd = _dup(1);
  if (fd < 0) return nullptr;
  _setmode(fd, _O_BINARY);
  FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace rawbmp::tool

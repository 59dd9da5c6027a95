/*
 * The native library's answers for the WebAssembly module's tests: reads
 * commands from standard input, one a line, and runs them through
 * librawbmp's two exported functions in this one process, so that the
 * tuning values which persist from frame to frame do so as in the module.
 *
 *   word N                    SetParameters(&N)
 *   settings PATH             the settings file of the frames that follow
 *                             (RAWBMP_REGISTRY; /dev/null for none)
 *   frame PATH W H LENGTH     a buffer of LENGTH bytes that starts with the
 *                             file's bytes (zeros after them), then
 *                             ProcessRawData(buffer, LENGTH, W, H)
 *
 * For each frame it writes to standard output the result and the number of
 * bytes that follow (both 32-bit little-endian), then the first
 * min(LENGTH, 3*W*H) bytes of the buffer as the call left them.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rawbmp.h"

static void put32(uint32_t v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                        (unsigned char)(v >> 24)};
  fwrite(b, 1, 4, stdout);
}

static int fail(const char* what, const char* line) {
  fprintf(stderr, "reference_runner: %s: %s", what, line);
  return 2;
}

int main(void) {
  char line[4096];
  char path[4000];
  while (fgets(line, sizeof line, stdin) != NULL) {
    unsigned long long a, b, c;
    if (sscanf(line, "word %llu", &a) == 1) {
      const uint32_t word = (uint32_t)a;
      SetParameters(&word);
    } else if (sscanf(line, "settings %3999s", path) == 1) {
      if (setenv("RAWBMP_REGISTRY", path, 1) != 0) return fail("setenv failed", line);
    } else if (sscanf(line, "frame %3999s %llu %llu %llu", path, &a, &b, &c) == 4) {
      const uint32_t width = (uint32_t)a, height = (uint32_t)b, length = (uint32_t)c;
      unsigned char* buffer = calloc(length > 0 ? length : 1, 1);
      FILE* file = fopen(path, "rb");
      if (buffer == NULL || file == NULL) return fail("cannot read the frame", line);
      fread(buffer, 1, length, file);
      fclose(file);
      const int32_t result = ProcessRawData(length > 0 ? buffer : NULL, length, width, height);
      const uint64_t bitmap = 3ull * width * height;
      const uint32_t shown = (uint32_t)(length < bitmap ? length : bitmap);
      put32((uint32_t)result);
      put32(shown);
      fwrite(buffer, 1, shown, stdout);
      free(buffer);
    } else {
      return fail("unknown command", line);
    }
  }
  return fflush(stdout) == 0 ? 0 : 2;
}

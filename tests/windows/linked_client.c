/* A program linked with rawbmp.dll's import library, as a C host would be:
 * both functions through rawbmp.h, with its calling convention. */
#include <stdio.h>
#include <string.h>

#include "rawbmp.h"

int main(void) {
  unsigned char frame[48];
  uint32_t word = PARAM_FORCE_INTERNAL;
  int processed, refused;
  memset(frame, 100, sizeof(frame));
  SetParameters(&word);
  processed = ProcessRawData(frame, 48, 4, 4);
  refused = ProcessRawData(frame, 47, 4, 4);
  printf("linked client: %s\n", processed == 1 && refused == 0 ? "frames as expected" : "WRONG");
  return processed == 1 && refused == 0 ? 0 : 1;
}

/* Converts one raw 8-bit BGGR frame (W*H bytes) into the 3*W*H bytes of its
 * bitmap (B, G, R for each pixel, bottom row first) with librawbmp.
 *   cc -o convert_frame convert_frame.c $(pkg-config --cflags --libs rawbmp)
 *   ./convert_frame FRAME.raw WIDTH HEIGHT OUT.raw */
#include <rawbmp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s FRAME.raw WIDTH HEIGHT OUT.raw\n", argv[0]);
    return 2;
  }
  uint32_t width = (uint32_t)strtoul(argv[2], NULL, 10), height = (uint32_t)strtoul(argv[3], NULL, 10);
  size_t samples = (size_t)width * height, length = 3 * samples;
  uint8_t* buffer = malloc(length + 1); /* the samples first, then room for the bitmap */
  FILE* in = fopen(argv[1], "rb");
  if (buffer == NULL || in == NULL || fread(buffer, 1, samples, in) != samples) {
    fprintf(stderr, "%s: cannot read %zu bytes\n", argv[1], samples);
    return 2;
  }
  fclose(in);
  int32_t result = ProcessRawData(buffer, (uint32_t)length, width, height);
  printf("ProcessRawData returned %d\n", (int)result);
  FILE* out = result == 1 ? fopen(argv[4], "wb") : NULL;
  if (out != NULL && (fwrite(buffer, 1, length, out) != length || fclose(out) != 0)) result = 0;
  free(buffer);
  return result == 1 && out != NULL ? 0 : 1;
}

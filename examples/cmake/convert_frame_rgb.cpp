// Converts one raw 8-bit BGGR frame with the RGB tuning profile, through the
// library's two functions, and writes the 3*W*H bytes of the bitmap
// (B, G, R for each pixel, bottom row first).
//   convert_frame_rgb FRAME.raw WIDTH HEIGHT OUT.raw
#include <rawbmp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FRAME.raw WIDTH HEIGHT OUT.raw\n", argv[0]);
    return 2;
  }
  const uint32_t width = std::stoul(argv[2]), height = std::stoul(argv[3]);
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> buffer{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (buffer.size() != std::size_t{width} * height) {
    std::fprintf(stderr, "%s: expected %u x %u bytes\n", argv[1], width, height);
    return 2;
  }
  buffer.resize(3 * buffer.size());  // room for the bitmap after the samples

  const uint32_t word = PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE;
  SetParameters(&word);
  const int32_t result = ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), width, height);
  std::printf("ProcessRawData returned %d\n", static_cast<int>(result));
  if (result != 1) return 1;

  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  return out.flush() ? 0 : 2;
}

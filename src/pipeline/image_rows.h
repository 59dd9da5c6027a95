// The library's bitmap as a picture for hosts that want the top row first:
// the rows flipped and, if asked, each pixel reordered from B, G, R to
// R, G, B, written at any row stride. The GStreamer element and the Python
// binding's helper write their output with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawbmp {

namespace fast {
struct Kernels;
}

struct ImageRows {
  const uint8_t* bitmap;  // H rows of 3·W bytes, bottom-up, B, G, R
  uint8_t* destination;   // H rows of `stride` bytes, top row first
  std::size_t stride;     // at least 3·W; the bytes after each row's 3·W are set to 0
  uint32_t width;
  uint32_t height;
  bool rgb;  // R, G, B; else B, G, R as in the bitmap
};

// The rows a band holds; the last band holds what is left.
constexpr uint32_t kImageBandRows = 64;
// WriteImage takes one more thread for each this many bytes of picture.
constexpr uint64_t kImageBytesPerThread = uint64_t{1} << 20;

// Writes the picture's rows [first, end): the plain form.
void WriteImageRows(const ImageRows& rows, uint32_t first, uint32_t end);

// The same with a set's ReorderRow kernel, byte for byte.
void WriteImageRowsFast(const ImageRows& rows, uint32_t first, uint32_t end, const fast::Kernels& kernels);

// Writes every row, in bands of kImageBandRows on up to `threads` threads
// (the caller's among them; platform::RunParallel's workers), at most one
// for each kImageBytesPerThread of picture and one more: the plain form
// when the plain stages are in force, else the active kernels.
void WriteImage(const ImageRows& rows, uint32_t threads);

}  // namespace rawbmp

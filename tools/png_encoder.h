// The command's PNG writer: the library's bitmap as an 8-bit RGB PNG, with a
// fixed, simple layout that another program can reproduce byte for byte:
//   the signature, IHDR (width, height, bit depth 8, color type 2, no
//   interlace), the zlib stream in IDAT chunks of kPngIdatBytes (the last one
//   shorter), IEND;
//   rows top first, pixels R, G, B, every row with the same filter: None
//   (type 0) at level 0, Up (type 2) at level 1, Paeth (type 4) at levels 2
//   to 9, the row above the top row and the pixel left of the first taken as
//   zeros, as the PNG specification defines them;
//   the filtered rows compressed as one zlib stream by zlib's deflate with
//   the level given, window bits 15, memory level 8, and the strategy Z_RLE
//   at levels 1 to 3, Z_DEFAULT_STRATEGY at 0 and 4 to 9.
// Level 1 (the default) is as fast as OpenCV's PNG writer; levels 2 and 3
// are smaller and slower on camera pictures, whose noise run lengths suit
// best; 4 to 9 are smaller on smooth pictures (and larger on noisy ones).
#pragma once

#include <cstdint>
#include <vector>

namespace rawbmp::tool {

constexpr int kDefaultPngLevel = 1;
constexpr uint32_t kPngIdatBytes = 65536;

// The PNG of a bitmap (H rows of 3W bytes, B G R, bottom row first), with a
// zlib level of 0..9. False only when zlib fails (out of memory).
bool EncodePng(const uint8_t* bitmap, uint32_t width, uint32_t height, int level, std::vector<uint8_t>& png);

}  // namespace rawbmp::tool

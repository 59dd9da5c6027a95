// Frame files for the rawbmp command: raw mosaics in, bitmaps out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png_encoder.h"

namespace rawbmp::tool {

struct Mosaic {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // width * height bytes, row-major
};

// The header of a binary PGM (P5).
struct PgmHeader {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t maxval = 0;
  std::size_t dataOffset = 0;  // where the samples start
  uint64_t BytesPerSample() const { return maxval > 255 ? 2 : 1; }
  uint64_t SampleBytes() const { return width * height * BytesPerSample(); }
};

enum class HeaderParse { kDone, kNeedMore, kBad };

// Parses the header at the start of bytes (a prefix of the file). kNeedMore
// when the prefix ends inside the header; kBad with a reason in error
// otherwise (not P5, another PNM type, damaged, a zero size or maxval).
HeaderParse ParsePgmHeader(const uint8_t* bytes, std::size_t size, PgmHeader& header,
                           std::string& error);

// The PNM type a file starting with these bytes has, when it is one that is
// not read (P1 to P7 but P5): "P6 (binary PPM)", ...; empty otherwise.
std::string UnsupportedPnmType(const uint8_t* bytes, std::size_t size);

// Scales count samples of a PGM (1 or 2 bytes each, big-endian) to 0..255 by
// the maxval, rounding to nearest; values above the maxval count as the
// maxval. out may be data itself for 1-byte samples.
void ScalePgmSamples(const uint8_t* data, uint64_t count, const PgmHeader& header, uint8_t* out);

// Reads a binary PGM (P5). Samples of a 16-bit PGM, or of any maxval other
// than 255, are scaled to 0..255 by the maxval, rounding to nearest.
// On failure returns false with a reason in error.
bool ReadPgm(const std::vector<uint8_t>& file, Mosaic& mosaic, std::string& error);

// What a name ending in _WIDTHxHEIGHT.raw says of the frame size.
enum class NameSize {
  kNone,     // the name gives no size
  kValid,    // width and height set
  kInvalid,  // the name has the form, but a side is 0 or too large
};
NameSize SizeFromRawName(const std::string& path, uint32_t& width, uint32_t& height,
                         std::string* sizeText = nullptr);
// Width and height from a name ending in _WIDTHxHEIGHT.raw; false if none.
inline bool SizeFromRawName(const std::string& path, uint32_t& width, uint32_t& height) {
  return SizeFromRawName(path, width, height, nullptr) == NameSize::kValid;
}

// Reads a whole regular file of at most maxBytes; false with a reason for
// anything else (missing, a directory or device, too large, a read error).
bool ReadFile(const std::string& path, std::vector<uint8_t>& data, std::string& error,
              uint64_t maxBytes = uint64_t{1} << 32);

// Loads a one-frame file: a PGM, or raw bytes sized by width and height (when
// both are non-zero) or by a name ending in _WIDTHxHEIGHT.raw. On failure
// error is a message that names the file.
bool LoadMosaic(const std::string& path, uint32_t width, uint32_t height, Mosaic& mosaic,
                std::string& error);

enum class OutputFormat { kBmp, kPng, kRaw };

// From a file name's extension (.bmp, .png, .raw, any case); false if unknown.
bool FormatFromName(const std::string& path, OutputFormat& format);
const char* FormatExtension(OutputFormat format);  // ".bmp", ".png", ".raw"

// The command writes no PNG wider or higher than this.
constexpr uint32_t kPngMaxSide = 1000000;

// Writes the library's bitmap (H rows of 3W bytes, B G R, bottom row first)
// to path. A regular file is written through a temporary file in the same
// folder (removed on failure and on SIGINT or SIGTERM), then renamed: a
// failed write leaves nothing behind, and an existing file keeps its
// permissions. An existing path that is a symbolic link is written through;
// an existing device or FIFO is written directly.
// A PNG is written by png_encoder.h's EncodePng at zlib level pngLevel.
bool WriteBitmap(const std::string& path, OutputFormat format, const uint8_t* bitmap,
                 uint32_t width, uint32_t height, std::string& error, int pngLevel = kDefaultPngLevel);

// Writes the bitmap in the format to an open stream and flushes it. False
// with errno set and a reason in error.
bool WriteBitmapTo(FILE* file, OutputFormat format, const uint8_t* bitmap, uint32_t width,
                   uint32_t height, std::string& error, int pngLevel = kDefaultPngLevel);

// The file format's own bytes, for tests and for WriteBitmap.
std::vector<uint8_t> EncodeBmp(const uint8_t* bitmap, uint32_t width, uint32_t height);

}  // namespace rawbmp::tool

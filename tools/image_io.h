// Frame files for the rawbmp command: raw mosaics in, bitmaps out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rawbmp::tool {

struct Mosaic {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // width * height bytes, row-major
};

// Reads a binary PGM (P5). Samples of a 16-bit PGM, or of any maxval other
// than 255, are scaled to 0..255 by the maxval, rounding to nearest.
// On failure returns false with a reason in error.
bool ReadPgm(const std::vector<uint8_t>& file, Mosaic& mosaic, std::string& error);

// Width and height from a name ending in _WIDTHxHEIGHT.raw; false if none.
bool SizeFromRawName(const std::string& path, uint32_t& width, uint32_t& height);

bool ReadFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);

// Loads a frame file: a PGM, or raw bytes sized by width and height (when
// both are non-zero) or by a name ending in _WIDTHxHEIGHT.raw. On failure
// error is a message that names the file.
bool LoadMosaic(const std::string& path, uint32_t width, uint32_t height, Mosaic& mosaic,
                std::string& error);

enum class OutputFormat { kBmp, kPng, kRaw };

// From a file name's extension (.bmp, .png, .raw, any case); false if unknown.
bool FormatFromName(const std::string& path, OutputFormat& format);

// Writes the library's bitmap (H rows of 3W bytes, B G R, bottom row first)
// to path, through a temporary file in the same folder, so a failed write
// leaves nothing behind.
bool WriteBitmap(const std::string& path, OutputFormat format, const uint8_t* bitmap,
                 uint32_t width, uint32_t height, std::string& error);

// The file format's own bytes, for tests and for WriteBitmap.
std::vector<uint8_t> EncodeBmp(const uint8_t* bitmap, uint32_t width, uint32_t height);

}  // namespace rawbmp::tool

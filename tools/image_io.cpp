/*
 * Brings greyscale frames in as 8-bit samples and sends bitmaps out as BMP, PNG or raw bytes. For
 * input, ReadFile loads a file into memory, ReadPgm parses a PGM header and scales its samples,
 * and SizeFromRawName finds the size of a headerless file in its name. For output, WriteBitmap
 * chooses the destination and WriteBitmapTo produces the bytes, straight into a device or through
 * a temporary file that is renamed once complete. Failed reads and writes return false with a
 * reason in error.
 */
#include "image_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "file_system.h"
#include "interrupt.h"
#include "png_encoder.h"

namespace rawbmp::tool {

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One header number of a PGM, skipping white space and comments. kNeedMore
// when the bytes end before the number does.
HeaderParse HeaderNumber(const uint8_t* file, std::size_t size, std::size_t& pos, uint64_t& value) {
  // A comment is skipped up to its line end, which the next pass drops as white space, so comments
  // and blanks may alternate freely before the number.
  while (pos < size) {
    if (file[pos] == '#') {
      while (pos < size && file[pos] != '\n' && file[pos] != '\r') ++pos;
    } else if (IsSpace(file[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  if (pos >= size) return HeaderParse::kNeedMore;
  if (!IsDigit(file[pos])) return HeaderParse::kBad;
  value = 0;
  while (pos < size && IsDigit(file[pos])) {
    value = value * 10 + (file[pos] - '0');
    // Checked after each digit, so value is below 2^32 before the next multiplication and cannot
    // overflow 64 bits. It also means that width times height fits in 64 bits.
    if (value > 0xFFFFFFFFu) return HeaderParse::kBad;
    ++pos;
  }
  // The number may go on in bytes not read yet.
  return pos >= size ? HeaderParse::kNeedMore : HeaderParse::kDone;
}

// Takes the cursor by reference and leaves it after the bytes written, so successive calls lay
// fields end to end.
void PutLe16(uint8_t*& out, uint32_t v) {
  *out++ = static_cast<uint8_t>(v);
  *out++ = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t*& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

constexpr std::size_t kBmpHeaderBytes = 54;

// Bytes of a BMP row, rounded up to a multiple of 4. Width 5 gives 15 + 3 = 18, masked down to 16;
// width 4 gives 12 + 3 = 15, masked to 12. The sum is done in 64 bits because three times a large
// width exceeds 32.
uint64_t BmpRowBytes(uint32_t width) { return (uint64_t{3} * width + 3) & ~uint64_t{3}; }

void BmpHeader(uint32_t width, uint32_t height, uint8_t* header) {
  const uint64_t imageBytes = BmpRowBytes(width) * height;
  uint8_t* out = header;
  // File header.
  *out++ = 'B';
  *out++ = 'M';
  PutLe32(out, static_cast<uint32_t>(kBmpHeaderBytes + imageBytes));
  PutLe32(out, 0);
  PutLe32(out, kBmpHeaderBytes);
  // Info header: positive height, rows stored bottom-up like the library's.
  PutLe32(out, 40);
  PutLe32(out, width);
  PutLe32(out, height);
  // One colour plane, 24 bits a pixel, then 0 for no compression.
  PutLe16(out, 1);
  PutLe16(out, 24);
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(imageBytes));
  PutLe32(out, 2835);
  PutLe32(out, 2835);
  PutLe32(out, 0);
  PutLe32(out, 0);
}

}  // namespace

std::string UnsupportedPnmType(const uint8_t* bytes, std::size_t size) {
  if (size < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7' || bytes[1] == '5') return "";
  // A third byte, when there is one, must be white space, so text that merely begins with "P1" is
  // not taken for an image.
  if (size > 2 && !IsSpace(bytes[2])) return "";
  // Indexed by the type digit minus '1': '6' gives 5, "binary PPM". The empty entry stands for P5,
  // which has already returned, and keeps the later names in place.
  static const char* const kNames[] = {"plain PBM", "plain PGM", "plain PPM", "binary PBM", "",
                                       "binary PPM", "PAM"};
  return std::string("P") + static_cast<char>(bytes[1]) + " (" + kNames[bytes[1] - '1'] + ")";
}

HeaderParse ParsePgmHeader(const uint8_t* file, std::size_t size, PgmHeader& header,
                           std::string& error) {
  // Nothing yet, or a lone 'P', may still grow into a P5 file. Any other single byte is already
  // wrong and falls through to the error below.
  if (size < 2) {
    if (size == 0 || file[0] == 'P') return HeaderParse::kNeedMore;
  }
  if (size < 2 || file[0] != 'P' || file[1] != '5') {
    const std::string type = UnsupportedPnmType(file, size);
    error = type.empty() ? "not a binary PGM (P5) file"
                         : "a " + type + " file: plain or colour PNM is not supported (only binary greyscale PGM, P5)";
    return HeaderParse::kBad;
  }
  std::size_t pos = 2;
  uint64_t* fields[] = {&header.width, &header.height, &header.maxval};
  // The order of the array is the order of the numbers in the file. A result of kNeedMore can
  // leave the first fields filled, so header is complete only on kDone.
  for (uint64_t* field : fields) {
    const HeaderParse r = HeaderNumber(file, size, pos, *field);
    if (r == HeaderParse::kNeedMore) return r;
    if (r == HeaderParse::kBad) {
      error = "damaged PGM header";
      return r;
    }
  }
  if (pos >= size) return HeaderParse::kNeedMore;
  if (!IsSpace(file[pos])) {
    error = "damaged PGM header";
    return HeaderParse::kBad;
  }
  // Exactly one byte is passed over: a sample may itself have the value of a space or line feed,
  // and skipping more would shift the image.
  header.dataOffset = pos + 1;  // the single white-space byte before the samples
  // Zero would make ScalePgmSamples divide by zero, and 65535 is the most that two bytes hold.
  if (header.maxval == 0 || header.maxval > 65535) {
    error = "PGM maxval must be 1 to 65535";
    return HeaderParse::kBad;
  }
  if (header.width == 0 || header.height == 0) {
    error = "PGM size " + std::to_string(header.width) + "x" + std::to_string(header.height) +
            " is empty";
    return HeaderParse::kBad;
  }
  return HeaderParse::kDone;
}

void ScalePgmSamples(const uint8_t* data, uint64_t count, const PgmHeader& header, uint8_t* out) {
  const uint32_t maxval = static_cast<uint32_t>(header.maxval);
  const bool wide = header.BytesPerSample() == 2;
  if (!wide && maxval == 255) {
    if (out != data) std::memmove(out, data, count);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = wide ? (uint32_t{data[2 * i]} << 8) | data[2 * i + 1] : data[i];
    // Clamping first keeps the scaled result within 255, so the cast below loses nothing.
    if (v > maxval) v = maxval;
    // Adding half the divisor rounds to nearest: 500 of 1000 gives (127500 + 500) / 1000 = 128.
    // The largest sum, 65535 * 255 + 32767, fits in 32 bits.
    out[i] = static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
  }
}

bool ReadPgm(const std::vector<uint8_t>& file, Mosaic& mosaic, std::string& error) {
  PgmHeader header;
  const HeaderParse r = ParsePgmHeader(file.data(), file.size(), header, error);
  // The whole file is here, so a header that wants more bytes is a broken one.
  if (r == HeaderParse::kNeedMore) error = "damaged PGM header";
  if (r != HeaderParse::kDone) return false;
  // Dividing the bytes left avoids multiplying the sample count once more, which could overflow. A
  // 3x2 image of 2-byte samples with 11 bytes left has 11 / 2 = 5 samples, fewer than 6, and is
  // refused; surplus bytes are ignored.
  if (header.width * header.height > (file.size() - header.dataOffset) / header.BytesPerSample()) {
    error = "PGM file is shorter than its header says";
    return false;
  }
  const uint64_t count = header.width * header.height;
  mosaic.width = static_cast<uint32_t>(header.width);
  mosaic.height = static_cast<uint32_t>(header.height);
  mosaic.samples.resize(count);
  ScalePgmSamples(file.data() + header.dataOffset, count, header, mosaic.samples.data());
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& data, std::string& error,
              uint64_t maxBytes) {
  data.clear();
  const int fd = fs::OpenForReading(path, true);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  fs::FileStatus info;
  bool ok = fs::StatusOf(fd, info);
  if (!ok) {
    error = std::strerror(errno);
  } else if (info.type == fs::FileType::kDirectory) {
    ok = false;
    error = "is a directory";
  } else if (info.type != fs::FileType::kRegular) {
    ok = false;
    error = "not a regular file";
  } else if (info.size > maxBytes) {
    ok = false;
    error = "larger than " + std::to_string(maxBytes) + " bytes";
  }
  if (ok) {
    data.resize(static_cast<std::size_t>(info.size));
    const long long got = fs::ReadUpTo(fd, data.data(), data.size());
    if (got < 0) {
      ok = false;
      error = std::strerror(errno);
    } else {
      // The file may have shrunk since its size was taken, so data keeps only what was read.
      data.resize(static_cast<std::size_t>(got));
    }
  }
  // The reason was put into error before this call, which may change errno.
  fs::Close(fd);
  if (!ok) data.clear();
  return ok;
}

NameSize SizeFromRawName(const std::string& path, uint32_t& width, uint32_t& height,
                         std::string* sizeText) {
  const std::size_t slash = path.find_last_of(fs::kPathSeparators);
  // Folders are cut off first, so an underscore in a folder name cannot be mistaken for the one
  // before the size.
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!HasExtension(name, ".raw")) return NameSize::kNone;
  name.resize(name.size() - 4);
  const std::size_t underscore = name.find_last_of('_');
  if (underscore == std::string::npos) return NameSize::kNone;
  const std::string size = name.substr(underscore + 1);
  const std::size_t x = size.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= size.size()) return NameSize::kNone;
  // All but the first x must be digits: "640x480" passes, while "6x4x2" gives no size.
  for (std::size_t i = 0; i < size.size(); ++i) {
    if (i != x && !IsDigit(static_cast<uint8_t>(size[i]))) return NameSize::kNone;
  }
  // Set before the range checks, so a caller also gets the text, such as "_0x480", when the answer
  // is kInvalid. Width and height are written only for kValid.
  if (sizeText != nullptr) *sizeText = "_" + size;
  // More than ten digits is too large for 32 bits whatever they are.
  if (x > 10 || size.size() - x - 1 > 10) return NameSize::kInvalid;
  const unsigned long long w = std::strtoull(size.substr(0, x).c_str(), nullptr, 10);
  const unsigned long long h = std::strtoull(size.substr(x + 1).c_str(), nullptr, 10);
  if (w == 0 || h == 0 || w > 0xFFFFFFFFull || h > 0xFFFFFFFFull) return NameSize::kInvalid;
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  return NameSize::kValid;
}

bool FormatFromName(const std::string& path, OutputFormat& format) {
  if (HasExtension(path, ".bmp")) format = OutputFormat::kBmp;
  else if (HasExtension(path, ".png")) format = OutputFormat::kPng;
  else if (HasExtension(path, ".raw")) format = OutputFormat::kRaw;
  else return false;
  return true;
}

const char* FormatExtension(OutputFormat format) {
  switch (format) {
    case OutputFormat::kPng: return ".png";
    case OutputFormat::kRaw: return ".raw";
    case OutputFormat::kBmp: break;
  }
  return ".bmp";
}

std::vector<uint8_t> EncodeBmp(const uint8_t* bitmap, uint32_t width, uint32_t height) {
  const uint64_t rowBytes = uint64_t{3} * width;
  const uint64_t paddedRow = BmpRowBytes(width);
  // The buffer starts as zeros, so the padding after each copied row needs no writing.
  std::vector<uint8_t> out(kBmpHeaderBytes + paddedRow * height, 0);
  BmpHeader(width, height, out.data());
  for (uint32_t row = 0; row < height; ++row) {
    std::memcpy(out.data() + kBmpHeaderBytes + paddedRow * row, bitmap + rowBytes * row, rowBytes);
  }
  return out;
}

namespace {

// Builds the whole PNG in memory first, so a refused size or failed encoding puts no bytes in the
// stream. Both cases set errno as well as error, as WriteBitmapTo promises its callers.
bool WritePng(FILE* file, const uint8_t* bitmap, uint32_t width, uint32_t height, int level,
              std::string& error) {
  if (width > kPngMaxSide || height > kPngMaxSide) {
    error = "a PNG is at most 1000000 pixels wide and high";
    errno = EINVAL;
    return false;
  }
  std::vector<uint8_t> png;
  if (!EncodePng(bitmap, width, height, level, png)) {
    error = "cannot compress the PNG (out of memory)";
    errno = ENOMEM;
    return false;
  }
  // Clears what encoding may have left in errno, so that a failed write is not reported with an
  // unrelated reason.
  errno = 0;
  return std::fwrite(png.data(), 1, png.size(), file) == png.size();
}

}  // namespace

bool WriteBitmapTo(FILE* file, OutputFormat format, const uint8_t* bitmap, uint32_t width,
                   uint32_t height, std::string& error, int pngLevel) {
  bool ok = true;
  errno = 0;
  if (format == OutputFormat::kPng) {
    ok = WritePng(file, bitmap, width, height, pngLevel, error);
  } else if (format == OutputFormat::kBmp) {
    uint8_t header[kBmpHeaderBytes];
    BmpHeader(width, height, header);
    const std::size_t rowBytes = std::size_t{3} * width;
    const std::size_t padding = static_cast<std::size_t>(BmpRowBytes(width) - rowBytes);
    const uint8_t zeros[4] = {0, 0, 0, 0};
    ok = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);
    // Rows go out one at a time, without a padded copy of the image. At width 4 the padding is 0,
    // and a write of no bytes returns 0, which counts as success.
    for (uint32_t row = 0; ok && row < height; ++row) {
      ok = std::fwrite(bitmap + rowBytes * row, 1, rowBytes, file) == rowBytes &&
           std::fwrite(zeros, 1, padding, file) == padding;
    }
  } else {
    const std::size_t bytes = std::size_t{3} * width * height;
    ok = std::fwrite(bitmap, 1, bytes, file) == bytes;
  }
  // Flushing brings out errors of bytes still buffered, such as a full disk, while they can be
  // reported.
  if (ok && std::fflush(file) != 0) ok = false;
  // A reason already in error, such as one from WritePng, is kept; EIO stands in when errno says
  // nothing.
  if (!ok && error.empty()) error = std::strerror(errno != 0 ? errno : EIO);
  if (!ok && errno == 0) errno = EIO;
  return ok;
}

bool WriteBitmap(const std::string& path, OutputFormat format, const uint8_t* bitmap,
                 uint32_t width, uint32_t height, std::string& error, int pngLevel) {
  // Where the bytes go: through a symbolic link to its target.
  std::string target = path;
  fs::FileStatus existing;
  const bool exists = fs::StatusOf(path, existing);
  if (exists) {
    if (existing.type == fs::FileType::kDirectory) {
      error = "is a directory";
      return false;
    }
    std::string resolved;
    // The rename must replace the file a link points to, not the link itself. If the path cannot
    // be resolved, target stays as given.
    if (fs::ResolvedPath(path, resolved)) target = resolved;
    if (existing.type != fs::FileType::kRegular) {
      // A device or FIFO (/dev/null, /dev/stdout): written as it is.
      FILE* file = std::fopen(target.c_str(), "wb");
      if (file == nullptr) {
        error = std::strerror(errno);
        return false;
      }
      bool ok = WriteBitmapTo(file, format, bitmap, width, height, error, pngLevel);
      if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
      }
      return ok;
    }
  }

  // Its destructor removes the file on each early return below.
  GuardedTempFile temp;
  if (!temp.Create(target)) {
    error = std::strerror(errno);
    return false;
  }
  fs::GiveModeOf(temp.fd(), exists ? &existing : nullptr);
  FILE* file = fs::StreamOver(temp.fd(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  // The stream now owns the descriptor and fclose closes it. If temp kept the number, it would
  // close it a second time, perhaps after another thread had been given it.
  temp.ForgetDescriptor();
  bool ok = WriteBitmapTo(file, format, bitmap, width, height, error, pngLevel);
  // Closed before the rename, so an error at closing still stops a faulty file from replacing the
  // old one.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) return false;  // the temporary file goes with temp
  if (!temp.CommitTo(target)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace rawbmp::tool

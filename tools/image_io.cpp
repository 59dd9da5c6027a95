#include "image_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rawbmp::tool {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads one header number of a PGM, skipping white space and comments.
bool HeaderNumber(const std::vector<uint8_t>& file, std::size_t& pos, uint64_t& value) {
  while (pos < file.size()) {
    if (file[pos] == '#') {
      while (pos < file.size() && file[pos] != '\n' && file[pos] != '\r') ++pos;
    } else if (std::isspace(file[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  if (pos >= file.size() || !std::isdigit(file[pos])) return false;
  value = 0;
  while (pos < file.size() && std::isdigit(file[pos])) {
    value = value * 10 + (file[pos] - '0');
    if (value > 0xFFFFFFFFu) return false;
    ++pos;
  }
  return true;
}

void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

}  // namespace

bool ReadFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

bool ReadPgm(const std::vector<uint8_t>& file, Mosaic& mosaic, std::string& error) {
  if (file.size() < 2 || file[0] != 'P' || file[1] != '5') {
    error = "not a binary PGM (P5) file";
    return false;
  }
  std::size_t pos = 2;
  uint64_t width = 0, height = 0, maxval = 0;
  if (!HeaderNumber(file, pos, width) || !HeaderNumber(file, pos, height) ||
      !HeaderNumber(file, pos, maxval) || pos >= file.size() || !std::isspace(file[pos])) {
    error = "damaged PGM header";
    return false;
  }
  ++pos;  // the single white-space byte before the samples
  if (maxval == 0 || maxval > 65535) {
    error = "PGM maxval must be 1 to 65535";
    return false;
  }
  const uint64_t count = width * height;
  const uint64_t bytesPerSample = maxval > 255 ? 2 : 1;
  if (width == 0 || height == 0 || count > (file.size() - pos) / bytesPerSample) {
    error = "PGM file is shorter than its header says";
    return false;
  }
  mosaic.width = static_cast<uint32_t>(width);
  mosaic.height = static_cast<uint32_t>(height);
  mosaic.samples.resize(count);
  const uint8_t* data = file.data() + pos;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = bytesPerSample == 2 ? (uint32_t{data[2 * i]} << 8) | data[2 * i + 1] : data[i];
    if (v > maxval) v = static_cast<uint32_t>(maxval);
    if (maxval != 255) v = static_cast<uint32_t>((v * 255u + maxval / 2) / maxval);
    mosaic.samples[i] = static_cast<uint8_t>(v);
  }
  return true;
}

bool LoadMosaic(const std::string& path, uint32_t width, uint32_t height, Mosaic& mosaic,
                std::string& error) {
  std::vector<uint8_t> file;
  std::string reason;
  if (!ReadFile(path, file, reason)) {
    error = "cannot read '" + path + "': " + reason;
    return false;
  }
  if (file.size() >= 2 && file[0] == 'P' && file[1] == '5') {
    if (!ReadPgm(file, mosaic, reason)) {
      error = "'" + path + "': " + reason;
      return false;
    }
    return true;
  }
  if ((width == 0 || height == 0) && !SizeFromRawName(path, width, height)) {
    error = "'" + path +
            "': not a PGM file, and no size for raw bytes (give -W and -H, or name it "
            "NAME_WIDTHxHEIGHT.raw)";
    return false;
  }
  const uint64_t needed = uint64_t{width} * height;
  if (needed != file.size()) {
    error = "'" + path + "': holds " + std::to_string(file.size()) + " bytes, but " +
            std::to_string(width) + "x" + std::to_string(height) + " needs " +
            std::to_string(needed);
    return false;
  }
  mosaic.width = width;
  mosaic.height = height;
  mosaic.samples = std::move(file);
  return true;
}

bool SizeFromRawName(const std::string& path, uint32_t& width, uint32_t& height) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (!EndsWith(Lower(name), ".raw")) return false;
  name.resize(name.size() - 4);
  std::size_t underscore = name.find_last_of('_');
  if (underscore == std::string::npos) return false;
  std::string size = name.substr(underscore + 1);
  std::size_t x = size.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= size.size()) return false;
  for (std::size_t i = 0; i < size.size(); ++i) {
    if (i != x && !std::isdigit(static_cast<unsigned char>(size[i]))) return false;
  }
  unsigned long long w = std::strtoull(size.substr(0, x).c_str(), nullptr, 10);
  unsigned long long h = std::strtoull(size.substr(x + 1).c_str(), nullptr, 10);
  if (w == 0 || h == 0 || w > 0xFFFFFFFFull || h > 0xFFFFFFFFull) return false;
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  return true;
}

bool FormatFromName(const std::string& path, OutputFormat& format) {
  const std::string name = Lower(path);
  if (EndsWith(name, ".bmp")) format = OutputFormat::kBmp;
  else if (EndsWith(name, ".png")) format = OutputFormat::kPng;
  else if (EndsWith(name, ".raw")) format = OutputFormat::kRaw;
  else return false;
  return true;
}

std::vector<uint8_t> EncodeBmp(const uint8_t* bitmap, uint32_t width, uint32_t height) {
  const uint64_t rowBytes = uint64_t{3} * width;
  const uint64_t paddedRow = (rowBytes + 3) & ~uint64_t{3};
  const uint64_t imageBytes = paddedRow * height;
  std::vector<uint8_t> out;
  out.reserve(54 + imageBytes);
  // File header.
  out.push_back('B');
  out.push_back('M');
  PutLe32(out, static_cast<uint32_t>(54 + imageBytes));
  PutLe32(out, 0);
  PutLe32(out, 54);
  // Info header: positive height, rows stored bottom-up like the library's.
  PutLe32(out, 40);
  PutLe32(out, width);
  PutLe32(out, height);
  PutLe16(out, 1);
  PutLe16(out, 24);
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(imageBytes));
  PutLe32(out, 2835);
  PutLe32(out, 2835);
  PutLe32(out, 0);
  PutLe32(out, 0);
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* src = bitmap + rowBytes * row;
    out.insert(out.end(), src, src + rowBytes);
    out.insert(out.end(), paddedRow - rowBytes, 0);
  }
  return out;
}

namespace {

bool WritePng(FILE* file, const uint8_t* bitmap, uint32_t width, uint32_t height,
              std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGR;
  // A negative stride: the first row in memory is the bottom of the picture.
  const png_int_32 stride = -static_cast<png_int_32>(3 * width);
  if (!png_image_write_to_stdio(&image, file, 0, bitmap, stride, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace

bool WriteBitmap(const std::string& path, OutputFormat format, const uint8_t* bitmap,
                 uint32_t width, uint32_t height, std::string& error) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  bool ok = true;
  const std::size_t bytes = std::size_t{3} * width * height;
  if (format == OutputFormat::kPng) {
    ok = WritePng(file, bitmap, width, height, error);
  } else if (format == OutputFormat::kBmp) {
    std::vector<uint8_t> bmp = EncodeBmp(bitmap, width, height);
    ok = std::fwrite(bmp.data(), 1, bmp.size(), file) == bmp.size();
  } else {
    ok = std::fwrite(bitmap, 1, bytes, file) == bytes;
  }
  if (!ok && error.empty()) error = std::strerror(errno);
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok) {
    // mkstemp creates the file for its owner only; give it the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    chmod(temp.c_str(), 0666 & ~mask);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
      ok = false;
      error = std::strerror(errno);
    }
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace rawbmp::tool

// rawbmp: converts raw BGGR sensor frames into bitmaps through the library's
// public interface, one frame after another in one process, as a capture
// program would send them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "image_io.h"
#include "rawbmp.h"
#include "settings_command.h"

namespace {

using rawbmp::tool::Mosaic;
using rawbmp::tool::OutputFormat;

constexpr const char* kVersion = "0.1.0";

using rawbmp::tool::kExitOk;
using rawbmp::tool::kExitRefused;
using rawbmp::tool::kExitUsage;

void PrintHelp(FILE* out) {
  std::fputs(
      "usage: rawbmp convert INPUT... [-o OUTPUT | -d DIR] [-W WIDTH -H HEIGHT]\n"
      "                      [--format bmp|png|raw] [--param WORD] [--registry FILE]\n"
      "                      [--threads N|auto]\n"
      "       rawbmp settings [--registry FILE] [--param WORD] [--check]\n"
      "       rawbmp --help | --version\n"
      "\n"
      "convert  turns raw 8-bit BGGR frames into 24-bit bitmaps.\n"
      "  INPUT          a binary PGM (P5; 16-bit samples are scaled to 8 bits by the\n"
      "                 maxval) or headerless raw bytes, W*H of them, with the size\n"
      "                 from -W/-H or from a name ending in _WIDTHxHEIGHT.raw\n"
      "  -o OUTPUT      the output file, for a single input; .bmp, .png or .raw (the\n"
      "                 3*W*H bytes the library returns: BGR, bottom row first)\n"
      "  -d DIR         write each output into DIR, named after its input\n"
      "  --format FMT   the format for -d or for outputs beside their input (bmp)\n"
      "  -W, -H         the frame size of raw inputs\n"
      "  --param WORD   the parameter word (decimal or 0x hex) passed to\n"
      "                 SetParameters before the first frame; 0x1200000 selects the\n"
      "                 RGB profile, 0 (the default) the Indoor profile\n"
      "  --registry FILE  the settings file (.reg) for the frames; without it the\n"
      "                 library reads $RAWBMP_REGISTRY or /etc/rawbmp/registry.reg\n"
      "  --threads N    the threads each frame runs on: N, or auto (the default\n"
      "                 unless $RAWBMP_THREADS says otherwise) for every CPU the\n"
      "                 command may run on; 1 keeps a frame on one thread\n"
      "Without -o or -d each output is written beside its input, as a .bmp.\n"
      "\n"
      "settings  shows the tuning values a frame would use, and where each comes from.\n"
      "\n"
      "Exit status: 0 every frame was processed, 1 the library refused a frame,\n"
      "2 a usage or file error.\n",
      out);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "rawbmp: %s\n(run 'rawbmp --help' for usage)\n", message.c_str());
  return kExitUsage;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

const char* Extension(OutputFormat format) {
  switch (format) {
    case OutputFormat::kPng: return ".png";
    case OutputFormat::kRaw: return ".raw";
    case OutputFormat::kBmp: break;
  }
  return ".bmp";
}

// Why the library would turn the frame away, for the message.
std::string LikelyRefusal(uint32_t width, uint32_t height) {
  if (width % 2 != 0 || height % 2 != 0 || width < 2 || height < 2)
    return "odd size: width and height must be even and at least 2";
  if (uint64_t{width} * height >= (uint64_t{1} << 30)) return "too large: W*H must stay below 2^30";
  return "buffer too small or no memory for the work area";
}

struct ConvertOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string directory;
  bool haveFormat = false;
  OutputFormat format = OutputFormat::kBmp;
  uint32_t width = 0;
  uint32_t height = 0;
  bool haveParam = false;
  uint32_t param = 0;
  std::string registry;
  std::string threads;  // empty: $RAWBMP_THREADS, or auto
};

std::string OutputPath(const std::string& input, const ConvertOptions& options) {
  if (!options.output.empty()) return options.output;
  const char* ext = Extension(options.format);
  if (!options.directory.empty()) {
    std::string dir = options.directory;
    if (dir.back() != '/') dir += '/';
    return dir + WithoutExtension(BaseName(input)) + ext;
  }
  return WithoutExtension(input) + ext;
}

int Convert(const ConvertOptions& options) {
  if (!options.registry.empty()) {
    if (access(options.registry.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "rawbmp: cannot read settings file '%s': %s\n",
                   options.registry.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    setenv("RAWBMP_REGISTRY", options.registry.c_str(), 1);
  }
  if (options.haveParam) SetParameters(&options.param);
  // The library reads its thread count at the first frame.
  if (!options.threads.empty()) {
    setenv("RAWBMP_THREADS", options.threads.c_str(), 1);
  } else if (std::getenv("RAWBMP_THREADS") == nullptr) {
    setenv("RAWBMP_THREADS", "auto", 1);
  }

  const bool progress = options.inputs.size() > 1 && isatty(STDERR_FILENO);
  int status = kExitOk;
  std::size_t index = 0;
  for (const std::string& input : options.inputs) {
    ++index;
    if (progress) {
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index, options.inputs.size(), input.c_str());
      std::fflush(stderr);
    }
    Mosaic mosaic;
    std::string error;
    if (!rawbmp::tool::LoadMosaic(input, options.width, options.height, mosaic, error)) {
      std::fprintf(stderr, "%srawbmp: %s\n", progress ? "\n" : "", error.c_str());
      status = kExitUsage;
      continue;
    }
    const uint64_t planes = uint64_t{3} * mosaic.width * mosaic.height;
    if (planes > 0xFFFFFFFFull) {
      std::fprintf(stderr, "rawbmp: '%s': frame refused (%s)\n", input.c_str(),
                   LikelyRefusal(mosaic.width, mosaic.height).c_str());
      if (status == kExitOk) status = kExitRefused;
      continue;
    }
    std::vector<uint8_t> buffer(planes);
    std::copy(mosaic.samples.begin(), mosaic.samples.end(), buffer.begin());
    if (ProcessRawData(buffer.data(), static_cast<uint32_t>(planes), mosaic.width, mosaic.height) != 1) {
      std::fprintf(stderr, "%srawbmp: '%s': frame refused (%s)\n", progress ? "\n" : "",
                   input.c_str(), LikelyRefusal(mosaic.width, mosaic.height).c_str());
      if (status == kExitOk) status = kExitRefused;
      continue;
    }
    const std::string output = OutputPath(input, options);
    OutputFormat format = options.format;
    if (!options.output.empty()) rawbmp::tool::FormatFromName(output, format);
    error.clear();
    if (!rawbmp::tool::WriteBitmap(output, format, buffer.data(), mosaic.width, mosaic.height, error)) {
      std::fprintf(stderr, "%srawbmp: cannot write '%s': %s\n", progress ? "\n" : "",
                   output.c_str(), error.c_str());
      status = kExitUsage;
    }
  }
  if (progress) std::fputs("\n", stderr);
  return status;
}

int ConvertCommand(int argc, char** argv) {
  ConvertOptions options;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "-o" || arg == "--output") {
      if (!value(options.output)) return UsageError("-o needs a file name");
    } else if (arg == "-d" || arg == "--dir") {
      if (!value(options.directory)) return UsageError("-d needs a folder");
    } else if (arg == "-W" || arg == "--width") {
      if (!value(text) || !rawbmp::tool::ParseU32(text, options.width) || options.width == 0)
        return UsageError("-W needs a positive width");
    } else if (arg == "-H" || arg == "--height") {
      if (!value(text) || !rawbmp::tool::ParseU32(text, options.height) || options.height == 0)
        return UsageError("-H needs a positive height");
    } else if (arg == "--format") {
      if (!value(text) || !rawbmp::tool::FormatFromName("." + text, options.format))
        return UsageError("--format takes bmp, png or raw");
      options.haveFormat = true;
    } else if (arg == "--param") {
      if (!value(text) || !rawbmp::tool::ParseU32(text, options.param))
        return UsageError("--param takes a 32-bit number, decimal or 0x hex");
      options.haveParam = true;
    } else if (arg == "--registry") {
      if (!value(options.registry)) return UsageError("--registry needs a file name");
    } else if (arg == "--threads") {
      uint32_t threads = 0;
      if (!value(text) ||
          (text != "auto" && (!rawbmp::tool::ParseU32(text, threads) || threads == 0 ||
                              threads > 1024)))
        return UsageError("--threads takes a thread count from 1 or auto");
      options.threads = text == "auto" ? text : std::to_string(threads);
    } else if (arg == "--help" || arg == "-h") {
      PrintHelp(stdout);
      return kExitOk;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      options.inputs.push_back(arg);
    }
  }
  if (options.inputs.empty()) return UsageError("convert needs at least one input file");
  if (!options.output.empty() && !options.directory.empty())
    return UsageError("give -o or -d, not both");
  if (!options.output.empty() && options.inputs.size() > 1)
    return UsageError("-o takes a single input; use -d DIR for several");
  if ((options.width == 0) != (options.height == 0)) return UsageError("give both -W and -H");
  if (!options.output.empty()) {
    OutputFormat format;
    if (!rawbmp::tool::FormatFromName(options.output, format))
      return UsageError("the output name must end in .bmp, .png or .raw");
  }
  return Convert(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintHelp(stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("rawbmp %s\n", kVersion);
    return kExitOk;
  }
  if (command == "convert") return ConvertCommand(argc - 2, argv + 2);
  if (command == "settings") return rawbmp::tool::SettingsCommand(argc - 2, argv + 2);
  return UsageError("unknown command '" + command + "'");
}

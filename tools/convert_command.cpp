#include "convert_command.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "frame_input.h"
#include "image_io.h"
#include "interface/parameter_word.h"
#include "platform/posix/registry_file.h"
#include "rawbmp.h"

namespace rawbmp::tool {

namespace {

struct ConvertOptions {
  std::vector<std::string> inputs;
  std::string output;  // "-": standard output
  std::string directory;
  bool haveFormat = false;
  OutputFormat format = OutputFormat::kBmp;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool haveParam = false;
  uint32_t param = 0;
  std::string registry;
  std::string threads;  // empty: $RAWBMP_THREADS, or auto
  bool quiet = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "rawbmp: %s\n(run 'rawbmp --help' for usage)\n", message.c_str());
  return kExitUsage;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Why the library turned the frame away, for the message.
std::string LikelyRefusal(uint32_t width, uint32_t height, uint32_t word) {
  if (TakesOutsidePath(word))
    return "the outside library (libBMPProc.so) that this parameter word hands frames to could "
           "not be loaded";
  if (width % 2 != 0 || height % 2 != 0 || width < 2 || height < 2)
    return "odd size: width and height must be even and at least 2";
  if (TooLargeForLibrary(width, height)) return "too large: W*H must stay below 2^30";
  return "no memory for the work area";
}

// Where the frames of one input go.
struct OutputNames {
  bool toStdout = false;
  std::string single;  // the one output when not numbered
  std::string stem;    // numbered outputs: STEM_000000.EXT, ...
  std::string ext;
  bool numbered = false;
  uint64_t count = 0;  // numbered: how many; 0 for a stream (not known)

  std::string FramePath(uint64_t index) const {
    if (!numbered) return single;
    char digits[32];
    std::snprintf(digits, sizeof(digits), "_%06" PRIu64, index);
    return stem + digits + ext;
  }
};

OutputNames OutputFor(const InputPlan& plan, const ConvertOptions& options) {
  OutputNames names;
  if (options.output == "-") {
    names.toStdout = true;
    return names;
  }
  if (!options.output.empty()) {
    names.single = options.output;
    return names;
  }
  names.ext = FormatExtension(options.format);
  std::string stem;
  if (plan.path == "-") {
    stem = "stdin";
  } else {
    stem = options.directory.empty() ? WithoutExtension(plan.path) : WithoutExtension(BaseName(plan.path));
  }
  if (!options.directory.empty()) {
    std::string dir = options.directory;
    if (dir.back() != '/') dir += '/';
    stem = dir + stem;
  }
  names.numbered = plan.Numbered();
  names.stem = stem;
  names.count = plan.kind == InputKind::kStream ? 0 : plan.frames;
  names.single = stem + names.ext;
  return names;
}

// A path with its folder resolved, so that two spellings of one file compare
// equal (the file itself need not exist).
std::string NormalPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return path;
  std::string out = resolved;
  if (out.back() != '/') out += '/';
  return out + base;
}

bool MatchesNumbered(const std::string& path, const std::string& stem, const std::string& ext) {
  if (path.size() < stem.size() + 1 + 6 + ext.size()) return false;
  if (path.compare(0, stem.size(), stem) != 0 || path[stem.size()] != '_') return false;
  if (path.compare(path.size() - ext.size(), ext.size(), ext) != 0) return false;
  for (std::size_t i = stem.size() + 1; i < path.size() - ext.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

// Refuses, before any frame, a run that would write one file twice or write
// over one of its inputs. Returns the reason, or an empty string.
std::string CheckOutputs(const std::vector<InputPlan>& plans, const std::vector<OutputNames>& outputs) {
  struct Claim {
    std::string shown;
    std::size_t input;
  };
  std::map<std::string, Claim> claims;  // by normalised path
  struct Pattern {
    std::string stem, ext;
    std::size_t input;
  };
  std::vector<Pattern> patterns;
  std::map<std::pair<uint64_t, uint64_t>, std::size_t> inputIds;
  std::vector<std::string> inputPaths(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].haveIdentity) inputIds.emplace(std::make_pair(plans[i].device, plans[i].inode), i);
    if (plans[i].path != "-") inputPaths[i] = NormalPath(plans[i].path);
  }
  auto twice = [&](const std::string& shown, std::size_t a, std::size_t b) {
    if (a == b || plans[a].path == plans[b].path)
      return Quoted(shown) + " would be written twice (for " + Quoted(plans[a].path) +
             (a == b ? ")" : ", given twice)");
    return Quoted(shown) + " would be written for both " + Quoted(plans[a].path) + " and " +
           Quoted(plans[b].path);
  };
  auto over = [&](const std::string& shown, std::size_t input) {
    return "the output " + Quoted(shown) + " is the input " + Quoted(plans[input].path) + " itself";
  };

  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!plans[i].error.empty() || outputs[i].toStdout) continue;
    const OutputNames& names = outputs[i];
    if (names.numbered && names.count == 0) {
      const std::string stem = NormalPath(names.stem);
      for (const Pattern& p : patterns) {
        if (p.stem == stem && p.ext == names.ext) return twice(names.FramePath(0), p.input, i);
      }
      for (std::size_t j = 0; j < plans.size(); ++j) {
        if (!inputPaths[j].empty() && MatchesNumbered(inputPaths[j], stem, names.ext))
          return over(plans[j].path, j);
      }
      patterns.push_back({stem, names.ext, i});
      continue;
    }
    const uint64_t count = names.numbered ? names.count : 1;
    for (uint64_t f = 0; f < count; ++f) {
      const std::string shown = names.FramePath(f);
      const std::string key = NormalPath(shown);
      const auto claimed = claims.find(key);
      if (claimed != claims.end()) return twice(shown, claimed->second.input, i);
      claims.emplace(key, Claim{shown, i});
      struct stat info;
      if (stat(shown.c_str(), &info) == 0) {
        const auto input = inputIds.find({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
        if (input != inputIds.end() && S_ISREG(info.st_mode)) return over(shown, input->second);
      }
      for (std::size_t j = 0; j < plans.size(); ++j) {
        if (inputPaths[j] == key) return over(shown, j);
      }
    }
  }
  for (const Pattern& p : patterns) {
    for (const auto& claim : claims) {
      if (MatchesNumbered(claim.first, p.stem, p.ext)) return twice(claim.second.shown, p.input, claim.second.input);
    }
  }
  return "";
}

// One line on a terminal, rewritten in place: frames done (of how many, when
// known), frames and megapixels per second.
class Progress {
 public:
  Progress(bool enabled, uint64_t total)
      : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {}

  void Frame(uint64_t pixels) {
    ++frames_;
    pixels_ += pixels;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && frames_ != total_) return;
    last_ = now;
    Draw(now);
  }
  // Before a message: the line is taken away, and drawn again with the next frame.
  void Clear() {
    if (!enabled_ || !shown_) return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
  }
  void Finish() {
    if (!enabled_ || frames_ == 0) return;
    Draw(std::chrono::steady_clock::now());
    std::fputs("\n", stderr);
    shown_ = false;
  }
  uint64_t frames() const { return frames_; }

 private:
  void Draw(std::chrono::steady_clock::time_point now) {
    const double seconds = std::max(1e-6, std::chrono::duration<double>(now - start_).count());
    char done[64];
    if (total_ != 0) {
      std::snprintf(done, sizeof(done), "%" PRIu64 "/%" PRIu64, frames_, total_);
    } else {
      std::snprintf(done, sizeof(done), "%" PRIu64, frames_);
    }
    std::fprintf(stderr, "\r\033[Kframes %s  %.1f frames/s  %.1f MP/s", done, frames_ / seconds,
                 pixels_ / seconds / 1e6);
    std::fflush(stderr);
    shown_ = true;
  }

  bool enabled_;
  uint64_t total_;
  uint64_t frames_ = 0;
  uint64_t pixels_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

class Converter {
 public:
  Converter(const ConvertOptions& options, std::vector<InputPlan> plans, std::vector<OutputNames> outputs)
      : options_(options),
        word_(options.haveParam ? options.param : 0),
        plans_(std::move(plans)),
        outputs_(std::move(outputs)),
        progress_(ProgressWanted(), Total()) {}

  int Run() {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < plans_.size() && !stop_; ++i) {
      // Whatever goes wrong with one input, the batch goes on with the next.
      bool ok = false;
      try {
        ok = RunInput(plans_[i], outputs_[i]);
      } catch (const std::bad_alloc&) {
        Fail(kExitUsage, Quoted(plans_[i].path) + ": out of memory");
      } catch (const std::exception& e) {
        Fail(kExitUsage, Quoted(plans_[i].path) + ": unexpected error: " + e.what());
      }
      if (!ok) ++failed;
    }
    progress_.Finish();
    if (brokenPipe_) return kExitUsage;  // quietly: the reader went away
    if (failed > 0 && plans_.size() > 1)
      Say("%zu of %zu inputs failed (%" PRIu64 " frames converted)", failed, plans_.size(), progress_.frames());
    return status_;
  }

 private:
  bool ProgressWanted() const {
    if (options_.quiet || !isatty(STDERR_FILENO)) return false;
    if (plans_.size() > 1) return true;
    for (const InputPlan& p : plans_)
      if (p.Numbered()) return true;
    return false;
  }
  uint64_t Total() const {
    uint64_t total = 0;
    for (const InputPlan& p : plans_) {
      if (p.kind == InputKind::kStream) return 0;
      if (p.error.empty()) total += p.frames;
    }
    return total;
  }

  void Say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    progress_.Clear();
    std::fputs("rawbmp: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
  }
  void Fail(int status, const std::string& message) {
    Say("%s", message.c_str());
    if (status == kExitUsage || status_ == kExitOk) status_ = status;
  }

  // Converts every frame of one input; false when something failed.
  bool RunInput(const InputPlan& plan, const OutputNames& names) {
    FrameReader reader(plan);
    for (;;) {
      uint32_t width = 0, height = 0;
      std::string error;
      FrameReader::Result result;
      try {
        result = reader.Next(buffer_, width, height, error);
      } catch (const std::bad_alloc&) {
        Fail(kExitUsage, Quoted(plan.path) + ": out of memory for a " + std::to_string(plan.width) + "x" +
                             std::to_string(plan.height) + " frame");
        return false;
      }
      const std::string frameName =
          plan.Numbered() ? Quoted(plan.path) + " frame " + std::to_string(reader.index() - (result == FrameReader::kFrame ? 1 : 0))
                          : Quoted(plan.path);
      switch (result) {
        case FrameReader::kEnd: return true;
        case FrameReader::kError: Fail(kExitUsage, error); return false;
        case FrameReader::kTooLarge:
          Fail(kExitRefused, frameName + ": frame refused (" + std::to_string(width) + "x" + std::to_string(height) +
                                 " is " + LikelyRefusal(width, height, 0) + ")");
          return false;
        case FrameReader::kFrame: break;
      }
      const uint64_t index = reader.index() - 1;
      if (!names.toStdout && !names.numbered && plan.kind == InputKind::kStream && reader.MoreFollows()) {
        Fail(kExitUsage, Quoted(plan.path) + " holds more than one frame, and -o " + options_.output +
                             " takes one: use -o - or -d DIR for a stream");
        return false;
      }
      const OutputFormat format = options_.format;
      if (format == OutputFormat::kPng && (width > kPngMaxSide || height > kPngMaxSide)) {
        Fail(kExitUsage, frameName + ": " + std::to_string(width) + "x" + std::to_string(height) +
                             " is too large for a PNG (libpng writes at most 1000000 pixels wide and "
                             "high); write it as BMP (--format bmp) or raw");
        return false;
      }
      const uint64_t planes = uint64_t{3} * width * height;
      if (ProcessRawData(buffer_.data(), static_cast<uint32_t>(planes), width, height) != 1) {
        Fail(kExitRefused, frameName + ": frame refused (" + LikelyRefusal(width, height, word_) + ")");
        return false;
      }
      if (names.toStdout) {
        if (!WriteBitmapTo(stdout, format, buffer_.data(), width, height, error)) {
          if (errno == EPIPE) {
            brokenPipe_ = true;
          } else {
            Fail(kExitUsage, "cannot write to standard output: " + error);
          }
          status_ = kExitUsage;
          stop_ = true;
          return false;
        }
      } else {
        const std::string path = names.FramePath(index);
        if (!WriteBitmap(path, format, buffer_.data(), width, height, error)) {
          Fail(kExitUsage, "cannot write " + Quoted(path) + ": " + error);
          return false;
        }
      }
      progress_.Frame(uint64_t{width} * height);
    }
  }

 private:
  const ConvertOptions& options_;
  const uint32_t word_;  // the parameter word the frames run with
  std::vector<InputPlan> plans_;
  std::vector<OutputNames> outputs_;
  Progress progress_;
  std::vector<uint8_t> buffer_;  // one frame: the samples, then the bitmap
  int status_ = kExitOk;
  bool stop_ = false;
  bool brokenPipe_ = false;
};

int Convert(const ConvertOptions& options) {
  // The library reads the settings file for every frame and takes one it
  // cannot use as no file at all, without a word: say so once here, for a
  // file named on the command line or in $RAWBMP_REGISTRY (a missing
  // /etc/rawbmp/registry.reg is the usual case and says nothing).
  const char* fromEnvironment = std::getenv("RAWBMP_REGISTRY");
  std::string registry = options.registry;
  if (!registry.empty()) {
    if (access(registry.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "rawbmp: cannot read settings file '%s': %s\n", registry.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    setenv("RAWBMP_REGISTRY", registry.c_str(), 1);
  } else if (fromEnvironment != nullptr) {
    registry = fromEnvironment;
  }
  if (!registry.empty()) {
    std::string why;
    if (!platform::posix::CheckRegistryFile(registry, why))
      std::fprintf(stderr, "rawbmp: warning: settings file '%s' not read (%s); the frames use the profile defaults\n",
                   registry.c_str(), why.c_str());
  }

  if (!options.directory.empty()) {
    struct stat info;
    if (stat(options.directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "rawbmp: -d %s: not a folder%s\n", options.directory.c_str(),
                   errno == ENOENT ? " (it does not exist)" : "");
      return kExitUsage;
    }
  }

  FrameSize size{options.width, options.height, options.stride};
  std::vector<InputPlan> plans;
  std::vector<OutputNames> outputs;
  for (const std::string& input : options.inputs) {
    plans.push_back(PlanInput(input, size));
    outputs.push_back(OutputFor(plans.back(), options));
  }
  if (!options.output.empty() && options.output != "-" && plans[0].error.empty() && plans[0].frames > 1)
    return UsageError(Quoted(plans[0].path) + " holds " + std::to_string(plans[0].frames) + " frames, and -o " +
                      options.output + " takes one: use -d DIR, or -o - for standard output");
  const std::string clash = CheckOutputs(plans, outputs);
  if (!clash.empty()) {
    std::fprintf(stderr, "rawbmp: %s; nothing was converted\n", clash.c_str());
    return kExitUsage;
  }

  if (options.haveParam) SetParameters(&options.param);
  // The library reads its thread count at the first frame.
  if (!options.threads.empty()) {
    setenv("RAWBMP_THREADS", options.threads.c_str(), 1);
  } else if (std::getenv("RAWBMP_THREADS") == nullptr) {
    setenv("RAWBMP_THREADS", "auto", 1);
  }
  Converter converter(options, std::move(plans), std::move(outputs));
  return converter.Run();
}

}  // namespace

void PrintHelp(FILE* out) {
  std::fputs(
      "usage: rawbmp convert INPUT... [-o OUTPUT | -d DIR] [-W WIDTH -H HEIGHT]\n"
      "                      [--stride BYTES] [--format bmp|png|raw] [--param WORD]\n"
      "                      [--registry FILE] [--threads N|auto] [--quiet]\n"
      "       rawbmp settings [--registry FILE] [--param WORD] [--check]\n"
      "       rawbmp --help | --version\n"
      "\n"
      "convert  turns raw 8-bit BGGR frames into 24-bit bitmaps.\n"
      "  INPUT          a binary PGM (P5; 16-bit samples are scaled to 8 bits by the\n"
      "                 maxval) or headerless raw frames of W*H bytes back to back,\n"
      "                 with the size from -W/-H or from a name ending in\n"
      "                 _WIDTHxHEIGHT.raw; a name ending in .pgm is always a PGM.\n"
      "                 - reads raw frames from standard input until it ends, as\n"
      "                 does a FIFO with a frame size\n"
      "  -o OUTPUT      the output file, for a single frame; .bmp, .png or .raw (the\n"
      "                 3*W*H bytes the library returns: BGR, bottom row first);\n"
      "                 - writes every frame to standard output, one after another\n"
      "  -d DIR         write each output into DIR, named after its input; the frames\n"
      "                 of a stream or of a file of several frames as NAME_000000.EXT,\n"
      "                 NAME_000001.EXT, ... (stdin_000000.EXT for standard input)\n"
      "  --format FMT   bmp, png or raw: the format for -d, -o - or outputs beside\n"
      "                 their input (bmp); with -o FILE it must agree with the name\n"
      "  -W, -H         the frame size of raw inputs\n"
      "  --stride BYTES the bytes per row of raw frames (at least W), for padded rows\n"
      "  --param WORD   the parameter word (decimal or 0x hex) passed to\n"
      "                 SetParameters before the first frame; 0x1200000 selects the\n"
      "                 RGB profile, 0 (the default) the Indoor profile\n"
      "  --registry FILE  the settings file (.reg) for the frames; without it the\n"
      "                 library reads $RAWBMP_REGISTRY or /etc/rawbmp/registry.reg\n"
      "  --threads N    the threads each frame runs on: N, or auto (the default\n"
      "                 unless $RAWBMP_THREADS says otherwise) for every CPU the\n"
      "                 command may run on; 1 keeps a frame on one thread\n"
      "  -q, --quiet    no progress line (shown on a terminal for several frames)\n"
      "Without -o or -d each output is written beside its input, as a .bmp.\n"
      "No output may be an input or another output of the same run.\n"
      "\n"
      "settings  shows the tuning values a frame would use, and where each comes from.\n"
      "\n"
      "Exit status: 0 every frame was processed, 1 the library refused a frame,\n"
      "2 a usage, input or output error (including an incomplete last frame).\n",
      out);
}

int ConvertCommand(int argc, char** argv) {
  ConvertOptions options;
  std::string formatText;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "-o" || arg == "--output") {
      if (!value(options.output) || options.output.empty()) return UsageError("-o needs a file name, or - for standard output");
    } else if (arg == "-d" || arg == "--dir") {
      if (!value(options.directory) || options.directory.empty()) return UsageError("-d needs a folder");
    } else if (arg == "-W" || arg == "--width") {
      if (!value(text) || !ParseU32(text, options.width) || options.width == 0)
        return UsageError("-W needs a positive width");
    } else if (arg == "-H" || arg == "--height") {
      if (!value(text) || !ParseU32(text, options.height) || options.height == 0)
        return UsageError("-H needs a positive height");
    } else if (arg == "--stride") {
      if (!value(text) || !ParseU32(text, options.stride) || options.stride == 0)
        return UsageError("--stride needs the bytes per row, at least the width");
    } else if (arg == "--format") {
      if (!value(formatText) || !FormatFromName("." + formatText, options.format))
        return UsageError("--format takes bmp, png or raw");
      options.haveFormat = true;
    } else if (arg == "--param") {
      if (!value(text) || !ParseU32(text, options.param))
        return UsageError("--param takes a 32-bit number, decimal or 0x hex");
      options.haveParam = true;
    } else if (arg == "--registry") {
      if (!value(options.registry)) return UsageError("--registry needs a file name");
    } else if (arg == "--threads") {
      uint32_t threads = 0;
      if (!value(text) ||
          (text != "auto" && (!ParseU32(text, threads) || threads == 0 || threads > 1024)))
        return UsageError("--threads takes a thread count from 1 or auto");
      options.threads = text == "auto" ? text : std::to_string(threads);
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintHelp(stdout);
      return kExitOk;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      options.inputs.push_back(arg);
    }
  }
  if (options.inputs.empty()) return UsageError("convert needs at least one input file (or - for standard input)");
  std::size_t fromStdin = 0;
  for (const std::string& input : options.inputs) fromStdin += input == "-";
  if (fromStdin > 1) return UsageError("standard input ('-') can be read only once");
  if (!options.output.empty() && !options.directory.empty()) return UsageError("give -o or -d, not both");
  if (!options.output.empty() && options.output != "-" && options.inputs.size() > 1)
    return UsageError("-o takes a single input; use -d DIR for several, or -o - for standard output");
  if ((options.width == 0) != (options.height == 0)) return UsageError("give both -W and -H");
  if (options.stride != 0 && options.width != 0 && options.stride < options.width)
    return UsageError("--stride " + std::to_string(options.stride) + " is less than the width " +
                      std::to_string(options.width));
  if (fromStdin > 0 && options.width == 0)
    return UsageError("reading frames from standard input ('-') needs -W and -H");
  if (fromStdin > 0 && options.output.empty() && options.directory.empty())
    return UsageError("frames from standard input ('-') need -o FILE, -o - or -d DIR");
  if (options.output == "-" && isatty(STDOUT_FILENO))
    return UsageError("-o - writes binary frames to standard output, which is a terminal; redirect it");
  if (!options.output.empty() && options.output != "-") {
    OutputFormat named;
    if (FormatFromName(options.output, named)) {
      if (options.haveFormat && named != options.format)
        return UsageError("--format " + formatText + " disagrees with the name " + Quoted(options.output) +
                          "; give one or make them agree");
      options.format = named;
    } else if (!options.haveFormat) {
      return UsageError("the output name must end in .bmp, .png or .raw (or give --format)");
    }
  }
  return Convert(options);
}

}  // namespace rawbmp::tool

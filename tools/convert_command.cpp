/*
 * Turns a `convert` command line into converted frames. ConvertCommand parses the options into a
 * ConvertOptions and checks them against each other; Convert then applies the library's settings,
 * plans each input with its outputs, and hands both to a Converter, whose Run works through the
 * inputs in order. A frame is read into one buffer, processed in place and written from it, with
 * PNG files encoded on background threads. Mistakes in the command line leave as UsageError, while
 * failures during the run are printed and folded into the exit status. The checks come before the
 * first frame because nothing undoes an output once it is written.
 */
#include "convert_command.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "file_system.h"
#include "frame_input.h"
#include "image_io.h"
#include "options.h"
#include "output_names.h"
#include "progress_line.h"
#include "standard_output.h"
#include "interface/host.h"
#include "rawbmp.h"

namespace rawbmp::tool {

namespace {

// Filled by ConvertCommand and read-only afterwards. The have... flags exist where the default is
// itself a value the user may give, such as parameter word 0 or thread count 0.
struct ConvertOptions {
  std::vector<std::string> inputs;
  OutputChoice out;
  bool haveFormat = false;
  // Zero in width, height or stride means not given, which is why the parser refuses an explicit 0
  // for them.
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool haveParam = false;
  uint32_t param = 0;
  std::string registry;
  bool haveThreads = false;
  uint32_t threads = 0;  // 0: every CPU
  bool quiet = false;
  std::string overlay;  // the settings text of --set, laid over the settings file
  bool havePngLevel = false;
  int pngLevel = kDefaultPngLevel;
};

// The image format another extension names (the name of an output that
// --format would write in another one); nullptr for none known.
const char* OtherImageFormat(const std::string& path) {
  static const struct {
    const char* extension;
    const char* format;
  } kFormats[] = {
      {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".jpe", "JPEG"}, {".jfif", "JPEG"}, {".gif", "GIF"},
      {".tif", "TIFF"}, {".tiff", "TIFF"}, {".webp", "WebP"}, {".ppm", "PPM"}, {".pgm", "PGM"},
      {".pnm", "PNM"},  {".pbm", "PBM"},   {".pam", "PAM"},   {".tga", "TGA"},   {".exr", "OpenEXR"},
      {".heic", "HEIF"}, {".heif", "HEIF"}, {".avif", "AVIF"}, {".jxl", "JPEG XL"}, {".jp2", "JPEG 2000"},
      {".ico", "ICO"},  {".svg", "SVG"},   {".dng", "DNG"},
  };
  for (const auto& f : kFormats) {
    if (HasExtension(path, f.extension)) return f.format;
  }
  return nullptr;
}

const char* FormatName(OutputFormat format) {
  // With no default label, a compiler can warn when a new OutputFormat value lacks a case; kBmp
  // leaves the switch for the return below it.
  switch (format) {
    case OutputFormat::kPng: return "PNG";
    case OutputFormat::kRaw: return "raw bytes";
    case OutputFormat::kBmp: break;
  }
  return "BMP";
}

// Why the library turned the frame away, for the message.
std::string LikelyRefusal(uint32_t width, uint32_t height, uint32_t word) {
  // ProcessRawData tells success only by returning 1, so the cause is worked out here by
  // elimination and the first match wins. A 3x5 frame is reported as an odd size even if other
  // causes apply, and memory is blamed when nothing else fits.
  if (host::TakesOutsidePath(word))
    return "the outside library (libBMPProc.so) that this parameter word hands frames to could "
           "not be loaded";
  if (width % 2 != 0 || height % 2 != 0 || width < 2 || height < 2)
    return "odd size: width and height must be even and at least 2";
  if (TooLargeForLibrary(width, height)) return "too large: W*H must stay below 2^30";
  return "no memory for the work area";
}

// One run over all the inputs. It keeps a reference to the options, which must outlive it, and
// pairs plans_[i] with outputs_[i], so both vectors must have the same length and order.
class Converter {
 public:
  Converter(const ConvertOptions& options, std::vector<InputPlan> plans, std::vector<OutputNames> outputs)
      : options_(options),
        word_(options.haveParam ? options.param : 0),
        plans_(std::move(plans)),
        outputs_(std::move(outputs)),
        progress_(ProgressWanted(), Total()) {}
  ~Converter() {
    if (stdout_ != nullptr) std::fclose(stdout_);  // flushed after every frame already
  }
  // A copy would close the same stdout_ stream a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  int Run() {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < plans_.size() && !stop_; ++i) {
      // Whatever goes wrong with one input, the batch goes on with the next.
      bool ok = false;
      try {
        ok = RunInput(plans_[i], outputs_[i]);
        // FinishWrites stands first so that it runs even when RunInput failed. Waiting here also
        // counts a late PNG failure against the input being converted.
        ok = FinishWrites() && ok;
      } catch (const std::bad_alloc&) {
        Fail(kExitUsage, Quoted(plans_[i].path) + ": out of memory");
      } catch (const std::exception& e) {
        Fail(kExitUsage, Quoted(plans_[i].path) + ": unexpected error: " + e.what());
      }
      if (!ok) ++failed;
    }
    try {
      // An exception that left RunInput can leave writes queued, so they are waited for before the
      // progress line ends. The result is not needed, as FinishOldest passes a failed write to
      // Fail, which sets status_.
      FinishWrites();
    } catch (const std::exception& e) {
      Fail(kExitUsage, std::string("unexpected error: ") + e.what());
    }
    progress_.Finish();
    if (brokenPipe_) return kExitUsage;  // quietly: the reader went away
    // Inputs that were not reached because stop_ ended the loop are not counted as failed, though
    // the total includes them.
    if (failed > 0 && plans_.size() > 1)
      Say("%zu of %zu inputs failed (%" PRIu64 " frames converted)", failed, plans_.size(), progress_.frames());
    return status_;
  }

 private:
  // Runs in the constructor's initializer list, as Total does, so it may use only members declared
  // before progress_.
  bool ProgressWanted() const {
    if (options_.quiet || !fs::IsTerminal(fs::kStandardError)) return false;
    if (plans_.size() > 1) return true;
    for (const InputPlan& p : plans_)
      if (p.Numbered()) return true;
    return false;
  }
  uint64_t Total() const {
    uint64_t total = 0;
    for (const InputPlan& p : plans_) {
      // A stream's length is unknown in advance, so one stream makes the whole total 0. Files of 3
      // and 5 frames give 8; add a stream and the answer is 0.
      if (p.kind == InputKind::kStream) return 0;
      if (p.error.empty()) total += p.frames;
    }
    return total;
  }

  // The attribute's numbers count the hidden this argument first: the format string is argument 2
  // and its values start at 3.
  void Say(const char* format, ...) __attribute__((format(RAWBMP_TOOL_PRINTF, 2, 3))) {
    // The progress line shares the terminal with standard error, so it is cleared before a message
    // is printed.
    progress_.Clear();
    std::fputs("rawbmp: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
  }
  void Fail(int status, const std::string& message) {
    // The message goes through "%s" because it can hold a path, and a % in a file name must not be
    // read as a format.
    Say("%s", message.c_str());
    // A usage or file error replaces any earlier status, but a refusal replaces only success. A
    // refused frame followed by an unwritable file ends as 2, and so does the reverse order.
    if (status == kExitUsage || status_ == kExitOk) status_ = status;
  }

  // Converts every frame of one input; false when something failed.
  bool RunInput(const InputPlan& plan, const OutputNames& names) {
    // The reader lives for one input, while buffer_ belongs to the Converter, so its memory is
    // reused from one input to the next.
    FrameReader reader(plan);
    for (;;) {
      uint32_t width = 0, height = 0;
      std::string error;
      FrameReader::Result result;
      // Caught here rather than in Run so that the message can name the frame size that did not
      // fit.
      try {
        result = reader.Next(buffer_, width, height, error);
      } catch (const std::bad_alloc&) {
        Fail(kExitUsage, Quoted(plan.path) + ": out of memory for a " + std::to_string(plan.width) + "x" +
                             std::to_string(plan.height) + " frame");
        return false;
      }
      // Once a frame has been delivered, index() already counts it, so 1 is taken off: the first
      // frame shows as 0. On an error or refusal, index() is still the number of the frame that
      // failed.
      const std::string frameName =
          plan.Numbered() ? Quoted(plan.path) + " frame " + std::to_string(reader.index() - (result == FrameReader::kFrame ? 1 : 0))
                          : Quoted(plan.path);
      switch (result) {
        case FrameReader::kEnd: return true;
        case FrameReader::kError: Fail(kExitUsage, error); return false;
        case FrameReader::kTooLarge:
          // Word 0 is passed instead of word_ because the reader turned this frame away before
          // ProcessRawData saw it, so the parameter word played no part.
          Fail(kExitRefused, frameName + ": frame refused (" + std::to_string(width) + "x" + std::to_string(height) +
                                 " is " + LikelyRefusal(width, height, 0) + ")");
          return false;
        case FrameReader::kFrame: break;
      }
      const uint64_t index = reader.index() - 1;
      // Convert rejects a file of several frames for -o FILE from its planned count, but a stream
      // shows its length only by being read. The test comes before any output, so a stream that is
      // too long leaves no file behind. MoreFollows stands last so that it is asked only when the
      // answer matters.
      if (!names.toStdout && !names.numbered && plan.kind == InputKind::kStream && reader.MoreFollows()) {
        Fail(kExitUsage, Quoted(plan.path) + " holds more than one frame, and -o " + options_.out.output +
                             " takes one: use -o - or -d DIR for a stream");
        return false;
      }
      const OutputFormat format = options_.out.format;
      // Tested before processing, so that no work is spent on a frame that could not be written.
      if (format == OutputFormat::kPng && (width > kPngMaxSide || height > kPngMaxSide)) {
        Fail(kExitUsage, frameName + ": " + std::to_string(width) + "x" + std::to_string(height) +
                             " is too large for a PNG (this command writes at most 1000000 pixels wide "
                             "and high); write it as BMP (--format bmp) or raw");
        return false;
      }
      // Multiplied in 64 bits so that it cannot wrap before the cast below. With W*H under 2^30
      // the result is under 3*2^30 = 3221225472, which fits in 32 bits.
      const uint64_t planes = uint64_t{3} * width * height;
      // Works in place: buffer_ holds the samples before the call and the bitmap after it.
      if (ProcessRawData(buffer_.data(), static_cast<uint32_t>(planes), width, height) != 1) {
        Fail(kExitRefused, frameName + ": frame refused (" + LikelyRefusal(width, height, word_) + ")");
        return false;
      }
      if (names.toStdout) {
        // Opened at the first frame to be written and kept for the whole run, so frames of all
        // inputs follow one another in the same stream.
        if (stdout_ == nullptr) stdout_ = OpenStandardOutput();
        // errno is copied at once, before another call can change it.
        if (stdout_ == nullptr) error = std::strerror(errno);
        if (stdout_ == nullptr || !WriteBitmapTo(stdout_, format, buffer_.data(), width, height, error, options_.pngLevel)) {
          if (errno == EPIPE) {
            brokenPipe_ = true;
          } else {
            Fail(kExitUsage, "cannot write to standard output: " + error);
          }
          // Set directly because the broken pipe branch skips Fail. stop_ then ends the batch,
          // since later inputs would write to the same failed stream; a file that cannot be
          // written ends only its own input.
          status_ = kExitUsage;
          stop_ = true;
          return false;
        }
      } else if (format == OutputFormat::kPng) {
        // Encoded on other threads while the next frames are read and processed.
        if (!FinishWrites(kWritesAtOnce - 1)) return false;
        // The wait above leaves at most three writes queued, so this one makes four at most. A
        // failed write therefore surfaces while a later frame is being handled, and ends the input
        // there.
        StartWrite(names.FramePath(index), width, height);
      } else {
        const std::string path = names.FramePath(index);
        if (!WriteBitmap(path, format, buffer_.data(), width, height, error, options_.pngLevel)) {
          Fail(kExitUsage, "cannot write " + Quoted(path) + ": " + error);
          return false;
        }
      }
      // A PNG frame is counted when its write is queued, not when the file is complete.
      progress_.Frame(uint64_t{width} * height);
    }
  }

  // A PNG being written in the background: the frame's bitmap, moved out of
  // buffer_ for the time of the write, and the outcome. The writes of a run go
  // to different files (CheckOutputs), so they may finish in any order.
  struct Write {
    std::string path;
    std::vector<uint8_t> bitmap;
    // ok and error are set on the writing thread and read only after the future's get() has
    // returned, so they need no lock.
    bool ok = true;
    std::string error;
  };

  // Afterwards buffer_ is either empty or a used buffer from spares_, and its old contents mean
  // nothing. In a long PNG run the first five frames each allocate a buffer: four can be queued
  // while the fifth is read. From the sixth on, returned buffers are reused.
  void StartWrite(const std::string& path, uint32_t width, uint32_t height) {
    auto job = std::make_unique<Write>();
    job->path = path;
    job->bitmap.swap(buffer_);
    if (!spares_.empty()) {
      buffer_.swap(spares_.back());
      spares_.pop_back();
    }
    // Copied, like the width and height, so that the writing thread touches nothing of the
    // Converter.
    const int level = options_.pngLevel;
    // The async policy is stated because the default one may put the work off until get() is
    // called, which would encode on the main thread.
    pending_.push_back(std::async(std::launch::async, [job = std::move(job), width, height, level]() mutable {
      job->ok = WriteBitmap(job->path, OutputFormat::kPng, job->bitmap.data(), width, height, job->error, level);
      // A captured variable is not moved implicitly on return, and a unique_ptr cannot be copied,
      // so the move has to be spelled out; it also needs the lambda to be mutable.
      return std::move(job);
    }));
  }

  // Waits for the oldest write in the background; false (and said) when it failed.
  bool FinishOldest() {
    std::unique_ptr<Write> done = pending_.front().get();
    pending_.pop_front();
    // The buffer is returned before the outcome is looked at, so a failed write gives its memory
    // back too.
    spares_.push_back(std::move(done->bitmap));
    if (!done->ok) {
      Fail(kExitUsage, "cannot write " + Quoted(done->path) + ": " + done->error);
      return false;
    }
    return true;
  }

  // Waits until fewer than `most` writes are under way; false when one failed.
  bool FinishWrites(std::size_t most = 0) {
    // Returns once at most `most` writes remain queued: 3 lets a queue of four drop to three, and
    // the default 0 empties it. FinishOldest comes first in the loop's condition so that an
    // earlier failure does not cut the waiting short.
    bool ok = true;
    while (pending_.size() > most) ok = FinishOldest() && ok;
    return ok;
  }

 private:
  const ConvertOptions& options_;
  const uint32_t word_;  // the parameter word the frames run with
  std::vector<InputPlan> plans_;
  std::vector<OutputNames> outputs_;
  // Must stay below options_ and plans_: members are initialized in declaration order, and the
  // arguments for this one are computed from those two.
  ProgressLine progress_;
  std::vector<uint8_t> buffer_;  // one frame: the samples, then the bitmap
  FILE* stdout_ = nullptr;        // -o -: the frames' stream, once one is written
  // PNG outputs encoded at once, each on a thread of its own, while the
  // frames after them are processed: each holds a frame's buffer.
  static constexpr std::size_t kWritesAtOnce = 4;
  std::vector<std::vector<uint8_t>> spares_;  // buffers that finished writes gave back
  // Futures from std::async wait in their destructors, so a write still queued when the Converter
  // goes away finishes first.
  std::deque<std::future<std::unique_ptr<Write>>> pending_;  // oldest first
  int status_ = kExitOk;
  bool stop_ = false;
  bool brokenPipe_ = false;
};

int Convert(const ConvertOptions& options) {
  // The library reads the settings file for every frame and takes one it
  // cannot use as no file at all, without a word: say so once here, for a
  // file named on the command line or in $RAWBMP_REGISTRY (a missing
  // /etc/rawbmp/registry.reg is the usual case and says nothing).
#ifdef _WIN32
  const char* fromEnvironment = nullptr;  // the frames read the registry
#else
  const char* fromEnvironment = std::getenv("RAWBMP_REGISTRY");
#endif
  std::string registry = options.registry;
  // --registry wins over the environment variable, and the two are treated differently: an
  // unreadable file from the option ends the command, while one from the variable only brings the
  // warning below.
  if (!registry.empty()) {
    if (!fs::CanRead(registry)) {
      std::fprintf(stderr, "rawbmp: cannot read settings file '%s': %s\n", registry.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    host::SetSettingsFilePath(registry.c_str());
  } else if (fromEnvironment != nullptr) {
    registry = fromEnvironment;
  }
  if (!registry.empty()) {
    std::string why;
    if (!host::CheckSettingsFile(registry, why))
      std::fprintf(stderr, "rawbmp: warning: settings file '%s' not read (%s); the frames use the profile defaults\n",
                   registry.c_str(), why.c_str());
  }

  if (!options.out.directory.empty()) {
    fs::FileStatus info;
    // Cleared because StatusOf can succeed on something that is not a folder, and a leftover
    // ENOENT would then add a false "it does not exist".
    errno = 0;
    if (!fs::StatusOf(options.out.directory, info) || info.type != fs::FileType::kDirectory) {
      std::fprintf(stderr, "rawbmp: -d %s: not a folder%s\n", options.out.directory.c_str(),
                   errno == ENOENT ? " (it does not exist)" : "");
      return kExitUsage;
    }
  }

  const FrameSize size{options.width, options.height, options.stride};
  std::vector<InputPlan> plans;
  std::vector<OutputNames> outputs;
  // Both vectors grow together, which keeps the index pairing that Converter relies on.
  for (const std::string& input : options.inputs) {
    plans.push_back(PlanInput(input, size));
    outputs.push_back(OutputFor(plans.back(), options.out));
  }
  // Looking at plans[0] alone is enough: ConvertCommand has made sure that there is an input, and
  // that -o with a file name has just one.
  if (!options.out.output.empty() && options.out.output != "-" && plans[0].error.empty() && plans[0].frames > 1)
    throw UsageError(Quoted(plans[0].path) + " holds " + std::to_string(plans[0].frames) + " frames, and -o " +
                      options.out.output + " takes one: use -d DIR, or -o - for standard output");
  // Every output is checked before the first is written, which is what lets the background writes
  // finish in any order. Standard output's identity is passed too, as it may be redirected to a
  // file.
  const std::string clash = CheckOutputs(plans, outputs, RegularFileIdentity(fs::kStandardOutput));
  if (!clash.empty()) {
    std::fprintf(stderr, "rawbmp: %s; nothing was converted\n", clash.c_str());
    return kExitUsage;
  }

  // Without a word from the command line SetParameters is not called, and Converter takes the word
  // to be 0 in its messages.
  if (options.haveParam) SetParameters(&options.param);
  host::SetSettingsOverlay(options.overlay);
  // Without --threads, $RAWBMP_THREADS decides, and every CPU without it.
  if (options.haveThreads) {
    host::SetFrameThreads(options.threads);
  } else if (std::getenv("RAWBMP_THREADS") == nullptr) {
    host::SetFrameThreads(0);
  }
  Converter converter(options, std::move(plans), std::move(outputs));
  return converter.Run();
}

}  // namespace

// The text repeats limits and defaults that the code holds elsewhere, such as the 0 to 9 of
// --png-level and kDefaultPngLevel, so a change to one needs a change to the other.
void PrintHelp(FILE* out) {
  std::fputs(
      "usage: rawbmp convert INPUT... [-o OUTPUT | -d DIR] [-W WIDTH -H HEIGHT]\n"
      "                      [--stride BYTES] [--format bmp|png|raw]\n"
      "                      [--profile indoor|rgb | --param WORD] [--registry FILE]\n"
      "                      [--set NAME=VALUE]... [--png-level 0-9]\n"
      "                      [--threads N|auto] [--quiet]\n"
      "       rawbmp settings [--registry FILE] [--profile indoor|rgb | --param WORD]\n"
      "                       [--check]\n"
      "       rawbmp settings --write FILE [--profile indoor|rgb] [NAME=VALUE]...\n"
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
      "  -W, -H         the frame size of raw inputs; a name's _WIDTHxHEIGHT must\n"
      "                 agree with it\n"
      "  --stride BYTES the bytes per row of raw frames (at least W), for padded rows\n"
      "  --profile P    the settings profile of the frames: indoor (the default) or\n"
      "                 rgb\n"
      "  --param WORD   the parameter word instead (decimal or 0x hex), passed to\n"
      "                 SetParameters before the first frame; 0x1200000 selects the\n"
      "                 RGB profile, 0 the Indoor profile\n"
      "  --registry FILE  the settings file (.reg) for the frames; without it the\n"
      "                 library reads $RAWBMP_REGISTRY or /etc/rawbmp/registry.reg\n"
      "  --set NAME=VALUE  a tuning value of the profile in use, in decimal, over\n"
      "                 the settings file (Brightness=60); repeatable. The names and\n"
      "                 ranges are in rawbmp(1); others are refused, naming the valid\n"
      "                 ones\n"
      "  --png-level N  the zlib level of PNG outputs, 0 (none) to 9; 1, the default,\n"
      "                 is the fastest that compresses, 2 and 3 are smaller on camera\n"
      "                 pictures, 4 to 9 on smooth ones\n"
      "  --threads N    the threads each frame runs on: N, or auto or 0 (the\n"
      "                 default unless $RAWBMP_THREADS says otherwise) for every CPU\n"
      "                 the command may run on; 1 keeps a frame on one thread\n"
      "  -q, --quiet    no progress line (shown on a terminal for several frames)\n"
      "Without -o or -d each output is written beside its input, as a .bmp.\n"
      "No output may be an input or another output of the same run.\n"
      "Values follow their options or are attached: -o FILE, -oFILE, --output FILE\n"
      "and --output=FILE are the same; -- ends the options.\n"
      "\n"
      "settings  shows the tuning values a frame would use, and where each comes from;\n"
      "  with --write FILE it writes a settings file of the values NAME=VALUE (for\n"
      "  /etc/rawbmp/registry.reg, --registry, or reg import on Windows).\n"
      "\n"
      "Exit status: 0 every frame was processed, 1 the library refused a frame,\n"
      "2 a usage, input or output error (including an incomplete last frame).\n",
      out);
#ifdef _WIN32
  std::fputs(
      "\n"
      "On Windows the frames read the registry (HKEY_LOCAL_MACHINE, in the view of\n"
      "this program's architecture), not a settings file: --registry, --set and\n"
      "$RAWBMP_REGISTRY are not taken (rawbmp settings --write makes a file for\n"
      "reg import).\n",
      out);
#endif
}

// Works in two passes: the loop checks each value by itself, then the tests after it compare
// options with each other, so the order in which the user gave them does not matter there. Returns
// the exit status, or throws UsageError.
int ConvertCommand(int argc, char** argv) {
  enum Id {
    kOutput, kDir, kWidth, kHeight, kStride, kFormat, kProfile, kParam, kRegistry, kSet, kThreads, kPngLevel, kQuiet, kHelp
  };
  // Each id links an option to its case in the switch below. The last field describes the expected
  // value, and is nullptr for options that take none.
  static const std::vector<OptionSpec> specs = {
      {kOutput, 'o', "output", "a file name, or - for standard output"},
      {kDir, 'd', "dir", "a folder"},
      {kWidth, 'W', "width", "a positive width"},
      {kHeight, 'H', "height", "a positive height"},
      {kStride, 0, "stride", "the bytes per row, at least the width"},
      {kFormat, 0, "format", "bmp, png or raw"},
      {kProfile, 0, "profile", "indoor or rgb"},
      {kParam, 0, "param", "a 32-bit number, decimal or 0x hex"},
      {kRegistry, 0, "registry", "a file name"},
      {kSet, 0, "set", "NAME=VALUE, a tuning value in decimal"},
      {kPngLevel, 0, "png-level", "a zlib level, 0 to 9"},
      {kThreads, 0, "threads", "a thread count, or auto (or 0) for every CPU"},
      {kQuiet, 'q', "quiet", nullptr},
      {kHelp, 'h', "help", nullptr},
  };
  const CommandLine line = ParseCommandLine(argc, argv, specs);
  ConvertOptions options;
  options.inputs = line.operands;
  // The format as typed, kept for the messages further down.
  std::string formatText;
  bool haveProfile = false;
  std::vector<std::string> assignments;
  // Options are taken in the order given; a later value overwrites an earlier one, except that
  // --set values pile up in assignments.
  for (const GivenOption& given : line.options) {
    const std::string& value = given.value;
    switch (given.id) {
      case kOutput:
        if (value.empty()) throw given.BadValue();
        options.out.output = value;
        break;
      case kDir:
        if (value.empty()) throw given.BadValue();
        options.out.directory = value;
        break;
      case kWidth:
        if (!ParseU32(value, options.width) || options.width == 0) throw given.BadValue();
        break;
      case kHeight:
        if (!ParseU32(value, options.height) || options.height == 0) throw given.BadValue();
        break;
      case kStride:
        if (!ParseU32(value, options.stride) || options.stride == 0) throw given.BadValue();
        break;
      case kFormat:
        // FormatFromName looks at a name's extension, so the dot turns "png" into ".png".
        if (!FormatFromName("." + value, options.out.format)) throw given.BadValue();
        formatText = value;
        options.haveFormat = true;
        break;
      case kProfile:
        // Writes the same field as --param does, so haveProfile is kept apart until the check
        // below has ruled out both being given.
        if (!host::ProfileWord(value, options.param)) throw given.BadValue();
        haveProfile = true;
        break;
      case kParam:
        if (!ParseU32(value, options.param)) throw given.BadValue();
        options.haveParam = true;
        break;
      case kRegistry:
#ifdef _WIN32
        throw UsageError("--registry is for POSIX systems; on Windows the registry is read");
#endif
        options.registry = value;
        break;
      case kSet:
#ifdef _WIN32
        throw UsageError("--set is for POSIX systems; on Windows put the values in the registry "
                         "(rawbmp settings --write FILE NAME=VALUE..., then reg import FILE)");
#endif
        assignments.push_back(value);
        break;
      case kPngLevel: {
        uint32_t level = 0;
        // The length test holds the level to a single digit, so forms that ParseU32 might accept,
        // such as 0x5, are refused.
        if (value.size() != 1 || !ParseU32(value, level) || level > 9) throw given.BadValue();
        options.pngLevel = static_cast<int>(level);
        options.havePngLevel = true;
        break;
      }
      case kThreads: {
        // 0 is auto, as for $RAWBMP_THREADS and the element's threads.
        options.threads = 0;
        // "auto" skips the parsing and leaves the 0 set above; a number may go up to 1024.
        if (value != "auto" && (!ParseU32(value, options.threads) || options.threads > 1024)) throw given.BadValue();
        options.haveThreads = true;
        break;
      }
      case kQuiet: options.quiet = true; break;
      // Returns at once, so help needs no input file, but a bad value placed before --help is
      // still reported first.
      case kHelp: PrintHelp(stdout); return kExitOk;
    }
  }
  if (options.inputs.empty()) throw UsageError("convert needs at least one input file (or - for standard input)");
  if (haveProfile && options.haveParam) throw UsageError("give --profile or --param, not both");
  // From here on haveParam means that param was chosen, by either option.
  options.haveParam = options.haveParam || haveProfile;
  std::string refused;
  // Has to wait until the loop is done: the profile decides which names are valid, and --set may
  // come before --profile on the command line. With neither option the word is 0.
  if (!host::TuningSettingsText(host::SelectsRgbProfile(options.param), assignments, options.overlay, refused))
    throw UsageError("--set: " + refused);
  std::size_t fromStdin = 0;
  // Adds 1 for each "-": the inputs -, a.pgm, - give 2, which is refused.
  for (const std::string& input : options.inputs) fromStdin += input == "-";
  if (fromStdin > 1) throw UsageError("standard input ('-') can be read only once");
  if (!options.out.output.empty() && !options.out.directory.empty()) throw UsageError("give -o or -d, not both");
  if (!options.out.output.empty() && options.out.output != "-" && options.inputs.size() > 1)
    throw UsageError("-o takes a single input; use -d DIR for several, or -o - for standard output");
  if ((options.width == 0) != (options.height == 0)) throw UsageError("give both -W and -H");
  // A stride without -W is let through, since the width may still come from the input's name.
  if (options.stride != 0 && options.width != 0 && options.stride < options.width)
    throw UsageError("--stride " + std::to_string(options.stride) + " is less than the width " +
                     std::to_string(options.width));
  // Standard input has no file name that could carry the size.
  if (fromStdin > 0 && options.width == 0)
    throw UsageError("reading frames from standard input ('-') needs -W and -H");
  if (fromStdin > 0 && options.out.output.empty() && options.out.directory.empty())
    throw UsageError("frames from standard input ('-') need -o FILE, -o - or -d DIR");
  if (options.out.output == "-" && fs::IsTerminal(fs::kStandardOutput))
    throw UsageError("-o - writes binary frames to standard output, which is a terminal; redirect it");
  if (!options.out.output.empty() && options.out.output != "-") {
    // The name decides the format when it can: out.png alone selects PNG. out.dat needs --format,
    // and out.jpg is refused with or without it, because the file would not hold what its name
    // says.
    OutputFormat named;
    if (FormatFromName(options.out.output, named)) {
      if (options.haveFormat && named != options.out.format)
        throw UsageError("--format " + formatText + " disagrees with the name " + Quoted(options.out.output) +
                         "; give one or make them agree");
      options.out.format = named;
    } else if (!options.haveFormat) {
      throw UsageError("the output name must end in .bmp, .png or .raw (or give --format)");
    } else if (const char* other = OtherImageFormat(options.out.output)) {
      throw UsageError("the name " + Quoted(options.out.output) + " says " + other + ", and --format " + formatText +
                       " writes " + FormatName(options.out.format) + ": name it " +
                       FormatExtension(options.out.format) + ", or leave out --format");
    }
  }
  // Must follow the block above, where a name such as out.png may only just have set the format to
  // PNG.
  if (options.havePngLevel && options.out.format != OutputFormat::kPng)
    throw UsageError("--png-level is for PNG outputs (-o NAME.png or --format png)");
  // The size in an input's name and the one -W/-H give must agree, for
  // every input, before any is converted.
  const FrameSize size{options.width, options.height, options.stride};
  for (const std::string& input : options.inputs) {
    const std::string conflict = SizeConflict(input, size);
    if (!conflict.empty()) throw UsageError(conflict);
  }
  return Convert(options);
}

}  // namespace rawbmp::tool

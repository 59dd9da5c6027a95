// rawbmp-trace: runs one frame through the library's pipeline and writes the
// three planes after every stage, in the order the driver runs them, so one
// can see where a frame changes. Beside the planes it writes trace.txt: the
// tuning values, the black levels and the white-balance gains the frame used.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "image_io.h"
#include "interface/host.h"
#include "options.h"
#include "rawbmp.h"

namespace {

namespace host = rawbmp::host;

using rawbmp::tool::kExitOk;
using rawbmp::tool::kExitRefused;
using rawbmp::tool::kExitUsage;

// The text repeats by hand what the option table and checks in Trace accept, as well as the file
// names AfterStage builds, so a change to either has to be made here too.
void PrintHelp(FILE* out) {
  std::fputs(
      "usage: rawbmp-trace INPUT -o DIR [-W WIDTH -H HEIGHT] [--profile indoor|rgb]\n"
      "                    [--param WORD] [--registry FILE] [--png]\n"
      "\n"
      "Runs one raw 8-bit BGGR frame through the pipeline and writes into DIR, for\n"
      "every stage in the order it runs, NN_STAGE_P.pgm for each plane P:\n"
      "  B, G, R   while the planes hold color;\n"
      "  Y, U, V   from RgbToLumaChroma to ApplyGamma, when the G plane holds luma\n"
      "            and the B and R planes the blue and red differences (128 neutral).\n"
      "While the planes hold color it also writes NN_STAGE.ppm (and, with --png,\n"
      "NN_STAGE.png), the three planes as one picture. output.bmp is the frame the\n"
      "library returns. trace.txt lists the settings, tuning values, black levels\n"
      "(measured, and as used) and white-balance gains of the frame.\n"
      "\n"
      "  INPUT          a binary PGM (P5) or raw bytes (-W/-H or NAME_WxH.raw)\n"
      "  -o DIR         the folder for the trace; made if it does not exist\n"
      "  --profile P    indoor (parameter word 0, the default) or rgb (0x1200000)\n"
      "  --param WORD   the parameter word instead (decimal or 0x hex); words that\n"
      "                 hand the frame to the outside library are refused here\n"
      "  --registry FILE  the settings file (.reg) the frame reads\n"
      "  --png          also write the color pictures as PNG\n"
      "Values follow their options or are attached (-o DIR, -oDIR, --output=DIR);\n"
      "-- ends the options.\n"
      "\n"
      "Exit status: 0 traced, 1 the library refused the frame, 2 a usage or file error.\n",
      out);
}

// printf into the end of out.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Append(std::string& out, const char* format, ...) {
  // One call adds at most 255 characters; vsnprintf cuts whatever is longer and still ends the
  // line with a zero byte. Long parts such as the gamma table and the stage list are therefore
  // added piece by piece or with plain string appends.
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

// Creates or replaces the file at path with header followed by data. On failure, error holds the
// system's message and a partly written file may stay behind. An empty header is fine: fwrite of
// zero bytes returns 0, which equals its size.
bool WriteWhole(const std::string& path, const std::string& header, const uint8_t* data,
                std::size_t bytes, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
            std::fwrite(data, 1, bytes, file) == bytes;
  if (!ok) error = std::strerror(errno);
  // Buffered bytes may reach the disk only at fclose, so a full disk can first show up here. The
  // file is closed even after a failed write, but the message of that earlier failure is kept.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  return ok;
}

// For "P5", 640 and 480 this gives "P5\n640 480\n255\n"; the 255 is the largest sample value,
// which means one byte per sample.
std::string PnmHeader(const char* magic, uint32_t w, uint32_t h) {
  return std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
}

// True while the G plane holds luma and the B and R planes color differences.
bool InLumaChromaLayout(const std::string& stage) {
  // The names must match the stage names handed to AfterStage letter for letter. A name not listed
  // here is treated as a color stage, so its planes get the suffixes B, G and R and a color
  // picture is written as well.
  return stage == "RgbToLumaChroma" || stage == "SharpenLuma" || stage == "ScaleChroma" ||
         stage == "ApplyGamma";
}

// Receives the planes after each stage while host::TraceFrame runs, writes them out, and collects
// the stage list that Report prints at the end. A write error can't be returned from AfterStage,
// so it is kept in error_ and the caller asks ok() once the frame is done.
class TraceWriter : public host::StageWatcher {
 public:
  TraceWriter(std::string dir, bool png) : dir_(std::move(dir)), png_(png) {}

  void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                  uint32_t w, uint32_t h) override {
    const std::string name = stage;
    // Counted up before use, so the files of the first stage start with 01_. A third stage named
    // SharpenLuma would give DIR/03_SharpenLuma_Y.pgm.
    ++index_;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d_", index_);
    const std::string base = dir_ + "/" + prefix + name;
    const std::size_t n = std::size_t{w} * h;
    const bool lumaChroma = InLumaChromaLayout(name);
    const std::string header = PnmHeader("P5", w, h);
    // In the luma layout the b plane holds the blue difference (U), g the luma (Y) and r the red
    // difference (V); only the suffix changes, the samples are written as they are.
    Write(base + (lumaChroma ? "_U.pgm" : "_B.pgm"), header, b, n);
    Write(base + (lumaChroma ? "_Y.pgm" : "_G.pgm"), header, g, n);
    Write(base + (lumaChroma ? "_V.pgm" : "_R.pgm"), header, r, n);
    stages_ += std::string(prefix) + name + (lumaChroma ? "  (Y U V)\n" : "  (B G R)\n");
    if (!lumaChroma) WriteColor(base, b, g, r, w, h);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Call it after TraceFrame has returned, because the stage list is filled by AfterStage during
  // that run. The tuning and gain values are printed only if the frame's haveTuning and haveGains
  // flags are set.
  std::string Report(const host::FrameTrace& frame, uint32_t word, uint32_t w, uint32_t h,
                     const std::string& input) const {
    std::string out;
    Append(out, "input             %s\n", input.c_str());
    Append(out, "size              %u x %u\n", w, h);
    Append(out, "parameter word    0x%08X\n", word);
    Append(out, "profile           %s\n", host::SelectsRgbProfile(word) ? "RGB" : "Indoor");
    Append(out, "\n[settings]\n");
    // A Brightness of 20 gives black point 30. The LL constant makes the subtraction 64 bits wide,
    // so an extreme setting can't overflow an int, and it matches %lld.
    Append(out, "Brightness        %d   (black point %lld)\n", frame.Brightness,
        50LL - frame.Brightness);
    Append(out, "Contrast          %d\n", frame.Contrast);
    Append(out, "Saturation        %d\n", frame.Saturation);
    Append(out, "Hue               %d\n", frame.Hue);
    Append(out, "Sharpness         %d\n", frame.Sharpness);
    if (frame.haveTuning) {
      const host::FrameTrace& t = frame;
      Append(out, "\n[tuning]\n");
      Append(out, "Threshold         %d\n", t.threshold);
      Append(out, "green noise limit %d\n", t.greenNoiseLimit);
      Append(out, "contrast gain     %d\n", t.contrastGain);
      Append(out, "sharpen divisor   %d\n", t.sharpenDivisor);
      Append(out, "color matrix      A00 %d  A01 %d  A02 %d\n", t.matrix[0][0], t.matrix[0][1],
          t.matrix[0][2]);
      Append(out, "                  A10 %d  A11 %d  A12 %d\n", t.matrix[1][0], t.matrix[1][1],
          t.matrix[1][2]);
      Append(out, "                  A20 %d  A21 %d  A22 %d\n", t.matrix[2][0], t.matrix[2][1],
          t.matrix[2][2]);
      out += "gamma table      ";
      // Sixteen entries to a row: the break comes after entries 15, 31 and so on up to 239. Entry
      // 255 is left out because the newline after the loop ends the last row.
      for (int i = 0; i < 256; ++i) {
        Append(out, " %3d", t.gamma[i]);
        if (i % 16 == 15 && i != 255) out += "\n                 ";
      }
      out += "\n";
    }
    Append(out, "\n[black levels]   B    G    R\n");
    Append(out, "measured       %3d  %3d  %3d\n", frame.measured.b, frame.measured.g, frame.measured.r);
    Append(out, "used           %3d  %3d  %3d\n", frame.used.b, frame.used.g, frame.used.r);
    // A gain of 256 means 1.0 and 384 means 1.5. The heading appears even when the frame has no
    // gains.
    Append(out, "\n[white balance gains, 1/256]\n");
    if (frame.haveGains) Append(out, "R %lld  G %lld  B %lld\n", frame.gainR, frame.gainG, frame.gainB);
    out += "\n[stages]\n" + stages_;
    return out;
  }

 private:
  void Write(const std::string& path, const std::string& header, const uint8_t* data,
             std::size_t bytes) {
    // After the first failure nothing more is written, so error_ keeps naming the file that failed
    // first.
    if (!error_.empty()) return;
    std::string why;
    if (!WriteWhole(path, header, data, bytes, why)) error_ = "cannot write '" + path + "': " + why;
  }

  void WriteColor(const std::string& base, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                  uint32_t w, uint32_t h) {
    const std::size_t n = std::size_t{w} * h;
    // Trace has already refused frames whose 3 * w * h does not fit in 32 bits, which bounds this
    // size. PPM wants R, G, B for each pixel with the top row first, so the planes are interleaved
    // in their own row order.
    std::vector<uint8_t> rgb(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
      rgb[3 * i] = r[i];
      rgb[3 * i + 1] = g[i];
      rgb[3 * i + 2] = b[i];
    }
    Write(base + ".ppm", PnmHeader("P6", w, h), rgb.data(), rgb.size());
    // WriteBitmap is called directly and not through Write, so the check for an earlier error has
    // to be made here; otherwise a later message could replace the first.
    if (png_ && error_.empty()) {
      // The library's bitmap layout: B, G, R, the bottom row first.
      std::vector<uint8_t> bitmap(3 * n);
      for (uint32_t y = 0; y < h; ++y) {
        // Row y goes to row h - 1 - y, with no padding between rows. With w = 6 and h = 4, the top
        // row starts at byte 3 * 6 * 3 = 54, the last of the four rows.
        uint8_t* out = bitmap.data() + std::size_t{3} * w * (h - 1 - y);
        for (uint32_t x = 0; x < w; ++x) {
          const std::size_t i = std::size_t{w} * y + x;
          out[3 * x] = b[i];
          out[3 * x + 1] = g[i];
          out[3 * x + 2] = r[i];
        }
      }
      std::string why;
      if (!rawbmp::tool::WriteBitmap(base + ".png", rawbmp::tool::OutputFormat::kPng,
                                     bitmap.data(), w, h, why))
        error_ = "cannot write '" + base + ".png': " + why;
    }
  }

  std::string dir_;
  bool png_;
  int index_ = 0;
  // Empty as long as every write has succeeded; ok() tests just that.
  std::string error_;
  std::string stages_;
};

using rawbmp::tool::UsageError;

// All options and the input are checked before the folder is made, so a bad command line leaves
// nothing on disk. Usage errors are thrown for main to report; file errors are printed here and
// share the exit status of usage errors.
int Trace(int argc, char** argv) {
  enum Id { kOutput, kWidth, kHeight, kProfile, kParam, kRegistry, kPng, kHelp };
  static const std::vector<rawbmp::tool::OptionSpec> specs = {
      {kOutput, 'o', "output", "a folder"},
      {kWidth, 'W', "width", "a positive width"},
      {kHeight, 'H', "height", "a positive height"},
      {kProfile, 0, "profile", "indoor or rgb"},
      {kParam, 0, "param", "a 32-bit number, decimal or 0x hex"},
      {kRegistry, 0, "registry", "a file name"},
      {kPng, 0, "png", nullptr},
      {kHelp, 'h', "help", nullptr},
  };
  const rawbmp::tool::CommandLine line = rawbmp::tool::ParseCommandLine(argc - 1, argv + 1, specs);
  std::string dir, registry;
  uint32_t width = 0, height = 0, word = 0;
  bool haveParam = false, haveProfile = false, png = false;
  // Options are handled in the order given, and a repeated one overrides the earlier value. Help
  // returns at once, before the checks on operands and folder below.
  for (const rawbmp::tool::GivenOption& given : line.options) {
    const std::string& value = given.value;
    switch (given.id) {
      case kOutput:
        if (value.empty()) throw given.BadValue();
        dir = value;
        break;
      case kWidth:
        // Zero is refused because width and height use it to mean "not given".
        if (!rawbmp::tool::ParseU32(value, width) || width == 0) throw given.BadValue();
        break;
      case kHeight:
        if (!rawbmp::tool::ParseU32(value, height) || height == 0) throw given.BadValue();
        break;
      case kProfile:
        // This and --param both store into word. Word 0 is the indoor profile as well as the
        // default, so word can't show which option was given; the two flags do.
        if (!host::ProfileWord(value, word)) throw given.BadValue();
        haveProfile = true;
        break;
      case kParam:
        if (!rawbmp::tool::ParseU32(value, word)) throw given.BadValue();
        haveParam = true;
        break;
      case kRegistry: registry = value; break;
      case kPng: png = true; break;
      case kHelp: PrintHelp(stdout); return kExitOk;
    }
  }
  if (line.operands.empty()) throw UsageError("give an input frame");
  if (line.operands.size() > 1) throw UsageError("one input frame only");
  const std::string input = line.operands[0];
  if (dir.empty()) throw UsageError("give the trace folder with -o DIR");
  if (haveParam && haveProfile) throw UsageError("give --profile or --param, not both");
  // Both zero is fine: the size then comes from the input itself. With -W 640 alone, one side is
  // false and the other true, and the command is refused.
  if ((width == 0) != (height == 0)) throw UsageError("give both -W and -H");
  if (host::TakesOutsidePath(word))
    throw UsageError("this parameter word hands frames to the outside library; nothing to trace");
  if (!registry.empty()) {
    // Checked up front so that an unreadable file stops the run with a clear message. The path has
    // to be set before TraceFrame runs the frame.
    if (access(registry.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "rawbmp-trace: cannot read settings file '%s': %s\n",
                   registry.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    host::SetSettingsFilePath(registry.c_str());
  }

  rawbmp::tool::Mosaic mosaic;
  std::string loadError;
  if (!rawbmp::tool::LoadMosaic(input, width, height, mosaic, loadError)) {
    std::fprintf(stderr, "rawbmp-trace: %s\n", loadError.c_str());
    return kExitUsage;
  }
  // Three planes of one byte per pixel, computed in 64 bits. A frame of 40000 x 40000 needs
  // 4800000000 bytes, over the limit of 4294967295, and is refused; the cast to uint32_t in the
  // TraceFrame call relies on this.
  const uint64_t planes = uint64_t{3} * mosaic.width * mosaic.height;
  if (planes > 0xFFFFFFFFull) {
    std::fprintf(stderr, "rawbmp-trace: '%s': frame too large\n", input.c_str());
    return kExitRefused;
  }
  // An existing folder is accepted, and files of the same names in it are replaced. Only the last
  // part of the path is made; a missing parent is an error.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "rawbmp-trace: cannot make folder '%s': %s\n", dir.c_str(),
                 std::strerror(errno));
    return kExitUsage;
  }
  struct stat info;
  // mkdir also reports EEXIST when a plain file has that name, so the type is checked separately.
  // stat follows links, so a link to a folder will do.
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "rawbmp-trace: '%s' is not a folder\n", dir.c_str());
    return kExitUsage;
  }

  SetParameters(&word);
  // The buffer serves as input and output. For 640 x 480 it has 921600 bytes, with the 307200
  // mosaic samples at the front and zeros behind; after TraceFrame it holds the finished bitmap
  // that goes into output.bmp.
  std::vector<uint8_t> buffer(planes);
  std::copy(mosaic.samples.begin(), mosaic.samples.end(), buffer.begin());
  TraceWriter writer(dir, png);
  host::FrameTrace frame;
  if (host::TraceFrame(buffer.data(), static_cast<uint32_t>(planes), mosaic.width, mosaic.height, writer,
                       frame) != 1) {
    std::fprintf(stderr,
                 "rawbmp-trace: '%s': frame refused (width and height must be even, at least 2, "
                 "and W*H below 2^30)\n",
                 input.c_str());
    return kExitRefused;
  }
  // A failed write does not stop the frame, so it is looked at only now. Nothing below runs if a
  // stage file is missing.
  if (!writer.ok()) {
    std::fprintf(stderr, "rawbmp-trace: %s\n", writer.error().c_str());
    return kExitUsage;
  }
  std::string error;
  if (!rawbmp::tool::WriteBitmap(dir + "/output.bmp", rawbmp::tool::OutputFormat::kBmp,
                                 buffer.data(), mosaic.width, mosaic.height, error)) {
    std::fprintf(stderr, "rawbmp-trace: cannot write '%s/output.bmp': %s\n", dir.c_str(),
                 error.c_str());
    return kExitUsage;
  }
  const std::string report = writer.Report(frame, word, mosaic.width, mosaic.height, input);
  const std::string reportPath = dir + "/trace.txt";
  if (!WriteWhole(reportPath, "", reinterpret_cast<const uint8_t*>(report.data()), report.size(),
                  error)) {
    std::fprintf(stderr, "rawbmp-trace: cannot write '%s': %s\n", reportPath.c_str(),
                 error.c_str());
    return kExitUsage;
  }
  // Printed last, so the report on standard output means that the planes, output.bmp and trace.txt
  // have all been written.
  std::fputs(report.c_str(), stdout);
  return kExitOk;
}

}  // namespace

// Handlers are tried in order, so the one for UsageError has to stay first. Other exceptions, such
// as running out of memory for a large frame, are printed and fall through to the last return.
int main(int argc, char** argv) {
  try {
    return Trace(argc, argv);
  } catch (const UsageError& e) {
    return rawbmp::tool::ReportUsageError("rawbmp-trace", e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawbmp-trace: unexpected error: %s\n", e.what());
  }
  return kExitUsage;
}

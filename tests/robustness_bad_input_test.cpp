// Bad input of every kind the host or the settings file can produce, one row
// per case: the frame's size and buffer, absurd setting values, and settings
// files that are missing, empty, not files, unreadable, oversized or replaced
// between frames. Every row states the result, the message and what becomes
// of the buffer; a refused frame leaves the buffer, the tuning state and the
// platform's memory exactly as they were. Run under the sanitizers, the same
// rows also prove that no value leads to undefined behaviour.
#ifndef _WIN32  // the settings file and the guarded buffers are POSIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image_io.h"
#include "interface/process_state.h"
#include "pipeline/pipeline_mode.h"
#include "platform/posix/registry_file_load.h"
#include "rawbmp.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const char kReserveMessage[] = "Allocate Virtual memory failure\n";
constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE;

// ---- settings files -------------------------------------------------------

std::string Dword(const char* name, int32_t value) {
  char line[96];
  std::snprintf(line, sizeof(line), "\"%s\"=dword:%08x\r\n", name, static_cast<uint32_t>(value));
  return line;
}

std::string Hex(const char* name, const Bytes& bytes) {
  std::string line = std::string("\"") + name + "\"=hex:";
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    line += digits;
    if (i + 1 < bytes.size()) line += (i % 24 == 23) ? ",\\\r\n  " : ",";
  }
  return line + "\r\n";
}

// The same values under both profile keys.
std::string Export(const std::string& values) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n" +
         values +
         "\r\n[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\r\n" +
         values;
}

std::string AllMatrix(int32_t value) {
  std::string out;
  for (const char* name : {"A00", "A01", "A02", "A10", "A11", "A12", "A20", "A21", "A22"})
    out += Dword(name, value);
  return out;
}

Bytes Ramp(std::size_t n, uint8_t start) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
  return out;
}

// A valid export padded with comment lines to exactly `bytes` bytes.
std::string PaddedExport(const std::string& values, std::size_t bytes) {
  std::string text = Export(values);
  std::string pad;
  while (text.size() + pad.size() + 3 < bytes) pad += "; padding to make the file large\r\n";
  pad.resize(bytes - text.size() - 2, ' ');
  return text + ";" + pad.substr(1) + "\r\n";
}

// What sits at the settings path when a frame runs.
struct Settings {
  enum class Kind { kNone, kText, kDirectory, kFifo, kThroughAFile, kUnreadable };
  Kind kind = Kind::kNone;
  std::string text;
};
Settings None() { return {}; }
Settings Text(std::string text) { return {Settings::Kind::kText, std::move(text)}; }
Settings Of(Settings::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

// The settings path of RAWBMP_REGISTRY, in a folder of its own.
class SettingsPlace {
 public:
  SettingsPlace() {
    char pattern[] = "/tmp/rawbmp-badinput-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ / "registry.reg";
  }
  ~SettingsPlace() {
    unsetenv("RAWBMP_REGISTRY");
    fs::remove_all(dir_);
  }
  void Install(const Settings& s) {
    fs::remove_all(path_);
    fs::remove_all(dir_ / "plain");
    std::string target = path_.string();
    switch (s.kind) {
      case Settings::Kind::kNone:
        break;
      case Settings::Kind::kText:
      case Settings::Kind::kUnreadable:
        Write(path_, s.text);
        if (s.kind == Settings::Kind::kUnreadable) chmod(path_.c_str(), 0);
        break;
      case Settings::Kind::kDirectory:
        fs::create_directory(path_);
        Write(path_ / "registry.reg", s.text);  // a file inside does not count either
        break;
      case Settings::Kind::kFifo:
        mkfifo(path_.c_str(), 0600);
        break;
      case Settings::Kind::kThroughAFile:
        Write(dir_ / "plain", s.text);
        target = (dir_ / "plain" / "registry.reg").string();
        break;
    }
    setenv("RAWBMP_REGISTRY", target.c_str(), 1);
  }

 private:
  static void Write(const fs::path& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
  }
  fs::path dir_;
  fs::path path_;
};

// ---- frames ---------------------------------------------------------------

// A real frame: 128x96 from the top left of the sample, so the white balance
// has enough mid-tone pixels to measure.
const tool::Mosaic& SampleFrame() {
  static const tool::Mosaic frame = [] {
    tool::Mosaic full, crop;
    Bytes file;
    std::string error;
    EXPECT_TRUE(tool::ReadFile(std::string(RAWBMP_SOURCE_DIR) + "/samples/n900_dog_512x302.pgm", file, error));
    EXPECT_TRUE(tool::ReadPgm(file, full, error)) << error;
    crop.width = 128;
    crop.height = 96;
    for (uint32_t y = 0; y < crop.height; ++y)
      for (uint32_t x = 0; x < crop.width; ++x) crop.samples.push_back(full.samples[y * full.width + x]);
    return crop;
  }();
  return frame;
}

// Runs the sample frame in a fresh buffer of exactly 3N bytes; returns the bitmap.
Bytes RunSample() {
  const tool::Mosaic& frame = SampleFrame();
  const uint32_t n = frame.width * frame.height;
  test::GuardedBuffer buffer(3 * n);
  std::memcpy(buffer.data(), frame.samples.data(), n);
  EXPECT_EQ(ProcessRawData(buffer.data(), 3 * n, frame.width, frame.height), 1);
  return Bytes(buffer.data(), buffer.data() + 3 * n);
}

constexpr uint64_t kThreeN = ~uint64_t{0};  // the length is exactly 3N

struct Row {
  std::string name;
  // The frame; width 0 with kThreeN means the sample frame.
  uint32_t width = 0, height = 0;
  uint64_t length = kThreeN;  // bytes the buffer really has, and the length passed
  bool nullBuffer = false;
  Settings settings;
  // Expected.
  int32_t result = 1;
  const char* message = nullptr;
  bool workArea = true;  // a work area was granted (and must be given back)
  // For processed frames: settings under which a freshly loaded library makes
  // the same bitmap; Kind::kNone compares with the profile defaults.
  bool compare = false;
  Settings sameAs;
  // A frame processed first, before `settings` replace these.
  bool framesBefore = false;
  Settings before;
  std::function<void(const TuningState&)> check;
};

Row Frame(std::string name, uint32_t w, uint32_t h, uint64_t length, int32_t result, const char* message,
          bool workArea, bool nullBuffer = false) {
  Row row;
  row.name = std::move(name);
  row.width = w;
  row.height = h;
  row.length = length;
  row.nullBuffer = nullBuffer;
  row.result = result;
  row.message = message;
  row.workArea = workArea;
  return row;
}

// A sample frame processed under settings, and what it must look like.
Row Tuned(std::string name, Settings settings, std::function<void(const TuningState&)> check = nullptr) {
  Row row;
  row.name = std::move(name);
  row.settings = std::move(settings);
  row.check = std::move(check);
  return row;
}
Row TunedLike(std::string name, Settings settings, Settings sameAs) {
  Row row = Tuned(name, std::move(settings));
  row.compare = true;
  row.sameAs = std::move(sameAs);
  return row;
}

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      // The frame and its buffer. The sizes here are refused before anything
      // is reserved, except where a work area is noted.
      Frame("null buffer", 4, 4, 48, 0, nullptr, false, true),
      Frame("null buffer, length 0", 4, 4, 0, 0, nullptr, false, true),
      Frame("4x4, length 3N - 1", 4, 4, 47, 0, nullptr, true),
      Frame("4x4, length 0", 4, 4, 0, 0, nullptr, true),
      Frame("4x4, length 3N", 4, 4, 48, 1, nullptr, true),
      Frame("4x4, length 3N + 5", 4, 4, 53, 1, nullptr, true),
      Frame("2x2, the smallest frame", 2, 2, 12, 1, nullptr, true),
      Frame("width 0", 0, 4, 48, 0, kReserveMessage, false),
      Frame("height 0", 4, 0, 48, 0, kReserveMessage, false),
      Frame("0x0", 0, 0, 0, 0, kReserveMessage, false),
      Frame("width 0, null buffer", 0, 4, 48, 0, kReserveMessage, false, true),
      Frame("width 1", 1, 4, 48, 0, nullptr, false),
      Frame("height 1", 4, 1, 48, 0, nullptr, false),
      Frame("1x1", 1, 1, 3, 0, nullptr, false),
      Frame("odd width", 5, 4, 60, 0, nullptr, false),
      Frame("odd height", 4, 5, 60, 0, nullptr, false),
      Frame("odd both", 3, 3, 27, 0, nullptr, false),
      Frame("W*H = 2^30", 32768, 32768, 48, 0, nullptr, false),
      Frame("W*H = 2^30 + 8", 4, (1u << 28) + 2, 48, 0, nullptr, false),
      Frame("W*H = 2^30 - 4, tiny buffer: 4N = 2^32 - 16", 2, (1u << 29) - 2, 48, 0, nullptr, true),
      Frame("W*H = 2^30 - 4 the other way round", (1u << 29) - 2, 2, 48, 0, nullptr, true),
      Frame("W*H = 2^31: 4N wraps to 0", 65536, 32768, 48, 0, nullptr, false),
      Frame("W*H = 2^30 + 2^17: 4N wraps to 2^19", 2, (1u << 29) + (1u << 16), 48, 0, nullptr, false),
      Frame("W*H = (2^32 + 8) / 3: 3N wraps to 8", 2, 715827884, 48, 0, nullptr, false),
      Frame("W*H = 2^32 + 2^17: N wraps to 2^17", 65536, 65538, 3 * 131072, 0, nullptr, false),
      Frame("W*H = 2^32: N wraps to 0", 65536, 65536, 48, 0, nullptr, false),
      Frame("4294967294 x 2", 4294967294u, 2, 48, 0, nullptr, false),
      Frame("largest width and height", 0xFFFFFFFFu, 0xFFFFFFFFu, 48, 0, nullptr, false),
  };

  // Absurd values reach the stages unchanged; each frame must still come
  // out without undefined behaviour.
  for (const char* name : {"Brightness", "Contrast", "Saturation", "Hue", "Sharpness", "Threshold"}) {
    for (int32_t value : {INT32_MAX, INT32_MIN, INT32_MIN + 1, 1000000000, -1000000000, -715827766, 16777216,
                          -16777216, 2147483598, -51, 0}) {
      rows.push_back(Tuned(std::string(name) + " = " + std::to_string(value), Text(Export(Dword(name, value)))));
    }
  }
  rows.push_back(Tuned("all values at INT32_MAX",
                       Text(Export(Dword("Brightness", INT32_MAX) + Dword("Contrast", INT32_MAX) +
                                   Dword("Saturation", INT32_MAX) + Dword("Hue", INT32_MAX) +
                                   Dword("Sharpness", INT32_MAX) + Dword("Threshold", INT32_MAX) +
                                   AllMatrix(INT32_MAX)))));
  rows.push_back(Tuned("all values at INT32_MIN",
                       Text(Export(Dword("Brightness", INT32_MIN) + Dword("Contrast", INT32_MIN) +
                                   Dword("Saturation", INT32_MIN) + Dword("Hue", INT32_MIN) +
                                   Dword("Sharpness", INT32_MIN) + Dword("Threshold", INT32_MIN) +
                                   AllMatrix(INT32_MIN)))));
  rows.push_back(Tuned("matrix all INT32_MAX", Text(Export(AllMatrix(INT32_MAX))), [](const TuningState& t) {
    EXPECT_EQ(t.matrix.a[1][1], INT32_MAX);
  }));
  rows.push_back(Tuned("matrix all INT32_MIN", Text(Export(AllMatrix(INT32_MIN))), [](const TuningState& t) {
    EXPECT_EQ(t.matrix.a[2][0], INT32_MIN);
  }));
  rows.push_back(Tuned("matrix mixed extremes",
                       Text(Export(Dword("A00", INT32_MAX) + Dword("A01", INT32_MIN) + Dword("A02", INT32_MAX) +
                                   Dword("A10", INT32_MIN) + Dword("A11", -1) + Dword("A12", INT32_MAX) +
                                   Dword("A20", 1 << 30) + Dword("A21", -(1 << 30)) + Dword("A22", 0)))));
  rows.push_back(Tuned("Threshold INT32_MIN is kept", Text(Export(Dword("Threshold", INT32_MIN))),
                       [](const TuningState& t) { EXPECT_EQ(t.threshold, INT32_MIN); }));
  rows.push_back(Tuned("Sharpness INT32_MIN still divides by at least 1",
                       Text(Export(Dword("Sharpness", INT32_MIN))),
                       [](const TuningState& t) { EXPECT_GE(t.sharpenDivisor, 1); }));

  // Gamma must be exactly 256 bytes; any other size is skipped.
  const Bytes inverted = [] {
    Bytes g(256);
    for (int i = 0; i < 256; ++i) g[i] = static_cast<uint8_t>(255 - i);
    return g;
  }();
  for (std::size_t size : {0u, 1u, 255u, 257u, 512u}) {
    Row row = TunedLike("Gamma of " + std::to_string(size) + " bytes: skipped",
                        Text(Export(Hex("Gamma", Ramp(size, 7)))), None());
    row.check = [](const TuningState& t) { EXPECT_EQ(std::memcmp(t.gamma, BuiltInTuningState().gamma, 256), 0); };
    rows.push_back(std::move(row));
  }
  rows.push_back(Tuned("Gamma of 256 bytes: taken", Text(Export(Hex("Gamma", inverted))),
                       [inverted](const TuningState& t) { EXPECT_EQ(std::memcmp(t.gamma, inverted.data(), 256), 0); }));
  rows.push_back(TunedLike("Brightness of 8 bytes: skipped", Text(Export(Hex("Brightness", Bytes(8, 0x7F)))),
                           None()));
  rows.push_back(TunedLike("Brightness of 3 bytes: skipped", Text(Export(Hex("Brightness", Bytes(3, 0x7F)))),
                           None()));
  rows.push_back(TunedLike("A11 of 0 bytes: skipped", Text(Export(Hex("A11", Bytes{}))), None()));

  // The settings file itself.
  const std::string brighter = Export(Dword("Brightness", 0) + Dword("Threshold", 40) + Hex("Gamma", inverted));
  rows.push_back(TunedLike("file missing", None(), Text(Export(""))));
  rows.push_back(TunedLike("file empty", Text(""), None()));
  rows.push_back(TunedLike("file of header only", Text("Windows Registry Editor Version 5.00\r\n"), None()));
  rows.push_back(TunedLike("file is a directory", Of(Settings::Kind::kDirectory, brighter), None()));
  rows.push_back(TunedLike("file is a FIFO", Of(Settings::Kind::kFifo), None()));
  rows.push_back(TunedLike("path runs through a file", Of(Settings::Kind::kThroughAFile, brighter), None()));
  if (geteuid() != 0) {  // the superuser reads it anyway
    rows.push_back(TunedLike("file unreadable", Of(Settings::Kind::kUnreadable, brighter), None()));
  }
  rows.push_back(TunedLike("file of garbage", Text(std::string("\xff\xfe\x00\xd8[\x00\"\x00\\", 10) + "\x01\x02"),
                           None()));
  rows.push_back(TunedLike("file of exactly the size limit is read",
                           Text(PaddedExport(Dword("Brightness", 0), platform::posix::kMaxRegistryFileBytes)),
                           Text(Export(Dword("Brightness", 0)))));
  rows.push_back(TunedLike("file one byte over the size limit is ignored",
                           Text(PaddedExport(Dword("Brightness", 0), platform::posix::kMaxRegistryFileBytes + 1)),
                           None()));
  {
    // Threshold and Gamma outlive the file they came from; Brightness does not.
    Row row = TunedLike("file replaced between frames", Text(Export(Dword("Contrast", 80))),
                        Text(Export(Dword("Contrast", 80) + Dword("Threshold", 40) + Hex("Gamma", inverted))));
    row.framesBefore = true;
    row.before = Text(brighter);
    rows.push_back(std::move(row));
  }
  {
    Row row = TunedLike("file removed between frames", None(),
                        Text(Export(Dword("Threshold", 40) + Hex("Gamma", inverted))));
    row.framesBefore = true;
    row.before = Text(brighter);
    rows.push_back(std::move(row));
  }
  {
    Row row = TunedLike("file turned into a directory between frames", Of(Settings::Kind::kDirectory),
                        Text(Export(Dword("Threshold", 40) + Hex("Gamma", inverted))));
    row.framesBefore = true;
    row.before = Text(brighter);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool TuningEqual(const TuningState& a, const TuningState& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST(BadInput, EveryCaseGetsItsResultAndARefusedFrameChangesNothing) {
  SettingsPlace place;
  // Both paths: the fast path (where it covers the frame) and the plain stages.
  for (PipelineMode path : {PipelineMode::kFast, PipelineMode::kPlain}) {
    for (const Row& row : Rows()) {
      for (uint32_t word : {kIndoorWord, kRgbWord}) {
        SCOPED_TRACE(row.name + (word == kIndoorWord ? " (Indoor" : " (RGB") +
                     (path == PipelineMode::kFast ? ")" : ", plain)"));
        const bool sample = row.width == 0 && row.length == kThreeN;
        const uint32_t w = sample ? SampleFrame().width : row.width;
        const uint32_t h = sample ? SampleFrame().height : row.height;
        const uint64_t n = uint64_t{w} * h;
        const uint64_t length = row.length == kThreeN ? 3 * n : row.length;
        ASSERT_LE(length, uint64_t{1} << 24) << "a row's buffer must be real memory";

        test::ReloadLibrary();
        SetPipelineMode(path);
        SetParameters(&word);
        if (row.framesBefore) {
          place.Install(row.before);
          RunSample();
        }
        place.Install(row.settings);

        test::GuardedBuffer buffer(static_cast<std::size_t>(length));
        Bytes mosaic = sample ? SampleFrame().samples : test::RandomBytes(static_cast<std::size_t>(length), w ^ h);
        mosaic.resize(static_cast<std::size_t>(length), 0x5A);
        if (length > 0) std::memcpy(buffer.data(), mosaic.data(), static_cast<std::size_t>(length));
        const Bytes before(buffer.data(), buffer.data() + length);
        const TuningState tuningBefore = State().tuning;

        test::PlatformSpy spy;
        const int32_t result =
            ProcessRawData(row.nullBuffer ? nullptr : buffer.data(), static_cast<uint32_t>(length), w, h);
        const Bytes after(buffer.data(), buffer.data() + length);

        EXPECT_EQ(result, row.result);
        if (row.message == nullptr) {
          EXPECT_TRUE(spy.warnings.empty()) << spy.warnings.front();
        } else {
          ASSERT_EQ(spy.warnings.size(), 1u);
          EXPECT_EQ(spy.warnings[0], row.message);
        }
        // Every work area reserved went back, decommitted first.
        EXPECT_EQ(spy.releases, row.workArea ? 1 : 0);
        EXPECT_EQ(spy.decommits, row.workArea ? 1 : 0);
        if (row.result == 0) {
          EXPECT_TRUE(after == before) << "a refused frame changed the buffer";
          EXPECT_TRUE(TuningEqual(State().tuning, tuningBefore)) << "a refused frame changed the tuning";
          continue;
        }
        EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(3 * n), after.end(),
                               before.begin() + static_cast<std::ptrdiff_t>(3 * n)))
            << "bytes after 3N were written";
        if (row.check) row.check(State().tuning);
        if (row.compare) {
          test::ReloadLibrary();
          SetPipelineMode(path);
          SetParameters(&word);
          place.Install(row.sameAs);
          const Bytes expected = RunSample();
          EXPECT_TRUE(Bytes(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(3 * n)) == expected)
              << "the bitmap differs from the one made under the equivalent settings";
        }
      }
    }
  }
  SetPipelineMode(PipelineModeFromEnvironment());
}

}  // namespace
}  // namespace rawbmp
#endif  // _WIN32

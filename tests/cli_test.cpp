// The rawbmp command, run as a user would run it.
#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "image_io.h"
#include "options.h"
#include "rawbmp.h"
#include "support/test_support.h"


namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One finished run of the command. A status of -1 means the shell did not exit by itself, so it
// can match none of the statuses the tests expect. Standard output is not kept; tests that need it
// use RunShell.
struct Result {
  int status = -1;
  std::string err;
};

// Gives each test a folder of its own. GoogleTest builds a new fixture object for every test, so
// files and outputs of one test are out of reach of the next, and TearDown deletes the whole tree
// whether the test passed or failed.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. dir_ takes its own copy of the result before the array goes out
    // of scope.
    char pattern[] = "/tmp/rawbmp-cli-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments go through the shell unquoted, so blanks split them into words and a path in
  // args must hold no blank or shell character. The error text passes through stderr.txt inside
  // the test folder, which each run overwrites.
  Result Run(const std::string& args) {
    const fs::path errFile = dir_ / "stderr.txt";
    const std::string command = std::string(RAWBMP_CLI) + " " + args + " 2>" + errFile.string() + " >/dev/null";
    Result result;
    int raw = std::system(command.c_str());
    // std::system gives a wait status and not the exit code itself: on Linux an exit with 2
    // arrives as 512, and WEXITSTATUS takes the 2 back out.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.err = ReadText(errFile);
    return result;
  }

  // A file that cannot be opened reads as an empty string, since the iterators are equal at once.
  // ReadBytes behaves the same way, so an output that was never written shows up as a failed
  // comparison and not as an exception.
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Builds a binary PGM whose header holds a comment line, so every test that uses it also makes
  // the reader skip one. The sample count is not tied to w * h, which Errors uses to make a
  // truncated file: 10 bytes for a 4x4 frame. With maxval above 255 the caller passes two bytes
  // per sample, high byte first.
  static Bytes Pgm(uint32_t w, uint32_t h, const Bytes& samples, unsigned maxval = 255) {
    std::string header = "P5\n# test frame\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                         std::to_string(maxval) + "\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
  }
  // What the library makes of the mosaic, in this process.
  static Bytes Expected(const Bytes& mosaic, uint32_t w, uint32_t h, uint32_t word = 0) {
    // Settings persist from frame to frame inside a process, while every run of the command is a
    // new process. Reloading before the parameter word is set puts this process at the same
    // starting point.
    rawbmp::test::ReloadLibrary();
    SetParameters(&word);
    // The library works in place: the mosaic, one byte per pixel, fills the first third of the
    // buffer, and the bitmap, three bytes per pixel, replaces the whole. An 8x4 frame puts 32
    // samples into 96 bytes.
    Bytes buffer(3 * mosaic.size());
    std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
    // A check that ends the function on failure would need a void return type, so this one records
    // the failure and the buffer is returned all the same.
    EXPECT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), w, h), 1);
    return buffer;
  }
  fs::path dir_;
};

// Reads four bytes, lowest first, so 36 00 00 00 in hex gives 54. The caller makes sure that at +
// 3 is inside b. The top byte is widened before its shift, because a plain byte promotes to a
// signed int, where a value of 0x80 or more shifted by 24 does not fit.
uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

TEST_F(Cli, PgmToBmpRoundTrip) {
  const uint32_t w = 10, h = 6;  // 30 bytes per row: padded to 32 in the file
  const Bytes mosaic = rawbmp::test::RandomBytes(w * h, 21);
  Write(dir_ / "frame.pgm", Pgm(w, h, mosaic));
  // The first run leaves out the word convert, so the path stands where the command word belongs
  // and the run has to end with 2. Only the second run may produce out.bmp.
  Result r = Run((dir_ / "frame.pgm").string() + " -o " + (dir_ / "out.bmp").string());
  Result c = Run("convert " + (dir_ / "frame.pgm").string() + " -o " + (dir_ / "out.bmp").string());
  EXPECT_EQ(r.status, 2);  // the command word is required
  ASSERT_EQ(c.status, 0) << c.err;
  const Bytes bmp = ReadBytes(dir_ / "out.bmp");
  // 54 bytes of headers and six rows of 32 bytes make 246. The size is asserted because the fixed
  // offsets below index straight into the vector.
  ASSERT_EQ(bmp.size(), 54u + 32u * h);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // BMP header fields by their byte offsets: 2 is the file size, 10 the start of the pixels, 14
  // the length of the info header, 18 the width, 22 the height and 28 the bits per pixel. They are
  // compared with literal numbers, so this test does not lean on the tool's own encoder.
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 10), 54u);
  EXPECT_EQ(Le32(bmp, 14), 40u);
  EXPECT_EQ(Le32(bmp, 18), w);
  EXPECT_EQ(Le32(bmp, 22), h);  // positive: bottom-up
  EXPECT_EQ(bmp[28], 24);
  const Bytes expected = Expected(mosaic, w, h);
  // File and buffer are both bottom-up, so the row index is the same in both and only the step
  // differs: row 1 starts at byte 54 + 32 = 86 in the file and at byte 30 in the buffer. The two
  // bytes that fill up each file row must be zero.
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t i = 0; i < 3 * w; ++i) {
      ASSERT_EQ(bmp[54 + 32 * row + i], expected[3 * w * row + i]) << row << "," << i;
    }
    EXPECT_EQ(bmp[54 + 32 * row + 30], 0);
    EXPECT_EQ(bmp[54 + 32 * row + 31], 0);
  }
}

TEST_F(Cli, RawAndPngOutputsCarryTheLibrarysBytes) {
  const uint32_t w = 8, h = 4;
  const Bytes mosaic = rawbmp::test::RandomBytes(w * h, 4);
  // The frame size comes from the 8x4 in the file name alone; neither run below passes -W or -H.
  Write(dir_ / "shot_8x4.raw", mosaic);
  Result c = Run("convert " + (dir_ / "shot_8x4.raw").string() + " -o " + (dir_ / "o.raw").string() +
                 " --param 0x1200000");
  ASSERT_EQ(c.status, 0) << c.err;
  const Bytes expected = Expected(mosaic, w, h, 0x1200000);
  EXPECT_EQ(ReadBytes(dir_ / "o.raw"), expected);

  c = Run("convert " + (dir_ / "shot_8x4.raw").string() + " -o " + (dir_ / "o.png").string() +
          " --param 18874368");  // the same word in decimal
  ASSERT_EQ(c.status, 0) << c.err;
  png_image image;
  // libpng's simplified reader needs the struct zeroed and its version set before the first call.
  // The output format is chosen between begin and finish, and the buffer size is computed after
  // that, because PNG_IMAGE_SIZE depends on the format.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir_ / "o.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  Bytes rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // A PNG runs from the top row down in RGB, and the bitmap from the bottom row up in BGR. The
      // PNG's row 0 is therefore bitmap row 3, which starts at byte 3 * 8 * 3 = 72, and bytes 0
      // and 2 of each pixel change places.
      const uint8_t* bgr = &expected[3 * (w * (h - 1 - y) + x)];  // bottom-up in the bitmap
      const uint8_t* px = &rgb[3 * (w * y + x)];
      ASSERT_EQ(px[0], bgr[2]);
      ASSERT_EQ(px[1], bgr[1]);
      ASSERT_EQ(px[2], bgr[0]);
    }
  }
}

// The command runs frames on every CPU by default; the bytes are the
// library's on one thread whatever the count (a frame big enough to be cut
// into bands).
TEST_F(Cli, ThreadCountsGiveTheSameBytes) {
  const uint32_t w = 1200, h = 800;
  const Bytes mosaic = rawbmp::test::RandomBytes(w * h, 12);
  Write(dir_ / "big_1200x800.raw", mosaic);
  const Bytes expected = Expected(mosaic, w, h);
  // The empty string is the default, 16 may well be more threads than the machine has CPUs, and
  // auto and 0 are both accepted as counts. One expected bitmap serves every run, so any
  // dependence on how the frame is divided shows as a difference.
  for (const char* threads : {"", " --threads 1", " --threads 3", " --threads 16", " --threads auto", " --threads 0"}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir_ / "o.raw";
    Result c = Run("convert " + (dir_ / "big_1200x800.raw").string() + " -o " + out.string() + threads);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(ReadBytes(out), expected);
    // Without this, a run that exits with 0 but writes nothing would be compared with the previous
    // run's file and pass.
    fs::remove(out);
  }
}

TEST_F(Cli, SixteenBitPgmIsScaledByItsMaxval) {
  const uint32_t w = 4, h = 2;
  const unsigned maxval = 1023;
  const uint16_t values[8] = {0, 1, 2, 511, 512, 1000, 1023, 4000};  // 4000 is above maxval
  Bytes samples;
  Bytes scaled;
  for (uint16_t v : values) {
    // PGM stores samples wider than eight bits with the high byte first, so 1023 becomes 03 FF.
    samples.push_back(static_cast<uint8_t>(v >> 8));
    samples.push_back(static_cast<uint8_t>(v));
    // Values above maxval are clipped first, then scaled to 0..255 with half of maxval added so
    // that the division rounds to nearest. 512 gives (130560 + 511) / 1023 = 128, 511 gives 127,
    // and 4000 is clipped to 1023 and gives 255.
    const unsigned clipped = v > maxval ? maxval : v;
    scaled.push_back(static_cast<uint8_t>((clipped * 255 + maxval / 2) / maxval));
  }
  Write(dir_ / "deep.pgm", Pgm(w, h, samples, maxval));
  Result c = Run("convert " + (dir_ / "deep.pgm").string() + " -o " + (dir_ / "deep.raw").string());
  ASSERT_EQ(c.status, 0) << c.err;
  // The library is handed the samples already scaled to eight bits, so the test fails if the
  // command scales, clips or rounds in any other way before it processes the frame.
  EXPECT_EQ(ReadBytes(dir_ / "deep.raw"), Expected(scaled, w, h));
}

TEST_F(Cli, SeveralInputsIntoAFolder) {
  fs::create_directory(dir_ / "out");
  Write(dir_ / "a.pgm", Pgm(4, 4, Bytes(16, 90)));
  Write(dir_ / "b_6x2.raw", Bytes(12, 30));
  Write(dir_ / "c.raw", Bytes(16, 30));
  Result c = Run("convert " + (dir_ / "a.pgm").string() + " " + (dir_ / "b_6x2.raw").string() + " " +
                 (dir_ / "c.raw").string() + " -W 4 -H 4 -d " + (dir_ / "out").string() + " --format png");
  // -W/-H against the size in a name: refused before any input is converted.
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.err.find("b_6x2.raw' is named as 6x2, and -W/-H give 4x4"), std::string::npos) << c.err;
  // a.pgm comes first on the command line and is valid, so an empty folder shows that the sizes of
  // all inputs are compared before the first one is converted.
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));

  // -W/-H size the raw input without a size in its name; the PGM has its own.
  c = Run("convert " + (dir_ / "a.pgm").string() + " " + (dir_ / "c.raw").string() + " -W 4 -H 4 -d " +
          (dir_ / "out").string() + " --format png");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "c.png"));

  c = Run("convert " + (dir_ / "a.pgm").string() + " " + (dir_ / "b_6x2.raw").string() + " -d " +
          (dir_ / "out").string());
  // With -W and -H gone, b_6x2.raw takes its size from its name, and its 12 bytes are exactly one
  // frame. Without --format the outputs in the folder are BMP, so they stand beside a.png and
  // c.png from the run before.
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.bmp"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "b_6x2.bmp"));
}

struct ErrorCase {
  const char* name;
  std::string args;  // $D stands for the test folder
  int status;
  const char* message;  // a part of the error text
};

TEST_F(Cli, Errors) {
  // Width 3 makes the odd frame; short.pgm promises 16 samples and holds 10. ok.pgm is valid, so
  // in the rows that use it the failure has to come from the options or the output path.
  Write(dir_ / "odd.pgm", Pgm(3, 4, Bytes(12, 50)));
  Write(dir_ / "ok.pgm", Pgm(4, 4, Bytes(16, 50)));
  Write(dir_ / "short.pgm", Pgm(4, 4, Bytes(10, 50)));
  Write(dir_ / "nosize.raw", Bytes(16, 1));
  // Status 1 goes with a frame that is refused, here the one of odd width. The other rows, about
  // the command line, the inputs and the output path, expect 2. The message is only searched for,
  // so wording around it can change freely.
  const ErrorCase cases[] = {
      {"missing input", "convert $D/none.pgm -o $D/x.bmp", 2, "none.pgm"},
      {"odd frame", "convert $D/odd.pgm -o $D/x.bmp", 1, "odd"},
      {"truncated PGM", "convert $D/short.pgm -o $D/x.bmp", 2, "short.pgm"},
      {"raw without size", "convert $D/nosize.raw -o $D/x.bmp", 2, "-W"},
      {"unknown option", "convert $D/ok.pgm --frobnicate", 2, "--frobnicate"},
      {"-o with two inputs", "convert $D/ok.pgm $D/ok.pgm -o $D/x.bmp", 2, "-d"},
      {"unknown output type", "convert $D/ok.pgm -o $D/x.jpg", 2, ".bmp"},
      {"bad word", "convert $D/ok.pgm -o $D/x.bmp --param 0x1FFFFFFFF", 2, "--param"},
      {"unwritable output", "convert $D/ok.pgm -o $D/no/such/dir/x.bmp", 2, "x.bmp"},
      {"no inputs", "convert", 2, "input"},
      {"no thread count", "convert $D/ok.pgm -o $D/x.bmp --threads", 2, "--threads"},
      {"bad thread count", "convert $D/ok.pgm -o $D/x.bmp --threads many", 2, "--threads"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = c.args;
    // The assignment in the loop condition repeats the search from the start after every
    // replacement. It ends because the folder's path does not itself contain $D.
    for (std::size_t at; (at = args.find("$D")) != std::string::npos;) args.replace(at, 2, dir_.string());
    Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
    // The directory is searched for names that hold x.bmp followed by a dot, the form a temporary
    // file beside the output takes. A failed run must leave neither the output nor such a file.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().string().find("x.bmp."), std::string::npos) << "left behind: " << entry.path();
    }
  }
}

TEST_F(Cli, HelpAndVersion) {
  EXPECT_EQ(Run("--help").status, 0);
  EXPECT_EQ(Run("convert --help").status, 0);
  EXPECT_EQ(Run("--version").status, 0);
  // No arguments at all count as a usage error, unlike an explicit request for help, which
  // succeeds.
  EXPECT_EQ(Run("").status, 2);
}

// With neither -o nor -d, the output goes into the input's folder under the same name with the
// extension exchanged, and the format is BMP.
TEST_F(Cli, WritesBesideTheInputByDefault) {
  Write(dir_ / "frame_4x2.raw", Bytes(8, 70));
  Result c = Run("convert " + (dir_ / "frame_4x2.raw").string());
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(fs::exists(dir_ / "frame_4x2.bmp"));
}


// The command run through bash, so that a case can pipe into it, feed it from
// a FIFO or read its exit status out of a pipeline. $R is the command, $D the
// test folder; standard output goes to $D/stdout.bin. A run that does not end
// within two minutes (an endless input read whole) is stopped and fails.
struct Shell {
  // The timeout program exits with 124 when it has to stop a run, so a hanging command shows up as
  // 124 where a row expects 0, 1 or 2.
  int status = -1;
  std::string err;
  Bytes out;
};

// $R is put in with single quotes round it, and $D goes in bare so that a command can write
// $D/x.bmp. Every $R is replaced, even at the start of a longer name, so a test command cannot use
// a bash variable such as $RANDOM. Neither replacement may contain its own placeholder, or the
// loop would not end.
std::string Substitute(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find("$R")) != std::string::npos;) text.replace(at, 2, std::string("'") + RAWBMP_CLI + "'");
  for (std::size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir.string());
  return text;
}

// The peak resident size, in KiB, of a shell command run in a child process
// of its own (which must exit with 0).
long PeakKiB(const std::string& command) {
  // If the shell cannot be started, the child must leave through _exit: returning would run the
  // rest of the test program a second time, and a plain exit would flush the output buffers it
  // shares with the parent. 127 then fails the status check below.
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child with the descendants it waited for, while getrusage
  // over all children would keep the highest peak of earlier runs. ru_maxrss is the largest single
  // process and not a sum, so in a pipeline the small head process does not add to the command's
  // figure. Linux gives it in KiB.
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return static_cast<long>(usage.ru_maxrss);
}

// Inside single quotes the shell takes everything literally except the quote itself, so a quote is
// written by closing the string, adding an escaped quote and opening it again. RunShell depends on
// this, because Substitute has already put single quotes round the command's path.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

Shell RunShell(const fs::path& dir, const std::string& command) {
  const fs::path errFile = dir / "stderr.txt";
  const fs::path outFile = dir / "stdout.bin";
  // The placeholders are filled in before the text is quoted, so the outer shell sees one opaque
  // word and bash gets real paths. The redirections belong to the outer shell and cover everything
  // bash starts. Standard input defaults to /dev/null, so a command that reads it without a source
  // of its own meets the end at once and does not wait on a terminal.
  const std::string line = "timeout 120 bash -c " + ShellQuote(Substitute(command, dir)) + " >" + outFile.string() + " 2>" +
                           errFile.string() + " </dev/null";
  Shell shell;
  const int raw = std::system(line.c_str());
  shell.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(errFile, std::ios::binary);
  shell.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::ifstream out(outFile, std::ios::binary);
  shell.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  // Both files lie in the test folder. RunRows lists every unexpected file there after the run, so
  // they have to be gone by then.
  fs::remove(errFile);
  fs::remove(outFile);
  return shell;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the library makes of frames sent one after another in one process
// (persistent settings carry from frame to frame, as in the command).
std::vector<Bytes> ExpectedSequence(const std::vector<Bytes>& mosaics, uint32_t w, uint32_t h, uint32_t word = 0) {
  // The reload and the parameter word come once, before the loop, and not once per frame as
  // repeated calls of Expected would do. The command handles a whole sequence in one process, so a
  // later frame may depend on the ones before it.
  rawbmp::test::ReloadLibrary();
  SetParameters(&word);
  std::vector<Bytes> out;
  for (const Bytes& mosaic : mosaics) {
    Bytes buffer(3 * std::size_t{w} * h);
    // Exactly w * h samples are taken, so each mosaic must hold at least that many. The product is
    // formed in size_t and is not limited to 32 bits.
    std::copy(mosaic.begin(), mosaic.begin() + std::size_t{w} * h, buffer.begin());
    EXPECT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), w, h), 1);
    out.push_back(buffer);
  }
  return out;
}

// This uses the tool's own encoder, so comparisons against it show which frame was written and in
// what order. The header bytes themselves are checked by hand in PgmToBmpRoundTrip.
Bytes BmpOf(const Bytes& bitmap, uint32_t w, uint32_t h) { return rawbmp::tool::EncodeBmp(bitmap.data(), w, h); }

// Rows of stride bytes: each frame's rows of w samples, padded with filler.
Bytes Padded(const Bytes& mosaic, uint32_t w, uint32_t h, uint32_t stride) {
  Bytes out;
  for (uint32_t row = 0; row < h; ++row) {
    out.insert(out.end(), mosaic.begin() + std::size_t{row} * w, mosaic.begin() + std::size_t{row + 1} * w);
    // stride must be at least w, since the unsigned subtraction would wrap round otherwise. The
    // filler is not zero, so a reader that takes padding for samples gives a visibly different
    // frame. With w = 640 and stride = 648, each row ends in eight filler bytes, the last row
    // included.
    out.insert(out.end(), stride - w, 0xEE);
  }
  return out;
}

// The command's bad inputs and streams, one row each: what a run exits
// with, a part of what it says, and the files it writes. Every row also
// checks that no fixture changed and that no temporary file is left.
struct Row {
  const char* name;
  std::string command;  // bash; $R the command, $D the folder
  int status;
  std::string message;            // a part of standard error; empty: nothing may be said
  std::vector<std::string> made;  // files written (relative to $D), none other is
  // Runs after the status and message checks and before the written files are removed, so it can
  // still open them. Left out, it stays empty and RunRows skips it.
  std::function<void(const Shell&)> check = nullptr;
};

// Adds a fixed set of input files and a loop over Row tables. All rows of one table share the
// folder, so each must find it as SetUp left it; RunRows sees to that by removing what a row made
// and restoring any fixture it changed.
class CliTable : public Cli {
 protected:
  void SetUp() override {
    // The base class makes dir_, so it has to run before the first Write.
    Cli::SetUp();
    // One 8x4 frame of 32 samples. It is stored both as shot_8x4.raw and as stdin_000001.raw, and
    // kept in memory so that checks can compute the expected bitmap from it.
    w8 = rawbmp::test::RandomBytes(32, 81);
    Write(dir_ / "ok.pgm", Pgm(4, 4, Bytes(16, 50)));
    Write(dir_ / "good_4x4.raw", rawbmp::test::RandomBytes(16, 82));
    Bytes p5 = rawbmp::test::RandomBytes(16, 83);
    // A raw frame that happens to begin like a PGM. It is written under two names, one without a
    // size and one with it, because the size decides whether the bytes are taken as raw samples.
    p5[0] = 'P';
    p5[1] = '5';  // the first two samples are 80 and 53
    Write(dir_ / "p5.raw", p5);
    Write(dir_ / "p5_4x4.raw", p5);
    // The header breaks off after the size, before maxval. The file starts as a PGM, so it must be
    // reported as a damaged one and not as raw bytes without a size.
    const std::string damaged = "P5\n4 4\n";
    Write(dir_ / "damaged.raw", Bytes(damaged.begin(), damaged.end()));
    Write(dir_ / "samples.pgm", rawbmp::test::RandomBytes(16, 84));
    const std::string plain = "P2\n2 2\n255\n1 2 3 4\n";
    Write(dir_ / "plain.pgm", Bytes(plain.begin(), plain.end()));
    std::string colour = "P6\n2 2\n255\n";
    colour.append(12, '\x40');
    Write(dir_ / "colour.ppm", Bytes(colour.begin(), colour.end()));
    Write(dir_ / "x_0x0.raw", Bytes(16, 1));
    Write(dir_ / "shot_8x4.raw", w8);
    fs::create_symlink(dir_ / "shot_8x4.raw", dir_ / "link_8x4.raw");
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    Write(dir_ / "a" / "same.pgm", Pgm(4, 4, Bytes(16, 60)));
    Write(dir_ / "b" / "same.pgm", Pgm(4, 4, Bytes(16, 70)));
    fs::create_directories(dir_ / "regdir");
    // Nothing ever writes to this FIFO, so a command that opened it for plain reading would hang
    // until the timeout. It is not a regular file and stays out of fixtures_, which is why RunRows
    // skips it by name.
    mkfifo((dir_ / "reg.fifo").c_str(), 0600);
    // 1048577 bytes, one more than the 1 MiB a settings file may have.
    Write(dir_ / "big.reg", Bytes((1u << 20) + 1, '\n'));
    // Two pixels wider than the 1000000 the PNG writer accepts, and still an even width, since odd
    // frames are refused for a reason of their own. Two rows take 2000004 bytes.
    Write(dir_ / "wide_1000002x2.raw", Bytes(2000004, 9));
    Write(dir_ / "two_8x4.raw", rawbmp::test::RandomBytes(64, 85));
    Write(dir_ / "part_8x4.raw", rawbmp::test::RandomBytes(80, 86));  // two frames and a half
    // The name a stream from standard input gives its second frame in raw format, so converting
    // such a stream into this folder would run into it.
    Write(dir_ / "stdin_000001.raw", w8);
    // Forty frames of 4096 samples. As raw output they come to 40 * 12288 = 491520 bytes, far more
    // than a 64 KiB pipe holds, so the command is still writing when the reader of a broken-pipe
    // row goes away.
    Write(dir_ / "many_64x64.raw", rawbmp::test::RandomBytes(64 * 64 * 40, 87));
    Write(dir_ / "keep.bmp", Bytes{1, 2, 3});
    // A mode that differs from the usual one for new files, so that a replaced output shows
    // whether the old permissions were kept.
    fs::permissions(dir_ / "keep.bmp", fs::perms(0640));
    fs::create_directories(dir_ / "out");
    // The snapshot has to come last: a regular file written after it would count as output of the
    // first row. Links are left out, because reading one gives the bytes of its target, which is
    // recorded under its own path.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file() && !entry.is_symlink()) fixtures_[entry.path()] = ReadBytes(entry.path());
    }
  }

  void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const Shell shell = RunShell(dir_, row.command);
      // Failures are recorded and the loop goes on, so one bad row does not hide the rows after
      // it. SCOPED_TRACE puts the row's name into each message.
      EXPECT_EQ(shell.status, row.status) << shell.err;
      if (row.message.empty()) {
        EXPECT_EQ(shell.err, "");
      } else {
        EXPECT_NE(shell.err.find(row.message), std::string::npos) << shell.err;
      }
      if (row.check) row.check(shell);
      // Whatever is in the folder and is no link, directory, fixture or the FIFO counts as made by
      // the command. A temporary file left behind therefore turns up here as an entry the row does
      // not list.
      std::vector<std::string> made;
      for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        const fs::path& path = entry.path();
        if (entry.is_symlink() || entry.is_directory() || fixtures_.count(path) != 0 ||
            path.filename() == "reg.fifo")
          continue;
        made.push_back(fs::relative(path, dir_).string());
      }
      // Directory iteration has no defined order, so both lists are sorted, and a row may name its
      // files in any order.
      std::sort(made.begin(), made.end());
      std::vector<std::string> expected = row.made;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(made, expected);
      for (const std::string& name : made) {
        EXPECT_GT(fs::file_size(dir_ / name), 0u) << name;
        // Unexpected files are removed too, so a failure in one row does not spread to the next,
        // and a row cannot pass on a file from an earlier one.
        fs::remove(dir_ / name);
      }
      // A fixture that was deleted reads as empty and so counts as changed as well. It is written
      // back after the failure is reported, which keeps the following rows meaningful.
      for (const auto& [path, bytes] : fixtures_) {
        if (ReadBytes(path) != bytes) {
          ADD_FAILURE() << "changed: " << path;
          Write(path, bytes);
        }
      }
    }
  }

  Bytes w8;
  std::map<fs::path, Bytes> fixtures_;
};

TEST_F(CliTable, BadInputsAndOutputs) {
  // Makes a check for a row whose output replaces a fixture: the permissions must be as given and
  // the content must be the BMP of the 8x4 frame. It then writes the three original bytes back,
  // because RunRows compares fixtures afterwards and would report the wanted change as damage.
  // Such a row has an empty list of made files.
  const auto mode = [this](const char* name, unsigned perms) {
    return [this, name, perms](const Shell&) {
      EXPECT_EQ(static_cast<unsigned>(fs::status(dir_ / name).permissions()) & 0777u, perms);
      EXPECT_EQ(ReadBytes(dir_ / name), BmpOf(Expected(w8, 8, 4), 8, 4));
      Write(dir_ / name, Bytes{1, 2, 3});
    };
  };
  // A row with status 0 and a message is a conversion that succeeds with a warning, as with a
  // settings file that is a folder, a FIFO or too large. A missing file only warns when
  // RAWBMP_REGISTRY names it and is an error when --registry does. A row with status 2 can still
  // list files, since a batch goes on after a bad input. The 16000x16000 frame needs 256 MB for
  // its samples alone and 768 MB as a bitmap, against a limit of about 400 MB.
  const std::vector<Row> rows = {
      // Inputs that cannot be read, each refused with a message, and the
      // batch going on with the next input.
      {"a directory", "$R convert $D/a -o $D/x.bmp", 2, "it is a directory", {}},
      {"/proc/self/mem, sized", "$R convert /proc/self/mem -W 4 -H 4 -o $D/x.bmp", 2, "cannot read '/proc/self/mem'", {}},
      {"/proc/self/mem", "$R convert /proc/self/mem -o $D/x.bmp", 2, "cannot read '/proc/self/mem'", {}},
      {"/dev/zero, sized", "$R convert /dev/zero -W 4 -H 4 -o $D/x.bmp", 2, "goes on past one 4x4 frame", {}},
      {"/dev/zero", "$R convert /dev/zero -o $D/x.bmp", 2, "no size for raw bytes", {}},
      {"/dev/urandom, sized", "$R convert /dev/urandom -W 64 -H 64 -o $D/x.bmp", 2, "goes on past one", {}},
      {"/dev/urandom", "$R convert /dev/urandom -o $D/x.bmp", 2, "'/dev/urandom'", {}},
      {"a batch goes on", "$R convert $D/a /dev/zero $D/ok.pgm /proc/self/mem -W 4 -H 4 -d $D/out", 2,
       "3 of 4 inputs failed", {"out/ok.bmp"}},
#ifndef RAWBMP_UNDER_ASAN  // AddressSanitizer ends the process where new fails, by design
      {"out of memory, then the next input", "ulimit -v 400000; $R convert - $D/ok.pgm -W 16000 -H 16000 -d $D/out", 2,
       "'-': out of memory for a 16000x16000 frame", {"out/ok.bmp"},
       [](const Shell& s) { EXPECT_NE(s.err.find("1 of 2 inputs failed"), std::string::npos) << s.err; }},
#endif
      // A raw frame is never taken for a PGM when its size is known.
      {"P5 samples, -W -H", "$R convert $D/p5.raw -W 4 -H 4 -o $D/x.bmp", 0, "", {"x.bmp"}},
      {"P5 samples, sized name", "$R convert $D/p5_4x4.raw -o $D/x.bmp", 0, "", {"x.bmp"}},
      {"P5 header, no size", "$R convert $D/damaged.raw -o $D/x.bmp", 2, "damaged PGM header", {}},
      {".pgm is a PGM, even with -W -H", "$R convert $D/samples.pgm -W 4 -H 4 -o $D/x.bmp", 2,
       "not a binary PGM", {}},
      {"P2", "$R convert $D/plain.pgm -o $D/x.bmp", 2, "P2 (plain PGM) file: plain or colour PNM is not supported", {}},
      {"P6", "$R convert $D/colour.ppm -o $D/x.bmp", 2, "P6 (binary PPM) file: plain or colour PNM is not supported", {}},
      {"size 0x0 in the name", "$R convert $D/x_0x0.raw -o $D/x.bmp", 2, "the size in the name (_0x0) is invalid", {}},
      {"size 0x0 in the name, -W -H", "$R convert $D/x_0x0.raw -W 4 -H 4 -o $D/x.bmp", 0, "", {"x.bmp"}},
      // No output over an input or over another output: refused before any frame.
      {"raw beside its input", "$R convert $D/ok.pgm $D/shot_8x4.raw --format raw", 2, "is the input", {}},
      {"-o the input", "$R convert $D/shot_8x4.raw -o $D/shot_8x4.raw", 2, "is the input", {}},
      {"-o a link to the input", "$R convert $D/shot_8x4.raw -o $D/link_8x4.raw", 2, "is the input", {}},
      {"-o the input, spelt otherwise", "$R convert $D/shot_8x4.raw -o $D/a/../shot_8x4.raw", 2, "is the input", {}},
      {"-d the input's folder", "$R convert $D/shot_8x4.raw -d $D/a/.. --format raw", 2, "is the input", {}},
      {"two inputs, one name", "$R convert $D/ok.pgm $D/a/same.pgm $D/b/same.pgm -d $D/out", 2,
       "would be written for both", {}},
      {"one input twice", "$R convert $D/ok.pgm $D/ok.pgm -d $D/out", 2, "would be written twice", {}},
      {"a file among a stream's outputs", "cat $D/two_8x4.raw | $R convert - $D/stdin_000001.raw -W 8 -H 4 -d $D/out",
       2, "would be written for both", {}},
      {"-d not a folder", "$R convert $D/ok.pgm -d $D/ok.pgm", 2, "not a folder", {}},
      // Messages that say what is wrong.
      {"too large for the library", "$R convert - -W 32768 -H 32768 --format raw -o - < /dev/zero", 1,
       "frame refused (32768x32768 is too large: W*H must stay below 2^30)", {}},
      {"outside library missing", "$R convert $D/ok.pgm -o $D/x.bmp --param 0x200000", 1,
       "frame refused (the outside library (libBMPProc.so)", {}},
      {"-o .bmp --format png", "$R convert $D/ok.pgm -o $D/x.bmp --format png", 2, "--format png disagrees", {}},
      {"-o .bmp --format bmp", "$R convert $D/ok.pgm -o $D/x.bmp --format bmp", 0, "", {"x.bmp"}},
      {"--format without an extension", "$R convert $D/ok.pgm -o $D/x.out --format raw", 0, "", {"x.out"}},
      {"--registry a folder", "$R convert $D/ok.pgm -o $D/x.bmp --registry $D/regdir", 0,
       "settings file '" + (dir_ / "regdir").string() + "' not read (not a regular file)", {"x.bmp"}},
      {"--registry a FIFO", "$R convert $D/ok.pgm -o $D/x.bmp --registry $D/reg.fifo", 0, "not read (not a regular file)",
       {"x.bmp"}},
      {"--registry too large", "$R convert $D/ok.pgm -o $D/x.bmp --registry $D/big.reg", 0, "not read (larger than 1 MiB)",
       {"x.bmp"}},
      {"$RAWBMP_REGISTRY missing", "RAWBMP_REGISTRY=$D/none.reg $R convert $D/ok.pgm -o $D/x.bmp", 0,
       "settings file '" + (dir_ / "none.reg").string() + "' not read (No such file or directory)", {"x.bmp"}},
      {"--registry missing", "$R convert $D/ok.pgm -o $D/x.bmp --registry $D/none.reg", 2, "cannot read settings file", {}},
      {"PNG over the writer's limit", "$R convert $D/wide_1000002x2.raw -o $D/x.png", 2,
       "too large for a PNG (this command writes at most 1000000 pixels", {}},
      {"PNG over the limit, BMP", "$R convert $D/wide_1000002x2.raw -o $D/x.bmp", 0, "", {"x.bmp"}},
      {"existing output keeps its mode", "$R convert $D/shot_8x4.raw -o $D/keep.bmp", 0, "", {}, mode("keep.bmp", 0640)},
      {"written through a link", "ln -s keep.bmp $D/keep-link.bmp; $R convert $D/shot_8x4.raw -o $D/keep-link.bmp", 0,
       "", {}, [this, mode](const Shell&) {
         // The output must go to the link's target with the link itself still in place. RunRows
         // ignores links when it clears up, so this one is removed by hand.
         EXPECT_TRUE(fs::is_symlink(dir_ / "keep-link.bmp"));
         fs::remove(dir_ / "keep-link.bmp");
         // The check never looks at its argument, so an empty Shell will do. It also puts the
         // three bytes of keep.bmp back.
         mode("keep.bmp", 0640)(Shell{});
       }},
      {"-o /dev/null", "$R convert $D/ok.pgm -o /dev/null --format png", 0, "", {}},
  };
  RunRows(rows);
}

TEST_F(CliTable, Streams) {
  // The inner lambda outlives this call, as it is stored in the row, so it holds the size by
  // value. An 8x4 frame is 96 bytes raw and 54 + 96 = 150 as BMP, so two frames make 192 or 300.
  const auto stdoutSize = [](std::size_t bytes) {
    return [bytes](const Shell& s) { EXPECT_EQ(s.out.size(), bytes); };
  };
  // When a stream ends inside a frame, the complete frames before it stay written and the status
  // is still 2: 80 bytes give two 8x4 frames and 16 of the 32 bytes of a third. The broken-pipe
  // rows read PIPESTATUS, because the pipeline's own status is that of head; the index is the
  // command's place, 1 behind cat and 0 when it comes first. The FIFO row saves the status in s
  // before rm replaces it.
  const std::vector<Row> rows = {
      {"stdin to stdout, raw", "cat $D/two_8x4.raw | $R convert - -W 8 -H 4 --format raw -o -", 0, "", {},
       stdoutSize(2 * 96)},
      {"stdin to stdout, bmp", "cat $D/two_8x4.raw | $R convert - -W 8 -H 4 -o -", 0, "", {}, stdoutSize(2 * (54 + 96))},
      {"stdin into a folder", "cat $D/two_8x4.raw | $R convert - -W 8 -H 4 -d $D/out --quiet", 0, "",
       {"out/stdin_000000.bmp", "out/stdin_000001.bmp"}},
      {"a file of frames", "$R convert $D/two_8x4.raw -d $D/out --format png", 0, "",
       {"out/two_8x4_000000.png", "out/two_8x4_000001.png"}},
      {"a FIFO", "mkfifo $D/cam.fifo; cat $D/two_8x4.raw > $D/cam.fifo & $R convert $D/cam.fifo -W 8 -H 4 -d $D/out; "
                 "s=$?; rm $D/cam.fifo; exit $s",
       0, "", {"out/cam_000000.bmp", "out/cam_000001.bmp"}},
      {"a file, partial last frame", "$R convert $D/part_8x4.raw -d $D/out", 2,
       "frame 2 is incomplete: 16 of its 32 bytes", {"out/part_8x4_000000.bmp", "out/part_8x4_000001.bmp"}},
      {"stdin, partial last frame", "cat $D/part_8x4.raw | $R convert - -W 8 -H 4 -d $D/out", 2,
       "'-': frame 2 is incomplete: the input ended after 16 of its 32 bytes", {"out/stdin_000000.bmp", "out/stdin_000001.bmp"}},
      {"stdout, partial last frame", "cat $D/part_8x4.raw | $R convert - -W 8 -H 4 --format raw -o -", 2,
       "frame 2 is incomplete", {}, stdoutSize(2 * 96)},
      {"too short for one frame", "head -c 20 $D/two_8x4.raw | $R convert - -W 8 -H 4 -o -", 2, "holds 20 bytes, but 8x4 needs 32", {},
       stdoutSize(0)},
      {"empty stdin", "$R convert - -W 8 -H 4 -o - < /dev/null", 2, "'-' is empty", {}},
      {"-o FILE, one frame", "head -c 32 $D/two_8x4.raw | $R convert - -W 8 -H 4 -o $D/x.bmp", 0, "", {"x.bmp"}},
      {"-o FILE, two frames", "cat $D/two_8x4.raw | $R convert - -W 8 -H 4 -o $D/x.bmp", 2, "holds more than one frame", {}},
      {"-o FILE, a file of two frames", "$R convert $D/two_8x4.raw -o $D/x.bmp", 2, "holds 2 frames", {}},
      {"- without a size", "cat $D/two_8x4.raw | $R convert - -o -", 2, "needs -W and -H", {}},
      {"- without an output", "cat $D/two_8x4.raw | $R convert - -W 8 -H 4", 2, "-o FILE, -o - or -d DIR", {}},
      {"- twice", "cat $D/two_8x4.raw | $R convert - - -W 8 -H 4 -o -", 2, "only once", {}},
      {"--stride below the width", "cat $D/two_8x4.raw | $R convert - -W 8 -H 4 --stride 6 -o -", 2, "--stride 6 is less", {}},
      {"--stride below a name's width", "$R convert $D/two_8x4.raw --stride 6 -d $D/out", 2, "shorter than the width", {}},
      {"several inputs to stdout", "$R convert $D/two_8x4.raw $D/ok.pgm --format raw -o -", 0, "", {},
       stdoutSize(2 * 96 + 48)},
      {"broken pipe", "cat $D/many_64x64.raw | $R convert - -W 64 -H 64 --format raw -o - | head -c 10 >/dev/null; "
                      "exit ${PIPESTATUS[1]}",
       2, "", {}},
      {"broken pipe, bmp", "$R convert $D/many_64x64.raw -o - | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", 2, "", {}},
      {"no progress off a terminal", "$R convert $D/two_8x4.raw $D/ok.pgm -d $D/out", 0, "",
       {"out/two_8x4_000000.bmp", "out/two_8x4_000001.bmp", "out/ok.bmp"}},
  };
  RunRows(rows);
}

// Every option in each of its GNU forms: attached short values, --opt=value,
// grouped flags, and -- before operands that look like options.
TEST_F(CliTable, OptionForms) {
  const auto stdoutSize = [](std::size_t bytes) {
    return [bytes](const Shell& s) { EXPECT_EQ(s.out.size(), bytes); };
  };
  // Substitute knows only $R and $D, so the path of this second program is put in directly, quoted
  // in the same way as $R.
  const std::string trace = std::string("'") + RAWBMP_BUILD_DIR + "/rawbmp-trace'";
  // The parser's rules as a whole run shows them. In -Wide the letters after W are its value,
  // hence the complaint about 'ide'. In -qd the flag comes first and d takes the rest as its
  // folder. -o takes the next word even when it is --, which leaves a file of that name. The
  // -q.pgm row lists two files, because its input copy is itself new in the folder.
  const std::vector<Row> rows = {
      {"--format=png", "$R convert $D/ok.pgm -d $D/out --format=png", 0, "", {"out/ok.png"}},
      {"-oFILE", "$R convert $D/ok.pgm -o$D/x.bmp", 0, "", {"x.bmp"}},
      {"--output=FILE", "$R convert $D/ok.pgm --output=$D/x.bmp", 0, "", {"x.bmp"}},
      {"-o- and attached sizes", "$R convert $D/two_8x4.raw -W8 -H4 --format=raw -o-", 0, "", {}, stdoutSize(2 * 96)},
      {"--width= --height= --stride=", "$R convert - --width=8 --height=4 --stride=8 --format=raw -o - < $D/two_8x4.raw",
       0, "", {}, stdoutSize(2 * 96)},
      {"--threads=2 --param=0x1200000", "$R convert $D/ok.pgm -o $D/x.bmp --threads=2 --param=0x1200000", 0, "", {"x.bmp"}},
      {"--dir= --quiet", "$R convert $D/two_8x4.raw --dir=$D/out --quiet", 0, "",
       {"out/two_8x4_000000.bmp", "out/two_8x4_000001.bmp"}},
      {"grouped flags with a value: -qdDIR", "$R convert $D/two_8x4.raw -qd$D/out", 0, "",
       {"out/two_8x4_000000.bmp", "out/two_8x4_000001.bmp"}},
      {"-- before an input named like an option", "cp $D/ok.pgm $D/-q.pgm && cd $D && $R convert -o x.bmp -- -q.pgm", 0,
       "", {"-q.pgm", "x.bmp"}},
      {"-- and then - for standard input", "$R convert -W 8 -H 4 -o - -- - < $D/two_8x4.raw", 0, "", {},
       stdoutSize(2 * (54 + 96))},
      {"-o takes the next word, even --", "cd $D && $R convert ok.pgm --format bmp -o --", 0, "", {"--"}},
      {"settings --param=", "$R settings --param=0x1200000 --registry=$D/none.reg", 2, "cannot read settings file", {}},
      {"settings --check", "$R settings --registry $D/big.reg --check", 0, "", {}},
      {"rawbmp-trace --profile=", trace + " $D/ok.pgm -o$D/t --profile=blue", 2,
       "rawbmp-trace: --profile takes indoor or rgb, not 'blue'", {}},
      // Command lines that are refused, naming the option.
      {"a flag given a value", "$R convert $D/ok.pgm -o $D/x.bmp --quiet=yes", 2, "--quiet takes no value", {}},
      {"a value missing at the end", "$R convert $D/ok.pgm -o", 2,
       "rawbmp: -o needs a file name, or - for standard output\n(run 'rawbmp --help' for usage)", {}},
      {"a long value missing", "$R convert $D/ok.pgm -o $D/x.bmp --threads", 2, "--threads needs a thread count", {}},
      {"--format=jpg", "$R convert $D/ok.pgm -d $D/out --format=jpg", 2, "--format takes bmp, png or raw, not 'jpg'", {}},
      {"an empty --output=", "$R convert $D/ok.pgm --output=", 2, "--output takes a file name", {}},
      {"-W with letters", "$R convert $D/two_8x4.raw -Wide -H 4 -o -", 2, "-W takes a positive width, not 'ide'", {}},
      {"an unknown letter in a group", "$R convert $D/ok.pgm -qz", 2, "unknown option '-z' (in '-qz')", {}},
      {"an unknown long option", "$R convert $D/ok.pgm --frobnicate=1", 2, "unknown option '--frobnicate'", {}},
      {"settings: an operand", "$R settings extra", 2, "settings takes no operand ('extra')", {}},
      {"settings: an unknown option", "$R settings --chek", 2,
       "rawbmp: unknown option '--chek'\n(run 'rawbmp --help' for usage)", {}},
      {"an unknown command", "$R convrt x", 2, "rawbmp: unknown command 'convrt'", {}},
  };
  RunRows(rows);
}

// One vocabulary with the element and the binding: --profile, --threads 0 for
// every CPU; a size or an extension that contradicts another option is refused
// before anything is written.
TEST_F(CliTable, OneVocabulary) {
  // The expected bytes come from the parameter word, so these rows tie the names to words: rgb
  // must equal 0x1200000, and indoor and no profile at all must equal 0.
  const auto bytesOf = [this](uint32_t word) {
    return [this, word](const Shell&) { EXPECT_EQ(ReadBytes(dir_ / "x.raw"), Expected(w8, 8, 4, word)); };
  };
  // Looks for the wanted profile line and for the absence of the other one, so printing both would
  // fail. The newline in the pattern ends the name, so a longer name with the same beginning does
  // not match.
  const auto shows = [](const char* profile, const char* other) {
    return [profile, other](const Shell& s) {
      const std::string out(s.out.begin(), s.out.end());
      EXPECT_NE(out.find(std::string("profile ") + profile + "\n"), std::string::npos) << out;
      EXPECT_EQ(out.find(std::string("profile ") + other + "\n"), std::string::npos) << out;
    };
  };
  // Messages are compared as they stand, without going through Substitute, so the folder's real
  // path has to be built into them.
  const std::string d = dir_.string();
  // Sizes 8x4 and 4x8 both hold 32 samples, so a count of bytes could not tell them apart and the
  // name itself has to be compared. The FIFO row has no writer, so a plain open for reading would
  // block until the timeout; passing means that the sizes are compared before that.
  const std::vector<Row> rows = {
      {"--profile rgb", "$R convert $D/shot_8x4.raw --profile rgb -o $D/x.raw", 0, "", {"x.raw"}, bytesOf(0x1200000)},
      {"--profile=indoor", "$R convert $D/shot_8x4.raw --profile=indoor -o $D/x.raw", 0, "", {"x.raw"}, bytesOf(0)},
      {"no profile: Indoor", "$R convert $D/shot_8x4.raw -o $D/x.raw", 0, "", {"x.raw"}, bytesOf(0)},
      {"--profile blue", "$R convert $D/shot_8x4.raw --profile blue -o $D/x.raw", 2,
       "--profile takes indoor or rgb, not 'blue'", {}},
      {"--profile and --param", "$R convert $D/shot_8x4.raw --profile rgb --param 0 -o $D/x.raw", 2,
       "give --profile or --param, not both", {}},
      {"settings --profile rgb", "$R settings --profile rgb --registry $D/big.reg", 0, "", {}, shows("RGB", "Indoor")},
      {"settings --profile=indoor", "$R settings --profile=indoor --registry $D/big.reg", 0, "", {},
       shows("Indoor", "RGB")},
      {"--threads 0", "$R convert $D/shot_8x4.raw --threads 0 -o $D/x.raw", 0, "", {"x.raw"}, bytesOf(0)},
      {"--threads=0", "$R convert $D/shot_8x4.raw --threads=0 -o $D/x.raw", 0, "", {"x.raw"}, bytesOf(0)},
      {"-W/-H against the name", "$R convert $D/shot_8x4.raw -W 4 -H 8 -o $D/x.bmp", 2,
       "'" + d + "/shot_8x4.raw' is named as 8x4, and -W/-H give 4x8", {}},
      {"-W/-H against one name of a batch", "$R convert $D/ok.pgm $D/good_4x4.raw $D/shot_8x4.raw -W 4 -H 4 -d $D/out", 2,
       "'" + d + "/shot_8x4.raw' is named as 8x4, and -W/-H give 4x4", {}},
      {"-W/-H against a FIFO's name", "mkfifo $D/cam_8x4.raw; $R convert $D/cam_8x4.raw -W 8 -H 2 -o - ; s=$?; rm $D/cam_8x4.raw; exit $s",
       2, "is named as 8x4, and -W/-H give 8x2", {}},
      {"-W/-H as the name says", "$R convert $D/shot_8x4.raw -W 8 -H 4 -o $D/x.bmp", 0, "", {"x.bmp"}},
      {"-o .jpg --format png", "$R convert $D/ok.pgm -o $D/r.jpg --format png", 2,
       "the name '" + d + "/r.jpg' says JPEG, and --format png writes PNG: name it .png", {}},
      {"-o .TIFF --format=raw", "$R convert $D/ok.pgm -o $D/r.TIFF --format=raw", 2, "says TIFF, and --format raw", {}},
      {"-o .jpg alone", "$R convert $D/ok.pgm -o $D/r.jpg", 2, "the output name must end in .bmp, .png or .raw", {}},
  };
  RunRows(rows);
}

// Tuning values by name: --set gives the bytes the same values in a settings
// file give (written by settings --write), laid over the file in use; names
// the profile lacks and values out of range are refused naming the valid
// ones, before anything is written.
TEST_F(CliTable, TuningByName) {
  // Equal files alone would also result if both runs ignored their settings. The second comparison
  // rules that out by requiring a bitmap that differs from the one of word 0 without tuning.
  const auto same = [this](const char* a, const char* b) {
    return [this, a, b](const Shell&) {
      EXPECT_EQ(ReadBytes(dir_ / a), ReadBytes(dir_ / b));
      EXPECT_NE(ReadBytes(dir_ / a), Expected(w8, 8, 4));
    };
  };
  // under.reg is not a fixture: each row that uses this text writes the file first, and RunRows
  // deletes it afterwards. The blank at the end separates the options that follow.
  const std::string shot = "$R convert $D/shot_8x4.raw --registry $D/under.reg ";
  // The pairs in the first rows must come out the same by both routes. A file with Brightness 20
  // and Saturation 30 plus --set Brightness=60 must equal a file with 60 and 30, which shows that
  // the other values of the file survive. Names match in any case, as contrast and SHARPNESS show,
  // and of Hue=90 and Hue=0 the later one counts.
  const std::vector<Row> rows = {
      {"--set as in a file",
       "$R settings --write $D/under.reg && $R settings --write $D/w.reg Brightness=60 Contrast=-10 Sharpness=90 && " +
           shot + "--set Brightness=60 --set=contrast=-10 --set SHARPNESS=90 -o $D/a.raw && "
           "$R convert $D/shot_8x4.raw --registry $D/w.reg -o $D/b.raw",
       0, "", {"under.reg", "w.reg", "a.raw", "b.raw"}, same("a.raw", "b.raw")},
      {"--set over the file's values",
       "$R settings --write $D/under.reg Brightness=20 Saturation=30 && $R settings --write $D/w.reg Brightness=60 "
       "Saturation=30 && " + shot + "--set Brightness=60 -o $D/a.raw && "
       "$R convert $D/shot_8x4.raw --registry $D/w.reg -o $D/b.raw",
       0, "", {"under.reg", "w.reg", "a.raw", "b.raw"}, same("a.raw", "b.raw")},
      {"--set in the RGB profile, the last of a name wins",
       "$R settings --write $D/under.reg && $R settings --profile rgb --write $D/w.reg Hue=0 && " + shot +
           "--profile rgb --set Hue=90 --set Hue=0 -o $D/a.raw && "
           "$R convert $D/shot_8x4.raw --profile rgb --registry $D/w.reg -o $D/b.raw",
       0, "", {"under.reg", "w.reg", "a.raw", "b.raw"}, same("a.raw", "b.raw")},
      {"--set unknown name", "$R convert $D/shot_8x4.raw --set Brightnes=60 -o $D/x.raw", 2,
       "--set: the Indoor profile has no setting \"Brightnes\"; its settings are Threshold, Brightness, Contrast", {}},
      {"--set out of range", "$R convert $D/shot_8x4.raw --profile rgb --set Brightness=201 -o $D/x.raw", 2,
       "Brightness=201 is out of range: Brightness takes -100 to 200", {}},
      {"--set hex", "$R convert $D/shot_8x4.raw --set Contrast=0x20 -o $D/x.raw", 2, "must be a decimal integer", {}},
      {"--set without =", "$R convert $D/shot_8x4.raw --set Contrast -o $D/x.raw", 2, "is not NAME=VALUE", {}},
      {"--set Gamma", "$R convert $D/shot_8x4.raw --set Gamma=1 -o $D/x.raw", 2, "give it in a settings file", {}},
      {"--write refuses too", "$R settings --write $D/w.reg Hue=101", 2, "Hue takes 0 to 100", {}},
      {"--write to standard output", "$R settings --write - --profile rgb A11=-1 Hue=3", 0, "", {},
       [](const Shell& s) {
         // The text is compared whole, with its CRLF line ends. A negative value is stored as the
         // two's complement of 32 bits, so -1 becomes ffffffff and 3 becomes 00000003.
         EXPECT_EQ(std::string(s.out.begin(), s.out.end()),
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n"
                   "\"A11\"=dword:ffffffff\r\n\"Hue\"=dword:00000003\r\n");
       }},
  };
  RunRows(rows);
}

// Standard input and standard output are inputs and outputs like any other:
// compared by device and inode with every output and every input before the
// first frame, and refused as an -o over an input is (cat's "input file is
// output file"). Every row also checks that no input changed.
TEST_F(CliTable, StreamsOverTheirInputs) {
  // Some rows depend on how the shell opens the file. Both >> and 1<> leave its content alone,
  // while a plain > would empty the input before the command starts. The hard link in out has a
  // name of its own but the same inode, so comparing paths would not find it; being new, it is
  // listed as made. /dev/null on both sides is not refused as the same file: that run gets as far
  // as finding its input empty.
  const std::string d = dir_.string();
  // ulimit -f: a run that fed on its own output would stop at 1 MiB, not
  // fill the disk.
  const std::vector<Row> rows = {
      {"stdin appended to itself", "ulimit -f 1024; $R convert - -W 8 -H 4 --format raw -o - < $D/two_8x4.raw >> $D/two_8x4.raw", 2,
       "rawbmp: standard output is standard input itself: input file is output file; nothing was converted", {}},
      {"stdout appended to an input", "ulimit -f 1024; $R convert $D/two_8x4.raw --format raw -o - >> $D/two_8x4.raw", 2,
       "standard output is the input '" + d + "/two_8x4.raw' itself: input file is output file", {}},
      {"stdout over the second input", "ulimit -f 1024; $R convert $D/ok.pgm $D/shot_8x4.raw --format raw -o - 1<> $D/shot_8x4.raw", 2,
       "standard output is the input '" + d + "/shot_8x4.raw' itself", {}},
      {"stdin among a stream's numbered outputs", "cd $D && $R convert - -W 8 -H 4 --format raw -d . < stdin_000001.raw", 2,
       "the output './stdin_000001.raw' is standard input itself: input file is output file", {}},
      {"stdin among them, by another name", "ln $D/stdin_000001.raw $D/out/stdin_000007.raw && "
                                            "$R convert - -W 8 -H 4 --format raw -d $D/out < $D/stdin_000001.raw",
       2, "the output '" + d + "/out/stdin_000007.raw' is standard input itself", {"out/stdin_000007.raw"}},
      {"stdin as -o", "$R convert - -W 8 -H 4 -o $D/shot_8x4.raw < $D/shot_8x4.raw", 2,
       "the output '" + d + "/shot_8x4.raw' is standard input itself", {}},
      {"stdin and stdout one device", "$R convert - -W 8 -H 4 -o - < /dev/null > /dev/null", 2, "'-' is empty", {}},
      {"stdin to another file", "$R convert - -W 8 -H 4 --format raw -o - < $D/two_8x4.raw > $D/copy.raw", 0, "",
       {"copy.raw"}},
      {"stdin into a folder of other names", "$R convert - -W 8 -H 4 --format raw -d $D/out < $D/stdin_000001.raw", 0, "",
       {"out/stdin_000000.raw"}},
#ifndef RAWBMP_UNDER_ASAN  // AddressSanitizer reserves more address space than the limit
      // A stride far beyond the frame: the rows are read one by one, and the
      // padding never held (a zero-filled stride*H buffer was 8 GB).
      {"a huge stride, nothing to read", "ulimit -v 400000; $R convert - -W 2 -H 2 --stride 4000000000 -o - < /dev/null", 2,
       "'-' is empty: no 2x2 with rows of 4000000000 bytes frame", {}},
#endif
  };
  // For the refused rows the fixture comparison in RunRows matters as much as the message: a
  // single frame appended to two_8x4.raw would be reported as a change.
  RunRows(rows);
}

// PNG outputs of a batch, encoded on other threads while later frames are
// processed: every file decodes to its frame's bitmap; --png-level only for PNG.
TEST_F(CliTable, PngLevelsAndBatches) {
  // The check is built for a number of frames and reads the input file again, so it does not
  // depend on anything SetUp keeps in memory besides the folder.
  const auto decodes = [this](int frames) {
    return [this, frames](const Shell&) {
      const Bytes all = ReadBytes(dir_ / "many_64x64.raw");
      std::vector<Bytes> mosaics;
      for (int i = 0; i < frames; ++i)
        mosaics.emplace_back(all.begin() + i * 64 * 64, all.begin() + (i + 1) * 64 * 64);
      // One run converts the whole file in one process, so the expected bitmaps are also made in
      // sequence after a single reload.
      const std::vector<Bytes> expected = ExpectedSequence(mosaics, 64, 64);
      for (int i = 0; i < frames; ++i) {
        char name[32];
        // Frame numbers have six digits with leading zeros, so frame 7 is many_64x64_000007.png.
        // The list of made files below is built with the same pattern.
        std::snprintf(name, sizeof(name), "many_64x64_%06d.png", i);
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir_ / "out" / name).c_str())) << name;
        // With BGR asked for here and the rows turned over by the stride, libpng delivers the
        // bitmap's own layout, and a frame can be compared in one step and not pixel by pixel.
        image.format = PNG_FORMAT_BGR;
        Bytes bgr(PNG_IMAGE_SIZE(image));
        // A negative stride: the bitmap's rows are bottom-up.
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, bgr.data(), -64 * 3, nullptr)) << name;
        EXPECT_EQ(bgr, expected[i]) << name;
      }
    };
  };
  // The input holds 163840 bytes, which is 40 frames of 4096. The three rows that succeed share
  // this list, and RunRows removes the files between them.
  std::vector<std::string> made;
  for (int i = 0; i < 40; ++i) {
    char name[40];
    std::snprintf(name, sizeof(name), "out/many_64x64_%06d.png", i);
    made.push_back(name);
  }
  // Deflate is lossless, so level 0, the default and level 9 may give files of different sizes but
  // must decode to the same pixels.
  const std::vector<Row> rows = {
      {"a batch of PNG", "$R convert $D/many_64x64.raw -d $D/out --format png", 0, "", made, decodes(40)},
      {"--png-level 9", "$R convert $D/many_64x64.raw -d $D/out --format=png --png-level 9", 0, "", made, decodes(40)},
      {"--png-level=0", "$R convert $D/many_64x64.raw -d $D/out --format png --png-level=0", 0, "", made, decodes(40)},
      {"--png-level 10", "$R convert $D/shot_8x4.raw -o $D/x.png --png-level 10", 2,
       "--png-level takes a zlib level, 0 to 9, not '10'", {}},
      {"--png-level for BMP", "$R convert $D/shot_8x4.raw -o $D/x.bmp --png-level 3", 2, "--png-level is for PNG outputs", {}},
  };
  RunRows(rows);
}

// Padded rows of any stride come out as the frame's samples, and a stride far
// larger than the frame costs no more memory than a frame.
TEST_F(Cli, HugeStrideReadsRowByRow) {
  const uint32_t w = 4, h = 2, stride = 150000;  // padding of more than two 64 KiB pieces
  const Bytes mosaic = rawbmp::test::RandomBytes(w * h, 31);
  // Two padded frames, so the second one is right only if the padding after the last row of the
  // first is skipped as well.
  Write(dir_ / "padded.raw", Concat({Padded(mosaic, w, h, stride), Padded(mosaic, w, h, stride)}));
  Shell s = RunShell(dir_, "cat $D/padded.raw | $R convert - -W 4 -H 2 --stride 150000 --format raw -o -");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(s.out == Concat(ExpectedSequence({mosaic, mosaic}, w, h)));

  // Feeds zeros to a 2x2 conversion and returns the peak memory. The byte count must be the stride
  // times the two rows: 2 * 2 = 4, and 100000000 * 2 = 200000000. The frame and the single thread
  // are the same in both runs, so only the stride can cause a difference.
  const auto peak = [this](const std::string& stride, long bytes) {
    const std::string command = Substitute("head -c " + std::to_string(bytes) +
                                               " /dev/zero | ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=0 exec $R "
                                               "convert - -W 2 -H 2 --threads 1 --stride " + stride +
                                               " --format raw -o - > /dev/null",
                                           dir_);
    return PeakKiB(command);
  };
  const long narrow = peak("2", 4);
  const long wide = peak("100000000", 200000000);  // one 2x2 frame in 200 MB
  // The allowance is 16384 KiB, while holding the padded frame would take about 195000 KiB, so
  // even one buffered row of 100 MB goes well past it.
  EXPECT_LT(wide, narrow + 16 * 1024) << "KiB: stride 2 " << narrow << ", stride 10^8 " << wide;
}

// A parent that made the pipe non-blocking and reads late gets every byte:
// the command waits for the pipe to drain instead of failing with EAGAIN.
TEST_F(Cli, NonBlockingStandardOutputGetsEveryFrame) {
  const uint32_t w = 64, h = 64;
  std::vector<Bytes> frames;
  // Each frame has its own seed, so a lost, repeated or swapped frame changes the result. Together
  // they give 24 * 12288 = 294912 bytes of output, about four and a half times what the pipe
  // holds.
  for (int i = 0; i < 24; ++i) frames.push_back(rawbmp::test::RandomBytes(w * h, 400 + i));
  Write(dir_ / "frames_64x64.raw", Concat(frames));
  const std::string input = (dir_ / "frames_64x64.raw").string();
  const std::string errPath = (dir_ / "stderr.txt").string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The flag belongs to the open pipe end and not to the descriptor number, so it is set once here
  // and still holds after fork and dup2 have made that end the command's standard output.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    // The child drops its two original descriptors, so standard output is its only hold on the
    // pipe and the pipe closes when the command exits.
    close(fds[0]);
    close(fds[1]);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    execl(RAWBMP_CLI, RAWBMP_CLI, "convert", input.c_str(), "--format", "raw", "-o", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its own write end, or read would never report the end of the data and
  // the loop below would not finish.
  close(fds[1]);
  usleep(300 * 1000);  // late: the pipe (64 KiB) fills long before
  Bytes out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the command has closed its end. A read broken off by a signal is tried again
    // above and does not count as the end.
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe has been emptied. The other way round both sides would be stuck:
  // the command cannot exit while it has output left that nobody reads.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << ReadText(errPath);
  EXPECT_EQ(out.size(), frames.size() * 3 * w * h);
  EXPECT_TRUE(out == Concat(ExpectedSequence(frames, w, h)));
}

// The frames of a stream or of a file of frames come out as the library makes
// them, in order, in one process: raw and BMP on standard output, numbered
// files, rows with padding.
TEST_F(Cli, StreamsCarryTheLibrarysFramesInOrder) {
  const uint32_t w = 640, h = 480;
  const std::vector<Bytes> frames = {
      rawbmp::test::ReadTestDataFile("frames/canon550d_colorchart_crop_640x480.raw"),
      rawbmp::test::ReadTestDataFile("frames/canon550d_colorchart_lin_crop_640x480.raw"),
      rawbmp::test::RandomBytes(w * h, 91),
  };
  // Padded and ExpectedSequence read w * h samples from each frame without a check of their own,
  // so a test picture of another size has to stop the test here.
  for (const Bytes& f : frames) ASSERT_EQ(f.size(), w * h);
  Write(dir_ / "three_frames_640x480.raw", Concat(frames));
  const std::vector<Bytes> expected = ExpectedSequence(frames, w, h);
  // A second sequence with the RGB word, made after its own reload, so nothing carries over from
  // the first.
  const std::vector<Bytes> expectedRgb = ExpectedSequence(frames, w, h, 0x1200000);

  // The whole pipeline, as a user types it.
  Shell s = RunShell(dir_, "cat $D/three_frames_640x480.raw | $R convert - -W 640 -H 480 --format raw -o - | wc -c");
  ASSERT_EQ(s.status, 0) << s.err;
  // Three frames of 640 * 480 * 3 = 921600 bytes each.
  EXPECT_EQ(std::string(s.out.begin(), s.out.end()), "2764800\n");

  s = RunShell(dir_, "cat $D/three_frames_640x480.raw | $R convert - -W 640 -H 480 --format raw -o -");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(s.out == Concat(expected));
  s = RunShell(dir_, "$R convert - -W 640 -H 480 -o - --param 0x1200000 < $D/three_frames_640x480.raw");
  ASSERT_EQ(s.status, 0) << s.err;
  // On standard output the BMP files follow one another with nothing between them, each with its
  // own header. A row has 1920 bytes, a multiple of four, so it needs no padding.
  EXPECT_TRUE(s.out == Concat({BmpOf(expectedRgb[0], w, h), BmpOf(expectedRgb[1], w, h), BmpOf(expectedRgb[2], w, h)}));

  fs::create_directory(dir_ / "out");
  s = RunShell(dir_, "$R convert $D/three_frames_640x480.raw -d $D/out --format raw");
  ASSERT_EQ(s.status, 0) << s.err;
  for (int i = 0; i < 3; ++i) {
    // The number is put together with five zeros and one digit, which is right for indexes up to
    // 9.
    EXPECT_TRUE(ReadBytes(dir_ / "out" / ("three_frames_640x480_00000" + std::to_string(i) + ".raw")) == expected[i]) << i;
  }

  // Padded rows (as V4L2 drivers write them), from a file and from a pipe.
  const uint32_t stride = 648;
  Write(dir_ / "padded.raw", Concat({Padded(frames[0], w, h, stride), Padded(frames[1], w, h, stride),
                                    Padded(frames[2], w, h, stride)}));
  s = RunShell(dir_, "cat $D/padded.raw | $R convert - -W 640 -H 480 --stride 648 --format raw -o -");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(s.out == Concat(expected));
  // The name padded.raw holds no size, so both dimensions are given. The folder still has the raw
  // files of the run above, and the new names do not meet them.
  s = RunShell(dir_, "$R convert $D/padded.raw -W 640 -H 480 --stride 648 -d $D/out");
  ASSERT_EQ(s.status, 0) << s.err;
  // The last frame is the telling one: it is right only if the padding of both earlier frames was
  // skipped and the settings were carried through them.
  EXPECT_TRUE(ReadBytes(dir_ / "out" / "padded_000002.bmp") == BmpOf(expected[2], w, h));
}

// A stream holds one frame at a time: forty frames need no more memory than one.
// (Under AddressSanitizer freed memory is held back for a while unless told
// otherwise; the frames' own allocations would then add up.)
TEST_F(Cli, StreamMemoryStaysAtAFrame) {
  // One byte per pixel, so a frame is 1000000 bytes and the stream is exactly the given number of
  // frames. The exec lets the command take the place of the pipeline's shell, and one thread keeps
  // the work area the same in both runs.
  const auto peak = [this](int frames) {
    const std::string command = Substitute(
        "head -c " + std::to_string(frames * 1000 * 1000) +
            " /dev/urandom | ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=0 exec $R convert - -W 1000 -H 1000 --threads 1 "
        "--format raw -o - > /dev/null",
        dir_);
    return PeakKiB(command);
  };
  const long one = peak(1);
  const long forty = peak(40);
  // A frame is 1 MB of samples, 3 MB of bitmap and 4 MB of work area; forty
  // frames held would be 40 MB more. AddressSanitizer's own structures (the
  // fake stacks among them) grow by a few megabytes over the run.
#ifdef RAWBMP_UNDER_ASAN
  const long slack = 16 * 1024;
#else
  const long slack = 4 * 1024;
#endif
  // Both runs pay for the program itself and for one frame, so these cancel out. What is left is
  // growth with the number of frames, and holding 39 more sets of samples would take roughly 38000
  // KiB.
  EXPECT_LT(forty, one + slack) << "KiB: one frame " << one << ", forty " << forty;
}

// On a terminal, batches and streams show one line of progress on standard
// error, rewritten in place; standard output carries only the frames.
TEST_F(Cli, ProgressOnATerminal) {
  Write(dir_ / "two_8x4.raw", rawbmp::test::RandomBytes(64, 5));
  // Runs the command with a pseudo-terminal as standard error, collects what arrives there and
  // returns the exit status. Standard output goes to stdout.bin, or to the same terminal when
  // stdoutToo is set. The caller's string is cleared first, so it holds the text of this run
  // alone.
  const auto run = [this](const std::string& args, std::string& terminal, bool stdoutToo = false) {
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string command = Substitute("$R convert " + args, dir_);
    const std::string out = (dir_ / "stdout.bin").string();
    const pid_t pid = fork();
    if (pid == 0) {
      close(master);
      dup2(slave, STDERR_FILENO);
      const int fd = stdoutToo ? slave : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent's copy of the child's side must be closed, because the read below ends only when
    // no process has that side open any more.
    close(slave);
    terminal.clear();
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(master, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the child has closed the terminal
      terminal.append(chunk, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    // The terminal is read to its end before the child is waited for, so the child cannot get
    // stuck on a full terminal buffer.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string terminal;
  // The file holds 64 bytes, two frames of 32, so the total is known in advance and the line can
  // say 2/2. The carriage return and the erase sequence make each update overwrite the one before.
  ASSERT_EQ(run("$D/two_8x4.raw --format raw -o -", terminal), 0);
  EXPECT_NE(terminal.find("\r\033[Kframes 2/2 "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" frames/s "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" MP/s"), std::string::npos) << terminal;
  EXPECT_EQ(ReadBytes(dir_ / "stdout.bin").size(), 2u * 96);

  ASSERT_EQ(run("- -W 8 -H 4 --format raw -o - < $D/two_8x4.raw", terminal), 0);
  EXPECT_NE(terminal.find("\r\033[Kframes 2 "), std::string::npos) << terminal;  // no total for a stream
  EXPECT_EQ(ReadBytes(dir_ / "stdout.bin").size(), 2u * 96);

  ASSERT_EQ(run("$D/two_8x4.raw --format raw -o - --quiet", terminal), 0);
  EXPECT_EQ(terminal, "");
  Write(dir_ / "one_8x4.raw", rawbmp::test::RandomBytes(32, 6));
  ASSERT_EQ(run("$D/one_8x4.raw -o $D/one.bmp", terminal), 0);
  EXPECT_EQ(terminal, "");  // a single frame shows none

  // Binary frames are not written to a terminal.
  EXPECT_EQ(run("$D/one_8x4.raw -o -", terminal, true), 2);
  EXPECT_NE(terminal.find("standard output, which is a terminal"), std::string::npos) << terminal;
}

// SIGINT or SIGTERM while an output is being written: the temporary file is
// removed, an output that was there stays as it was, and the status is
// 128 + the signal.
TEST_F(Cli, InterruptedWriteLeavesNothingBehind) {
  const uint32_t w = 4000, h = 4000;  // a 48 MB bitmap: its write takes a while
  Write(dir_ / "big_4000x4000.raw", rawbmp::test::RandomBytes(w * h, 7));
  // 130 is 128 + 2 for SIGINT and 143 is 128 + 15 for SIGTERM. The third case has an output in
  // place beforehand, which must survive the interruption.
  const struct {
    int signal;
    int status;
    bool existing;
  } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, false}, {SIGINT, 130, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const fs::path out = dir_ / "out.bmp";
    const Bytes before{4, 5, 6};
    if (c.existing) Write(out, before);
    const std::string input = (dir_ / "big_4000x4000.raw").string();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(RAWBMP_CLI, RAWBMP_CLI, "convert", input.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bool stopped = false;
    // Watches the folder without sleeping, because the temporary file exists only for the length
    // of one write. The bound on the rounds turns a file that never shows up into a failure and
    // not an endless loop.
    for (int spins = 0; spins < 20000000 && !stopped; ++spins) {
      bool temp = false;
      for (const auto& entry : fs::directory_iterator(dir_)) {
        temp = temp || entry.path().filename().string().rfind("out.bmp.", 0) == 0;
      }
      if (!temp) continue;
      // SIGSTOP freezes the command while its temporary file exists. With WUNTRACED waitpid also
      // returns for a stopped child, so the test goes on only once the command really stands
      // still.
      kill(pid, SIGSTOP);
      int status = 0;
      waitpid(pid, &status, WUNTRACED);
      stopped = WIFSTOPPED(status);
    }
    ASSERT_TRUE(stopped) << "the temporary output never showed";
    // The signal is sent while the process is stopped and stays pending, so it is delivered as
    // soon as SIGCONT wakes it. In the other order the command could finish its write before the
    // signal came.
    kill(pid, c.signal);
    kill(pid, SIGCONT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The command has to exit by itself with the status. Dying from the signal would make
    // WIFEXITED false, and no shell stands between that could turn it into 130.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().filename().string().rfind("out.bmp.", 0), 0u) << "left behind: " << entry.path();
    }
    // Stopped with the temporary file there, the output was not renamed yet
    // (or, stopped in the instant before the rename, it is complete).
    if (fs::exists(out) && ReadBytes(out) != before) {
      // 54 + 3 * 16000000 = 48000054 bytes. Rows of 12000 bytes need no padding, so this is the
      // exact size of a complete file.
      EXPECT_EQ(fs::file_size(out), 54u + 3u * w * h);
    } else if (!c.existing) {
      EXPECT_FALSE(fs::exists(out));
    }
    // The cases share one output name, so a file left here would be taken as present beforehand by
    // the next case.
    fs::remove(out);
  }
}

}  // namespace

namespace {

// Signs, leading blanks and a bare 0x are refused although the C library's strtoul accepts such
// text in whole or in part. 4294967295 is the last value that fits, and 4294967296 and 0x100000000
// are the first that do not.
TEST(CommandLine, ParseU32TakesDecimalAndHexOnly) {
  const struct {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},           {"42", true, 42},        {"0x1200000", true, 0x1200000},
      {"0X1f", true, 31},       {"4294967295", true, 0xFFFFFFFFu}, {"0xFFFFFFFF", true, 0xFFFFFFFFu},
      {"", false, 0},           {"-1", false, 0},        {"+1", false, 0},
      {" 1", false, 0},         {"0x", false, 0},        {"0x-1", false, 0},
      {"0x 1", false, 0},       {"4294967296", false, 0}, {"0x100000000", false, 0},
      {"12a", false, 0},        {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    // The starting value differs from every expected one, so a parser that reports success without
    // storing a result is caught even for the text 0.
    uint32_t value = 7;
    EXPECT_EQ(rawbmp::tool::ParseU32(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The parser on its own: what each form of a command line gives, and what it
// refuses.
TEST(CommandLine, ParsesTheGnuForms) {
  // The ids are 0 to 3 in this order, and these are the digits in the expected strings below: 0=x
  // is the output option with the value x.
  enum { kOut, kQuiet, kHelp, kFormat };
  // A null last field marks an option that takes no value, and a 0 for the letter one that has
  // only its long form. The last field is also used in messages, as in -o needs a file name.
  const std::vector<rawbmp::tool::OptionSpec> specs = {
      {kOut, 'o', "output", "a file name"},
      {kQuiet, 'q', "quiet", nullptr},
      {kHelp, 'h', "help", nullptr},
      {kFormat, 0, "format", "a format"},
  };
  // Each option is followed by a blank, then comes the bar, then the operands. Within a group,
  // letters are flags until one takes a value and swallows the rest: -qhof gives q, h and o with
  // f, while -qoh gives o the value h and no help. Options may follow operands, and after the
  // first -- every word is an operand, a second -- included.
  const struct {
    std::vector<std::string> words;
    std::string parsed;  // options as id=value, then operands after '|'; or the error
  } cases[] = {
      {{"a", "-o", "x", "b"}, "0=x |a b"},
      {{"-ox"}, "0=x |"},
      {{"-o", "-"}, "0=- |"},
      {{"-o", "--"}, "0=-- |"},
      {{"-o-"}, "0=- |"},
      {{"--output=x=y"}, "0=x=y |"},
      {{"--output="}, "0= |"},
      {{"--output", "--quiet"}, "0=--quiet |"},
      {{"-qho", "f"}, "1= 2= 0=f |"},
      {{"-qhof"}, "1= 2= 0=f |"},
      {{"-qoh"}, "1= 0=h |"},
      {{"--", "-q", "--format=x", "-"}, "|-q --format=x -"},
      {{"-q", "--", "--"}, "1= |--"},
      {{"-", "-q"}, "1= |-"},
      {{"--format", "png", "--format=raw"}, "3=png 3=raw |"},
      {{"-o"}, "error: -o needs a file name"},
      {{"--output"}, "error: --output needs a file name"},
      {{"--quiet=1"}, "error: --quiet takes no value"},
      {{"--quie"}, "error: unknown option '--quie'"},
      {{"--quiet-"}, "error: unknown option '--quiet-'"},
      {{"-f"}, "error: unknown option '-f'"},
      {{"-qfo"}, "error: unknown option '-f' (in '-qfo')"},
      {{"---"}, "error: unknown option '---'"},
  };
  for (const auto& c : cases) {
    // The parser takes char pointers as main gets them, so they point into a writable copy of the
    // words. That copy must stay alive and unchanged while argv is in use. The list holds no
    // program name; the parser starts at the first real word.
    std::vector<char*> argv;
    std::vector<std::string> words = c.words;
    for (std::string& w : words) argv.push_back(w.data());
    std::string got;
    // A refusal becomes a string with error: in front, so success and failure are compared in the
    // same way. got is filled only after the parser has returned, so a refused line shows none of
    // the options that came before the bad one.
    try {
      const rawbmp::tool::CommandLine line =
          rawbmp::tool::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), specs);
      for (const auto& o : line.options) got += std::to_string(o.id) + "=" + o.value + " ";
      got += "|";
      for (std::size_t i = 0; i < line.operands.size(); ++i) got += (i == 0 ? "" : " ") + line.operands[i];
    } catch (const rawbmp::tool::UsageError& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.parsed) << ::testing::PrintToString(c.words);
  }
}

}  // namespace

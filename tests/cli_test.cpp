// The rawbmp command, run as a user would run it.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "image_io.h"
#include "rawbmp.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Result {
  int status = -1;
  std::string err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rawbmp-cli-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::string& args) {
    const fs::path errFile = dir_ / "stderr.txt";
    const std::string command = std::string(RAWBMP_CLI) + " " + args + " 2>" + errFile.string() + " >/dev/null";
    Result result;
    int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.err = ReadText(errFile);
    return result;
  }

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
  static Bytes Pgm(uint32_t w, uint32_t h, const Bytes& samples, unsigned maxval = 255) {
    std::string header = "P5\n# test frame\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                         std::to_string(maxval) + "\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
  }
  // What the library makes of the mosaic, in this process.
  static Bytes Expected(const Bytes& mosaic, uint32_t w, uint32_t h, uint32_t word = 0) {
    rawbmp::test::ReloadLibrary();
    SetParameters(&word);
    Bytes buffer(3 * mosaic.size());
    std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
    EXPECT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), w, h), 1);
    return buffer;
  }
  fs::path dir_;
};

uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

TEST_F(Cli, PgmToBmpRoundTrip) {
  const uint32_t w = 10, h = 6;  // 30 bytes per row: padded to 32 in the file
  const Bytes mosaic = rawbmp::test::RandomBytes(w * h, 21);
  Write(dir_ / "frame.pgm", Pgm(w, h, mosaic));
  Result r = Run((dir_ / "frame.pgm").string() + " -o " + (dir_ / "out.bmp").string());
  Result c = Run("convert " + (dir_ / "frame.pgm").string() + " -o " + (dir_ / "out.bmp").string());
  EXPECT_EQ(r.status, 2);  // the command word is required
  ASSERT_EQ(c.status, 0) << c.err;
  const Bytes bmp = ReadBytes(dir_ / "out.bmp");
  ASSERT_EQ(bmp.size(), 54u + 32u * h);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 10), 54u);
  EXPECT_EQ(Le32(bmp, 14), 40u);
  EXPECT_EQ(Le32(bmp, 18), w);
  EXPECT_EQ(Le32(bmp, 22), h);  // positive: bottom-up
  EXPECT_EQ(bmp[28], 24);
  const Bytes expected = Expected(mosaic, w, h);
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
  for (const char* threads : {"", " --threads 1", " --threads 3", " --threads 16", " --threads auto"}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir_ / "o.raw";
    Result c = Run("convert " + (dir_ / "big_1200x800.raw").string() + " -o " + out.string() + threads);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(ReadBytes(out), expected);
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
    samples.push_back(static_cast<uint8_t>(v >> 8));
    samples.push_back(static_cast<uint8_t>(v));
    const unsigned clipped = v > maxval ? maxval : v;
    scaled.push_back(static_cast<uint8_t>((clipped * 255 + maxval / 2) / maxval));
  }
  Write(dir_ / "deep.pgm", Pgm(w, h, samples, maxval));
  Result c = Run("convert " + (dir_ / "deep.pgm").string() + " -o " + (dir_ / "deep.raw").string());
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(ReadBytes(dir_ / "deep.raw"), Expected(scaled, w, h));
}

TEST_F(Cli, SeveralInputsIntoAFolder) {
  fs::create_directory(dir_ / "out");
  Write(dir_ / "a.pgm", Pgm(4, 4, Bytes(16, 90)));
  Write(dir_ / "b_6x2.raw", Bytes(12, 30));
  Write(dir_ / "c.raw", Bytes(16, 30));
  Result c = Run("convert " + (dir_ / "a.pgm").string() + " " + (dir_ / "b_6x2.raw").string() + " " +
                 (dir_ / "c.raw").string() + " -W 4 -H 4 -d " + (dir_ / "out").string() + " --format png");
  // -W/-H override the name; b_6x2.raw then has 12 bytes for 16: a file error.
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.err.find("b_6x2.raw"), std::string::npos) << c.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "c.png"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "b_6x2.png"));

  c = Run("convert " + (dir_ / "a.pgm").string() + " " + (dir_ / "b_6x2.raw").string() + " -d " +
          (dir_ / "out").string());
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
  Write(dir_ / "odd.pgm", Pgm(3, 4, Bytes(12, 50)));
  Write(dir_ / "ok.pgm", Pgm(4, 4, Bytes(16, 50)));
  Write(dir_ / "short.pgm", Pgm(4, 4, Bytes(10, 50)));
  Write(dir_ / "nosize.raw", Bytes(16, 1));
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
      {"zero threads", "convert $D/ok.pgm -o $D/x.bmp --threads 0", 2, "--threads"},
      {"bad thread count", "convert $D/ok.pgm -o $D/x.bmp --threads many", 2, "--threads"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = c.args;
    for (std::size_t at; (at = args.find("$D")) != std::string::npos;) args.replace(at, 2, dir_.string());
    Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().string().find("x.bmp."), std::string::npos) << "left behind: " << entry.path();
    }
  }
}

TEST_F(Cli, HelpAndVersion) {
  EXPECT_EQ(Run("--help").status, 0);
  EXPECT_EQ(Run("convert --help").status, 0);
  EXPECT_EQ(Run("--version").status, 0);
  EXPECT_EQ(Run("").status, 2);
}

TEST_F(Cli, WritesBesideTheInputByDefault) {
  Write(dir_ / "frame_4x2.raw", Bytes(8, 70));
  Result c = Run("convert " + (dir_ / "frame_4x2.raw").string());
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(fs::exists(dir_ / "frame_4x2.bmp"));
}

}  // namespace

namespace {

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
    uint32_t value = 7;
    EXPECT_EQ(rawbmp::tool::ParseU32(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color/color.h"
#include "settings/tuning_state.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

struct Frame {
  uint32_t w, h;
  Bytes r, g, b;
  Frame(uint32_t width, uint32_t height, Pixel fill)
      : w(width), h(height), r(std::size_t{width} * height, static_cast<uint8_t>(fill.r)),
        g(std::size_t{width} * height, static_cast<uint8_t>(fill.g)),
        b(std::size_t{width} * height, static_cast<uint8_t>(fill.b)) {}
  void Set(std::size_t i, Pixel p) {
    r[i] = static_cast<uint8_t>(p.r);
    g[i] = static_cast<uint8_t>(p.g);
    b[i] = static_cast<uint8_t>(p.b);
  }
  Pixel At(std::size_t i) const { return {r[i], g[i], b[i]}; }
  WhiteBalanceGains Gains(int32_t hue, BlackLevels black = {0, 0, 0}) const {
    return MeasureWhiteBalanceGains(r.data(), g.data(), b.data(), w, h, hue, black);
  }
  void Balance(int32_t hue, BlackLevels black = {0, 0, 0}) {
    BalanceWhite(r.data(), g.data(), b.data(), w, h, hue, black);
  }
};

void ExpectGains(const WhiteBalanceGains& got, int64_t r, int64_t g, int64_t b) {
  EXPECT_EQ(got.r, r);
  EXPECT_EQ(got.g, g);
  EXPECT_EQ(got.b, b);
}

// 80 x 80 = 6400 mid-tone pixels of one color: their means are that color.
TEST(WhiteBalance, GainsForMeansAndHue) {
  const int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct Case {
    Pixel means;
    int32_t hue;
    int64_t r, g, b;
  } cases[] = {
      {{100, 120, 80}, 50, 307, 256, 384},  // green is the reference
      {{100, 120, 80}, 46, 307, 256, 384},  // 46..54 give bias 0
      {{100, 120, 80}, 54, 307, 256, 384},
      {{100, 120, 80}, 60, 301, 256, 393},  // bias +2
      {{100, 120, 80}, 40, 313, 256, 374},  // bias -2
      {{150, 120, 100}, 50, 256, 320, 384},  // red is the reference
      {{90, 90, 90}, 50, 256, 256, 256},     // equal means: red branch, all unity
      {{0, 200, 255}, 50, 256, 256, 256},    // ref_R = 0
      {{100, 120, 2}, 60, 256, 256, 256},    // ref_B = 2 - 2 = 0
      // Hue far from 50: negative reference means and gains, 64-bit products.
      {{100, 120, 80}, -1000, -279, 256, 105},  // bias -210: ref_R -110, ref_B 290
      {{100, 120, 80}, 1000, 256, 618, -674},   // bias +190: ref_R 290, ref_B -110
      {{100, 120, 80}, kMax, 256, 916259880, -256},  // bias 429496719
      {{100, 120, 80}, kMin, 0, 256, 0},
  };
  for (const Case& c : cases) {
    const Frame frame(80, 80, c.means);
    SCOPED_TRACE(testing::Message() << c.means << " hue " << c.hue);
    ExpectGains(frame.Gains(c.hue), c.r, c.g, c.b);
  }
}

TEST(WhiteBalance, AppliesTheGainsToEveryPixel) {
  struct Case {
    Pixel means;
    int32_t hue;
    Pixel in, out;
  } cases[] = {
      {{100, 120, 80}, 50, {100, 120, 80}, {119, 120, 120}},
      {{100, 120, 80}, 50, {250, 120, 80}, {255, 120, 120}},  // clamped at 255
      {{100, 120, 80}, 50, {0, 0, 0}, {0, 0, 0}},              // not a mid-tone pixel
      {{100, 120, 80}, 50, {255, 255, 255}, {255, 255, 255}},
      {{150, 120, 100}, 50, {150, 120, 100}, {150, 150, 150}},
      // Negative gains bring results below 0: they stop at 0.
      {{100, 120, 80}, -1000, {100, 120, 80}, {0, 120, 32}},
      {{100, 120, 80}, 1000, {100, 120, 80}, {100, 255, 0}},
      {{100, 120, 80}, INT32_MAX, {100, 120, 80}, {100, 255, 0}},
      {{100, 120, 80}, INT32_MIN, {100, 120, 80}, {0, 120, 0}},
  };
  for (const Case& c : cases) {
    Frame frame(80, 80, c.means);
    frame.Set(3 * 80 + 17, c.in);  // one pixel changes no mean here
    frame.Balance(c.hue);
    EXPECT_EQ(frame.At(3 * 80 + 17), c.out) << c.means << " hue " << c.hue << " " << c.in;
  }
}

// Pixels with M = 30R + 59G + 11B of exactly 5000 (gray 50) or 23000 (gray
// 230) are not mid-tone, and 5000 mid-tone pixels are not enough.
TEST(WhiteBalance, MidToneBoundsAndCount) {
  Frame five(100, 100, {50, 50, 50});
  for (std::size_t i = 0; i < 5000; ++i) five.Set(2 * i, {100, 120, 80});
  ExpectGains(five.Gains(50), 256, 256, 256);

  Frame more(100, 100, {50, 50, 50});
  for (std::size_t i = 0; i < 5001; ++i) more.Set(i, {100, 120, 80});
  for (std::size_t i = 5001; i < 7500; ++i) more.Set(i, {230, 230, 230});
  ExpectGains(more.Gains(50), 307, 256, 384);
}

TEST(WhiteBalance, BlackLevels) {
  // Unity gains (a small frame): samples below their black level are raised to it.
  Frame small(4, 4, {5, 100, 3});
  small.Balance(50, BlackLevels{10, 12, 8});
  EXPECT_EQ(small.At(5), (Pixel{10, 100, 8}));

  // Means are taken above the black levels: (110, 132, 88) less (10, 12, 8).
  Frame frame(80, 80, {110, 132, 88});
  const BlackLevels black{10, 12, 8};
  ExpectGains(frame.Gains(50, black), 307, 256, 384);
  frame.Set(0, {5, 20, 3});  // not mid-tone: the means stay
  frame.Balance(50, black);
  // R: 10 + 100 * 307 / 256 = 129; G unchanged; B: 8 + 80 * 384 / 256 = 128.
  EXPECT_EQ(frame.At(1), (Pixel{129, 132, 128}));
  // Below the black level: d = 0, so the black level itself.
  EXPECT_EQ(frame.At(0), (Pixel{10, 20, 8}));

  // mean_G = 0: the mid-tone green samples lie below their black level.
  const Frame dark(80, 80, {255, 150, 255});
  ExpectGains(dark.Gains(50, BlackLevels{0, 200, 0}), 256, 256, 256);
}

// The gains from mid-tone sums and count alone, as MeasureWhiteBalanceGains
// forms them: means truncated, unity up to 5000 pixels or with a zero mean.
TEST(WhiteBalance, GainsFromSums) {
  const int64_t kBig = 12000000;  // sums past 2^31
  struct Case {
    int64_t sum[3];
    int64_t count;
    int32_t hue;
    int64_t r, g, b;
  } cases[] = {
      {{100 * 5000, 120 * 5000, 80 * 5000}, 5000, 50, 256, 256, 256},  // not enough pixels
      {{100 * 5001, 120 * 5001, 80 * 5001}, 5001, 50, 307, 256, 384},
      {{100 * 5001 + 5000, 120 * 5001 + 5000, 80 * 5001 + 5000}, 5001, 50, 307, 256, 384},
      {{150 * 5001, 120 * 5001, 100 * 5001}, 5001, 50, 256, 320, 384},  // red is the reference
      {{100 * 5001, 0, 80 * 5001}, 5001, 50, 256, 256, 256},              // mean G 0
      {{100 * 5001, 5000, 80 * 5001}, 5001, 50, 256, 256, 256},           // mean G truncates to 0
      {{0, 120 * 5001, 80 * 5001}, 5001, 50, 256, 256, 256},              // ref R 0
      {{100 * 5001, 120 * 5001, 2 * 5001}, 5001, 60, 256, 256, 256},      // ref B 2 - 2 = 0
      {{-2 * 5001, 120 * 5001, 80 * 5001}, 5001, 60, 256, 256, 256},      // ref R -2 + 2 = 0
      {{0, 0, 0}, 0, 50, 256, 256, 256},
      {{255 * kBig, 200 * kBig, 100 * kBig}, kBig, 50, 256, 326, 652},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sums " << c.sum[0] << " " << c.sum[1] << " " << c.sum[2]
                                    << " count " << c.count << " hue " << c.hue);
    ExpectGains(WhiteBalanceGainsFromSums(c.sum, c.count, c.hue), c.r, c.g, c.b);
  }
}

TEST(WhiteBalance, OneSampleAndItsGain) {
  struct Case {
    int sample;
    int32_t black;
    int64_t gain;
    int expected;
  } cases[] = {
      {100, 0, 256, 100},
      {100, 10, 512, 190},
      {5, 10, 512, 10},        // below the black level: the level itself
      {5, 10, 0, 10},
      {200, 10, 512, 255},     // clamped at 255
      {101, 0, 255, 100},      // 25755 / 256 truncated
      {100, 20, -63, 1},       // 20 + (-5040 / 256 = -19, toward zero)
      {100, 20, -256, 0},      // below 0: clamped
      {255, 0, int64_t{1} << 40, 255},
      {0, 0, int64_t{1} << 40, 0},
      {0, 255, 1000, 255},
      {255, 255, -1000, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyWhiteBalanceGain(static_cast<uint8_t>(c.sample), c.black, c.gain), c.expected)
        << c.sample << " black " << c.black << " gain " << c.gain;
  }
}

// 12 megapixels, all mid-tone: every channel sum passes 2^31.
TEST(WhiteBalance, SumsOfATwelveMegapixelFrame) {
  Frame frame(4000, 3000, {250, 200, 20});
  for (std::size_t i = 1; i < frame.r.size(); i += 2) frame.Set(i, {200, 240, 10});
  // Means 225, 220, 15: red is the reference, G 225 * 256 / 220, B 225 * 256 / 15.
  ExpectGains(frame.Gains(50), 256, 261, 3840);
  frame.Balance(50);
  EXPECT_EQ(frame.At(0), (Pixel{250, 203, 255}));
  EXPECT_EQ(frame.At(frame.r.size() - 1), (Pixel{200, 244, 150}));
}

ColorMatrix BuiltInMatrix() { return BuiltInTuningState().matrix; }

Pixel Matrix(const ColorMatrix& m, Pixel in) {
  uint8_t r = static_cast<uint8_t>(in.r), g = static_cast<uint8_t>(in.g),
          b = static_cast<uint8_t>(in.b);
  ApplyColorMatrix(&r, &g, &b, 1, 1, m);
  return {r, g, b};
}

TEST(ColorMatrix, BuiltInPixels) {
  const ColorMatrix m = BuiltInMatrix();
  const Pixel cases[][2] = {
      {{255, 255, 255}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}},
      {{1, 1, 1}, {1, 1, 1}},             {{77, 77, 77}, {77, 77, 77}},
      {{255, 0, 0}, {239, 5, 0}},         {{0, 255, 0}, {23, 255, 0}},
      {{0, 0, 255}, {0, 0, 255}},         {{200, 100, 50}, {195, 105, 15}},
  };
  for (const auto& c : cases) EXPECT_EQ(Matrix(m, c[0]), c[1]) << c[0];
  for (int v = 0; v < 256; ++v) ASSERT_EQ(Matrix(m, {v, v, v}), (Pixel{v, v, v})) << v;
}

TEST(ColorMatrix, OutputsComeFromTheEntryValues) {
  // Each output row picks one input channel: a rotation R <- G <- B <- R.
  ColorMatrix rotate{{{0, 1024, 0}, {0, 0, 1024}, {1024, 0, 0}}};
  Bytes r{10, 20}, g{30, 40}, b{50, 60};
  ApplyColorMatrix(r.data(), g.data(), b.data(), 2, 1, rotate);
  EXPECT_EQ(r, (Bytes{30, 40}));
  EXPECT_EQ(g, (Bytes{50, 60}));
  EXPECT_EQ(b, (Bytes{10, 20}));
}

// Elements whose products leave 32 bits, with sums that land inside.
TEST(ColorMatrix, ExtremeElements) {
  const int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  ColorMatrix m{{{kMax, -kMax, 1024}, {kMax, kMin, 0}, {kMin, kMax, 0}}};
  // Row 0: 77 * 1024 / 1024 = 77 although each product overflows 32 bits.
  // Row 1: 255 kMax - 254 * 2^31 = 2^31 - 255, positive: 255.
  // Row 2: -255 * 2^31 + 254 kMax, negative: 0.
  EXPECT_EQ(Matrix(m, {200, 200, 77}).r, 77);
  EXPECT_EQ(Matrix(m, {255, 254, 0}).g, 255);
  EXPECT_EQ(Matrix(m, {255, 254, 0}).b, 0);
  // Truncation toward zero: -255 / 1024 is 0, not -1, and -1024 / 1024 is -1: both 0.
  ColorMatrix negative{{{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  EXPECT_EQ(Matrix(negative, {255, 0, 0}).r, 0);
  ColorMatrix half{{{512, 512, 0}, {-512, 1536, 0}, {0, 0, 2048}}};
  // (255 + 0) / 2 = 127; (-255 + 3 * 255) / 2 = 255; 2 * 200 = 400 -> 255.
  EXPECT_EQ(Matrix(half, {255, 0, 200}), (Pixel{127, 0, 255}));
  EXPECT_EQ(Matrix(half, {255, 255, 1}), (Pixel{255, 255, 2}));
}

}  // namespace
}  // namespace rawbmp

// Green equalization and noise filter, on G planes built by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demosaic/demosaic.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNotGreen = 0xEE;  // at B and R sites of the G plane

// A sparse G plane with the given value at every G1 and G2 site.
struct GreenPlane {
  uint32_t w, h;
  Bytes g;
  GreenPlane(uint32_t width, uint32_t height, uint8_t green) : w(width), h(height), g(width * height) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) at(y, x) = ((y + x) % 2 == 1) ? green : kNotGreen;
    }
  }
  uint8_t& at(uint32_t y, uint32_t x) { return g[y * w + x]; }
  // The pair (j, k): G1 at (2j, 2k + 1), its G2 at (2j + 1, 2k).
  void SetPair(uint32_t j, uint32_t k, uint8_t g1, uint8_t g2) {
    at(2 * j, 2 * k + 1) = g1;
    at(2 * j + 1, 2 * k) = g2;
  }
  // Runs the stage; returns the difference image.
  Bytes Equalize(int32_t limit) {
    Bytes q3(w * h, 0x77);
    EqualizeGreens(g.data(), q3.data(), w, h, limit);
    return q3;
  }
};

TEST(EqualizeGreens, TwoByTwoGetsG2EqualToG1AndNothingElse) {
  GreenPlane p(2, 2, 0);
  p.SetPair(0, 0, 90, 130);
  p.Equalize(8);
  EXPECT_EQ(p.g, (Bytes{kNotGreen, 90, 90, kNotGreen}));
}

TEST(EqualizeGreens, SharedBinMeanTruncatesTowardZero) {
  // Bin 101 holds the differences +3 and -6: the mean is -3 / 2 = -1.
  GreenPlane p(4, 2, 0);
  p.SetPair(0, 0, 100, 103);
  p.SetPair(0, 1, 104, 98);
  p.Equalize(8);
  EXPECT_EQ(p.g, (Bytes{kNotGreen, 100, kNotGreen, 104, 104, kNotGreen, 99, kNotGreen}));
}

TEST(EqualizeGreens, EqualizedG2IsClamped) {
  GreenPlane p(8, 4, 0);
  for (uint32_t k = 0; k < 3; ++k) p.SetPair(0, k, 255, 245);  // bin 250, mean -20 / 4 = -5
  p.SetPair(0, 3, 245, 255);
  for (uint32_t k = 0; k < 3; ++k) p.SetPair(1, k, 0, 10);  // bin 5, mean 20 / 4 = 5
  p.SetPair(1, 3, 10, 0);
  p.Equalize(8);
  const uint8_t top[4] = {250, 250, 250, 255}, bottom[4] = {5, 5, 5, 0};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(p.at(1, 2 * k), top[k]) << k;
    EXPECT_EQ(p.at(3, 2 * k), bottom[k]) << k;
    EXPECT_EQ(p.at(0, 2 * k + 1), k < 3 ? 255 : 245) << "G1 is the reference";
    EXPECT_EQ(p.at(2, 2 * k + 1), k < 3 ? 0 : 10) << "G1 is the reference";
  }
}

TEST(EqualizeGreens, EqualGreensStayAndTheDifferenceImageIsAll128) {
  const uint32_t w = 10, h = 8;
  GreenPlane p(w, h, 77);
  const Bytes before = p.g;
  const Bytes q3 = p.Equalize(8);
  EXPECT_EQ(p.g, before);
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t k = 0; k < w; ++k) {
      const bool used = j < h / 2 && k < w / 2;
      EXPECT_EQ(q3[j * w + k], used ? 128 : 0) << j << "," << k;
    }
  }
}

TEST(EqualizeGreens, SitesOfOtherColorsAreNeitherReadNorWritten) {
  const uint32_t w = 16, h = 12;
  const Bytes random = test::RandomBytes(w * h, 5);
  Bytes withZeros = random, withOnes = random;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if ((y + x) % 2 == 0) {
        withZeros[y * w + x] = 0;
        withOnes[y * w + x] = 0xFF;
      }
    }
  }
  Bytes q3a(w * h), q3b(w * h);
  EqualizeGreens(withZeros.data(), q3a.data(), w, h, 8);
  EqualizeGreens(withOnes.data(), q3b.data(), w, h, 8);
  for (uint32_t i = 0; i < w * h; ++i) {
    const bool green = ((i / w) + (i % w)) % 2 == 1;
    if (green) {
      EXPECT_EQ(withZeros[i], withOnes[i]) << i;
    } else {
      EXPECT_EQ(withZeros[i], 0) << i;
      EXPECT_EQ(withOnes[i], 0xFF) << i;
    }
  }
  EXPECT_EQ(q3a, q3b);
}

TEST(EqualizeGreens, NarrowOrShortFramesKeepEveryG1) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 12}, {12, 4}, {2, 10}, {10, 2}, {4, 4}}) {
    Bytes g = test::RandomBytes(w * h, w * 31 + h);
    const Bytes before = g;
    Bytes q3(w * h);
    EqualizeGreens(g.data(), q3.data(), w, h, 24);
    for (uint32_t y = 0; y < h; y += 2) {
      for (uint32_t x = 1; x < w; x += 2) EXPECT_EQ(g[y * w + x], before[y * w + x]) << w << "x" << h;
    }
  }
}

// A 6x6 frame has one filtered site, the G1 at (2, 3), with pair (1, 1). Every
// pair holds equal samples, 100 except pair (1, 1) = 100 + v, so nothing is
// equalized and the site's five entries are
//   own (1,1) = (100 + v) - (400 + v) / 4,  left (1,0) = down (2,1) = 100 - (400 + v) / 4,
//   up (0,1) = right (1,2) = 0.
struct LimitCase {
  int32_t limit;
  int v;
  int ownEntry;  // for reference
  uint8_t expected;
};

TEST(EqualizeGreens, NoiseLimitIsInclusive) {
  const LimitCase cases[] = {
      {8, 10, 8, 110},     // (8 - 2 - 2 + 0 + 0) / 5 = 0
      {8, 11, 9, 112},     // 9 left out: (-2 - 2) / 4 = -1
      {8, -11, -8, 89},    // (-8 + 3 + 3) / 5 = 0
      {8, -12, -9, 87},    // -9 left out: (3 + 3) / 4 = 1
      {24, 32, 24, 131},   // (24 - 8 - 8) / 5 = 1
      {24, 33, 25, 137},   // (-8 - 8) / 4 = -4
      {24, -32, -24, 69},  // (-24 + 8 + 8) / 5 = -1
      {24, -34, -25, 62},  // (9 + 9) / 4 = 4
  };
  for (const LimitCase& c : cases) {
    GreenPlane p(6, 6, 100);
    const uint8_t v = static_cast<uint8_t>(100 + c.v);
    p.SetPair(1, 1, v, v);
    const Bytes q3 = p.Equalize(c.limit);
    EXPECT_EQ(int{q3[1 * 6 + 1]} - 128, c.ownEntry) << c.limit << " " << c.v;
    EXPECT_EQ(p.at(2, 3), c.expected) << c.limit << " " << c.v;
  }
}

TEST(EqualizeGreens, AverageCarriesOverFromTheEndOfTheRowAbove) {
  // 8x8: filtered sites (1,1), (1,2), (2,1), (2,2) in scan order. Pairs hold
  // equal samples in a 100/200 checkerboard, except pair (1,2) = 125. Site
  // (1,2) selects its own entry -6 and two zeros from the top row and last
  // column: a = -6 / 3 = -2. Site (2,1) has entries 69, -50, -31, -50, -31,
  // none within the limit, so it is lowered by the -2 carried from (1,2).
  GreenPlane p(8, 8, 0);
  for (uint32_t j = 0; j < 4; ++j) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint8_t v = (j + k) % 2 == 0 ? 100 : 200;
      p.SetPair(j, k, v, v);
    }
  }
  p.SetPair(1, 2, 125, 125);
  const Bytes q3 = p.Equalize(8);
  EXPECT_EQ(int{q3[1 * 8 + 2]} - 128, -6);
  EXPECT_EQ(p.at(2, 3), 103);  // site (1,1): (0 - 6) / 2 = -3
  EXPECT_EQ(p.at(2, 5), 127);  // site (1,2): -2
  EXPECT_EQ(p.at(4, 3), 202);  // site (2,1): carried -2
  EXPECT_EQ(p.at(4, 5), 103);  // site (2,2): (-6 + 0) / 2 = -3
}

// Entries wrap around: in a 6x6 frame, pair (0,1) = (G1 a, G2 b) and pair
// (0,2) = (b, a) share a bin with mean 0, so the entry (0,1) of the filtered
// site's neighbourhood is a - b, stored as (a - b + 128) mod 256.
struct WrapCase {
  uint8_t a, b;
  int32_t limit;
  uint8_t storedEntry;
  uint8_t expected;
};

TEST(EqualizeGreens, DifferencesWrapAroundInTheirByte) {
  // Site (1,1)'s entries: up (0,1) = a - b wrapped; own (1,1) = 100 - (200 + a + b) / 4;
  // left (1,0) = 100 - (300 + b) / 4; down and right 0.
  const WrapCase cases[] = {
      {250, 50, 8, 72, 100},   // -56, -25, 13 left out
      {250, 50, 24, 72, 96},   // (13 + 0 + 0) / 3 = 4
      {250, 50, 60, 72, 113},  // (-56 - 25 + 13) / 5 = -13
      {255, 5, 8, 122, 102},   // (-6 + 0 + 0) / 3 = -2
      {255, 5, 24, 122, 100},  // (-6 - 15 + 24) / 5 = 0
  };
  for (const WrapCase& c : cases) {
    GreenPlane p(6, 6, 100);
    p.SetPair(0, 1, c.a, c.b);
    p.SetPair(0, 2, c.b, c.a);
    const Bytes q3 = p.Equalize(c.limit);
    EXPECT_EQ(q3[1], c.storedEntry) << int{c.a} << " " << c.limit;
    EXPECT_EQ(p.at(2, 3), c.expected) << int{c.a} << " " << c.limit;
    EXPECT_EQ(p.at(1, 2), c.b) << "bin mean 0";
  }
}

TEST(EqualizeGreens, BinSumsOfVeryLargeFramesDoNotOverflow) {
  // 8192 x 4114: 8425472 pairs (G1 0, G2 255), all in bin 127, sum 255 per
  // pair: about 2.15e9, past the 32-bit range. The mean is 255, so every G2
  // becomes 0 (a wrapped sum would give a mean of -254 and leave G2 at 255).
  const uint32_t w = 8192, h = 4114;
  std::vector<uint8_t> g(std::size_t{w} * h, 0);
  for (uint32_t y = 1; y < h; y += 2) {
    for (uint32_t x = 0; x < w; x += 2) g[std::size_t{y} * w + x] = 255;
  }
  std::vector<uint8_t> q3(g.size());
  EqualizeGreens(g.data(), q3.data(), w, h, 8);
  EXPECT_EQ(g[w], 0);
  EXPECT_EQ(g[g.size() - w], 0);
  EXPECT_EQ(g[g.size() - 2], 0);
}

}  // namespace
}  // namespace rawbmp

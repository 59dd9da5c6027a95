// Green clean-up filter and its median, on G planes built by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demosaic/demosaic.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNotGreen = 0xEE;  // at B and R sites of the G plane

bool IsGreen(uint32_t y, uint32_t x) { return (y + x) % 2 == 1; }

struct GreenPlane {
  uint32_t w, h;
  Bytes g;
  GreenPlane(uint32_t width, uint32_t height, uint8_t green) : w(width), h(height), g(width * height) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) at(y, x) = IsGreen(y, x) ? green : kNotGreen;
    }
  }
  uint8_t& at(uint32_t y, uint32_t x) { return g[y * w + x]; }
  Bytes Clean() {
    Bytes q0(w * h, 0x55);
    CleanGreens(g.data(), q0.data(), w, h);
    return q0;
  }
};

TEST(MedianOfThree, EveryOrderAndTies) {
  const uint8_t cases[][4] = {
      {1, 2, 3, 2}, {1, 3, 2, 2}, {2, 1, 3, 2}, {2, 3, 1, 2}, {3, 1, 2, 2}, {3, 2, 1, 2},
      {5, 5, 9, 5}, {9, 5, 5, 5}, {5, 9, 5, 5}, {0, 255, 0, 0}, {7, 7, 7, 7},
  };
  for (const auto& c : cases) {
    const uint8_t trio[3] = {c[0], c[1], c[2]};
    EXPECT_EQ(MedianOfThree(trio), c[3]) << int{c[0]} << " " << int{c[1]} << " " << int{c[2]};
  }
}

TEST(CleanGreens, FlatFieldIsUnchanged) {
  GreenPlane p(12, 10, 100);
  const Bytes before = p.g;
  p.Clean();
  EXPECT_EQ(p.g, before);
}

TEST(CleanGreens, IsolatedSampleJoinsItsField) {
  for (auto [y, x] : {std::pair<uint32_t, uint32_t>{4, 5}, {5, 4}}) {  // a G1 and a G2 site
    GreenPlane p(12, 10, 100);
    p.at(y, x) = 200;
    const Bytes before = p.g;
    p.Clean();
    for (uint32_t i = 0; i < p.g.size(); ++i) {
      EXPECT_EQ(p.g[i], i == y * p.w + x ? 100 : before[i]) << i;
    }
  }
}

TEST(CleanGreens, ThinLinesKeepTheirValue) {
  // A one-pixel vertical line on G1 column 5, and a horizontal one on G2 row 5.
  for (bool vertical : {true, false}) {
    GreenPlane p(12, 12, 100);
    for (uint32_t i = 0; i < 12; ++i) {
      if (vertical && IsGreen(i, 5)) p.at(i, 5) = 200;
      if (!vertical && IsGreen(5, i)) p.at(5, i) = 200;
    }
    const Bytes before = p.g;
    p.Clean();
    EXPECT_EQ(p.g, before) << (vertical ? "vertical" : "horizontal");
  }
}

// The G1 site (2, 3) of a 6x6 plane, with each pair's two samples equal so
// that the median is the chosen pair's value.
struct TieCase {
  uint8_t vertical, nwSe, horizontal, neSw;  // x = 100 at the site
  uint8_t expected;
};

TEST(CleanGreens, LaterPairWinsOnEqualDeviation) {
  const TieCase cases[] = {
      {105, 97, 103, 104, 103},  // deviations 5, 3, 3, 4: horizontal
      {105, 97, 104, 103, 103},  // 5, 3, 4, 3: NE-SW
      {101, 97, 103, 104, 101},  // 1 is the only smallest: vertical
      {103, 97, 104, 105, 97},   // 3, 3, 4, 5: NW-SE
      {98, 102, 98, 102, 102},   // all 2: NE-SW
  };
  for (const TieCase& c : cases) {
    GreenPlane p(6, 6, 100);
    p.at(0, 3) = p.at(4, 3) = c.vertical;
    p.at(1, 2) = p.at(3, 4) = c.nwSe;
    p.at(2, 1) = p.at(2, 5) = c.horizontal;
    p.at(1, 4) = p.at(3, 2) = c.neSw;
    p.Clean();
    EXPECT_EQ(p.at(2, 3), c.expected) << int{c.vertical} << " " << int{c.nwSe} << " "
                                      << int{c.horizontal} << " " << int{c.neSw};
  }
}

TEST(CleanGreens, ResultsComeFromTheCopyNotFromEarlierResults) {
  // On G1 row 2: A = (2,5) = 250, B = (2,7) = 150, (2,9) = 50, the rest 100.
  // A: horizontal pair 100/150, deviation 125 < 150: median(100, 250, 150) = 150.
  // B reads A as 250: horizontal 250/50, deviation 0: median(250, 150, 50) = 150.
  // Had B seen A's result (150), its horizontal deviation would be 50 and the
  // NE-SW pair (100, 100) would win the tie, giving 100.
  GreenPlane p(12, 8, 100);
  p.at(2, 5) = 250;
  p.at(2, 7) = 150;
  p.at(2, 9) = 50;
  const Bytes before = p.g;
  const Bytes q0 = p.Clean();
  EXPECT_EQ(q0, before);
  EXPECT_EQ(p.at(2, 5), 150);
  EXPECT_EQ(p.at(2, 7), 150);
}

TEST(CleanGreens, SmallFramesAreOnlyCopied) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{4, 12}, {12, 4}, {2, 2}, {4, 4}}) {
    Bytes g = test::RandomBytes(w * h, w + 7 * h);
    const Bytes before = g;
    Bytes q0(w * h, 0);
    CleanGreens(g.data(), q0.data(), w, h);
    EXPECT_EQ(g, before) << w << "x" << h;
    EXPECT_EQ(q0, before) << w << "x" << h;
  }
}

TEST(CleanGreens, OnlyGreenSitesAreReadOrWritten) {
  const uint32_t w = 14, h = 10;
  Bytes a = test::RandomBytes(w * h, 9), b = a;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (!IsGreen(y, x)) {
        a[y * w + x] = 0;
        b[y * w + x] = 0xFF;
      }
    }
  }
  Bytes q0(w * h);
  CleanGreens(a.data(), q0.data(), w, h);
  CleanGreens(b.data(), q0.data(), w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = y * w + x;
      if (IsGreen(y, x)) {
        EXPECT_EQ(a[i], b[i]) << y << "," << x;
      } else {
        EXPECT_EQ(a[i], 0);
        EXPECT_EQ(b[i], 0xFF);
      }
    }
  }
}

TEST(CleanGreens, NullPlaneReturnsWithoutCopying) {
  Bytes q0(36, 0x42);
  CleanGreens(nullptr, q0.data(), 6, 6);
  EXPECT_EQ(q0, Bytes(36, 0x42));
}

}  // namespace
}  // namespace rawbmp

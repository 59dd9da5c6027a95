// Edge-directed green interpolation, on small mosaics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "demosaic/demosaic.h"
#include "support/test_support.h"

// The column difference array is the only nothrow array allocation on this
// path; a test can make it fail.
namespace {
bool g_failNothrowArrays = false;
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (g_failNothrowArrays) return nullptr;
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// The three planes of a mosaic after the split, and the reference-mosaic scratch.
struct Frame {
  uint32_t w, h;
  Bytes planes;
  Bytes work;
  Frame(const Bytes& mosaic, uint32_t width, uint32_t height)
      : w(width), h(height), planes(3 * width * height), work(width * height, 0x99) {
    std::copy(mosaic.begin(), mosaic.end(), planes.begin());
    SplitMosaic(planes.data(), w, h);
  }
  uint8_t* b() { return planes.data(); }
  uint8_t* g() { return planes.data() + w * h; }
  uint8_t* r() { return planes.data() + 2 * w * h; }
  Bytes G() const { return Bytes(planes.begin() + w * h, planes.begin() + 2 * w * h); }
  uint8_t G(uint32_t y, uint32_t x) const { return planes[w * h + y * w + x]; }
  void Interpolate() { InterpolateGreen(r(), g(), b(), w, h, work.data()); }
};

// Every site of a BGGR mosaic, from its color.
Bytes FlatMosaic(uint32_t w, uint32_t h, uint8_t blue, uint8_t green, uint8_t red) {
  Bytes m(w * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int site = (y % 2) * 2 + (x % 2);
      m[y * w + x] = site == 0 ? blue : (site == 3 ? red : green);
    }
  }
  return m;
}

TEST(InterpolateGreen, TinyFramesUseTheBorderRules) {
  struct Case {
    uint32_t w, h;
    Bytes mosaic, green;
  };
  const Case cases[] = {
      {2, 2, {10, 20, 30, 40}, {20, 20, 30, 30}},
      {4, 2, {10, 20, 30, 40, 50, 60, 70, 80}, {20, 20, 43, 40, 50, 46, 70, 70}},
      {2, 4, {10, 20, 30, 40, 50, 60, 70, 80}, {20, 20, 30, 36, 53, 60, 70, 70}},
  };
  for (const Case& c : cases) {
    Frame f(c.mosaic, c.w, c.h);
    const Bytes before = f.planes;
    f.Interpolate();
    EXPECT_EQ(f.G(), c.green) << c.w << "x" << c.h;
    const std::size_t n = c.w * c.h;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + n, f.planes.begin())) << "B plane";
    EXPECT_TRUE(std::equal(before.begin() + 2 * n, before.end(), f.planes.begin() + 2 * n))
        << "R plane";
    EXPECT_EQ(f.work, c.mosaic) << "the reference mosaic";
  }
}

TEST(InterpolateGreen, FlatColorsGiveFlatGreen) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {6, 4}, {16, 10}, {30, 2}, {2, 30}}) {
    Frame f(FlatMosaic(w, h, 40, 100, 160), w, h);
    f.Interpolate();
    EXPECT_EQ(f.G(), Bytes(w * h, 100)) << w << "x" << h;
  }
}

// 8x8, every site 60 on one side of an edge and 180 on the other.
TEST(InterpolateGreen, EdgesStaySharp) {
  for (bool vertical : {true, false}) {
    Bytes m(64);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) m[y * 8 + x] = (vertical ? x : y) < 4 ? 60 : 180;
    }
    Frame f(m, 8, 8);
    f.Interpolate();
    Bytes expected = m;
    if (vertical) {
      expected[0 * 8 + 4] = 140;  // (60 + 180 + 180) / 3
      expected[7 * 8 + 3] = 100;  // (60 + 180 + 60) / 3
    } else {
      expected[4 * 8 + 0] = 140;
      expected[3 * 8 + 7] = 100;
    }
    EXPECT_EQ(f.G(), expected) << (vertical ? "vertical edge" : "horizontal edge");
  }
}

// The R site (1, 1) of a 6x6 mosaic of 100s: D reads 0 there, so the
// diagonal greens are the B samples, 100. Cn and Cw fall outside and take c.
// With Gn = Gs = 100, Gw = 100 + a and Ge = 100 - b: AH = a + b, AV = 2a + 2b.
struct SiteCase {
  const char* what;
  uint8_t gn, gs, gw, ge, c, cs, ce;
  uint8_t expected;
};

TEST(InterpolateGreen, ClassesAndTheirEstimates) {
  const SiteCase cases[] = {
      // AH 16, AV 32 = AH + 16: mixed, 100 + (560 - 140 - 140 - 140 - 100) / 12 = 103
      // (horizontal would give 110, smooth or vertical 100).
      {"gap of exactly 16 is mixed", 100, 100, 108, 92, 140, 140, 100, 103},
      // AH 18, AV 36: horizontal, 100 + (280 - 140 - 100) / 4 = 110.
      {"gap of 18 is horizontal", 100, 100, 109, 91, 140, 140, 100, 110},
      // |Gw - Ge| = 8 fails the first test; AH 8, AV 16 are both below 25.
      {"smooth by activity", 100, 100, 104, 96, 140, 140, 100, 100},
      // Each term truncated on its own: 201 / 2 + (-3) / 4 = 100 + 0.
      {"horizontal terms", 100, 100, 109, 92, 100, 100, 103, 100},
      {"vertical terms", 109, 92, 100, 100, 100, 103, 100, 100},
      // The same gap the other way: AV 16, AH 32 = AV + 16, mixed again.
      {"vertical gap of exactly 16 is mixed", 108, 92, 100, 100, 140, 140, 100, 103},
      // AH 15, AV 30: mixed, 401 / 4 + (-11) / 12 = 100 + 0.
      {"mixed terms", 100, 100, 108, 93, 100, 111, 100, 100},
  };
  for (const SiteCase& c : cases) {
    Bytes m = FlatMosaic(6, 6, 100, 100, 100);
    m[0 * 6 + 1] = c.gn;
    m[2 * 6 + 1] = c.gs;
    m[1 * 6 + 0] = c.gw;
    m[1 * 6 + 2] = c.ge;
    m[1 * 6 + 1] = c.c;
    m[3 * 6 + 1] = c.cs;
    m[1 * 6 + 3] = c.ce;
    Frame f(m, 6, 6);
    f.Interpolate();
    EXPECT_EQ(f.G(1, 1), c.expected) << c.what;
  }
}

TEST(InterpolateGreen, ColumnDifferenceKeepsTheUnclampedEstimate) {
  // R site (1, 1): Gw = Ge = 255, Gn = Gs = 200, every B 200: horizontal,
  // 255 + (510 - 255 - 0) / 4 = 318, stored as 255, D(1) = 318 - 255 = 63.
  // R site (1, 3) (c 0, Gn 100, Gs 0, Gw 255, Ge 100): vertical, 50; D(3) = 50.
  // B site (2, 2) (c 200, Gn 255, Gs 0, Gw 200, Ge 0; R 255, 0, 0, 0 around):
  //   Gnw = 255 + 63, Gsw = 0 + 63, Gne = Gse = 0 + 50
  //   AH = 200 + |510 - 318 - 50| + |0 - 63 - 50| = 455
  //   AV = 255 + |400 - 318 - 63| + |0 - 50 - 50| = 374: vertical,
  //   (255 + 0) / 2 + (400 - 200 - 100) / 4 = 127 + 25 = 152.
  // With D(1) = 0 (the clamped difference) AV would be 500 and the
  // horizontal estimate 125 would follow.
  Bytes m = FlatMosaic(6, 6, 100, 100, 100);
  const struct {
    uint32_t y, x;
    uint8_t v;
  } samples[] = {{0, 0, 200}, {0, 1, 200}, {0, 2, 200}, {1, 0, 255}, {1, 1, 255}, {1, 2, 255},
                 {1, 3, 0},   {2, 0, 200}, {2, 1, 200}, {2, 2, 200}, {2, 3, 0},   {3, 1, 0},
                 {3, 2, 0},   {3, 3, 0}};
  for (const auto& s : samples) m[s.y * 6 + s.x] = s.v;
  Frame f(m, 6, 6);
  f.Interpolate();
  EXPECT_EQ(f.G(1, 1), 255);
  EXPECT_EQ(f.G(1, 3), 50);
  EXPECT_EQ(f.G(2, 2), 152);
}

TEST(InterpolateGreen, GreenSitesKeepTheirSamples) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {8, 6}, {34, 18}}) {
    const Bytes m = test::RandomBytes(w * h, w * h);
    Frame f(m, w, h);
    f.Interpolate();
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if ((x + y) % 2 == 1) {
          ASSERT_EQ(f.G(y, x), m[y * w + x]) << y << "," << x;
        }
      }
    }
  }
}

TEST(InterpolateGreen, WithoutTheColumnArrayTheFrameStillFinishes) {
  // The interior is estimated with D read as 0 throughout: a flat frame is
  // still flat, and the R sites of row 1, which see only zero entries anyway,
  // get the same values as with D.
  const uint32_t w = 64, h = 48;
  const Bytes m = test::RandomBytes(w * h, 4);
  Frame normal(m, w, h);
  normal.Interpolate();
  Frame starved(m, w, h);
  Frame flat(FlatMosaic(w, h, 40, 100, 160), w, h);
  g_failNothrowArrays = true;
  starved.Interpolate();
  flat.Interpolate();
  g_failNothrowArrays = false;
  EXPECT_EQ(flat.G(), Bytes(w * h, 100));
  for (uint32_t x = 1; x < w; x += 2) EXPECT_EQ(starved.G(1, x), normal.G(1, x)) << x;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if ((x + y) % 2 == 1 || y == 0 || x == 0 || y == h - 1 || x == w - 1) {
        ASSERT_EQ(starved.G(y, x), normal.G(y, x)) << "green site or border " << y << "," << x;
      }
    }
  }
}

}  // namespace
}  // namespace rawbmp

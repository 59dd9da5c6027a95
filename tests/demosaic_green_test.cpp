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
  void Interpolate() { InterpolateGreen(b(), g(), r(), w, h, work.data()); }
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

// The R site (1, 1) of a 6x6 mosaic: D reads 0 there, so the diagonal greens
// are the B samples, all 100. With Gn = Gs = 100, Gw = 100 + a, Ge = 100 - b:
// AH = a + b and AV = 2a + 2b. Its own red is 140, Cs = 140, Ce = 100 and Cn
// and Cw fall outside and take 140.
//   mixed:      (400 + a - b) / 4 + (560 - 140 - 140 - 140 - 100) / 12 = 100 + 3
//   horizontal: (200 + a - b) / 2 + (280 - 140 - 100) / 4 = 100 + 10
TEST(InterpolateGreen, ActivityGapOfExactly16IsMixed) {
  struct Case {
    uint8_t gw, ge, expected;
  };
  const Case cases[] = {
      {108, 92, 103},  // AH 16, AV 32 = AH + 16: mixed
      {109, 91, 110},  // AH 18, AV 36 > AH + 16: horizontal
  };
  for (const Case& c : cases) {
    Bytes m = FlatMosaic(6, 6, 100, 100, 100);
    m[1 * 6 + 1] = 140;  // c
    m[3 * 6 + 1] = 140;  // Cs
    m[1 * 6 + 3] = 100;  // Ce
    m[1 * 6 + 0] = c.gw;
    m[1 * 6 + 2] = c.ge;
    Frame f(m, 6, 6);
    f.Interpolate();
    EXPECT_EQ(f.G(1, 1), c.expected) << int{c.gw} << " " << int{c.ge};
  }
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

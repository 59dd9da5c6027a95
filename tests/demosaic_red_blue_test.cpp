// Red and blue completion from a full G plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demosaic/demosaic.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Split, green interpolation, then blue and red: the three planes.
struct Result {
  // The order matters, since Demosaic fills this aggregate by position as blue, green, red.
  Bytes b, g, r;
};

// One block of 3n bytes holds the planes in the order B, G, R. The mosaic is copied into the first
// n bytes and SplitMosaic spreads it over the block in place. Green must be completed before the
// other two, because InterpolateBlue and InterpolateRed read the whole G plane.
Result Demosaic(const Bytes& mosaic, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  Bytes planes(3 * n);
  Bytes work(n);
  std::copy(mosaic.begin(), mosaic.end(), planes.begin());
  SplitMosaic(planes.data(), w, h);
  uint8_t *b = planes.data(), *g = b + n, *r = b + 2 * n;
  InterpolateGreen(r, g, b, w, h, work.data());
  InterpolateBlue(g, b, w, h);
  InterpolateRed(g, r, w, h);
  return {Bytes(b, b + n), Bytes(g, g + n), Bytes(r, r + n)};
}

TEST(InterpolateRedBlue, TinyFrames) {
  {
    const Result p = Demosaic({10, 20, 30, 40}, 2, 2);
    EXPECT_EQ(p.b, Bytes(4, 10));
    EXPECT_EQ(p.r, Bytes(4, 40));
  }
  {
    // Blue at (0, 1): (10 + 30) / 2 + (40 - 20 - 43) / 2 = 20 - 11 = 9.
    // Red at (1, 2): (60 + 80) / 2 + (140 - 46 - 70) / 2 = 70 + 12 = 82.
    const Result p = Demosaic({10, 20, 30, 40, 50, 60, 70, 80}, 4, 2);
    // An ASSERT, because the blue and red values below are worked out from exactly these greens.
    ASSERT_EQ(p.g, (Bytes{20, 20, 43, 40, 50, 46, 70, 70}));
    // Only (0, 1) is estimated; the last column repeats column 2 and the bottom row repeats the
    // top one.
    EXPECT_EQ(p.b, (Bytes{10, 9, 30, 30, 10, 9, 30, 30}));
    EXPECT_EQ(p.r, (Bytes{60, 60, 82, 80, 60, 60, 82, 80}));
  }
  {
    const Result p = Demosaic({10, 20, 30, 40, 50, 60, 70, 80}, 2, 4);
    // Blue at (1, 0) is (10 + 50) / 2 + (60 - 20 - 53) / 2 = 30 - 6 = 24, the division truncating
    // toward zero. Red at (2, 1) is (40 + 80) / 2 + (120 - 36 - 70) / 2 = 60 + 7 = 67.
    ASSERT_EQ(p.g, (Bytes{20, 20, 30, 36, 53, 60, 70, 70}));
    EXPECT_EQ(p.b, (Bytes{10, 10, 24, 24, 50, 50, 50, 50}));
    EXPECT_EQ(p.r, (Bytes{40, 40, 40, 40, 67, 67, 80, 80}));
  }
}

TEST(InterpolateRedBlue, FlatColorsStayFlat) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {4, 2}, {2, 4}, {10, 8}, {24, 6}}) {
    Bytes m(w * h);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // Site 0 is blue, 3 is red, 1 and 2 are the two greens. With one level per color every
        // green correction is 0, so each plane must come out uniform.
        const int site = (y % 2) * 2 + (x % 2);
        m[y * w + x] = site == 0 ? 40 : (site == 3 ? 160 : 100);
      }
    }
    const Result p = Demosaic(m, w, h);
    EXPECT_EQ(p.b, Bytes(w * h, 40)) << w << "x" << h;
    EXPECT_EQ(p.g, Bytes(w * h, 100)) << w << "x" << h;
    EXPECT_EQ(p.r, Bytes(w * h, 160)) << w << "x" << h;
  }
}

// The diagonal site of a 4x4 frame: R site (1, 1) for blue, B site (2, 2) for
// red. Green 100 at the site; the NW and SE greens gNwSe, NE and SW 100; the
// color 50 at NW and SE, 40 at NE and 60 at SW.
struct DiagonalCase {
  uint8_t gNwSe;
  uint8_t expected;
};

TEST(InterpolateRedBlue, DiagonalTieChoosesNeSw) {
  // Taking NW-SE on the tie would give 50 + (200 - 180) / 2 = 60 instead of 50, so the first case
  // tells the two directions apart.
  const DiagonalCase cases[] = {
      {90, 50},  // costs 20 and 20: NE-SW, (40 + 60) / 2 + 0
      {91, 59},  // NW-SE 18 < 20: (50 + 50) / 2 + (200 - 182) / 2
  };
  for (const DiagonalCase& c : cases) {
    for (bool blue : {true, false}) {
      const uint32_t w = 4, h = 4;
      const uint32_t y = blue ? 1 : 2, x = blue ? 1 : 2;
      Bytes g(w * h, 100), plane(w * h, 0);
      // Offsets are relative to the site under test, which lies inside the frame, so -1 and 1 stay
      // within the 4x4 plane.
      auto at = [&](Bytes& p, int dy, int dx) -> uint8_t& { return p[(y + dy) * w + (x + dx)]; };
      at(g, -1, -1) = at(g, 1, 1) = c.gNwSe;
      at(plane, -1, -1) = at(plane, 1, 1) = 50;
      at(plane, -1, 1) = 40;
      at(plane, 1, -1) = 60;
      if (blue) {
        InterpolateBlue(g.data(), plane.data(), w, h);
      } else {
        InterpolateRed(g.data(), plane.data(), w, h);
      }
      EXPECT_EQ(at(plane, 0, 0), c.expected) << (blue ? "blue " : "red ") << int{c.gNwSe};
    }
  }
}

TEST(InterpolateRedBlue, EstimatesAreClampedBeforeTheyAreStored) {
  // Blue at the G1 site (0, 1) of a 4x2 frame, from B (0, 0) and (0, 2).
  struct Case {
    uint8_t blue, gSite, gSides, expected;
  };
  // Storing the low byte without clamping would give 1 for -255 and 254 for 510, so neither case
  // can pass by wrapping.
  const Case cases[] = {
      {0, 0, 255, 0},      // 0 + (0 - 510) / 2 = -255
      {255, 255, 0, 255},  // 255 + 510 / 2 = 510
  };
  for (const Case& c : cases) {
    Bytes g{c.gSides, c.gSite, c.gSides, 0, 0, 0, 0, 0};
    Bytes b{c.blue, 0, c.blue, 0, 0, 0, 0, 0};
    InterpolateBlue(g.data(), b.data(), 4, 2);
    EXPECT_EQ(b[1], c.expected);
  }
}

// Two runs start from the same known samples but hold 0 and 0xFF at the other sites. An estimate
// that depended on a site not yet filled in, or a site left unwritten, would make the two planes
// differ.
TEST(InterpolateRedBlue, KnownSamplesStayAndOnlyTheirSitesAreRead) {
  const uint32_t w = 18, h = 12;
  const Bytes g = test::RandomBytes(w * h, 21);
  const Bytes known = test::RandomBytes(w * h, 22);
  for (bool blue : {true, false}) {
    auto own = [&](uint32_t y, uint32_t x) { return blue ? (y % 2 == 0 && x % 2 == 0) : (y % 2 == 1 && x % 2 == 1); };
    Bytes a = known, b = known;
    for (uint32_t i = 0; i < w * h; ++i) {
      if (!own(i / w, i % w)) {
        a[i] = 0;
        b[i] = 0xFF;
      }
    }
    if (blue) {
      InterpolateBlue(g.data(), a.data(), w, h);
      InterpolateBlue(g.data(), b.data(), w, h);
    } else {
      InterpolateRed(g.data(), a.data(), w, h);
      InterpolateRed(g.data(), b.data(), w, h);
    }
    EXPECT_EQ(a, b) << (blue ? "blue" : "red");
    for (uint32_t i = 0; i < w * h; ++i) {
      if (own(i / w, i % w)) {
        EXPECT_EQ(a[i], known[i]) << i;
      }
    }
  }
}

TEST(InterpolateRedBlue, OuterRowAndColumnAreCopiesInThatOrder) {
  const uint32_t w = 10, h = 8;
  const Bytes g = test::RandomBytes(w * h, 31);
  // Random starting bytes make a border that was not copied show up as a mismatch.
  Bytes b = test::RandomBytes(w * h, 32), r = test::RandomBytes(w * h, 33);
  InterpolateBlue(g.data(), b.data(), w, h);
  InterpolateRed(g.data(), r.data(), w, h);
  // The last column is left to the next loop, which covers the corner as well.
  for (uint32_t x = 0; x + 1 < w; ++x) EXPECT_EQ(b[(h - 1) * w + x], b[(h - 2) * w + x]) << x;
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(b[y * w + w - 1], b[y * w + w - 2]) << y;
  // Red mirrors blue: its known samples start at row 1 and column 1, so the top row and the left
  // column are the copies.
  for (uint32_t x = 1; x < w; ++x) EXPECT_EQ(r[x], r[w + x]) << x;
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(r[y * w], r[y * w + 1]) << y;
  // The corners take the finished value of their diagonal neighbour.
  EXPECT_EQ(b[h * w - 1], b[(h - 2) * w + w - 2]);
  EXPECT_EQ(r[0], r[w + 1]);
}

}  // namespace
}  // namespace rawbmp

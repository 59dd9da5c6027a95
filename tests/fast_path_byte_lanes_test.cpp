// The byte-lane formulas of src/simd/lanes8.h, which the AVX2 kernels of red
// and blue completion and of CleanGreens compute 32 samples at a time,
// checked in their one-sample form over every input they can get: each
// against the arithmetic of the plain stages in int32_t. The kernels
// themselves are compared with the plain stages in
// fast_kernels_vs_plain_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "demosaic/demosaic.h"
#include "simd/lanes8.h"

namespace rawbmp {
namespace {

using simd::Lanes8;
using L = Lanes8;

TEST(ByteLanes, PrimitivesMatchTheirArithmetic) {
  for (int32_t a = 0; a < 256; ++a) {
    for (int32_t b = 0; b < 256; ++b) {
      const auto x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);
      ASSERT_EQ(L::Avg(x, y), (a + b + 1) >> 1);
      ASSERT_EQ(L::AddSat(x, y), a + b > 255 ? 255 : a + b);
      ASSERT_EQ(L::SubSat(x, y), a > b ? a - b : 0);
      ASSERT_EQ(L::Min(x, y), a < b ? a : b);
      ASSERT_EQ(L::Max(x, y), a < b ? b : a);
    }
  }
}

// The floored mean and the absolute difference of every pair of bytes.
TEST(ByteLanes, FloorMeanAndAbsDiff) {
  for (int32_t p = 0; p < 256; ++p) {
    for (int32_t q = 0; q < 256; ++q) {
      const auto x = static_cast<uint8_t>(p), y = static_cast<uint8_t>(q);
      ASSERT_EQ(simd::FloorMean<L>(x, y), (p + q) >> 1) << p << " " << q;
      ASSERT_EQ(simd::AbsDiff<L>(x, y), p > q ? p - q : q - p) << p << " " << q;
      ASSERT_EQ(simd::Parity<L>(x, y), (p + q) % 2) << p << " " << q;
    }
  }
}

// The truncated half of 2g - p - q as a part to add and a part to take away,
// and |2g - p - q| from it, for every g, p and q.
TEST(ByteLanes, HalfSecondDifference) {
  for (int32_t g = 0; g < 256; ++g) {
    for (int32_t p = 0; p < 256; ++p) {
      for (int32_t q = 0; q < 256; ++q) {
        const simd::HalfSecond<L> s = simd::Second<L>(
            static_cast<uint8_t>(g), static_cast<uint8_t>(p), static_cast<uint8_t>(q));
        const int32_t second = 2 * g - p - q;
        if (s.up != 0 && s.down != 0) FAIL() << g << " " << p << " " << q;
        if (s.up - s.down != second / 2) FAIL() << g << " " << p << " " << q;
        const int32_t magnitude = second < 0 ? -second : second;
        if (2 * simd::Magnitude<L>(s) + s.odd != magnitude) FAIL() << g << " " << p << " " << q;
      }
    }
  }
}

// clamp(m + h) for every byte m and every h of -255..255, h given as its
// positive and negative parts.
TEST(ByteLanes, AddSigned) {
  for (int32_t m = 0; m < 256; ++m) {
    for (int32_t h = -255; h <= 255; ++h) {
      const auto up = static_cast<uint8_t>(h > 0 ? h : 0);
      const auto down = static_cast<uint8_t>(h < 0 ? -h : 0);
      const int32_t sum = m + h;
      ASSERT_EQ(simd::AddSigned<L>(static_cast<uint8_t>(m), up, down),
                sum < 0 ? 0 : (sum > 255 ? 255 : sum))
          << m << " " << h;
    }
  }
}

// The median of every three bytes, as the plain CleanGreens takes it.
TEST(ByteLanes, Median3) {
  for (int32_t p = 0; p < 256; ++p) {
    for (int32_t x = 0; x < 256; ++x) {
      for (int32_t q = 0; q < 256; ++q) {
        const uint8_t trio[3] = {static_cast<uint8_t>(p), static_cast<uint8_t>(x),
                                 static_cast<uint8_t>(q)};
        if (simd::Median3<L>(trio[0], trio[1], trio[2]) != MedianOfThree(trio)) {
          FAIL() << p << " " << x << " " << q;
        }
      }
    }
  }
}

// The blocks of 32 that a row of positions begin .. end - 1 is cut into:
// every position covered, none outside, and the count returned.
TEST(ByteLanes, Blocks32CoverTheRow) {
  for (uint32_t begin : {0u, 1u}) {
    for (uint32_t end = begin; end <= begin + 200; ++end) {
      std::vector<int> covered(end + 32, 0);
      const uint32_t left = simd::Blocks32(begin, end, [&](uint32_t at) {
        ASSERT_GE(at, begin);
        ASSERT_LE(at + 32, end);
        for (uint32_t i = at; i < at + 32; ++i) ++covered[i];
      });
      if (end - begin < 32) {
        EXPECT_EQ(left, begin) << end;
        for (int c : covered) EXPECT_EQ(c, 0);
      } else {
        EXPECT_EQ(left, end) << end;
        for (uint32_t i = begin; i < end; ++i) EXPECT_GE(covered[i], 1) << i;
        for (uint32_t i = begin; i < end; ++i) EXPECT_LE(covered[i], 2) << i;
      }
    }
  }
}

// The estimates the kernels compose from the formulas, in bytes, against the
// plain stages' arithmetic: InterpolateBlue's and InterpolateRed's estimate
// along a pair, the diagonal choice, and CleanGreens' site. Random samples,
// many of them at the ends of the range.
int32_t AlongPair(int32_t x1, int32_t x2, int32_t g, int32_t g1, int32_t g2) {
  const int32_t v = (x1 + x2) / 2 + (2 * g - g1 - g2) / 2;
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

uint8_t AlongBytes(uint8_t x1, uint8_t x2, uint8_t g, uint8_t g1, uint8_t g2) {
  const simd::HalfSecond<L> s = simd::Second<L>(g, g1, g2);
  return simd::AddSigned<L>(simd::FloorMean<L>(x1, x2), s.up, s.down);
}

TEST(ByteLanes, ComposedEstimates) {
  std::mt19937 rng(8);
  auto sample = [&]() -> uint8_t {
    const uint32_t pick = rng() % 8;
    return pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(rng());
  };
  for (int round = 0; round < 2000000; ++round) {
    uint8_t v[9];
    for (uint8_t& s : v) s = sample();
    ASSERT_EQ(AlongBytes(v[0], v[1], v[2], v[3], v[4]), AlongPair(v[0], v[1], v[2], v[3], v[4]));
    // Diagonal: g, then (x, g) at NW, SE, NE, SW.
    const uint8_t g = v[0], xnw = v[1], gnw = v[2], xse = v[3], gse = v[4], xne = v[5], gne = v[6],
                  xsw = v[7], gsw = v[8];
    const int32_t costNwSe = std::abs(xnw - xse) + std::abs(2 * g - gnw - gse);
    const int32_t costNeSw = std::abs(xne - xsw) + std::abs(2 * g - gne - gsw);
    const simd::HalfSecond<L> a = simd::Second<L>(g, gnw, gse), b = simd::Second<L>(g, gne, gsw);
    ASSERT_EQ(L::CostLess(simd::AbsDiff<L>(xnw, xse), simd::Magnitude<L>(a), a.odd,
                          simd::AbsDiff<L>(xne, xsw), simd::Magnitude<L>(b), b.odd),
              costNwSe < costNeSw);
  }
}

}  // namespace
}  // namespace rawbmp

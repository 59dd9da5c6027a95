/*
 * Checks the two changes of layout around the colour planes. SplitMosaic turns a mosaic of one
 * byte per pixel, in place, into a B, a G and an R plane one after the other; PackBitmap
 * interleaves three planes into BGR rows stored bottom-up. Small frames are compared with
 * written-out bytes and larger ones pixel by pixel. Most buffers are guarded and exactly 3N bytes
 * long, so an overrun faults.
 */
#include <gtest/gtest.h>

#include <vector>

#include "demosaic/demosaic.h"
#include "output/output.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Splits a mosaic in a buffer of exactly 3N bytes that ends at a guard page.
Bytes Split(const Bytes& mosaic, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  test::GuardedBuffer buffer(3 * n);
  // The filler is not zero, so a plane byte that SplitMosaic fails to write shows up in the
  // comparison.
  std::fill(buffer.data(), buffer.data() + 3 * n, 0xEE);
  std::copy(mosaic.begin(), mosaic.end(), buffer.data());
  SplitMosaic(buffer.data(), w, h);
  return Bytes(buffer.data(), buffer.data() + 3 * n);
}

TEST(SplitMosaic, TwoByTwoCell) {
  // b g1 / g2 r
  EXPECT_EQ(Split({10, 20, 30, 40}, 2, 2), (Bytes{10, 0, 0, 0, /*G*/ 0, 20, 30, 0, /*R*/ 0, 0, 0, 40}));
}

TEST(SplitMosaic, FourByTwoOfWhite) {
  EXPECT_EQ(Split(Bytes(8, 255), 4, 2),
            (Bytes{255, 0, 255, 0, 0, 0, 0, 0,      // B
                   0, 255, 0, 255, 255, 0, 255, 0,  // G
                   0, 0, 0, 0, 0, 255, 0, 255}));   // R
}

TEST(SplitMosaic, EverySiteLandsInItsOwnPlaneOnly) {
  const uint32_t w = 6, h = 4;
  Bytes mosaic = test::RandomBytes(w * h, 11);
  for (auto& v : mosaic) v |= 1;  // no zero samples, so a cleared site is visible
  Bytes planes = Split(mosaic, w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      // Row 1, column 0 gives 1 * 2 + 0 = 2, a green site; both green sites go to the same plane.
      const int site = (y % 2) * 2 + (x % 2);  // 0 B, 1 G1, 2 G2, 3 R
      EXPECT_EQ(planes[i], site == 0 ? mosaic[i] : 0) << y << "," << x;
      EXPECT_EQ(planes[w * h + i], (site == 1 || site == 2) ? mosaic[i] : 0) << y << "," << x;
      EXPECT_EQ(planes[2 * w * h + i], site == 3 ? mosaic[i] : 0) << y << "," << x;
    }
  }
}

TEST(SplitMosaic, LeavesTheBytesAfterThePlanes) {
  const uint32_t w = 4, h = 2;
  Bytes buffer(3 * w * h + 16, 0x5A);
  SplitMosaic(buffer.data(), w, h);
  for (std::size_t i = 3 * w * h; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x5A);
}

TEST(PackBitmap, TwoByTwoBottomUpBgr) {
  // (row, column) = (R, G, B): (0,0) = 1,2,3; (0,1) = 4,5,6; (1,0) = 7,8,9; (1,1) = 10,11,12.
  const Bytes r{1, 4, 7, 10}, g{2, 5, 8, 11}, b{3, 6, 9, 12};
  test::GuardedBuffer out(12);
  PackBitmap(r.data(), g.data(), b.data(), out.data(), 2, 2);
  EXPECT_EQ(Bytes(out.data(), out.data() + 12), (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
}

TEST(PackBitmap, RowsAreThreeWBytesAndTheLastByteIsTheTopRightRed) {
  const uint32_t w = 6, h = 4, n = w * h;
  Bytes r = test::RandomBytes(n, 1), g = test::RandomBytes(n, 2), b = test::RandomBytes(n, 3);
  test::GuardedBuffer out(3 * n);
  PackBitmap(r.data(), g.data(), b.data(), out.data(), w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Image row 0 is stored last: with w = 6 and h = 4 it starts at byte 18 * 3 = 54. Rows of 18
      // bytes also show that no padding to a multiple of four is added.
      const uint8_t* px = out.data() + 3 * w * (h - 1 - y) + 3 * x;
      ASSERT_EQ(px[0], b[y * w + x]);
      ASSERT_EQ(px[1], g[y * w + x]);
      ASSERT_EQ(px[2], r[y * w + x]);
    }
  }
  // Byte 71 here: the last stored row, column 5, third channel.
  EXPECT_EQ(out.data()[3 * n - 1], r[w - 1]);
}

}  // namespace
}  // namespace rawbmp

/*
 * Checks the level stretch sample by sample, and the black point that a brightness setting turns
 * into. StretchAll feeds a ramp of all 256 byte values through one StretchLevels call, so its
 * result works as a lookup table from input to output. The tests read single points of that table
 * or compare it whole with the unchanged ramp. The last test calls StretchLevels directly, on a
 * buffer longer than the plane.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "output/output.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Every input 0..255 through one call: a 16 x 16 plane.
Bytes StretchAll(int32_t a, int32_t b, int32_t gain) {
  Bytes plane(256);
  // Each sample equals its own index, so entry i of the returned plane is the output for input i.
  std::iota(plane.begin(), plane.end(), 0);
  StretchLevels(plane.data(), 16, 16, a, b, gain);
  return plane;
}

// The expected points can be worked by hand. With 10, 255 and 110, input 64 gives (64 - 10) * 255
// / 245 = 56, then 128 + (56 - 128) * 110 / 100 = 49. Both divisions drop the fraction toward
// zero; rounding down would give 48.
TEST(StretchLevels, Points) {
  struct Case {
    const char* name;
    int32_t a, b, gain;
    std::vector<std::pair<int, int>> points;  // input, output
  } cases[] = {
      {"RGB defaults", 10, 255, 110,
       {{0, 0}, {10, 0}, {20, 0}, {64, 49}, {128, 122}, {200, 203}, {240, 250}, {250, 255},
        {255, 255}}},
      {"contrast only", 0, 255, 110,
       {{11, 0}, {12, 1}, {127, 127}, {128, 128}, {129, 129}, {130, 130}, {244, 255}}},
      {"Brightness 60", -10, 255, 100, {{0, 9}, {1, 10}, {128, 132}, {255, 255}}},
      {"black point above white point", 300, 255, 100, {{0, 0}, {128, 0}, {255, 0}}},
      {"gain 0", 10, 255, 0, {{0, 128}, {128, 128}, {255, 128}}},
      {"gain -100 mirrors", 0, 255, -100, {{0, 255}, {1, 255}, {127, 129}, {128, 128}, {255, 1}}},
      // Past the 32-bit limits: 64-bit arithmetic, clamped as ever.
      {"black point 50 - INT32_MAX", 50 - INT32_MAX, 255, 100, {{0, 254}, {255, 255}}},
      {"black point INT32_MIN", INT32_MIN, 255, 100, {{0, 254}, {255, 255}}},
      {"black point -8421249, the 32-bit limit", -8421249, 255, 100, {{0, 254}, {255, 255}}},
      {"gain INT32_MAX", 0, 255, INT32_MAX, {{127, 0}, {128, 128}, {129, 255}}},
      {"gain INT32_MIN", 0, 255, INT32_MIN, {{127, 255}, {128, 128}, {129, 0}}},
      {"white point INT32_MIN", 0, INT32_MIN, 100, {{0, 0}, {255, 0}}},
  };
  for (const Case& c : cases) {
    const Bytes out = StretchAll(c.a, c.b, c.gain);
    for (const auto& p : c.points) EXPECT_EQ(out[p.first], p.second) << c.name << ", input " << p.first;
  }
}

TEST(StretchBlackPoint, FiftyLessBrightnessSaturatedAbove) {
  struct Case {
    int32_t brightness, blackPoint;
  } cases[] = {
      {50, 0},
      {0, 50},
      {40, 10},
      {60, -10},
      {-205, 255},
      {INT32_MAX, 50 - INT32_MAX},      // the low end fits: no saturation
      {INT32_MIN + 51, INT32_MAX},      // exactly INT32_MAX
      {INT32_MIN + 50, INT32_MAX},      // 2^31: saturated
      {INT32_MIN, INT32_MAX},           // 2^31 + 50: saturated, not wrapped
  };
  for (const Case& c : cases) EXPECT_EQ(StretchBlackPoint(c.brightness), c.blackPoint) << c.brightness;
}

// Points 0 and 255 scale by 255 / 255 and gain 100 multiplies by 100 / 100, so no sample may move,
// not even by rounding.
TEST(StretchLevels, IndoorDefaultsKeepEverySample) {
  Bytes identity(256);
  std::iota(identity.begin(), identity.end(), 0);
  EXPECT_EQ(StretchAll(0, 255, 100), identity);
}

TEST(StretchLevels, EqualPointsReturnAtOnce) {
  Bytes identity(256);
  std::iota(identity.begin(), identity.end(), 0);
  // Brightness -205: whatever the gain, not even the contrast applies.
  for (int32_t gain : {0, 100, 110, -100, INT32_MAX}) EXPECT_EQ(StretchAll(255, 255, gain), identity);
  // Gain 0 makes the difference visible: applied, it would turn the whole ramp into 128.
  EXPECT_EQ(StretchAll(-7, -7, 0), identity);
}

TEST(StretchLevels, OnlyTheNSamplesChange) {
  const uint32_t w = 6, h = 4, n = w * h;
  test::GuardedBuffer buffer(n + 8);
  // Zeros differ from the 128 that gain 0 writes, so a skipped sample shows as well as a write
  // into the 8 bytes behind the 24 samples.
  std::fill(buffer.data(), buffer.data() + n + 8, 0);
  StretchLevels(buffer.data(), w, h, 0, 255, 0);  // gain 0: every sample 128
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(buffer.data()[i], 128);
  for (uint32_t i = n; i < n + 8; ++i) EXPECT_EQ(buffer.data()[i], 0);
}

}  // namespace
}  // namespace rawbmp

/*
 * Pins the luma and chroma stages to hand-computed samples: conversion from RGB and back,
 * sharpening of luma, scaling of chroma and the gamma lookup. Small helpers wrap one pixel or a 3
 * x 3 plane, so that a table row can state its input and exact result. Larger planes then check
 * what single samples cannot show, such as separate destinations, untouched borders and the work
 * buffer's contents.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "lumachroma/lumachroma.h"
#include "settings/tuning_state.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Three channels in the order the call gives them: R, G, B on one side of a conversion and Y, U, V
// on the other.
struct Triple {
  int a, b, c;
  bool operator==(const Triple& o) const { return a == o.a && b == o.b && c == o.c; }
};

// Lets a failed comparison print the channels as numbers.
std::ostream& operator<<(std::ostream& os, const Triple& t) {
  return os << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}

// In place, as the driver calls them: the G plane takes luma, B the blue
// difference and R the red difference, and back.
Triple Forward(Triple rgb, const BlackLevels& black) {
  uint8_t r = static_cast<uint8_t>(rgb.a), g = static_cast<uint8_t>(rgb.b),
          b = static_cast<uint8_t>(rgb.c);
  // Destinations come first, as Y, U, V, then the sources as R, G, B. Each variable is both source
  // and destination, so the stage must read all three samples before it writes one.
  RgbToLumaChroma(&g, &b, &r, &r, &g, &b, 1, 1, black);
  return {g, b, r};  // Y, U, V
}

// Takes Y, U, V and returns R, G, B, with the planes laid out as Forward leaves them.
Triple Inverse(Triple yuv, const BlackLevels& black) {
  uint8_t g = static_cast<uint8_t>(yuv.a), b = static_cast<uint8_t>(yuv.b),
          r = static_cast<uint8_t>(yuv.c);
  LumaChromaToRgb(&r, &g, &b, &g, &b, &r, 1, 1, black);
  return {r, g, b};
}

// For 200, 100, 50 without black levels, Y = (30 * 200 + 59 * 100 + 11 * 50) / 100 = 124, U = 50 -
// 124 + 128 = 54 and V = 200 - 124 + 128 = 204. Going back, G = (12400 - 6000 - 550) / 59 = 99, so
// the round trip may lose a step. Black levels are subtracted before and added again after.
TEST(LumaChroma, Pixels) {
  const BlackLevels none{0, 0, 0};
  const BlackLevels levels{10, 20, 30};  // r, g, b
  const BlackLevels ten{10, 10, 10};
  struct Case {
    Triple rgb;
    BlackLevels black;
    Triple yuv, back;
  } cases[] = {
      {{200, 100, 50}, none, {124, 54, 204}, {200, 99, 50}},
      {{200, 100, 50}, levels, {106, 42, 212}, {200, 99, 50}},
      {{128, 128, 128}, none, {128, 128, 128}, {128, 128, 128}},
      {{255, 255, 255}, none, {255, 128, 128}, {255, 255, 255}},
      {{0, 0, 255}, none, {28, 255, 100}, {0, 18, 155}},  // U clamped from 355
      {{255, 0, 0}, none, {76, 52, 255}, {203, 25, 0}},
      {{5, 5, 5}, ten, {0, 128, 128}, {10, 10, 10}},  // all below black
      {{0, 0, 0}, none, {0, 128, 128}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Forward(c.rgb, c.black), c.yuv) << c.rgb;
    EXPECT_EQ(Inverse(c.yuv, c.black), c.back) << c.yuv;
  }
}

// The b read from the first result is Triple's second member, hence green: -88 + 100 = 12, where
// rounding down would give 11.
TEST(LumaChroma, InverseTruncatesTowardZero) {
  // R' = B' = 127, G' = (-30 127 - 11 127) / 59 = -88, not -89.
  EXPECT_EQ(Inverse({0, 255, 255}, BlackLevels{0, 100, 0}).b, 12);
  // Green is derived from the unclamped -128 of red and blue. Had they been clamped to 0 first,
  // green would be 0 and not 88.
  EXPECT_EQ(Inverse({0, 0, 0}, BlackLevels{0, 0, 0}), (Triple{0, 88, 0}));
  // R' = B' = -128, G' = 5248 / 59 = 88; each channel adds its own black level
  // (r 100, g 5, b 200) and is clamped on its own.
  EXPECT_EQ(Inverse({0, 0, 0}, BlackLevels{100, 5, 200}), (Triple{0, 93, 72}));
}

// Separate destinations: every source is read before a destination is written,
// and only N samples of each destination are written.
TEST(LumaChroma, SeparatePlanesGiveTheSameAsInPlace) {
  const uint32_t w = 6, h = 4, n = w * h;
  const Bytes r = test::RandomBytes(n, 1), g = test::RandomBytes(n, 2), b = test::RandomBytes(n, 3);
  const BlackLevels black{30, 7, 12};
  // Four spare bytes after each plane hold a marker that the conversion must leave alone.
  Bytes y(n + 4, 0xA5), u(n + 4, 0xA5), v(n + 4, 0xA5);
  RgbToLumaChroma(y.data(), u.data(), v.data(), r.data(), g.data(), b.data(), w, h, black);
  Bytes r2(n), g2(n), b2(n);
  LumaChromaToRgb(r2.data(), g2.data(), b2.data(), y.data(), u.data(), v.data(), w, h, black);
  // The one-pixel helpers work in place, so they serve as the reference for every sample of the
  // separate planes.
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ((Triple{y[i], u[i], v[i]}), Forward({r[i], g[i], b[i]}, black)) << i;
    EXPECT_EQ((Triple{r2[i], g2[i], b2[i]}), Inverse({y[i], u[i], v[i]}, black)) << i;
  }
  for (uint32_t i = n; i < n + 4; ++i) EXPECT_EQ(y[i] & u[i] & v[i], 0xA5);
}

// A 3 x 3 luma plane: centre c, the eight neighbours given.
uint8_t SharpenCentre(uint8_t c, const Bytes& around, int32_t threshold, int32_t divisor) {
  // The neighbours are given row by row, and the centre goes between the fourth and fifth, at
  // index 4. It is the only interior sample of the plane.
  Bytes plane{around[0], around[1], around[2], around[3], c, around[4], around[5], around[6],
              around[7]};
  Bytes work(9, 0);
  SharpenLuma(plane.data(), work.data(), 3, 3, threshold, divisor);
  return plane[4];
}

// L is eight times the centre minus the sum of its neighbours; for 100 among 90s it is 800 - 720 =
// 80. If its magnitude is below the threshold T, the sample stays. Otherwise T is taken off L's
// magnitude and the result is (d * c + L - T) / d for positive L, or with + T for negative L,
// truncated and clamped to 0..255.
TEST(SharpenLuma, Centre) {
  const Bytes n90(8, 90), n110(8, 110), n99(8, 99);
  const Bytes low{98, 98, 98, 98, 97, 98, 98, 98}, high{102, 102, 102, 103, 102, 102, 102, 102};
  struct Case {
    const char* name;
    uint8_t c;
    Bytes around;
    int32_t t, d;
    int expected;
  } cases[] = {
      {"brighter", 100, n90, 16, 4, 116},               // (400 + 80 - 16) / 4
      {"darker", 100, n110, 16, 4, 84},                 // (400 - 80 + 16) / 4
      {"cored", 100, n99, 16, 4, 100},                  // L = 8 < 16
      {"L = 17 rounds toward zero", 100, low, 16, 4, 100},   // 401 / 4
      {"L = -17 steps down", 100, high, 16, 4, 99},          // 399 / 4
      {"L = T", 100, Bytes{98, 98, 98, 98, 98, 98, 98, 98}, 16, 4, 100},
      {"L = -T", 100, Bytes{102, 102, 102, 102, 102, 102, 102, 102}, 16, 4, 100},
      {"clamped at 255", 250, Bytes(8, 0), 16, 4, 255},  // 746
      {"clamped at 0", 5, Bytes(8, 255), 16, 4, 0},
      {"divisor 1", 100, n90, 16, 1, 164},
      {"threshold 0", 100, n99, 0, 4, 102},             // (400 + 8) / 4
      {"negative threshold", 100, n99, -8, 4, 104},     // (400 + 8 + 8) / 4
      // 64-bit numerator: the largest divisor the settings give, extreme thresholds.
      {"divisor 128849025, threshold INT32_MIN", 100, n90, INT32_MIN, 128849025, 116},
      {"threshold INT32_MAX cores everything", 250, Bytes(8, 0), INT32_MAX, 1, 250},
      {"divisor 0 is taken as 1", 100, n90, 16, 0, 164},
  };
  for (const Case& c : cases) EXPECT_EQ(SharpenCentre(c.c, c.around, c.t, c.d), c.expected) << c.name;
}

// A frame with a side under 3 has no sample with eight neighbours, so nothing is sharpened, yet
// the work buffer must still receive the copy.
TEST(SharpenLuma, SmallFramesAreCopiedAndUnchanged) {
  const uint32_t sizes[][2] = {{1, 1}, {2, 2}, {2, 6}, {6, 2}, {1, 5}, {5, 1}};
  for (const auto& s : sizes) {
    const uint32_t w = s[0], h = s[1], n = w * h;
    Bytes plane(n);
    // Strong alternation with divisor 1, so that sharpening applied by mistake would show.
    for (uint32_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(i % 2 ? 250 : 0);
    const Bytes before = plane;
    Bytes work(n, 7);
    SharpenLuma(plane.data(), work.data(), w, h, 16, 1);
    EXPECT_EQ(plane, before) << w << "x" << h;
    EXPECT_EQ(work, before) << w << "x" << h;
  }
}

// A bright dot on a flat field: only it and its eight neighbours change, each
// computed from the unsharpened luma; the border stays.
TEST(SharpenLuma, DotOnAFlatField) {
  const uint32_t w = 7, h = 6;
  Bytes plane(w * h, 100);
  plane[2 * w + 3] = 120;
  const Bytes before = plane;
  Bytes work(w * h);
  SharpenLuma(plane.data(), work.data(), w, h, 16, 4);
  // The work buffer keeps the unsharpened luma. Computing from it stops a sample already sharpened
  // from affecting its neighbours.
  EXPECT_EQ(work, before);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      int expected = 100;
      if (y == 2 && x == 3) expected = (480 + 160 - 16) / 4;  // L = 160: 156
      // Neighbours: L = -20, (400 - 20 + 16) / 4 = 99.
      else if (y >= 1 && y <= 3 && x >= 2 && x <= 4) expected = 99;
      EXPECT_EQ(plane[y * w + x], expected) << y << "," << x;
    }
  }
}

TEST(SharpenLuma, BorderKeepsItsLuma) {
  const uint32_t w = 8, h = 6;
  Bytes plane = test::RandomBytes(w * h, 9);
  const Bytes before = plane;
  Bytes work(w * h);
  // Threshold 0 cores nothing and divisor 1 adds L in full, so the interior is bound to change
  // while the border must not.
  SharpenLuma(plane.data(), work.data(), w, h, 0, 1);
  for (uint32_t x = 0; x < w; ++x) {
    EXPECT_EQ(plane[x], before[x]);
    EXPECT_EQ(plane[(h - 1) * w + x], before[(h - 1) * w + x]);
  }
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(plane[y * w], before[y * w]);
    EXPECT_EQ(plane[y * w + w - 1], before[y * w + w - 1]);
  }
  EXPECT_NE(plane, before);  // the interior did change
}

// The by-value parameter serves as a 1 x 1 plane, changed in place and returned.
uint8_t Scale(uint8_t v, int32_t saturation) {
  ScaleChroma(&v, 1, 1, saturation);
  return v;
}

// The distance from 128 is multiplied by saturation / 50, truncated toward zero and clamped: at
// 80, 200 gives 128 + 72 * 80 / 50 = 243. Negative saturation mirrors the sample around 128, and 0
// makes it neutral. The extreme rows need a product wider than 32 bits, since INT32_MIN * -128 is
// 2^38.
TEST(ScaleChroma, Samples) {
  struct Case {
    int32_t saturation;
    uint8_t in;
    int out;
  } cases[] = {
      {100, 200, 255}, {100, 60, 0},    {100, 129, 130}, {100, 127, 126}, {100, 128, 128},
      {80, 129, 129},  {80, 127, 127},  {80, 200, 243},  {80, 64, 26},    // -102.4 -> -102
      {-50, 200, 56},  {-50, 0, 255},   {0, 255, 128},   {0, 0, 128},
      {INT32_MAX, 129, 255}, {INT32_MAX, 127, 0}, {INT32_MAX, 128, 128},
      {INT32_MIN, 129, 0},   {INT32_MIN, 127, 255}, {INT32_MIN, 0, 255},
      {16777216, 129, 255},  // one past the 32-bit limit
  };
  for (const Case& c : cases)
    EXPECT_EQ(Scale(c.in, c.saturation), c.out) << "saturation " << c.saturation << " in " << int{c.in};
  // 50 is the neutral setting and must return all 256 values unchanged.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(Scale(static_cast<uint8_t>(v), 50), v);
}

TEST(ApplyGamma, TableLookup) {
  Bytes plane(256);
  // The plane holds each byte value once, so one call exercises every table entry.
  std::iota(plane.begin(), plane.end(), 0);
  Bytes identity = plane;
  ApplyGamma(plane.data(), 16, 16, identity.data());
  EXPECT_EQ(plane, identity);

  // The plane is still the ramp 0..255 here, so the lookup must reproduce the table itself.
  Bytes reversed(256);
  for (int i = 0; i < 256; ++i) reversed[i] = static_cast<uint8_t>(255 - i);
  ApplyGamma(plane.data(), 16, 16, reversed.data());
  EXPECT_EQ(plane, reversed);

  // The built-in curve keeps both ends and lifts the values between that are sampled here: 1 to 2
  // and 128 to 165.
  const TuningState tuning = BuiltInTuningState();
  Bytes ends{0, 255, 1, 128};
  ApplyGamma(ends.data(), 2, 2, tuning.gamma);
  EXPECT_EQ(ends, (Bytes{0, 255, 2, 165}));
}

}  // namespace
}  // namespace rawbmp

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "color/color.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

struct Levels {
  int32_t b, g, r;
};

Levels Estimate(const Bytes& b, const Bytes& g, const Bytes& r, uint32_t w, uint32_t h) {
  const BlackLevels got = EstimateBlackLevels(r.data(), g.data(), b.data(), w, h);
  return Levels{got.b, got.g, got.r};
}

TEST(EstimateBlackLevels, UniformPlanes) {
  struct Case {
    uint8_t b, g, r;
    Levels expected;
  } cases[] = {
      {0, 0, 0, {0, 0, 0}},
      {0, 1, 2, {0, 0, 1}},             // v - 1, and 0 for v = 0
      {0, 255, 100, {0, 254, 99}},
      {100, 100, 100, {58, 58, 58}},    // 99, 99, 99: no real black anywhere
      {71, 121, 201, {70, 120, 200}},   // 70 is not above 70: kept
      {72, 72, 201, {58, 58, 58}},      // 71, 71, 200
      {201, 72, 72, {58, 58, 58}},
  };
  const uint32_t w = 32, h = 16;
  for (const Case& c : cases) {
    const Levels got = Estimate(Bytes(w * h, c.b), Bytes(w * h, c.g), Bytes(w * h, c.r), w, h);
    EXPECT_EQ(got.b, c.expected.b) << int{c.b} << " " << int{c.g} << " " << int{c.r};
    EXPECT_EQ(got.g, c.expected.g) << int{c.b} << " " << int{c.g} << " " << int{c.r};
    EXPECT_EQ(got.r, c.expected.r) << int{c.b} << " " << int{c.g} << " " << int{c.r};
  }
}

// 32 x 32: N = 1024, T = 4, so the level is one less than the fifth smallest sample.
TEST(EstimateBlackLevels, FifthSmallestOfA32By32Plane) {
  const uint32_t w = 32, h = 32, n = w * h;
  struct Case {
    Bytes smallest;  // the rest of the plane is 200
    int32_t level;
  } cases[] = {
      {{0, 3, 3, 9, 12}, 11},
      {{0, 0, 0, 0, 0}, 0},      // more than T zeros
      {{0, 0, 0, 1, 1}, 0},      // more than T samples of 0 or 1
      {{0, 0, 0, 0}, 199},       // exactly T zeros are not enough
      {{5, 5, 5, 5, 5, 5}, 4},
  };
  for (const Case& c : cases) {
    Bytes plane(n, 200);
    // Spread the small samples over the plane: the order must not matter.
    for (std::size_t i = 0; i < c.smallest.size(); ++i) plane[(i * 211 + 7) % n] = c.smallest[i];
    const Levels got = Estimate(plane, Bytes(n, 0), Bytes(n, 0), w, h);
    EXPECT_EQ(got.b, c.level);
    // Each plane lands in its own member.
    const Levels asRed = Estimate(Bytes(n, 0), Bytes(n, 0), plane, w, h);
    EXPECT_EQ(asRed.r, c.level);
    EXPECT_EQ(asRed.b, 0);
    const Levels asGreen = Estimate(Bytes(n, 0), plane, Bytes(n, 0), w, h);
    EXPECT_EQ(asGreen.g, c.level);
  }
}

// The level is s - 1 (0 when s is 0 or 1), s the (T + 1)-th smallest sample,
// T = N >> 8; with fewer than 256 pixels that is the smallest sample.
int32_t ReferenceLevel(Bytes plane) {
  std::sort(plane.begin(), plane.end());
  const int32_t s = plane[plane.size() >> 8];
  return s <= 1 ? 0 : s - 1;
}

TEST(EstimateBlackLevels, OrderStatisticOnRandomFrames) {
  const uint32_t sizes[][2] = {{2, 2}, {4, 4}, {16, 14}, {16, 16}, {18, 16}, {64, 48}, {100, 30}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    const uint32_t w = size[0], h = size[1], n = w * h;
    for (int round = 0; round < 20; ++round) {
      Bytes b = test::RandomBytes(n, seed++), g = test::RandomBytes(n, seed++),
            r = test::RandomBytes(n, seed++);
      // Dark floors of different heights, so both rules of the decision occur.
      for (Bytes* p : {&b, &g, &r}) {
        const int floor = static_cast<int>(seed * 37 % 140);
        for (auto& v : *p) v = static_cast<uint8_t>(std::max<int>(v, floor));
      }
      const int32_t lb = ReferenceLevel(b), lg = ReferenceLevel(g), lr = ReferenceLevel(r);
      const bool fixed = std::min({lb, lg, lr}) > 70;
      const Levels got = Estimate(b, g, r, w, h);
      EXPECT_EQ(got.b, fixed ? 58 : lb) << w << "x" << h << " round " << round;
      EXPECT_EQ(got.g, fixed ? 58 : lg) << w << "x" << h << " round " << round;
      EXPECT_EQ(got.r, fixed ? 58 : lr) << w << "x" << h << " round " << round;
    }
  }
}

TEST(EstimateBlackLevels, AnEmptyFrameHasNoRealBlack) {
  // N = 0: no count passes T = 0, so every level is 255 and above 70.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 4}, {6, 0}, {0, 0}}) {
    const Levels got = Estimate(Bytes{}, Bytes{}, Bytes{}, w, h);
    EXPECT_EQ(got.b, 58) << w << "x" << h;
    EXPECT_EQ(got.g, 58) << w << "x" << h;
    EXPECT_EQ(got.r, 58) << w << "x" << h;
  }
}

TEST(BlackLevelFromHistogram, Edges) {
  struct Case {
    std::vector<std::pair<int, uint32_t>> counts;  // value, count; every other count 0
    uint32_t threshold;
    int32_t level;
  } cases[] = {
      {{}, 0, 255},                       // nothing passes even 0
      {{{0, 1}}, 0, 0},                   // count[0] alone passes: 0, not -1
      {{{1, 1}}, 0, 0},
      {{{2, 1}}, 0, 1},
      {{{255, 100}}, 0, 254},             // everything in the last bin
      {{{255, 100}}, 99, 254},
      {{{255, 100}}, 100, 255},           // the whole histogram only reaches T
      {{{0, 4}, {9, 1}}, 4, 8},           // reaching T is not passing it
      {{{0, 5}, {9, 1}}, 4, 0},
      {{{3, 2}, {7, 3}, {200, 50}}, 2, 6},
      {{{0, 1}, {128, UINT32_MAX - 1}}, UINT32_MAX - 1, 127},
  };
  for (const Case& c : cases) {
    uint32_t count[256] = {};
    for (auto [value, n] : c.counts) count[value] = n;
    EXPECT_EQ(BlackLevelFromHistogram(count, c.threshold), c.level)
        << "threshold " << c.threshold << ", first value " << (c.counts.empty() ? -1 : c.counts[0].first);
  }
}

TEST(ToneCurve, EveryEntryFollowsTheRiseAndFallPoints) {
  const int rise[] = {0, 2, 5, 8, 12, 18, 24, 33, 44, 64};
  const int fall[] = {116, 143, 162, 178, 192, 205, 217, 228, 239, 249};
  for (int x = 0; x < 256; ++x) {
    int expected = x;
    for (int p : rise) expected += p < x;
    for (int p : fall) expected -= p < x;
    EXPECT_EQ(kToneCurve[x], expected) << "input " << x;
  }
}

TEST(ToneCurve, Points) {
  const int points[][2] = {{0, 0},     {255, 255}, {1, 2},     {64, 73},   {65, 75},
                           {116, 126}, {117, 126}, {143, 152}, {144, 152}, {249, 250},
                           {250, 250}, {128, 137}};
  Bytes plane;
  for (const auto& p : points) plane.push_back(static_cast<uint8_t>(p[0]));
  plane.resize(24, 0);  // a 6 x 4 plane
  test::GuardedBuffer buffer(plane.size() + 8);
  std::copy(plane.begin(), plane.end(), buffer.data());
  std::fill(buffer.data() + plane.size(), buffer.data() + buffer.size(), 0x5A);
  ApplyToneCurve(buffer.data(), 6, 4);
  for (std::size_t i = 0; i < std::size(points); ++i)
    EXPECT_EQ(buffer.data()[i], points[i][1]) << "input " << points[i][0];
  // Only the W x H samples change.
  for (std::size_t i = plane.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer.data()[i], 0x5A);
}

}  // namespace
}  // namespace rawbmp

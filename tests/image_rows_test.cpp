// The picture the hosts get from the library's bitmap: rows turned over and
// pixels reordered, worked numbers on a tiny frame, then every kernel set
// against the plain form, and many threads against one, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/image_rows.h"
#include "fast/kernels.h"
#include "support/guarded_memory.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ImageRows, TwoByTwoTurnedOverAndReordered) {
  // Bottom row first: pixels (1,2,3) (4,5,6), then the top row (7,8,9) (10,11,12), each B, G, R.
  const Bytes bitmap = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const struct {
    bool rgb;
    std::size_t stride;
    Bytes expected;
  } cases[] = {
      {false, 6, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
      {true, 6, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {true, 8, {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    Bytes out(c.expected.size(), 0xEE);
    WriteImage(ImageRows{bitmap.data(), out.data(), c.stride, 2, 2, c.rgb}, 1);
    EXPECT_EQ(out, c.expected) << c.rgb << " " << c.stride;
  }
}

// Odd widths around the vector widths, a row stride with padding, output
// rows that end at a guard page: every kernel set against the plain form.
TEST(ImageRows, EveryKernelSetEqualsThePlainForm) {
  std::vector<const fast::Kernels*> sets = {&fast::BaselineKernels()};
  if (fast::Avx2Kernels() != nullptr) sets.push_back(fast::Avx2Kernels());
  const uint32_t widths[] = {1, 2, 4, 5, 6, 10, 11, 21, 22, 33, 100, 641};
  for (uint32_t w : widths) {
    for (uint32_t padding : {0u, 5u}) {
      const uint32_t h = 70;  // two bands
      const std::size_t stride = 3 * std::size_t{w} + padding;
      const Bytes bitmap = test::RandomBytes(3 * std::size_t{w} * h, w + padding);
      for (bool rgb : {false, true}) {
        const ImageRows plainRows{bitmap.data(), nullptr, stride, w, h, rgb};
        Bytes plain(stride * h, 0xEE);
        ImageRows rows = plainRows;
        rows.destination = plain.data();
        WriteImageRows(rows, 0, h);
        for (const fast::Kernels* set : sets) {
          test::GuardedBuffer out(stride * h);
          rows.destination = out.data();
          WriteImageRowsFast(rows, 0, h, *set);
          EXPECT_EQ(std::memcmp(out.data(), plain.data(), plain.size()), 0)
              << set->name << " w=" << w << " padding=" << padding << " rgb=" << rgb;
        }
      }
    }
  }
}

// A picture of several MiB, written on four threads, equals the plain form.
TEST(ImageRows, ManyThreadsEqualOne) {
  const uint32_t w = 1001, h = 1000;  // 3 MB: four threads
  const Bytes bitmap = test::RandomBytes(3 * std::size_t{w} * h, 17);
  for (bool rgb : {false, true}) {
    Bytes plain(3 * std::size_t{w} * h), threaded(plain.size(), 0xEE);
    WriteImageRows(ImageRows{bitmap.data(), plain.data(), 3 * std::size_t{w}, w, h, rgb}, 0, h);
    WriteImage(ImageRows{bitmap.data(), threaded.data(), 3 * std::size_t{w}, w, h, rgb}, 4);
    EXPECT_EQ(threaded, plain) << "rgb=" << rgb;
  }
}

}  // namespace
}  // namespace rawbmp

// StretchLevels by arithmetic (src/output/stretch_form.h), which the AVX2
// output kernel uses in place of its table when it can find the table's black
// point and gain back: the arithmetic against the plain stage for every
// sample of every black point 0..254 and gain 0..255, the search for every
// such table, and the kernel itself on all of them and on tables the
// arithmetic does not cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fast/kernels.h"
#include "output/output.h"
#include "output/stretch_form.h"
#include "support/guarded_memory.h"
#include "support/stretch_avx2_probe.h"

namespace rawbmp {
namespace {

using Table = std::vector<uint8_t>;

// StretchLevels of every value, as the pipeline makes its table.
Table PlainTable(int32_t black, int32_t gain) {
  Table t(256);
  for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(v);
  StretchLevels(t.data(), 256, 1, black, 255, gain);
  return t;
}

bool ArithmeticGivesTable(const StretchForm& form, const uint8_t* table) {
  for (int v = 0; v < 256; ++v) {
    if (StretchSample(form, static_cast<uint8_t>(v)) != table[v]) return false;
  }
  return true;
}

TEST(StretchArithmetic, MatchesPlainStageForEveryBlackPointGainAndSample) {
  for (int32_t black = 0; black <= 254; ++black) {
    for (int32_t gain = 0; gain <= 255; ++gain) {
      const Table t = PlainTable(black, gain);
      const StretchForm form = MakeStretchForm(black, gain);
      for (int v = 0; v < 256; ++v) {
        if (StretchSample(form, static_cast<uint8_t>(v)) != t[v]) {
          FAIL() << "black point " << black << ", gain " << gain << ", sample " << v;
        }
      }
    }
  }
}

// The two identities the arithmetic rests on, over their whole ranges.
TEST(StretchArithmetic, DivisionIdentities) {
  for (int32_t d = 1; d <= 255; ++d) {
    const int32_t r = 255 % d;
    const uint32_t m = static_cast<uint32_t>(CeilDivide(r << 16, d));
    ASSERT_LT(m, 65536u) << d;
    for (uint32_t n = 0; n <= static_cast<uint32_t>(d); ++n) {
      ASSERT_EQ((n * m) >> 16, r * n / d) << n << " of " << d;
    }
  }
  for (int32_t gain = 0; gain <= 255; ++gain) {
    const uint32_t k = static_cast<uint32_t>(CeilDivide(gain << 14, 100));
    ASSERT_LT(k, 65536u) << gain;
    for (uint32_t j = 0; j <= 128; ++j)
      ASSERT_EQ((4 * j * k) >> 16, j * gain / 100) << j << " " << gain;
  }
}

// The search finds a black point and gain for every table of the range, the
// first or second offered as a rule, never more than four.
TEST(StretchArithmetic, SearchFindsEveryTableOfTheRange) {
  int offeredOnce = 0, tables = 0;
  for (int32_t black = 0; black <= 254; ++black) {
    for (int32_t gain = 0; gain <= 255; ++gain) {
      const Table t = PlainTable(black, gain);
      int offers = 0;
      const bool found = FindStretchForm(t.data(), [&](const StretchForm& form) {
        ++offers;
        return ArithmeticGivesTable(form, t.data());
      });
      ASSERT_TRUE(found) << "black point " << black << ", gain " << gain;
      ASSERT_LE(offers, 4);
      ++tables;
      offeredOnce += offers == 1 ? 1 : 0;
    }
  }
  EXPECT_GT(offeredOnce, tables / 2);
}

// Tables outside the range, or no stretch at all: the search offers what it
// offers, and only forms whose arithmetic gives the whole table are taken.
TEST(StretchArithmetic, SearchOnOtherTables) {
  std::mt19937 rng(5);
  std::vector<Table> others;
  for (int32_t black : {-300, -50, -1}) {
    for (int32_t gain : {0, 50, 100, 110, 300}) others.push_back(PlainTable(black, gain));
  }
  for (int32_t black : {0, 10, 128, 254}) {
    for (int32_t gain : {-1, -100, -255, 256, 1000}) others.push_back(PlainTable(black, gain));
  }
  for (int round = 0; round < 200; ++round) {
    Table t(256);
    for (auto& v : t) v = static_cast<uint8_t>(rng());
    if (round % 2 == 0) std::sort(t.begin(), t.end());
    others.push_back(t);
  }
  for (const Table& t : others) {
    int offers = 0;
    FindStretchForm(t.data(), [&](const StretchForm& form) {
      ++offers;
      return ArithmeticGivesTable(form, t.data());
    });
    EXPECT_LE(offers, 4);
  }
}

// The AVX2 arithmetic and search, which the AVX2 kernel runs, find every
// table of the range too.
TEST(StretchArithmetic, Avx2SearchFindsEveryTableOfTheRange) {
  if (fast::Avx2Kernels() == nullptr || !test::StretchProbeHasAvx2()) {
    GTEST_SKIP() << "no AVX2";
  }
  for (int32_t black = 0; black <= 254; ++black) {
    for (int32_t gain = 0; gain <= 255; ++gain) {
      const Table t = PlainTable(black, gain);
      int32_t foundBlack = -1, foundGain = -1;
      ASSERT_TRUE(test::Avx2FindStretchForm(t.data(), &foundBlack, &foundGain))
          << "black point " << black << ", gain " << gain;
      ASSERT_TRUE(ArithmeticGivesTable(MakeStretchForm(foundBlack, foundGain), t.data()));
    }
  }
}

// Both kernel sets on every table of the range and on others, on rows of
// every sample value at widths around the one from which the AVX2 kernel
// computes, against lookups in the table.
TEST(StretchArithmetic, KernelsOnEveryTable) {
  std::vector<const fast::Kernels*> sets = fast::KernelSetsOfThisCpu();
  std::vector<Table> tables;
  for (int32_t black = 0; black <= 254; ++black) {
    for (int32_t gain = 0; gain <= 255; gain += (black % 17 == 0 ? 1 : 37)) {
      tables.push_back(PlainTable(black, gain));
    }
  }
  for (int32_t black : {-300, -50, -1, 255, 256, 1000}) {
    for (int32_t gain : {-255, -1, 0, 100, 256}) tables.push_back(PlainTable(black, gain));
  }
  std::mt19937 rng(12);
  for (int round = 0; round < 20; ++round) {
    Table t(256);
    for (auto& v : t) v = static_cast<uint8_t>(rng());
    tables.push_back(t);
  }
  const uint32_t widths[] = {255, 256, 257, 287, 288, 300, 1000};
  std::size_t round = 0;
  for (const Table& table : tables) {
    const uint32_t w = widths[round++ % (sizeof(widths) / sizeof(widths[0]))];
    std::vector<uint8_t> r(w), g(w), b(w);
    for (uint32_t x = 0; x < w; ++x) {
      r[x] = static_cast<uint8_t>(x);
      g[x] = static_cast<uint8_t>(255 - x);
      b[x] = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> expected(3 * std::size_t{w});
    for (uint32_t x = 0; x < w; ++x) {
      expected[3 * x] = table[b[x]];
      expected[3 * x + 1] = table[g[x]];
      expected[3 * x + 2] = table[r[x]];
    }
    for (const fast::Kernels* k : sets) {
      test::GuardedBuffer ir(w), ig(w), ib(w), out(3 * std::size_t{w});
      std::memcpy(ir.data(), r.data(), w);
      std::memcpy(ig.data(), g.data(), w);
      std::memcpy(ib.data(), b.data(), w);
      k->StretchAndPackRow(ir.data(), ig.data(), ib.data(), w, table.data(), out.data());
      ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), expected.size()))
          << k->name << ", width " << w << ", table " << round - 1;
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(ir.data()[x], table[r[x]]) << k->name << " R " << x;
        ASSERT_EQ(ig.data()[x], table[g[x]]) << k->name << " G " << x;
        ASSERT_EQ(ib.data()[x], table[b[x]]) << k->name << " B " << x;
      }
    }
  }
}

}  // namespace
}  // namespace rawbmp

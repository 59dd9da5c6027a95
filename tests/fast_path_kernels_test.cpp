// The fast path's row kernels: the AVX2 and the AVX-512 builds against the
// baseline build on random rows of many widths (the AVX-512 ones, in
// FastKernelsAvx512, only on a CPU with AVX-512), each row ending at a guard
// page so that any read or write past its end faults; the integer
// identities the kernels rely on, checked over their whole ranges; and the
// environment switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "color/color.h"
#include "fast/frame_tables.h"
#include "fast/kernels.h"
#include "lumachroma/lumachroma.h"
#include "pipeline/pipeline_mode.h"
#include "support/fast_path_support.h"
#include "support/kernels_without_vbmi.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using fast::Kernels;

// Runs the row kernels of the vector sets on inputs drawn from fixed seeds and compares their
// output bytes, counts and sums with those of the baseline set or of a plain loop written out in
// the test. A set is a table of function pointers, so one helper taking a Kernels reference serves
// AVX2, AVX-512 and AVX-512 without VBMI alike. The helpers seed their own generator and draw
// nothing that depends on the set under test, so each set sees the same rows and a failure
// repeats. The remaining tests check the arithmetic behind the kernels, the wiring of the tables
// and the choice of a set from the environment.
const uint32_t kWidths[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 100, 257};

// A row of w bytes at the end of a guarded mapping.
struct Row {
  // Draws w bytes from the shared generator even for rows that only receive output. Two output
  // rows therefore start with different contents, and a byte that a kernel leaves unwritten most
  // likely shows up as a mismatch. Adding or removing a Row shifts all later random values of the
  // test.
  explicit Row(uint32_t w, std::mt19937& rng) : buffer(w == 0 ? 1 : w), w(w) {
    for (uint32_t i = 0; i < w; ++i) data()[i] = static_cast<uint8_t>(rng());
  }
  uint8_t* data() { return buffer.data(); }
  std::vector<uint8_t> bytes() { return std::vector<uint8_t>(data(), data() + w); }
  test::GuardedBuffer buffer;
  uint32_t w;
};

// Draws parameters for the three luma and chroma kernels at once. The fields are not independent:
// divisorOffset must follow from threshold and divisor, and divisorShift may be 0 or more only if
// it is the exponent of divisor.
fast::LumaChromaTables RandomLumaChromaTables(std::mt19937& rng) {
  fast::LumaChromaTables t{};
  for (int i = 0; i < 256; ++i) {
    t.gamma[i] = static_cast<uint8_t>(rng());
    t.chroma[i] = static_cast<uint8_t>(rng());
  }
  t.black.b = static_cast<int32_t>(rng() % 80);
  t.black.g = static_cast<int32_t>(rng() % 80);
  t.black.r = static_cast<int32_t>(rng() % 80);
  t.threshold = static_cast<int32_t>(rng() % 60) - 10;
  // The range of -350 to 349 reaches beyond the -255 to 255 that the kernels compute by
  // arithmetic. The chroma table is random and does not belong to the saturation, so two sets
  // agree only if they also switch between arithmetic and table at the same values.
  t.saturation = static_cast<int32_t>(rng() % 700) - 350;
  t.divisor = 1 + static_cast<int32_t>(rng() % 12);
  const int32_t magnitude = t.threshold < 0 ? -t.threshold : t.threshold;
  // With this offset K, e + K * divisor is positive for every |e| up to 2040 + |threshold|, so
  // that truncating the quotient rounds down. For threshold -10 and divisor 3, K is 2050 / 3 + 1 =
  // 684, and the least sum is -2050 + 2052 = 2. DivisionIdentities checks the same formula.
  t.divisorOffset = (2040 + magnitude) / t.divisor + 1;
  t.divisorShift = -1;
  for (int shift = 0; shift < 4; ++shift) {
    // Divisors 1, 2, 4 and 8 get their shift in about half of the draws and keep -1 in the others,
    // so powers of two are tried in both forms. Other divisors always keep -1.
    if (t.divisor == (1 << shift) && rng() % 2 == 0) t.divisorShift = shift;
  }
  return t;
}

// The rows r, g and b are the shared inputs and are never written; the o rows take the baseline's
// results and the p rows those of the set under test. The output rows are reused from kernel to
// kernel, so a comparison has to come before the next call that overwrites them.
void VectorSetMatchesBaseline(const Kernels& set) {
  const Kernels& base = fast::BaselineKernels();
  std::mt19937 rng(99);
  for (uint32_t w : kWidths) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << "w " << w << " round " << round);
      Row r(w, rng), g(w, rng), b(w, rng);
      Row o1(w, rng), o2(w, rng), o3(w, rng), p1(w, rng), p2(w, rng), p3(w, rng);

      // These balance entries are random and follow from no gain or level, so only a lookup can
      // reproduce them. The block below pairs gainsFit with a table that does follow from its
      // gains.
      fast::ColorTables ct{};
      for (auto& channel : ct.balance) {
        for (auto& v : channel) v = static_cast<uint8_t>(rng());
      }
      for (auto& row : ct.matrix) {
        // The cast to a signed type comes before the subtraction, which would otherwise wrap. A
        // draw of 0 gives -32768 and one of 65535 gives 32767, so coefficients span the whole
        // int16_t range, including the value that has no positive counterpart.
        for (auto& a : row) a = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
      }
      base.CorrectColorRow(r.data(), g.data(), b.data(), w, &ct, o1.data(), o2.data(), o3.data());
      set.CorrectColorRow(r.data(), g.data(), b.data(), w, &ct, p1.data(), p2.data(), p3.data());
      EXPECT_EQ(o1.bytes(), p1.bytes());
      EXPECT_EQ(o2.bytes(), p2.bytes());
      EXPECT_EQ(o3.bytes(), p3.bytes());
      {
        // White balance by arithmetic: gains across 0..65535 (the edges
        // included), levels up to 255.
        fast::ColorTables balanced = ct;
        balanced.gainsFit = true;
        for (int c = 0; c < 3; ++c) {
          const uint32_t pick = static_cast<uint32_t>(rng() % 6);
          // Picks 0 to 2 force the gains 0, 65535 and 256, which a uniform draw would rarely hit;
          // pick 3 stays below 1024, and picks 4 and 5 take the whole range.
          const int32_t gain = pick == 0 ? 0 : pick == 1 ? 65535 : pick == 2 ? 256
                               : static_cast<int32_t>(rng() % (pick == 3 ? 1024 : 65536));
          // One round in four draws the level from all byte values, the others from 0 to 79. With
          // a high level most samples lie below it, which tests the lower end of the subtraction.
          const int32_t level = static_cast<int32_t>(round % 4 == 3 ? rng() % 256 : rng() % 80);
          balanced.black[c] = static_cast<uint8_t>(level);
          balanced.gain[c] = static_cast<uint16_t>(gain);
          for (int v = 0; v < 256; ++v) {
            // The table holds the same function of level and gain that the arithmetic has to
            // compute. A kernel may therefore use either one, and both must give the same byte;
            // changing black or gain without refilling the table would break that.
            balanced.balance[c][v] = ApplyWhiteBalanceGain(static_cast<uint8_t>(v), level, gain);
          }
        }
        base.CorrectColorRow(r.data(), g.data(), b.data(), w, &balanced, o1.data(), o2.data(), o3.data());
        set.CorrectColorRow(r.data(), g.data(), b.data(), w, &balanced, p1.data(), p2.data(), p3.data());
        EXPECT_EQ(o1.bytes(), p1.bytes());
        EXPECT_EQ(o2.bytes(), p2.bytes());
        EXPECT_EQ(o3.bytes(), p3.bytes());
      }

      const fast::LumaChromaTables lc = RandomLumaChromaTables(rng);
      base.RgbToLumaChromaRow(r.data(), g.data(), b.data(), w, &lc, o1.data(), o2.data(), o3.data());
      set.RgbToLumaChromaRow(r.data(), g.data(), b.data(), w, &lc, p1.data(), p2.data(), p3.data());
      EXPECT_EQ(o1.bytes(), p1.bytes());
      EXPECT_EQ(o2.bytes(), p2.bytes());
      EXPECT_EQ(o3.bytes(), p3.bytes());

      base.SharpenLumaRow(r.data(), g.data(), b.data(), w, &lc, o1.data());
      set.SharpenLumaRow(r.data(), g.data(), b.data(), w, &lc, p1.data());
      EXPECT_EQ(o1.bytes(), p1.bytes());

      base.LumaChromaToRgbRow(r.data(), g.data(), b.data(), w, &lc, o1.data(), o2.data(), o3.data());
      set.LumaChromaToRgbRow(r.data(), g.data(), b.data(), w, &lc, p1.data(), p2.data(), p3.data());
      EXPECT_EQ(o1.bytes(), p1.bytes());
      EXPECT_EQ(o2.bytes(), p2.bytes());
      EXPECT_EQ(o3.bytes(), p3.bytes());

      // Three bytes a pixel, computed in size_t, with the guard page right behind the last one.
      // For w = 17 the buffer holds 51 bytes, so a store that reaches byte 51 faults.
      test::GuardedBuffer packed1(3 * std::size_t{w} + (w == 0)), packed2(3 * std::size_t{w} + (w == 0));
      // The stretch works in place on its rows: each set gets its own copies.
      std::memcpy(o1.data(), r.data(), w);
      std::memcpy(o2.data(), g.data(), w);
      std::memcpy(o3.data(), b.data(), w);
      std::memcpy(p1.data(), r.data(), w);
      std::memcpy(p2.data(), g.data(), w);
      std::memcpy(p3.data(), b.data(), w);
      // The stretch table may be any 256 bytes; the first balance table serves because it is
      // already random.
      base.StretchAndPackRow(o1.data(), o2.data(), o3.data(), w, ct.balance[0], packed1.data());
      set.StretchAndPackRow(p1.data(), p2.data(), p3.data(), w, ct.balance[0], packed2.data());
      EXPECT_EQ(0, std::memcmp(packed1.data(), packed2.data(), 3 * std::size_t{w}));
      // No table: the identity.
      std::memcpy(o1.data(), r.data(), w);
      std::memcpy(o2.data(), g.data(), w);
      std::memcpy(o3.data(), b.data(), w);
      set.StretchAndPackRow(o1.data(), o2.data(), o3.data(), w, nullptr, packed2.data());
      for (uint32_t x = 0; x < w; ++x) {
        // Checked against the inputs themselves, not the baseline, which also pins the packed
        // order: blue first, then green, then red. ASSERT leaves the helper at the first wrong
        // pixel, so one fault does not print a message for each pixel of the row.
        ASSERT_EQ(packed2.data()[3 * x], b.data()[x]);
        ASSERT_EQ(packed2.data()[3 * x + 1], g.data()[x]);
        ASSERT_EQ(packed2.data()[3 * x + 2], r.data()[x]);
      }

      // The first three sets are eight consecutive values, the others ascend with gaps. None spans
      // more than 14 from its first to its last value, and the last set ends at 255, where a range
      // check that adds to the value could wrap.
      const uint8_t valueSets[][8] = {{0, 1, 2, 3, 4, 5, 6, 7},         {8, 9, 10, 11, 12, 13, 14, 15},
                                      {64, 65, 66, 67, 68, 69, 70, 71}, {0, 2, 3, 5, 6, 7, 9, 10},
                                      {60, 62, 64, 66, 68, 70, 72, 74}, {241, 243, 245, 247, 249, 251, 253, 255}};
      for (const auto& values : valueSets) {
        uint32_t c1[8] = {}, c2[8] = {};
        base.CountValuesRow(r.data(), w, values, c1);
        set.CountValuesRow(r.data(), w, values, c2);
        EXPECT_EQ(0, std::memcmp(c1, c2, sizeof(c1)));
      }
      // The comparison covers all kCoarseSteps + 1 entries, so a kernel must also leave entry 0 as
      // the baseline does.
      uint32_t below1[fast::kCoarseSteps + 1] = {}, below2[fast::kCoarseSteps + 1] = {};
      base.CountBelowRow(g.data(), w, below1);
      set.CountBelowRow(g.data(), w, below2);
      EXPECT_EQ(0, std::memcmp(below1, below2, sizeof(below1)));

      const uint8_t black[3] = {static_cast<uint8_t>(rng() % 80), static_cast<uint8_t>(rng() % 80),
                                static_cast<uint8_t>(rng())};
      fast::MidToneSums m1{}, m2{};
      base.MidToneSumsRow(r.data(), g.data(), b.data(), w, ct.balance[1], black, &m1, o1.data(),
                          o2.data(), o3.data());
      set.MidToneSumsRow(r.data(), g.data(), b.data(), w, ct.balance[1], black, &m2, p1.data(),
                           p2.data(), p3.data());
      EXPECT_EQ(0, std::memcmp(&m1, &m2, sizeof(m1)));
      EXPECT_EQ(o1.bytes(), p1.bytes());
      EXPECT_EQ(o3.bytes(), p3.bytes());
      // In place, as the pipeline runs it.
      std::memcpy(p1.data(), r.data(), w);
      std::memcpy(p2.data(), g.data(), w);
      std::memcpy(p3.data(), b.data(), w);
      fast::MidToneSums m3{};
      // Each output lies on its own input, so a kernel has to load a position before it stores
      // there, also where it handles the rest of a row with overlapping blocks. The sums must
      // equal m1, which the baseline took from separate rows.
      set.MidToneSumsRow(p1.data(), p2.data(), p3.data(), w, ct.balance[1], black, &m3,
                           p1.data(), p2.data(), p3.data());
      EXPECT_EQ(0, std::memcmp(&m1, &m3, sizeof(m1)));
      EXPECT_EQ(o2.bytes(), p2.bytes());
    }
  }
}

TEST(FastKernels, Avx2MatchesBaseline) {
  // A null pointer means that this CPU lacks the set; the test is then reported as skipped, so a
  // run without AVX2 does not look like a passed comparison.
  const Kernels* avx2 = fast::Avx2Kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 on this CPU";
  VectorSetMatchesBaseline(*avx2);
}

// The initializer registers the test as a side effect during static initialization, before main
// can run any test. The bool itself is not read, hence maybe_unused. The body dereferences
// Avx512Kernels() without a check, so it must run only where that set exists.
[[maybe_unused]] const bool kVectorSetMatchesBaselineAvx512 = test::RegisterAvx512Test(
    "FastKernelsAvx512", "MatchesBaseline", __FILE__, __LINE__,
    [] {
      VectorSetMatchesBaseline(*fast::Avx512Kernels());
      // Null when there is no such set to test, and then the second comparison is left out.
      // Otherwise it repeats the first on identical rows, as the helper seeds its generator anew.
      if (const Kernels* withoutVbmi = test::Avx512KernelsWithoutVbmi()) {
        VectorSetMatchesBaseline(*withoutVbmi);
      }
    });

// The noise filter's per-site averages and carried average, AVX2 against
// the baseline, for limits that select nothing, some or every entry.
void NoiseFilterOfVectorSetMatchesBaseline(const Kernels& set) {
  const Kernels& base = fast::BaselineKernels();
  std::mt19937 rng(23);
  for (uint32_t w2 : kWidths) {
    // The limits 127, 128 and 129 lie around the largest magnitude of an int8_t, 128 for the value
    // -128. Two int8_t values differ by at most 255, so 1000 is beyond any difference, and the
    // negative limits are below any magnitude.
    for (int32_t limit : {-5, -1, 0, 1, 8, 24, 127, 128, 129, 1000}) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "w2 " << w2 << " limit " << limit << " round " << round);
        std::vector<int8_t> rows[3];
        const int spanOfValues = round == 0 ? 256 : (round == 1 ? 20 : 60);
        for (auto& row : rows) {
          row.resize(w2);
          // A span of 256 gives -128 to 127, 20 gives -10 to 9 and 60 gives -30 to 29. Narrow
          // spans make neighbouring rows similar, so that small limits select some entries and not
          // others.
          for (auto& v : row) v = static_cast<int8_t>(static_cast<int>(rng() % spanOfValues) - spanOfValues / 2);
        }
        // -128 cannot be negated within int8_t, so an absolute value taken in 8 bits stays
        // negative. The other values of this round lie within -30 to 29, which makes this entry
        // stand out.
        if (round == 3 && w2 > 0) rows[1][0] = -128;
        Row g1(w2, rng);
        Row g1b(w2, rng);
        std::memcpy(g1b.data(), g1.data(), w2);
        std::vector<int16_t> averages1(w2 + 1), averages2(w2 + 1);
        // Both carries start from the same value in -10 to 10. They are compared after the call
        // because the carried average is handed on through this pointer, where an error would
        // otherwise surface only in a later row.
        int32_t carry1 = static_cast<int32_t>(rng() % 21) - 10, carry2 = carry1;
        base.NoiseFilterRow(rows[0].data(), rows[1].data(), rows[2].data(), w2, limit, &carry1,
                            g1.data(), averages1.data());
        set.NoiseFilterRow(rows[0].data(), rows[1].data(), rows[2].data(), w2, limit, &carry2,
                             g1b.data(), averages2.data());
        EXPECT_EQ(g1.bytes(), g1b.bytes());
        EXPECT_EQ(carry1, carry2);
      }
    }
  }
}

TEST(FastKernels, NoiseFilterAvx2MatchesBaseline) {
  const Kernels* avx2 = fast::Avx2Kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 on this CPU";
  NoiseFilterOfVectorSetMatchesBaseline(*avx2);
}

[[maybe_unused]] const bool kNoiseFilterOfVectorSetMatchesBaselineAvx512 = test::RegisterAvx512Test(
    "FastKernelsAvx512", "NoiseFilterMatchesBaseline", __FILE__, __LINE__,
    [] {
      NoiseFilterOfVectorSetMatchesBaseline(*fast::Avx512Kernels());
      if (const Kernels* withoutVbmi = test::Avx512KernelsWithoutVbmi()) {
        NoiseFilterOfVectorSetMatchesBaseline(*withoutVbmi);
      }
    });

// The black-level counts on rows that are bright but for a few dark runs, so
// that whole blocks of the row have nothing to count and others do, at
// widths around the block size; both sets against a direct count.
TEST(FastKernels, CountsOnMostlyBrightRows) {
  // The list starts with the baseline, so that set is held to the direct count too and not merely
  // used as the reference.
  std::vector<const Kernels*> sets = fast::KernelSetsOfThisCpu();
  std::mt19937 rng(17);
  for (uint32_t w : {255u, 256u, 257u, 288u, 511u, 512u, 513u, 800u, 8000u, 9000u}) {
    for (int round = 0; round < 8; ++round) {
      Row row(w, rng);
      // Bright samples lie in 72 to 255, just above the 72 values counted one by one below.
      for (uint32_t x = 0; x < w; ++x) row.data()[x] = static_cast<uint8_t>(72 + rng() % 184);
      const uint32_t runs = rng() % 6;
      for (uint32_t k = 0; k < runs; ++k) {
        // Runs may overlap and are cut off at the row's end. With up to 40 samples, a run can be
        // longer than a 32-byte vector and cross from one block into the next.
        const uint32_t at = rng() % w, length = 1 + rng() % 40;
        for (uint32_t x = at; x < w && x < at + length; ++x) {
          row.data()[x] = static_cast<uint8_t>(rng() % (round % 2 ? 80 : 256));
        }
      }
      // A 0 is below every step, so it adds one to each count; a kernel that dropped the samples
      // after its last whole block would miss it.
      if (round == 7) row.data()[w - 1] = 0;  // in the tail
      uint32_t below[fast::kCoarseSteps + 1] = {};
      uint32_t values[9][8] = {};
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t v = row.data()[x];
        // The counts are cumulative: a sample of 20 adds to step 3 (below 24) and to all higher
        // steps, but not to step 2 (below 16). Entry 0 stays 0, and the comparison covers it.
        for (int m = 1; m <= fast::kCoarseSteps; ++m) below[m] += v < 8u * m ? 1 : 0;
        for (uint32_t base = 0; base < 72; base += 8) {
          // Each dark value lands in one cell: 20 belongs to base 16 and is counted in
          // values[2][4].
          if (v >= base && v < base + 8) ++values[base / 8][v - base];
        }
      }
      for (const Kernels* k : sets) {
        SCOPED_TRACE(testing::Message() << "w " << w << " round " << round << " " << k->name);
        uint32_t counted[fast::kCoarseSteps + 1] = {};
        k->CountBelowRow(row.data(), w, counted);
        EXPECT_EQ(0, std::memcmp(below, counted, sizeof(below)));
        for (uint32_t base = 0; base < 72; base += 8) {
          uint8_t wanted[8];
          for (uint32_t j = 0; j < 8; ++j) wanted[j] = static_cast<uint8_t>(base + j);
          uint32_t c[8] = {};
          k->CountValuesRow(row.data(), w, wanted, c);
          EXPECT_EQ(0, std::memcmp(values[base / 8], c, sizeof(c))) << "base " << base;
        }
        // Values spread over 15, as the tone curve spreads them.
        const uint8_t spread[8] = {60, 62, 64, 66, 68, 70, 72, 74};
        uint32_t expected[8] = {}, c[8] = {};
        for (uint32_t x = 0; x < w; ++x) {
          for (int j = 0; j < 8; ++j) expected[j] += row.data()[x] == spread[j] ? 1 : 0;
        }
        k->CountValuesRow(row.data(), w, spread, c);
        EXPECT_EQ(0, std::memcmp(expected, c, sizeof(c)));
      }
    }
  }
}

// The dark histograms on long rows, both sets against a direct count: rows
// bright but for a few dark runs (whole blocks passed over, others not),
// rows dark throughout (every block of 32 counts the values below the
// limit), rows all just below the limit and rows all at it (each byte
// counter counts in every block, more often than it can before it is
// emptied) and random rows; at widths around the block size and well past
// the counters' reach.
TEST(FastKernels, DarkHistogramsOnLongRows) {
  std::vector<const Kernels*> sets = fast::KernelSetsOfThisCpu();
  uint8_t tone[256];
  fast::MakeToneTable(tone);
  std::mt19937 rng(29);
  // The limit is inclusive and indexes the histogram, so kDarkValues - 1 is the largest one
  // allowed. The values 31, 32 and 33 lie around a power of two, and 0 leaves a single value to
  // count.
  const uint32_t limits[] = {0, 1, 12, 31, 32, 33, 70, fast::kDarkValues - 1};
  enum Rows { kBrightWithDarkRuns, kDark, kJustBelowLimit, kAtLimit, kRandom };
  // At 32 bytes a block, 8000 samples make 250 blocks and 8192 make 256, on either side of the 255
  // that a byte counter can hold; 20000 samples need the counters emptied more than once.
  for (uint32_t w : {255u, 256u, 257u, 288u, 511u, 512u, 513u, 800u, 8000u, 8192u, 9000u, 20000u}) {
    for (Rows rows : {kBrightWithDarkRuns, kDark, kJustBelowLimit, kAtLimit, kRandom}) {
      for (uint32_t limit : limits) {
        SCOPED_TRACE(testing::Message() << "w " << w << " rows " << rows << " limit " << limit);
        Row v(w, rng);
        for (uint32_t x = 0; x < w; ++x) {
          uint32_t s = rng() % 256;
          if (rows == kBrightWithDarkRuns) s = 72 + rng() % 184;
          if (rows == kDark) s = rng() % (limit + 1);
          // At limit 0 there is no value below, and limit - 1 would wrap to a huge unsigned
          // number, so the row is all 0 as for kAtLimit.
          if (rows == kJustBelowLimit) s = limit > 0 ? limit - 1 : 0;
          if (rows == kAtLimit) s = limit;
          v.data()[x] = static_cast<uint8_t>(s);
        }
        if (rows == kBrightWithDarkRuns) {
          for (uint32_t run = rng() % 6; run > 0; --run) {
            const uint32_t at = rng() % w, length = 1 + rng() % 40;
            for (uint32_t x = at; x < w && x < at + length; ++x) {
              v.data()[x] = static_cast<uint8_t>(rng() % 80);
            }
          }
        }
        uint32_t expected[fast::kDarkValues] = {};
        for (uint32_t x = 0; x < w; ++x) {
          // Samples equal to the limit count here, whereas the mid-tone histograms below leave
          // them out. As the whole array is compared, a kernel must also leave the entries above
          // the limit at zero.
          if (v.data()[x] <= limit) ++expected[v.data()[x]];
        }
        for (const Kernels* k : sets) {
          uint32_t counted[fast::kDarkValues] = {};
          k->DarkHistogramRow(v.data(), w, limit, counted);
          EXPECT_EQ(0, std::memcmp(expected, counted, sizeof(expected))) << k->name;
        }
      }
    }
    // The mid-tone histograms of rows whose pixels are mid-tones with one
    // channel dark, or not, and tone-mapped on the way in.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << "w " << w << " mid-tones, round " << round);
      Row r(w, rng), g(w, rng), b(w, rng);
      for (uint32_t x = 0; x < w; ++x) {
        // All pixels are dark in round 0, then about a half, a third and a quarter of them. Dark
        // pixels have a low red, and in round 3 a low blue as well, while green stays at 90 or
        // more before tone mapping.
        const bool dark = round == 0 || rng() % (round + 1) == 0;
        r.data()[x] = static_cast<uint8_t>(dark ? rng() % 80 : 80 + rng() % 100);
        g.data()[x] = static_cast<uint8_t>(90 + rng() % 100);
        b.data()[x] = static_cast<uint8_t>(dark && round == 3 ? rng() % 20 : rng() % 256);
      }
      // These limits are exclusive, so they may go up to kDarkValues, which counts the whole
      // histogram, and down to 0, which counts nothing. Round 1 forces the upper end for green.
      const uint8_t limit[3] = {static_cast<uint8_t>(rng() % (fast::kDarkValues + 1)),
                                static_cast<uint8_t>(round == 1 ? fast::kDarkValues : 30),
                                static_cast<uint8_t>(rng() % 40)};
      fast::MidToneSums expected{};
      uint32_t expectedHistogram[3][fast::kDarkValues] = {};
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t t[3] = {tone[r.data()[x]], tone[g.data()[x]], tone[b.data()[x]]};
        // The weights add up to 100, so the bounds mean a weighted mean strictly between 50 and
        // 230. Tone values 10, 150 and 100 give 300 + 8850 + 1100 = 10250: the pixel counts, and
        // its red enters the histogram if the red limit is above 10.
        const int brightness = 30 * t[0] + 59 * t[1] + 11 * t[2];
        if (brightness > 5000 && brightness < 23000) {
          for (int c = 0; c < 3; ++c) {
            expected.sum[c] += t[c];
            if (t[c] < limit[c]) ++expectedHistogram[c][t[c]];
          }
          ++expected.count;
        }
      }
      for (const Kernels* k : sets) {
        // The tone-mapped rows go to separate buffers, which keeps r, g and b unchanged for the
        // next set.
        Row tr(w, rng), tg(w, rng), tb(w, rng);
        fast::MidToneSums sums{};
        uint32_t histogram[3][fast::kDarkValues] = {};
        k->MidToneHistogramRow(r.data(), g.data(), b.data(), w, tone, limit, &sums, histogram,
                               tr.data(), tg.data(), tb.data());
        EXPECT_EQ(0, std::memcmp(&expected, &sums, sizeof(sums))) << k->name;
        EXPECT_EQ(0, std::memcmp(expectedHistogram, histogram, sizeof(histogram))) << k->name;
      }
    }
  }
}

// ScaleChroma computed in the row kernel agrees with its table, made by the
// plain stage, for every saturation the kernel computes itself.
TEST(FastKernels, ChromaArithmeticMatchesPlainTable) {
  std::vector<uint8_t> y(256), u(256), v(256);
  for (int i = 0; i < 256; ++i) {
    // As 7 is odd, i * 7 modulo 256 takes each byte value once, for instance 37 * 7 = 259 becomes
    // 3. Below, u rises while v falls, so each runs through all byte values and the two pull in
    // opposite directions.
    y[i] = static_cast<uint8_t>(i * 7);
    u[i] = static_cast<uint8_t>(i);
    v[i] = static_cast<uint8_t>(255 - i);
  }
  std::vector<const Kernels*> sets = fast::KernelSetsOfThisCpu();
  for (int32_t saturation = -255; saturation <= 255; ++saturation) {
    fast::LumaChromaTables t{};
    for (int i = 0; i < 256; ++i) t.gamma[i] = t.chroma[i] = static_cast<uint8_t>(i);
    // Scaling the identity in place turns entry i into the scaled value of i, which is the lookup
    // table itself. The table must be reset to the identity for each saturation, or the scalings
    // would pile up.
    ScaleChroma(t.chroma, 256, 1, saturation);
    t.black = BlackLevels{27, 9, 3};
    for (const Kernels* k : sets) {
      std::vector<uint8_t> r1(256), g1(256), b1(256), r2(256), g2(256), b2(256);
      // The same tables serve both calls and only the saturation changes: the loop's value makes
      // the kernel calculate, and the huge one below is outside the range it calculates, so it
      // reads t.chroma.
      t.saturation = saturation;
      k->LumaChromaToRgbRow(y.data(), u.data(), v.data(), 256, &t, r1.data(), g1.data(), b1.data());
      t.saturation = 1 << 20;  // the table
      k->LumaChromaToRgbRow(y.data(), u.data(), v.data(), 256, &t, r2.data(), g2.data(), b2.data());
      ASSERT_EQ(r1, r2) << saturation << " " << k->name;
      ASSERT_EQ(g1, g2) << saturation << " " << k->name;
      ASSERT_EQ(b1, b2) << saturation << " " << k->name;
    }
  }
}

// The exact replacements of divisions by constants used in the kernels.
TEST(FastKernels, DivisionIdentities) {
  // 41944 is 2^22 / 100 rounded up: 99 gives 4152456, still below 2^22 = 4194304, and 100 gives
  // 4194400, just above it. The range ends at 100 * 255, where the product is about 1.07 billion
  // and fits int32_t.
  for (int32_t n = 0; n <= 25500; ++n) ASSERT_EQ((n * 41944) >> 22, n / 100) << n;
  for (int32_t n = 0; n <= 32640; ++n) ASSERT_EQ((n * 41944) >> 21, n / 50) << n;
  for (int32_t v = -1020; v <= 1020; ++v) {
    const int32_t m = v < 0 ? -v : v;
    // Division by 4, then by 3 as 171 / 512, on the magnitude, because C++ division truncates
    // toward zero and a shift of a negative number does not. For -1020: 255 * 171 = 43605, shifted
    // by 9 gives 85, hence -85. The product also fits 16 unsigned bits.
    const int32_t q = (((m >> 2) * 171) >> 9);
    ASSERT_EQ(v < 0 ? -q : q, v / 12) << v;
  }
  for (int32_t n = -15662; n <= 30748; ++n) {
    const int32_t m = n < 0 ? -n : n;
    // 35545 is 2^21 / 59 rounded up: 58 gives 2061610, below 2^21 = 2097152, and 59 gives 2097155,
    // just above. The rounding error grows with m, so the identity is shown for this range and not
    // beyond it.
    const int32_t q = (m * 35545) >> 21;
    ASSERT_EQ(n < 0 ? -q : q, n / 59) << n;
  }
  // floor(e / D) as a truncated float quotient of e + K D, for the numerators
  // of the sharpening: |e| <= 2040 + |T|.
  for (int32_t d : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 100, 4097, 999999}) {
    for (int32_t t : {-3, 0, 16, 300, 1000000}) {
      const int32_t bound = 2040 + (t < 0 ? -t : t);
      const int32_t k = bound / d + 1;
      // The largest bound, 1002040, has about two million numerators and is sampled; the others
      // are tried in full. Even there e + k * d stays near three million, below 2^24, so the
      // conversion to float is exact.
      const int32_t step = bound > 100000 ? 97 : 1;
      for (int32_t e = -bound; e <= bound; e += step) {
        int32_t floorQuotient = e / d;
        if (e % d != 0 && e < 0) --floorQuotient;
        // For e = -7 and d = 3 with bound 2040, k is 681: (-7 + 2043) / 3 is 678.67, truncated to
        // 678, and 678 - 681 = -3, the floor of -7 / 3. Plain truncation would give -2.
        const int32_t q = static_cast<int32_t>(static_cast<float>(e + k * d) / static_cast<float>(d)) - k;
        ASSERT_EQ(q, floorQuotient) << e << " / " << d;
      }
    }
  }
}

TEST(PipelineMode, EnvironmentForcesPlainStages) {
  test::ScopedEnvironment environment("RAWBMP_PLAIN");
  struct Case {
    const char* value;  // nullptr: unset
    PipelineMode mode;
  };
  for (const Case& c : {Case{nullptr, PipelineMode::kFast}, Case{"", PipelineMode::kFast},
                        Case{"0", PipelineMode::kFast}, Case{"1", PipelineMode::kPlain},
                        Case{"yes", PipelineMode::kPlain}}) {
    // The mode is read again after each change, so PipelineModeFromEnvironment must not keep an
    // earlier answer.
    environment.Set(c.value);
    EXPECT_EQ(PipelineModeFromEnvironment(), c.mode) << (c.value ? c.value : "(unset)");
  }
}

// Guards against a table entry wired to the wrong function. Some kernels take the same parameter
// types, so swapping two of them would compile and could go unnoticed by a caller.
TEST(KernelSets, EveryKernelInEverySetUnderItsOwnName) {
  const Kernels& base = fast::BaselineKernels();
  EXPECT_STREQ(base.name, "baseline");
  struct Set {
    const Kernels* kernels;  // null where this CPU lacks it
    const char* name;
    std::vector<const void*> functions;  // the set's own namespace's kernels
  };
  std::vector<Set> sets = {{fast::Avx2Kernels(), "avx2", {}}, {fast::Avx512Kernels(), "avx512", {}}};
// RAWBMP_FAST_KERNELS expands the macro it is given once for each kernel. This first expansion
// collects the addresses in list order, also for a set that this CPU lacks, so both lists have the
// same length and index fits either.
#define RAWBMP_SET_FUNCTION(kernel, result, parameters)                                 \
  sets[0].functions.push_back(reinterpret_cast<const void*>(&fast::avx2::kernel));     \
  sets[1].functions.push_back(reinterpret_cast<const void*>(&fast::avx512::kernel));
  RAWBMP_FAST_KERNELS(RAWBMP_SET_FUNCTION)
#undef RAWBMP_SET_FUNCTION
  // Each entry is the kernel of its name from its own set: a distinct
  // function in each set, and distinct from every other entry of the set.
  std::vector<std::pair<std::string, const void*>> entries;
  std::size_t index = 0;
// The second expansion runs in the same order as the first, and ++index at its end moves on to the
// matching address. The increment stands outside the loop over the sets, so skipping a null set
// does not shift it.
#define RAWBMP_CHECK_ENTRY(kernel, result, parameters)                                    \
  EXPECT_EQ(reinterpret_cast<const void*>(base.kernel),                                  \
            reinterpret_cast<const void*>(&fast::baseline::kernel)) << #kernel;          \
  entries.push_back({#kernel, reinterpret_cast<const void*>(base.kernel)});               \
  for (const Set& set : sets) {                                                           \
    if (set.kernels == nullptr) continue;                                                 \
    EXPECT_EQ(reinterpret_cast<const void*>(set.kernels->kernel), set.functions[index])   \
        << set.name << " " << #kernel;                                                    \
    EXPECT_NE(reinterpret_cast<const void*>(set.kernels->kernel),                         \
              reinterpret_cast<const void*>(base.kernel)) << set.name << " " << #kernel;  \
  }                                                                                       \
  if (sets[0].kernels != nullptr && sets[1].kernels != nullptr) {                         \
    EXPECT_NE(reinterpret_cast<const void*>(sets[0].kernels->kernel),                     \
              reinterpret_cast<const void*>(sets[1].kernels->kernel)) << #kernel;         \
  }                                                                                       \
  ++index;
  RAWBMP_FAST_KERNELS(RAWBMP_CHECK_ENTRY)
#undef RAWBMP_CHECK_ENTRY
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      EXPECT_NE(entries[i].second, entries[j].second) << entries[i].first << " " << entries[j].first;
    }
  }
  for (const Set& set : sets) {
    if (set.kernels != nullptr) {
      EXPECT_STREQ(set.kernels->name, set.name);
    }
  }
  // The sets of this CPU, from the baseline up.
  std::vector<const Kernels*> expected = {&base};
  // The order of sets, AVX2 before AVX-512, gives the ascending order that KernelSetsOfThisCpu
  // must return; its last element is therefore the preferred set.
  for (const Set& set : sets) {
    if (set.kernels != nullptr) expected.push_back(set.kernels);
  }
  EXPECT_EQ(fast::KernelSetsOfThisCpu(), expected);
}

// RAWBMP_KERNELS on CPUs with every set, with AVX2 alone and with neither
// (stand-in sets where this one has them): a forced set the CPU lacks gives
// one warning and the best set below it.
TEST(KernelSets, EnvironmentForcesASet) {
  // Copies of the baseline table under other names stand in for the vector sets. ChooseKernels is
  // judged by the address it returns, so the cases run on any CPU and no vector code is executed.
  Kernels avx512 = fast::BaselineKernels(), avx2 = fast::BaselineKernels();
  avx512.name = "avx512";
  avx2.name = "avx2";
  const Kernels* base = &fast::BaselineKernels();
  struct Case {
    const char* value;  // nullptr: unset
    bool hasAvx512, hasAvx2;
    const Kernels* expected;
    bool warns;
  };
  // An unknown name such as sse9 gives the best set and no warning; a known but unavailable one
  // falls to the next set below, as avx512 does to avx2. Cases that warn need a non-null value,
  // because the check builds the expected text from it.
  const Case cases[] = {
      {nullptr, true, true, &avx512, false},    {"", true, true, &avx512, false},
      {"avx512", true, true, &avx512, false},   {"avx2", true, true, &avx2, false},
      {"baseline", true, true, base, false},    {"sse9", true, true, &avx512, false},
      {nullptr, false, true, &avx2, false},     {"avx512", false, true, &avx2, true},
      {"avx2", false, true, &avx2, false},      {"baseline", false, true, base, false},
      {nullptr, false, false, base, false},     {"avx512", false, false, base, true},
      {"avx2", false, false, base, true},       {"baseline", false, false, base, false},
  };
  // Static, so that the lambda can append to it with an empty capture list. It outlives each case
  // and has to be cleared at the start of the next.
  static std::vector<std::string> warnings;
  for (const Case& c : cases) {
    warnings.clear();
    const Kernels& chosen =
        fast::ChooseKernels(c.value, c.hasAvx512 ? &avx512 : nullptr, c.hasAvx2 ? &avx2 : nullptr,
                            [](const char* text) { warnings.push_back(text); });
    const std::string label = std::string(c.value ? c.value : "(unset)") +
                              (c.hasAvx512 ? " avx512" : "") + (c.hasAvx2 ? " avx2" : "");
    EXPECT_EQ(&chosen, c.expected) << label;
    // ASSERT rather than EXPECT, because the lines below read warnings[0], which must exist.
    ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u) << label;
    if (c.warns) {
      EXPECT_NE(warnings[0].find(std::string("RAWBMP_KERNELS=") + c.value), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find(std::string("the ") + c.expected->name + " kernels"), std::string::npos)
          << warnings[0];
    }
  }
  // And the environment on this CPU: a forced set it has is taken.
  test::ScopedEnvironment environment("RAWBMP_KERNELS");
  for (const Kernels* set : fast::KernelSetsOfThisCpu()) {
    environment.Set(set->name);
    EXPECT_EQ(&fast::KernelsFromEnvironment(), set) << set->name;
  }
  // With the variable unset, the choice falls to the last and highest set in the list.
  environment.Set(nullptr);
  EXPECT_EQ(&fast::KernelsFromEnvironment(), fast::KernelSetsOfThisCpu().back());
}

}  // namespace
}  // namespace rawbmp

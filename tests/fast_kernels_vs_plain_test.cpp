// Every fast row kernel against the plain stage it stands for, in each
// kernel set (the AVX-512 set in tests of their own, FastKernelsVsPlainAvx512,
// listed only on a CPU that has it), at every width from 1 to 257: compact
// rows of 1 to 257 cells for the mosaic kernels (frames 2 to 514 samples
// wide), full rows of 1 to 257 samples for the others. Every row a kernel reads or writes lies flush
// against an inaccessible page, after it in one run and before it in the
// next, so that touching a byte past either end of any row faults.
//
// The mosaic kernels get the compact rows of a small frame, cell row by cell
// row as the mosaic pass feeds them, and are compared with the plain stages
// run on that frame at the sites each kernel writes. The per-row statistics
// are compared with counts and sums taken plainly from the same samples; the
// colour, luma/chroma and output kernels with the plain stages run on planes
// of one row (a few rows for the sharpening), through tables made from
// settings that reach both arithmetic branches of each kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "color/color.h"
#include "demosaic/demosaic.h"
#include "fast/frame_tables.h"
#include "fast/kernels.h"
#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "settings/tuning_state.h"
#include "support/fast_path_support.h"
#include "support/guarded_memory.h"
#include "support/kernels_without_vbmi.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;
using fast::Kernels;

constexpr uint32_t kMaxWidth = 257;
constexpr uint32_t kCellRows = 5;  // of the small frames: three interior cell rows

// The sets the running test compares: the baseline and the AVX2 set in
// FastKernelsVsPlain, the AVX-512 set, as this CPU runs it and as one without
// VBMI would, in FastKernelsVsPlainAvx512, which exists only where the CPU
// has AVX-512.
std::vector<const Kernels*> g_sets;

std::vector<const Kernels*> KernelSets() { return g_sets; }

std::vector<const Kernels*> SetsBelowAvx512() {
  std::vector<const Kernels*> sets = {&fast::BaselineKernels()};
  if (fast::Avx2Kernels() != nullptr) sets.push_back(fast::Avx2Kernels());
  return sets;
}

std::vector<const Kernels*> Avx512Sets() {
  std::vector<const Kernels*> sets = {fast::Avx512Kernels()};
  if (const Kernels* withoutVbmi = test::Avx512KernelsWithoutVbmi()) sets.push_back(withoutVbmi);
  return sets;
}

// A test of both suites: its body runs with the sets of each.
#define RAWBMP_KERNELS_VS_PLAIN_TEST(name)                                              \
  void name##Body();                                                                    \
  TEST(FastKernelsVsPlain, name) {                                                      \
    g_sets = SetsBelowAvx512();                                                         \
    name##Body();                                                                       \
  }                                                                                     \
  [[maybe_unused]] const bool name##Avx512 = test::RegisterAvx512Test(                  \
      "FastKernelsVsPlainAvx512", #name, __FILE__, __LINE__, [] {                       \
        g_sets = Avx512Sets();                                                          \
        name##Body();                                                                   \
      });                                                                               \
  void name##Body()

// ---------------------------------------------------------------------------
// Samples.

enum class Pattern { kRandom, kFlat, kExtremes, kEdges, kNoise, kDark };
constexpr Pattern kPatterns[] = {Pattern::kRandom, Pattern::kFlat,  Pattern::kExtremes,
                                 Pattern::kEdges,  Pattern::kNoise, Pattern::kDark};

const char* PatternName(Pattern p) {
  switch (p) {
    case Pattern::kRandom: return "random";
    case Pattern::kFlat: return "flat";
    case Pattern::kExtremes: return "0 and 255";
    case Pattern::kEdges: return "edges";
    case Pattern::kNoise: return "flat with noise";
    case Pattern::kDark: return "dark";
  }
  return "?";
}

// w x h samples. Flat and noisy patterns keep one level per Bayer site; the
// edges are a step at one column and one row between two levels.
Bytes MakeSamples(Pattern p, uint32_t w, uint32_t h, std::mt19937& rng) {
  int base[4];
  for (int& b : base) b = static_cast<int>(rng() % 256);
  const uint32_t edgeX = rng() % w, edgeY = rng() % h;
  const int low = rng() % 2 ? 0 : static_cast<int>(rng() % 128);
  const int high = rng() % 2 ? 255 : 128 + static_cast<int>(rng() % 128);
  Bytes s(std::size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int site = static_cast<int>((y % 2) * 2 + x % 2);
      int v = 0;
      switch (p) {
        case Pattern::kRandom: v = static_cast<int>(rng() % 256); break;
        case Pattern::kFlat: v = base[site]; break;
        case Pattern::kExtremes: v = rng() % 2 ? 255 : 0; break;
        case Pattern::kEdges: v = (x >= edgeX) != (y >= edgeY) ? high : low; break;
        case Pattern::kNoise: v = base[site] + static_cast<int>(rng() % 25) - 12; break;
        case Pattern::kDark: v = static_cast<int>(rng() % 80); break;
      }
      s[std::size_t{y} * w + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Guarded rows.

enum class Placement { kEnd, kStart };

// Guarded pages for the rows of one run, kept from run to run: mapping and
// protecting pages for every row of every run would take most of the time.
class GuardedPool {
 public:
  static constexpr std::size_t kBytes = 1024;  // the longest row: 3 x 257 packed samples

  // A new run: every row is free again, and gets a new filling.
  void Reset() {
    used_[0] = used_[1] = 0;
    fill_ = static_cast<uint8_t>(fill_ + 0x35);
  }

  // bytes flush against the guard page after them (kEnd) or before them,
  // filled with a byte that differs from run to run, so that a value the
  // kernel fails to write cannot be left over from the run before.
  uint8_t* Take(std::size_t bytes, Placement at) {
    if (bytes > kBytes) throw std::length_error("row too long for the guarded pool");
    const int side = at == Placement::kStart ? 1 : 0;
    auto& buffers = buffers_[side];
    if (used_[side] == buffers.size()) {
      buffers.push_back(std::make_unique<test::GuardedBuffer>(kBytes, at == Placement::kStart));
    }
    uint8_t* data = buffers[used_[side]++]->data();
    std::memset(data, fill_, kBytes);
    return at == Placement::kStart ? data : data + kBytes - bytes;
  }

 private:
  std::vector<std::unique_ptr<test::GuardedBuffer>> buffers_[2];
  std::size_t used_[2] = {0, 0};
  uint8_t fill_ = 0;
};

GuardedPool& Pool() {
  static GuardedPool pool;
  return pool;
}

// n values of T flush against a guard page, after them (kEnd) or before
// them, from the pool: valid until the pool is reset for the next run.
template <class T>
class Guarded {
 public:
  Guarded(std::size_t n, Placement at)
      : data_(reinterpret_cast<T*>(Pool().Take(n * sizeof(T), at))), n_(n) {}
  T* data() const { return data_; }
  void Set(const std::vector<T>& v) const {
    ASSERT_EQ(v.size(), n_);
    std::memcpy(data_, v.data(), n_ * sizeof(T));
  }
  std::vector<T> Get() const { return std::vector<T>(data_, data_ + n_); }

 private:
  T* data_;
  std::size_t n_;
};
using GuardedBytes = Guarded<uint8_t>;

template <class T>
testing::AssertionResult Same(const std::vector<T>& plain, const std::vector<T>& kernel,
                              std::size_t from = 0, std::size_t to = SIZE_MAX) {
  if (plain.size() != kernel.size()) {
    return testing::AssertionFailure() << plain.size() << " values against " << kernel.size();
  }
  for (std::size_t i = from; i < to && i < plain.size(); ++i) {
    if (plain[i] != kernel[i]) {
      return testing::AssertionFailure()
             << "first difference at " << i << ": plain " << +plain[i] << ", kernel " << +kernel[i];
    }
  }
  return testing::AssertionSuccess();
}

// Runs body(w, pattern, rng) at every width and pattern; a width with a
// failure ends the run (one width's report is enough).
template <class Body>
void ForEveryWidth(uint32_t seed, Body body) {
  std::mt19937 rng(seed);
  for (uint32_t w = 1; w <= kMaxWidth && !testing::Test::HasFailure(); ++w) {
    for (Pattern p : kPatterns) {
      SCOPED_TRACE(testing::Message() << "width " << w << ", " << PatternName(p));
      body(w, p, rng);
    }
  }
}

// Runs body(kernels, placement) for each kernel set with the rows guarded
// after them, then before them; each run takes its rows from the pool anew.
template <class Body>
void ForEverySetAndPlacement(Body body) {
  for (Placement at : {Placement::kEnd, Placement::kStart}) {
    for (const Kernels* k : KernelSets()) {
      Pool().Reset();
      SCOPED_TRACE(testing::Message()
                   << k->name << ", rows guarded " << (at == Placement::kEnd ? "after" : "before"));
      body(*k, at);
    }
  }
}

// ---------------------------------------------------------------------------
// Small frames for the mosaic kernels.

enum Site { kB, kG1, kG2, kR };  // at (2i + site / 2, 2k + site % 2) of cell (i, k)

// The compact row of plane's sites s in cell row i (plane: rows of w).
Bytes Compact(const Bytes& plane, uint32_t w, uint32_t i, Site s) {
  Bytes row(w / 2);
  const std::size_t y = 2 * i + s / 2;
  for (uint32_t k = 0; k < w / 2; ++k) row[k] = plane[y * w + 2 * k + s % 2];
  return row;
}

Bytes RowOf(const Bytes& plane, uint32_t w, uint32_t y) {
  return Bytes(plane.begin() + std::size_t{y} * w, plane.begin() + std::size_t{y + 1} * w);
}

// A raw mosaic of w2 x kCellRows Bayer cells and its planes after SplitMosaic.
struct Mosaic {
  Mosaic(uint32_t cells, Pattern p, std::mt19937& rng)
      : w2(cells), w(2 * cells), h(2 * kCellRows), raw(MakeSamples(p, w, h, rng)) {
    const std::size_t n = std::size_t{w} * h;
    Bytes planes(3 * n);
    std::copy(raw.begin(), raw.end(), planes.begin());
    SplitMosaic(planes.data(), w, h);
    b.assign(planes.begin(), planes.begin() + n);
    g.assign(planes.begin() + n, planes.begin() + 2 * n);
    r.assign(planes.begin() + 2 * n, planes.end());
  }
  Bytes Compact(const Bytes& plane, uint32_t i, Site s) const {
    return rawbmp::Compact(plane, w, i, s);
  }
  std::size_t N() const { return std::size_t{w} * h; }

  uint32_t w2, w, h;
  Bytes raw;
  Bytes b, g, r;
};

// One guarded compact row per cell row: the sites s of plane.
class CompactRows {
 public:
  CompactRows(const Mosaic& m, const Bytes& plane, Site s, Placement at) {
    for (uint32_t i = 0; i < kCellRows; ++i) {
      rows_.push_back(std::make_unique<GuardedBytes>(m.w2, at));
      rows_.back()->Set(m.Compact(plane, i, s));
    }
  }
  uint8_t* operator[](uint32_t i) const { return rows_[i]->data(); }

 private:
  std::vector<std::unique_ptr<GuardedBytes>> rows_;
};

// EqualizeGreens on the split G plane: the plane and its difference image.
struct Equalized {
  Bytes g;
  Bytes q3;
};
Equalized PlainEqualizeGreens(const Mosaic& m, int32_t limit) {
  Equalized e{m.g, Bytes(m.N())};
  EqualizeGreens(e.g.data(), e.q3.data(), m.w, m.h, limit);
  return e;
}

// InterpolateGreen on the split planes: the complete G plane.
Bytes PlainInterpolateGreen(const Mosaic& m) {
  Bytes r = m.r, g = m.g, b = m.b, work(m.N());
  InterpolateGreen(r.data(), g.data(), b.data(), m.w, m.h, work.data());
  return g;
}

// EqualizeGreens' bins as the plain stage forms them from the split G plane:
// per brightness bin (the mean of the pair, rounded down) the number of
// pairs and the sum of G2 - G1.
struct GreenTally {
  int64_t count[256] = {};
  int64_t sum[256] = {};
};
GreenTally TallyGreenPairs(const Mosaic& m) {
  GreenTally t;
  for (uint32_t i = 0; i < kCellRows; ++i) {
    const Bytes g1 = m.Compact(m.g, i, kG1), g2 = m.Compact(m.g, i, kG2);
    for (uint32_t k = 0; k < m.w2; ++k) {
      const int bin = (g1[k] + g2[k]) >> 1;
      t.count[bin] += 1;
      t.sum[bin] += g2[k] - g1[k];
    }
  }
  return t;
}

// ---------------------------------------------------------------------------
// The mosaic kernels.

// SplitCellRow against the sites of SplitMosaic's planes.
RAWBMP_KERNELS_VS_PLAIN_TEST(SplitCellRow) {
  ForEveryWidth(11, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes even(m.w, at), odd(m.w, at);
      const GuardedBytes b(w2, at), g1(w2, at), g2(w2, at), r(w2, at);
      for (uint32_t i = 0; i < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        even.Set(RowOf(m.raw, m.w, 2 * i));
        odd.Set(RowOf(m.raw, m.w, 2 * i + 1));
        k.SplitCellRow(even.data(), odd.data(), w2, b.data(), g1.data(), g2.data(), r.data());
        EXPECT_TRUE(Same(m.Compact(m.b, i, kB), b.Get())) << "B";
        EXPECT_TRUE(Same(m.Compact(m.g, i, kG2), g2.Get())) << "G2";
        EXPECT_TRUE(Same(m.Compact(m.r, i, kR), r.Get())) << "R";
      }
    });
  });
}

// AccumulateGreenBins over every cell row into bins that already hold
// something: what it adds, summed over the four copies and unpacked, is the
// plain tally of each bin.
RAWBMP_KERNELS_VS_PLAIN_TEST(AccumulateGreenBins) {
  ForEveryWidth(12, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    const GreenTally plain = TallyGreenPairs(m);
    auto before = std::make_unique<fast::GreenBins>();
    for (auto& copy : before->packed) {
      for (uint64_t& v : copy) v = (uint64_t{rng()} << 32) | rng();
    }
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes even(m.w, at), odd(m.w, at);
      auto bins = std::make_unique<fast::GreenBins>(*before);
      for (uint32_t i = 0; i < kCellRows; ++i) {
        even.Set(RowOf(m.raw, m.w, 2 * i));
        odd.Set(RowOf(m.raw, m.w, 2 * i + 1));
        k.AccumulateGreenBins(even.data(), odd.data(), w2, bins.get());
      }
      for (int bin = 0; bin < 256; ++bin) {
        uint64_t added = 0;  // modulo 2^64, as the words wrap
        for (int c = 0; c < 4; ++c) added += bins->packed[c][bin] - before->packed[c][bin];
        const int64_t count = static_cast<int64_t>(added >> fast::GreenBins::kCountShift);
        const int64_t low =
            static_cast<int64_t>(added & ((uint64_t{1} << fast::GreenBins::kCountShift) - 1));
        ASSERT_EQ(plain.count[bin], count) << "bin " << bin;
        ASSERT_EQ(plain.sum[bin], low - 255 * count) << "bin " << bin;
      }
    });
  });
}

// EqualizeGreenRow with the plain bin means (a bin of one pair or none keeps
// its sum) against the G2 sites EqualizeGreens leaves.
RAWBMP_KERNELS_VS_PLAIN_TEST(EqualizeGreenRow) {
  ForEveryWidth(13, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    const Equalized plain = PlainEqualizeGreens(m, 8);
    const GreenTally tally = TallyGreenPairs(m);
    fast::GreenMeans means{};
    for (int bin = 0; bin < 256; ++bin) {
      const int64_t mean =
          tally.count[bin] > 1 ? tally.sum[bin] / tally.count[bin] : tally.sum[bin];
      means.down[bin] = static_cast<uint8_t>(mean > 0 ? mean : 0);
      means.up[bin] = static_cast<uint8_t>(mean < 0 ? -mean : 0);
    }
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes g1(w2, at), g2(w2, at), temp(2 * std::size_t{w2}, at);
      for (uint32_t i = 0; i < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        g1.Set(m.Compact(m.g, i, kG1));
        g2.Set(m.Compact(m.g, i, kG2));
        k.EqualizeGreenRow(g1.data(), g2.data(), w2, &means, temp.data());
        EXPECT_TRUE(Same(m.Compact(plain.g, i, kG2), g2.Get()));
      }
    });
  });
}

// The difference image EqualizeGreens builds (from the equalized G2 and the
// G1 before filtering), entry for entry, the top row (no G2 row above) too.
RAWBMP_KERNELS_VS_PLAIN_TEST(GreenDifferenceRow) {
  ForEveryWidth(14, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    const Equalized plain = PlainEqualizeGreens(m, 8);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const CompactRows g2(m, plain.g, kG2, at);
      const GuardedBytes g1(w2, at);
      const Guarded<int8_t> diff(w2, at);
      for (uint32_t i = 0; i < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        g1.Set(m.Compact(m.g, i, kG1));
        k.GreenDifferenceRow(g1.data(), i > 0 ? g2[i - 1] : nullptr, g2[i], w2, diff.data());
        std::vector<int8_t> expected(w2);
        for (uint32_t x = 0; x < w2; ++x) {
          expected[x] = static_cast<int8_t>(plain.q3[std::size_t{i} * m.w + x] - 128);
        }
        EXPECT_TRUE(Same(expected, diff.Get()));
      }
    });
  });
}

// The noise filter over the interior cell rows, top to bottom with one
// carried average as the mosaic pass runs it, against the G1 sites
// EqualizeGreens leaves (its first and last columns are never filtered),
// for limits that select no entry, some, or all.
RAWBMP_KERNELS_VS_PLAIN_TEST(NoiseFilterRow) {
  const int32_t kLimits[] = {-1, 0, 3, 8, 24, 60, 127, 128, 1000};
  uint32_t round = 0;
  ForEveryWidth(15, [&](uint32_t w2, Pattern p, std::mt19937& rng) {
    const int32_t limit = kLimits[round++ % (sizeof(kLimits) / sizeof(kLimits[0]))];
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    const Mosaic m(w2, p, rng);
    const Equalized plain = PlainEqualizeGreens(m, limit);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      std::vector<std::unique_ptr<Guarded<int8_t>>> diff;
      for (uint32_t i = 0; i < kCellRows; ++i) {
        std::vector<int8_t> row(w2);
        for (uint32_t x = 0; x < w2; ++x) {
          row[x] = static_cast<int8_t>(plain.q3[std::size_t{i} * m.w + x] - 128);
        }
        diff.push_back(std::make_unique<Guarded<int8_t>>(w2, at));
        diff.back()->Set(row);
      }
      const GuardedBytes g1(w2, at);
      const Guarded<int16_t> averages(w2, at);
      int32_t carry = 0;
      for (uint32_t i = 1; i + 1 < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        g1.Set(m.Compact(m.g, i, kG1));
        k.NoiseFilterRow(diff[i - 1]->data(), diff[i]->data(), diff[i + 1]->data(), w2, limit,
                         &carry, g1.data(), averages.data());
        EXPECT_TRUE(Same(m.Compact(plain.g, i, kG1), g1.Get()));
      }
    });
  });
}

// CleanGreens for the G1 and the G2 sites of the interior cell rows, every
// column (the kernels copy the first and the last); the mosaic pass copies
// the top and bottom cell rows itself.
RAWBMP_KERNELS_VS_PLAIN_TEST(CleanG1RowAndG2Row) {
  ForEveryWidth(16, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    Bytes plain = m.g, copy(m.N());
    CleanGreens(plain.data(), copy.data(), m.w, m.h);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const CompactRows g1(m, m.g, kG1, at), g2(m, m.g, kG2, at);
      const GuardedBytes out(w2, at);
      for (uint32_t i = 1; i + 1 < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        k.CleanG1Row(g1[i - 1], g1[i], g1[i + 1], g2[i - 1], g2[i], w2, out.data());
        EXPECT_TRUE(Same(m.Compact(plain, i, kG1), out.Get())) << "G1";
        k.CleanG2Row(g2[i - 1], g2[i], g2[i + 1], g1[i], g1[i + 1], w2, out.data());
        EXPECT_TRUE(Same(m.Compact(plain, i, kG2), out.Get())) << "G2";
      }
    });
  });
}

// Where the plain green g at a site of sample c is not clamped, the column
// difference the kernel passes on is g - c.
testing::AssertionResult PassesColumnDifferences(const Bytes& green, const Bytes& own,
                                                 const std::vector<int16_t>& d, uint32_t from,
                                                 uint32_t to) {
  for (uint32_t k = from; k < to; ++k) {
    if (green[k] == 0 || green[k] == 255) continue;
    if (d[k] != green[k] - own[k]) {
      return testing::AssertionFailure()
             << "column difference " << k << ": " << d[k] << ", the plain green less the sample "
             << green[k] - own[k];
    }
  }
  return testing::AssertionSuccess();
}

// InterpolateGreen at the R sites of cell rows 0 .. kCellRows - 2 and the B
// sites of cell rows 1 .. kCellRows - 1, in the order of the mosaic pass (R
// sites of row i, then B sites of row i + 1), the column differences passing
// from one to the next. Only the sites the kernels write are compared: the
// pass itself does the last column of the R sites, the first column of the
// B sites, and the top and bottom rows.
RAWBMP_KERNELS_VS_PLAIN_TEST(InterpolateGreenRRowAndBRow) {
  ForEveryWidth(17, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    const Bytes plain = PlainInterpolateGreen(m);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const CompactRows b(m, m.b, kB, at), r(m, m.r, kR, at);
      const CompactRows g1(m, m.g, kG1, at), g2(m, m.g, kG2, at);
      const Guarded<int16_t> de(w2, at), dOdd(w2, at);
      de.Set(std::vector<int16_t>(w2, 0));
      dOdd.Set(std::vector<int16_t>(w2, 0));
      const GuardedBytes gr(w2, at), gb(w2, at);
      for (uint32_t i = 0; i + 1 < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "R sites of cell row " << i);
        fast::GreenRowInputs in{};
        in.g1 = g1[i];
        in.g1Below = g1[i + 1];
        in.g2 = g2[i];
        in.b = b[i];
        in.bBelow = b[i + 1];
        in.rAbove = i > 0 ? r[i - 1] : r[i];
        in.r = r[i];
        in.rBelow = r[i + 1];
        k.InterpolateGreenRRow(&in, w2, de.data(), dOdd.data(), gr.data());
        const Bytes expectedR = m.Compact(plain, i, kR);
        EXPECT_TRUE(Same(expectedR, gr.Get(), 0, w2 - 1));
        EXPECT_TRUE(
            PassesColumnDifferences(expectedR, m.Compact(m.r, i, kR), dOdd.Get(), 0, w2 - 1));

        const uint32_t j = i + 1;
        SCOPED_TRACE(testing::Message() << "B sites of cell row " << j);
        fast::GreenRowInputs below{};
        below.g1 = g1[j];
        below.g2Above = g2[j - 1];
        below.g2 = g2[j];
        below.bAbove = b[j - 1];
        below.b = b[j];
        below.bBelow = j + 1 < kCellRows ? b[j + 1] : b[j];
        below.rAbove = r[j - 1];
        below.r = r[j];
        k.InterpolateGreenBRow(&below, w2, dOdd.data(), de.data(), gb.data());
        const Bytes expectedB = m.Compact(plain, j, kB);
        EXPECT_TRUE(Same(expectedB, gb.Get(), 1));
        EXPECT_TRUE(PassesColumnDifferences(expectedB, m.Compact(m.b, j, kB), de.Get(), 1, w2));
      }
    });
  });
}

// The CellRows of cell row i: the split samples, and greens from a complete
// G plane.
struct CellInputs {
  CellInputs(const Mosaic& m, const Bytes& green, Placement at)
      : b(m, m.b, kB, at),
        r(m, m.r, kR, at),
        g1(m, green, kG1, at),
        g2(m, green, kG2, at),
        gb(m, green, kB, at),
        gr(m, green, kR, at) {}
  fast::CellRows Row(uint32_t i) const {
    const bool first = i == 0, last = i + 1 == kCellRows;
    fast::CellRows c{};
    c.b = b[i];
    c.bBelow = last ? nullptr : b[i + 1];
    c.r = r[i];
    c.rAbove = first ? nullptr : r[i - 1];
    c.g1 = g1[i];
    c.g2 = g2[i];
    c.gb = gb[i];
    c.gbBelow = last ? nullptr : gb[i + 1];
    c.gr = gr[i];
    c.grAbove = first ? nullptr : gr[i - 1];
    return c;
  }
  CompactRows b, r, g1, g2, gb, gr;
};

// InterpolateBlue and InterpolateRed, from any complete G plane: both raw
// rows of every cell row, borders included (the kernels write them all).
RAWBMP_KERNELS_VS_PLAIN_TEST(CompleteBlueRowsAndRedRows) {
  ForEveryWidth(18, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    const Bytes green = MakeSamples(p, m.w, m.h, rng);
    Bytes blue = m.b, red = m.r;
    InterpolateBlue(green.data(), blue.data(), m.w, m.h);
    InterpolateRed(green.data(), red.data(), m.w, m.h);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const CellInputs in(m, green, at);
      const GuardedBytes even(m.w, at), odd(m.w, at), temp(2 * std::size_t{w2}, at);
      for (uint32_t i = 0; i < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        const fast::CellRows cells = in.Row(i);
        k.CompleteBlueRows(&cells, w2, i + 1 == kCellRows, even.data(), odd.data(), temp.data());
        EXPECT_TRUE(Same(RowOf(blue, m.w, 2 * i), even.Get())) << "B, even row";
        EXPECT_TRUE(Same(RowOf(blue, m.w, 2 * i + 1), odd.Get())) << "B, odd row";
        k.CompleteRedRows(&cells, w2, i == 0, even.data(), odd.data(), temp.data());
        EXPECT_TRUE(Same(RowOf(red, m.w, 2 * i), even.Get())) << "R, even row";
        EXPECT_TRUE(Same(RowOf(red, m.w, 2 * i + 1), odd.Get())) << "R, odd row";
      }
    });
  });
}

// The G plane's rows as InterpolateGreen leaves them, from its compact rows.
RAWBMP_KERNELS_VS_PLAIN_TEST(CompleteGreenRows) {
  ForEveryWidth(19, [](uint32_t w2, Pattern p, std::mt19937& rng) {
    const Mosaic m(w2, p, rng);
    const Bytes green = PlainInterpolateGreen(m);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const CellInputs in(m, green, at);
      const GuardedBytes even(m.w, at), odd(m.w, at);
      for (uint32_t i = 0; i < kCellRows; ++i) {
        SCOPED_TRACE(testing::Message() << "cell row " << i);
        const fast::CellRows cells = in.Row(i);
        k.CompleteGreenRows(&cells, w2, even.data(), odd.data());
        EXPECT_TRUE(Same(RowOf(green, m.w, 2 * i), even.Get())) << "even row";
        EXPECT_TRUE(Same(RowOf(green, m.w, 2 * i + 1), odd.Get())) << "odd row";
      }
    });
  });
}

// ---------------------------------------------------------------------------
// The colour kernels.

// The histogram EstimateBlackLevels takes of a plane.
std::array<uint32_t, 256> Histogram(const Bytes& samples) {
  std::array<uint32_t, 256> count{};
  for (uint8_t v : samples) ++count[v];
  return count;
}

using Below = std::array<uint32_t, fast::kCoarseSteps + 1>;

// The counts below 8 m from the plain histogram, added to counts already there.
RAWBMP_KERNELS_VS_PLAIN_TEST(CountBelowRow) {
  ForEveryWidth(21, [](uint32_t w, Pattern p, std::mt19937& rng) {
    const Bytes samples = MakeSamples(p, w, 1, rng);
    const std::array<uint32_t, 256> histogram = Histogram(samples);
    Below start{};
    for (uint32_t& c : start) c = rng() % 1000;
    Below expected = start;
    for (int m = 1; m <= fast::kCoarseSteps; ++m) {
      for (int v = 0; v < 8 * m; ++v) expected[m] += histogram[v];
    }
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes v(w, at);
      v.Set(samples);
      Below below = start;
      k.CountBelowRow(v.data(), w, below.data());
      EXPECT_EQ(expected, below);
    });
  });
}

using DarkHistogram = std::array<uint32_t, fast::kDarkValues>;

// The limits the dark histograms are kept to: the least, the largest, the
// edges of the kernel's ways of counting, and one at random.
std::vector<uint32_t> DarkLimits(std::mt19937& rng) {
  return {0, 1, 7, 8, 31, 32, 33, 57, 70, fast::kDarkValues - 1,
          static_cast<uint32_t>(rng() % fast::kDarkValues)};
}

// EstimateBlackLevels' histogram of the samples at and below the limit,
// added to counts already there; those above it left as they are.
RAWBMP_KERNELS_VS_PLAIN_TEST(DarkHistogramRow) {
  ForEveryWidth(26, [](uint32_t w, Pattern p, std::mt19937& rng) {
    const Bytes samples = MakeSamples(p, w, 1, rng);
    const std::array<uint32_t, 256> histogram = Histogram(samples);
    DarkHistogram start{};
    for (uint32_t& c : start) c = rng() % 1000;
    const std::vector<uint32_t> limits = DarkLimits(rng);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes v(w, at);
      v.Set(samples);
      for (uint32_t limit : limits) {
        DarkHistogram expected = start;
        for (uint32_t value = 0; value <= limit; ++value) expected[value] += histogram[value];
        DarkHistogram counted = start;
        k.DarkHistogramRow(v.data(), w, limit, counted.data());
        EXPECT_EQ(expected, counted) << "limit " << limit;
      }
    });
  });
}

// The counts of eight values from the plain histogram, added to counts
// already there: groups of eight values as EstimateBlackLevels looks at
// them, the same through the tone curve, and spread ones.
RAWBMP_KERNELS_VS_PLAIN_TEST(CountValuesRow) {
  uint8_t tone[256];
  fast::MakeToneTable(tone);
  std::vector<std::array<uint8_t, 8>> sets;
  for (int base = 0; base + 8 <= 8 * fast::kCoarseSteps; base += 8) {
    std::array<uint8_t, 8> plain{}, mapped{};
    for (int j = 0; j < 8; ++j) {
      plain[j] = static_cast<uint8_t>(base + j);
      mapped[j] = tone[base + j];
    }
    sets.push_back(plain);
    sets.push_back(mapped);
  }
  sets.push_back({248, 249, 250, 251, 252, 253, 254, 255});
  sets.push_back({1, 40, 80, 120, 160, 200, 240, 255});
  sets.push_back({0, 3, 4, 5, 64, 65, 100, 254});
  sets.push_back({0, 1, 2, 3, 4, 5, 6, 255});  // spanning every value: no block passed over
  ForEveryWidth(22, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    const Bytes samples = MakeSamples(p, w, 1, rng);
    const std::array<uint32_t, 256> histogram = Histogram(samples);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes v(w, at);
      v.Set(samples);
      for (const auto& values : sets) {
        std::array<uint32_t, 8> counts{}, expected{};
        for (int j = 0; j < 8; ++j) {
          counts[j] = static_cast<uint32_t>(7 * j + 1);
          expected[j] = counts[j] + histogram[values[j]];
        }
        k.CountValuesRow(v.data(), w, values.data(), counts.data());
        EXPECT_EQ(expected, counts) << "values from " << +values[0] << " to " << +values[7];
      }
    });
  });
}

// MapRow with the tone curve against ApplyToneCurve, and with any table
// against ApplyGamma (a map through a table of the caller's), apart and in
// place.
RAWBMP_KERNELS_VS_PLAIN_TEST(MapRow) {
  uint8_t tone[256];
  fast::MakeToneTable(tone);
  ForEveryWidth(23, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    const Bytes samples = MakeSamples(p, w, 1, rng);
    uint8_t table[256];
    for (uint8_t& t : table) t = static_cast<uint8_t>(rng());
    Bytes toned = samples, mapped = samples;
    ApplyToneCurve(toned.data(), w, 1);
    ApplyGamma(mapped.data(), w, 1, table);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes in(w, at), out(w, at);
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "apart");
        const GuardedBytes& target = inPlace ? in : out;
        in.Set(samples);
        k.MapRow(in.data(), w, tone, target.data());
        EXPECT_TRUE(Same(toned, target.Get())) << "tone curve";
        in.Set(samples);
        k.MapRow(in.data(), w, table, target.data());
        EXPECT_TRUE(Same(mapped, target.Get())) << "any table";
      }
    });
  });
}

// Three rows of pixels whose brightness 30 R + 59 G + 11 B lies on or next
// to the bounds of the mid-tones, 5000 and 23000.
void MakeBoundaryPixels(uint32_t w, std::mt19937& rng, Bytes* r, Bytes* g, Bytes* b) {
  static const std::vector<std::array<uint8_t, 3>> pixels = [] {
    std::vector<std::array<uint8_t, 3>> found;
    for (int vr = 0; vr < 256; ++vr) {
      for (int vg = 0; vg < 256; ++vg) {
        for (int vb = 0; vb < 256; vb += 5) {
          const int m = 30 * vr + 59 * vg + 11 * vb;
          if ((m >= 4999 && m <= 5001) || (m >= 22999 && m <= 23001)) {
            found.push_back(
                {static_cast<uint8_t>(vr), static_cast<uint8_t>(vg), static_cast<uint8_t>(vb)});
          }
        }
      }
    }
    return found;
  }();
  r->resize(w);
  g->resize(w);
  b->resize(w);
  for (uint32_t x = 0; x < w; ++x) {
    const auto& pixel = pixels[rng() % pixels.size()];
    (*r)[x] = pixel[0];
    (*g)[x] = pixel[1];
    (*b)[x] = pixel[2];
  }
}

// The mid-tone sums BalanceWhite measures (the pixels with 5000 < 30 R +
// 59 G + 11 B < 23000, summed above the black levels), of rows tone-mapped
// on the way in (into other rows or in place) or already; added to sums
// already there. Besides the patterns, pixels on the bounds of the mid-tones.
RAWBMP_KERNELS_VS_PLAIN_TEST(MidToneSumsRow) {
  uint8_t tone[256];
  fast::MakeToneTable(tone);
  ForEveryWidth(24, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    for (bool boundary : {false, true}) {
      if (boundary && p != Pattern::kRandom) continue;
      SCOPED_TRACE(boundary ? "pixels on the bounds" : "");
      Bytes r = MakeSamples(p, w, 1, rng), g = MakeSamples(p, w, 1, rng),
            b = MakeSamples(p, w, 1, rng);
      if (boundary) MakeBoundaryPixels(w, rng, &r, &g, &b);
      uint8_t black[3];
      for (uint8_t& level : black) {
        const uint32_t pick = rng() % 4;
        level = static_cast<uint8_t>(pick == 0   ? 0
                                     : pick == 1 ? 255
                                                 : rng() % (pick == 2 ? 80 : 256));
      }
      fast::MidToneSums start{};
      for (uint64_t& s : start.sum) s = rng();
      start.count = rng();
      for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "tone-mapped on the way" : "tone-mapped already");
        Bytes tr = r, tg = g, tb = b;
        if (mapped) {
          ApplyToneCurve(tr.data(), w, 1);
          ApplyToneCurve(tg.data(), w, 1);
          ApplyToneCurve(tb.data(), w, 1);
        }
        fast::MidToneSums expected = start;
        for (uint32_t x = 0; x < w; ++x) {
          const int brightness = 30 * tr[x] + 59 * tg[x] + 11 * tb[x];
          if (brightness > 5000 && brightness < 23000) {
            const uint8_t t[3] = {tr[x], tg[x], tb[x]};
            for (int c = 0; c < 3; ++c) expected.sum[c] += t[c] > black[c] ? t[c] - black[c] : 0;
            ++expected.count;
          }
        }
        ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
          const GuardedBytes ir(w, at), ig(w, at), ib(w, at), orr(w, at), og(w, at), ob(w, at);
          for (bool inPlace : {false, true}) {
            if (!mapped && inPlace) continue;
            SCOPED_TRACE(inPlace ? "in place" : "apart");
            ir.Set(r);
            ig.Set(g);
            ib.Set(b);
            const GuardedBytes& outR = inPlace ? ir : orr;
            const GuardedBytes& outG = inPlace ? ig : og;
            const GuardedBytes& outB = inPlace ? ib : ob;
            fast::MidToneSums sums = start;
            if (mapped) {
              k.MidToneSumsRow(ir.data(), ig.data(), ib.data(), w, tone, black, &sums, outR.data(),
                               outG.data(), outB.data());
              EXPECT_TRUE(Same(tr, outR.Get())) << "R";
              EXPECT_TRUE(Same(tg, outG.Get())) << "G";
              EXPECT_TRUE(Same(tb, outB.Get())) << "B";
            } else {
              k.MidToneSumsRow(ir.data(), ig.data(), ib.data(), w, nullptr, black, &sums, nullptr,
                               nullptr, nullptr);
            }
            EXPECT_EQ(expected.sum[0], sums.sum[0]);
            EXPECT_EQ(expected.sum[1], sums.sum[1]);
            EXPECT_EQ(expected.sum[2], sums.sum[2]);
            EXPECT_EQ(expected.count, sums.count);
          }
        });
      }
    }
  });
}

// The mid-tone sums above black levels of 0 (as MidToneSumsRow measures
// them) and, over the same pixels, the histograms of the tone-mapped samples
// below each channel's limit; of rows tone-mapped on the way in (into other
// rows or in place) or already, added to sums and counts already there.
// Besides the patterns, pixels on the bounds of the mid-tones.
RAWBMP_KERNELS_VS_PLAIN_TEST(MidToneHistogramRow) {
  uint8_t tone[256];
  fast::MakeToneTable(tone);
  ForEveryWidth(27, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    for (bool boundary : {false, true}) {
      if (boundary && p != Pattern::kRandom) continue;
      SCOPED_TRACE(boundary ? "pixels on the bounds" : "");
      Bytes r = MakeSamples(p, w, 1, rng), g = MakeSamples(p, w, 1, rng),
            b = MakeSamples(p, w, 1, rng);
      if (boundary) MakeBoundaryPixels(w, rng, &r, &g, &b);
      uint8_t limit[3];
      for (uint8_t& l : limit) {
        const uint32_t pick = rng() % 4;
        l = static_cast<uint8_t>(pick == 0   ? 0
                                 : pick == 1 ? fast::kDarkValues
                                             : rng() % (fast::kDarkValues + 1));
      }
      fast::MidToneSums start{};
      for (uint64_t& s : start.sum) s = rng();
      start.count = rng();
      DarkHistogram startHistogram[3];
      for (auto& channel : startHistogram) {
        for (uint32_t& c : channel) c = rng() % 1000;
      }
      for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "tone-mapped on the way" : "tone-mapped already");
        Bytes tr = r, tg = g, tb = b;
        if (mapped) {
          ApplyToneCurve(tr.data(), w, 1);
          ApplyToneCurve(tg.data(), w, 1);
          ApplyToneCurve(tb.data(), w, 1);
        }
        fast::MidToneSums expected = start;
        DarkHistogram expectedHistogram[3] = {startHistogram[0], startHistogram[1],
                                              startHistogram[2]};
        for (uint32_t x = 0; x < w; ++x) {
          const int brightness = 30 * tr[x] + 59 * tg[x] + 11 * tb[x];
          if (brightness > 5000 && brightness < 23000) {
            const uint8_t t[3] = {tr[x], tg[x], tb[x]};
            for (int c = 0; c < 3; ++c) {
              expected.sum[c] += t[c];
              if (t[c] < limit[c]) ++expectedHistogram[c][t[c]];
            }
            ++expected.count;
          }
        }
        ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
          const GuardedBytes ir(w, at), ig(w, at), ib(w, at), orr(w, at), og(w, at), ob(w, at);
          for (bool inPlace : {false, true}) {
            if (!mapped && inPlace) continue;
            SCOPED_TRACE(inPlace ? "in place" : "apart");
            ir.Set(r);
            ig.Set(g);
            ib.Set(b);
            const GuardedBytes& outR = inPlace ? ir : orr;
            const GuardedBytes& outG = inPlace ? ig : og;
            const GuardedBytes& outB = inPlace ? ib : ob;
            fast::MidToneSums sums = start;
            uint32_t histogram[3][fast::kDarkValues];
            for (int c = 0; c < 3; ++c) {
              std::copy(startHistogram[c].begin(), startHistogram[c].end(), histogram[c]);
            }
            if (mapped) {
              k.MidToneHistogramRow(ir.data(), ig.data(), ib.data(), w, tone, limit, &sums,
                                    histogram, outR.data(), outG.data(), outB.data());
              EXPECT_TRUE(Same(tr, outR.Get())) << "R";
              EXPECT_TRUE(Same(tg, outG.Get())) << "G";
              EXPECT_TRUE(Same(tb, outB.Get())) << "B";
            } else {
              k.MidToneHistogramRow(ir.data(), ig.data(), ib.data(), w, nullptr, limit, &sums,
                                    histogram, nullptr, nullptr, nullptr);
            }
            EXPECT_EQ(expected.sum[0], sums.sum[0]);
            EXPECT_EQ(expected.sum[1], sums.sum[1]);
            EXPECT_EQ(expected.sum[2], sums.sum[2]);
            EXPECT_EQ(expected.count, sums.count);
            for (int c = 0; c < 3; ++c) {
              DarkHistogram counted;
              std::copy(histogram[c], histogram[c] + fast::kDarkValues, counted.begin());
              EXPECT_EQ(expectedHistogram[c], counted) << "channel " << "RGB"[c] << ", limit "
                                                        << +limit[c];
            }
          }
        });
      }
    }
  });
}

// BalanceWhite's per-sample gains (ApplyWhiteBalanceGain) and then
// ApplyColorMatrix, through tables made from gains that fit 0..65535 (which
// the AVX2 kernel computes) and gains that do not (looked up).
RAWBMP_KERNELS_VS_PLAIN_TEST(CorrectColorRow) {
  const WhiteBalanceGains kGains[] = {
      {256, 256, 256},   {0, 65535, 256}, {65535, 1, 255},      {300, 256, 700},
      {65536, 256, 256}, {-1, 256, 300},  {256, -700, 1 << 20}, {int64_t{1} << 40, 256, 90},
  };
  uint32_t round = 0, fitting = 0, notFitting = 0;
  ForEveryWidth(25, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    const uint32_t index = round++;
    const WhiteBalanceGains& gains = kGains[index % (sizeof(kGains) / sizeof(kGains[0]))];
    const BlackLevels black{static_cast<int32_t>(rng() % 256), static_cast<int32_t>(rng() % 80),
                            static_cast<int32_t>(index % 3 == 0 ? 0 : rng() % 256)};
    ColorMatrix matrix{};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        int32_t& a = matrix.a[row][col];
        switch (index % 3) {
          case 0: a = (row == col ? 1024 : 0) + static_cast<int32_t>(rng() % 801) - 400; break;
          case 1: a = static_cast<int32_t>(rng() % 65535) - 32767; break;
          default: a = rng() % 2 ? 32767 : -32767; break;
        }
      }
    }
    const fast::ColorTables tables = fast::MakeColorTables(black, gains, matrix);
    ++(tables.gainsFit ? fitting : notFitting);
    const Bytes r = MakeSamples(p, w, 1, rng), g = MakeSamples(p, w, 1, rng),
                b = MakeSamples(p, w, 1, rng);
    Bytes pr(w), pg(w), pb(w);
    for (uint32_t x = 0; x < w; ++x) {
      pr[x] = ApplyWhiteBalanceGain(r[x], black.r, gains.r);
      pg[x] = ApplyWhiteBalanceGain(g[x], black.g, gains.g);
      pb[x] = ApplyWhiteBalanceGain(b[x], black.b, gains.b);
    }
    ApplyColorMatrix(pr.data(), pg.data(), pb.data(), w, 1, matrix);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes ir(w, at), ig(w, at), ib(w, at), orr(w, at), og(w, at), ob(w, at);
      ir.Set(r);
      ig.Set(g);
      ib.Set(b);
      k.CorrectColorRow(ir.data(), ig.data(), ib.data(), w, &tables, orr.data(), og.data(),
                        ob.data());
      EXPECT_TRUE(Same(pr, orr.Get())) << "R, gains fit: " << tables.gainsFit;
      EXPECT_TRUE(Same(pg, og.Get())) << "G, gains fit: " << tables.gainsFit;
      EXPECT_TRUE(Same(pb, ob.Get())) << "B, gains fit: " << tables.gainsFit;
    });
  });
  EXPECT_GT(fitting, 0u);
  EXPECT_GT(notFitting, 0u);
}

// ---------------------------------------------------------------------------
// The luma/chroma kernels.

BlackLevels RandomBlackLevels(std::mt19937& rng) {
  auto level = [&rng] {
    const uint32_t pick = rng() % 4;
    return static_cast<int32_t>(pick == 0 ? 0 : pick == 1 ? 255 : rng() % (pick == 2 ? 80 : 256));
  };
  const int32_t r = level(), g = level(), b = level();
  return BlackLevels{r, g, b};
}

RAWBMP_KERNELS_VS_PLAIN_TEST(RgbToLumaChromaRow) {
  const FrameSettings settings{50, 50, 100, 50, 50};
  const TuningState tuning = BuiltInTuningState();
  ForEveryWidth(31, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    const BlackLevels black = RandomBlackLevels(rng);
    const fast::LumaChromaTables tables = fast::MakeLumaChromaTables(settings, tuning, black);
    const Bytes r = MakeSamples(p, w, 1, rng), g = MakeSamples(p, w, 1, rng),
                b = MakeSamples(p, w, 1, rng);
    Bytes py(w), pu(w), pv(w);
    RgbToLumaChroma(py.data(), pu.data(), pv.data(), r.data(), g.data(), b.data(), w, 1, black);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes ir(w, at), ig(w, at), ib(w, at), y(w, at), u(w, at), v(w, at);
      ir.Set(r);
      ig.Set(g);
      ib.Set(b);
      k.RgbToLumaChromaRow(ir.data(), ig.data(), ib.data(), w, &tables, y.data(), u.data(),
                           v.data());
      EXPECT_TRUE(Same(py, y.Get())) << "Y";
      EXPECT_TRUE(Same(pu, u.Get())) << "U";
      EXPECT_TRUE(Same(pv, v.Get())) << "V";
    });
  });
}

// SharpenLuma's two interior rows of a frame four rows tall, against the
// kernel on each from the rows above and below; thresholds and divisors that
// take the kernel's shift (a power-of-two divisor, a small threshold) and its
// division.
RAWBMP_KERNELS_VS_PLAIN_TEST(SharpenLumaRow) {
  struct Case {
    int32_t threshold, divisor;
  };
  const Case kCases[] = {
      {16, 4},   {0, 1},  {-20, 2},  {300, 8},    {8000, 16384},      {1, 7},        {16, 3},
      {8001, 2}, {40, 5}, {-7, 100}, {16, 32768}, {1000000, 1000000}, {-1000000, 6}, {2040, 1}};
  const FrameSettings settings{50, 50, 100, 50, 50};
  uint32_t round = 0, shifted = 0, divided = 0;
  ForEveryWidth(32, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    const Case& c = kCases[round++ % (sizeof(kCases) / sizeof(kCases[0]))];
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", divisor " << c.divisor);
    TuningState tuning = BuiltInTuningState();
    tuning.threshold = c.threshold;
    tuning.sharpenDivisor = c.divisor;
    const fast::LumaChromaTables tables =
        fast::MakeLumaChromaTables(settings, tuning, RandomBlackLevels(rng));
    ++(tables.divisorShift >= 0 ? shifted : divided);
    constexpr uint32_t kRows = 4;
    const Bytes luma = MakeSamples(p, w, kRows, rng);
    Bytes plain = luma, copy(luma.size());
    SharpenLuma(plain.data(), copy.data(), w, kRows, c.threshold, c.divisor);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      std::vector<std::unique_ptr<GuardedBytes>> rows;
      for (uint32_t y = 0; y < kRows; ++y) {
        rows.push_back(std::make_unique<GuardedBytes>(w, at));
        rows.back()->Set(RowOf(luma, w, y));
      }
      const GuardedBytes out(w, at);
      for (uint32_t y = 1; y + 1 < kRows; ++y) {
        k.SharpenLumaRow(rows[y - 1]->data(), rows[y]->data(), rows[y + 1]->data(), w, &tables,
                         out.data());
        EXPECT_TRUE(Same(RowOf(plain, w, y), out.Get())) << "row " << y;
      }
    });
  });
  EXPECT_GT(shifted, 0u);
  EXPECT_GT(divided, 0u);
}

// ScaleChroma, ApplyGamma and LumaChromaToRgb, for saturations the kernel
// computes (-255..255) and ones it takes from the table.
RAWBMP_KERNELS_VS_PLAIN_TEST(LumaChromaToRgbRow) {
  const int32_t kSaturations[] = {100, 0,    -255, 255,   50,        -1,       37,
                                  256, -256, 1000, -5000, INT32_MAX, INT32_MIN};
  uint32_t round = 0, computed = 0, lookedUp = 0;
  ForEveryWidth(33, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    FrameSettings settings{50, 50, 100, 50, 50};
    settings.Saturation = kSaturations[round++ % (sizeof(kSaturations) / sizeof(kSaturations[0]))];
    SCOPED_TRACE(testing::Message() << "saturation " << settings.Saturation);
    TuningState tuning = BuiltInTuningState();
    if (round % 2 == 0) {
      for (uint8_t& v : tuning.gamma) v = static_cast<uint8_t>(rng());
    }
    const BlackLevels black = RandomBlackLevels(rng);
    const fast::LumaChromaTables tables = fast::MakeLumaChromaTables(settings, tuning, black);
    ++(settings.Saturation >= -255 && settings.Saturation <= 255 ? computed : lookedUp);
    const Bytes y = MakeSamples(p, w, 1, rng), u = MakeSamples(p, w, 1, rng),
                v = MakeSamples(p, w, 1, rng);
    Bytes py = y, pu = u, pv = v, pr(w), pg(w), pb(w);
    ScaleChroma(pu.data(), w, 1, settings.Saturation);
    ScaleChroma(pv.data(), w, 1, settings.Saturation);
    ApplyGamma(py.data(), w, 1, tuning.gamma);
    LumaChromaToRgb(pr.data(), pg.data(), pb.data(), py.data(), pu.data(), pv.data(), w, 1, black);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes iy(w, at), iu(w, at), iv(w, at), r(w, at), g(w, at), b(w, at);
      iy.Set(y);
      iu.Set(u);
      iv.Set(v);
      k.LumaChromaToRgbRow(iy.data(), iu.data(), iv.data(), w, &tables, r.data(), g.data(),
                           b.data());
      EXPECT_TRUE(Same(pr, r.Get())) << "R";
      EXPECT_TRUE(Same(pg, g.Get())) << "G";
      EXPECT_TRUE(Same(pb, b.Get())) << "B";
    });
  });
  EXPECT_GT(computed, 0u);
  EXPECT_GT(lookedUp, 0u);
}

// ---------------------------------------------------------------------------
// The output kernel.

// StretchLevels (through its table, or none when it changes nothing) on each
// row in place, then PackBitmap of the row.
RAWBMP_KERNELS_VS_PLAIN_TEST(StretchAndPackRow) {
  struct Case {
    int32_t brightness, contrast;
  };
  const Case kCases[] = {{50, 50},        {0, 50},         {30, 80},    {-100, 0},
                         {100, 250},      {50, 10},        {-205, 120}, {-204, 50},
                         {INT32_MIN, 50}, {INT32_MAX, 50}, {49, 50},    {40, -300}};
  uint32_t round = 0, stretched = 0, identity = 0;
  ForEveryWidth(41, [&](uint32_t w, Pattern p, std::mt19937& rng) {
    const Case& c = kCases[round++ % (sizeof(kCases) / sizeof(kCases[0]))];
    SCOPED_TRACE(testing::Message()
                 << "brightness " << c.brightness << ", contrast " << c.contrast);
    FrameSettings settings{c.brightness, c.contrast, 100, 50, 50};
    TuningState tuning = BuiltInTuningState();
    DeriveFrameValues(settings, tuning);
    uint8_t table[256];
    const uint8_t* stretch = fast::MakeStretchTable(settings, tuning, table);
    ++(stretch != nullptr ? stretched : identity);
    const Bytes r = MakeSamples(p, w, 1, rng), g = MakeSamples(p, w, 1, rng),
                b = MakeSamples(p, w, 1, rng);
    Bytes pr = r, pg = g, pb = b, packed(3 * std::size_t{w});
    for (Bytes* plane : {&pr, &pg, &pb}) {
      StretchLevels(plane->data(), w, 1, StretchBlackPoint(c.brightness), 255, tuning.contrastGain);
    }
    PackBitmap(pr.data(), pg.data(), pb.data(), packed.data(), w, 1);
    ForEverySetAndPlacement([&](const Kernels& k, Placement at) {
      const GuardedBytes ir(w, at), ig(w, at), ib(w, at), out(3 * std::size_t{w}, at);
      ir.Set(r);
      ig.Set(g);
      ib.Set(b);
      k.StretchAndPackRow(ir.data(), ig.data(), ib.data(), w, stretch, out.data());
      EXPECT_TRUE(Same(packed, out.Get())) << "packed";
      EXPECT_TRUE(Same(pr, ir.Get())) << "R";
      EXPECT_TRUE(Same(pg, ig.Get())) << "G";
      EXPECT_TRUE(Same(pb, ib.Get())) << "B";
    });
  });
  EXPECT_GT(stretched, 0u);
  EXPECT_GT(identity, 0u);
}

}  // namespace
}  // namespace rawbmp

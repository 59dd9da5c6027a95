#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demosaic/demosaic.h"

// Green equalization and noise filter on the sparse G plane.
//
//        col 2k  col 2k+1
//   row 2i   B     G1       each G1 (2i, 2k+1) is paired with the G2 one row
//   row 2i+1 G2    R        below and one column to the left, (2i+1, 2k)
//
// Only G1 and G2 sites of the G plane are read or written; the B and R sites
// of the G plane, and the other planes, are left alone.
//
// Border policy: every pair is equalized. The difference image uses the pair's
// own G2 as the reference on the top G1 row and the last G1 column, where the
// four diagonal G2 neighbours do not all exist. The noise filter leaves the
// top and bottom G1 rows and the first and last G1 columns as they are, so
// frames narrower or shorter than 6 get the equalization alone.

namespace rawbmp {
namespace {

using Index = std::ptrdiff_t;

constexpr int kBins = 256;

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Brightness bin of a pair: the mean of its two samples, rounded down.
int32_t BinOf(int32_t g1, int32_t g2) { return (g1 + g2) >> 1; }

// Sums and counts of G2 - G1 per brightness bin, over every pair. A bin can
// hold a quarter of the frame's samples, each adding up to +-255, which passes
// the 32-bit range from about 34 megapixels on; the sums are kept in 64 bits,
// which gives the same means wherever 32 bits would have held them.
void GatherBinStatistics(const uint8_t* g, Index w, Index h, int64_t sum[kBins],
                         int32_t count[kBins]) {
  for (Index i = 0; i < h / 2; ++i) {
    for (Index k = 0; k < w / 2; ++k) {
      const int32_t g1 = g[(2 * i) * w + (2 * k + 1)];
      const int32_t g2 = g[(2 * i + 1) * w + (2 * k)];
      const int32_t b = BinOf(g1, g2);
      sum[b] += g2 - g1;
      count[b] += 1;
    }
  }
}

// A bin of one pair (or none) keeps its sum as its mean. Every mean lies
// within -255..255.
void ComputeBinMeans(const int64_t sum[kBins], const int32_t count[kBins], int32_t mean[kBins]) {
  for (int b = 0; b < kBins; ++b) {
    if (count[b] > 1) {
      mean[b] = static_cast<int32_t>(sum[b] / count[b]);
    } else {
      mean[b] = static_cast<int32_t>(sum[b]);
    }
  }
}

// G2 -= mean of its pair's bin; G1 is the reference and stays.
void EqualizePairs(uint8_t* g, Index w, Index h, const int32_t mean[kBins]) {
  for (Index i = 0; i < h / 2; ++i) {
    for (Index k = 0; k < w / 2; ++k) {
      const int32_t g1 = g[(2 * i) * w + (2 * k + 1)];
      uint8_t& g2 = g[(2 * i + 1) * w + (2 * k)];
      const int32_t b = BinOf(g1, g2);
      g2 = Clamp(g2 - mean[b]);
    }
  }
}

// Entry (j, k) is at q3[j * w + k]: a signed difference d is kept as the byte
// (d + 128) mod 256, so differences outside -128..127 wrap around.
uint8_t EncodeDifference(int32_t d) { return static_cast<uint8_t>((d + 128) & 0xFF); }
int32_t DecodeDifference(uint8_t e) { return int32_t{e} - 128; }

// For every G1 site, G1 minus a reference: its pair's G2 on the top G1 row and
// on the last G1 column, the mean of its four diagonal G2 neighbours elsewhere.
void BuildDifferenceImage(const uint8_t* g, uint8_t* q3, Index w, Index h) {
  std::memset(q3, 0, static_cast<std::size_t>(w * h));
  for (Index j = 0; j < h / 2; ++j) {
    for (Index k = 0; k < w / 2; ++k) {
      int32_t reference;
      if (j == 0 || k == w / 2 - 1) {
        reference = g[(2 * j + 1) * w + (2 * k)];
      } else {
        reference = (g[(2 * j - 1) * w + (2 * k)] + g[(2 * j - 1) * w + (2 * k + 2)] +
                     g[(2 * j + 1) * w + (2 * k)] + g[(2 * j + 1) * w + (2 * k + 2)]) /
                    4;
      }
      const int32_t d = g[(2 * j) * w + (2 * k + 1)] - reference;
      q3[j * w + k] = EncodeDifference(d);
    }
  }
}

// Lowers each interior G1 sample by the mean of the entries, among its own and
// its four G1 neighbours', whose magnitude is within the limit. When none is,
// the average of the previous filtered site is used again; it carries over
// from the end of one row to the start of the next.
void FilterGreenNoise(uint8_t* g, const uint8_t* q3, Index w, Index h, int32_t greenNoiseLimit) {
  int32_t average = 0;
  for (Index j = 1; j <= h / 2 - 2; ++j) {
    for (Index k = 1; k <= w / 2 - 2; ++k) {
      const int32_t entries[5] = {
          DecodeDifference(q3[j * w + k]),       DecodeDifference(q3[j * w + (k - 1)]),
          DecodeDifference(q3[(j - 1) * w + k]), DecodeDifference(q3[(j + 1) * w + k]),
          DecodeDifference(q3[j * w + (k + 1)]),
      };
      int32_t sum = 0;
      int32_t selected = 0;
      for (int32_t e : entries) {
        if (std::abs(e) <= greenNoiseLimit) {
          sum += e;
          selected += 1;
        }
      }
      if (selected > 0) average = sum / selected;
      uint8_t& g1 = g[(2 * j) * w + (2 * k + 1)];
      g1 = Clamp(g1 - average);
    }
  }
}

}  // namespace

void EqualizeGreens(uint8_t* g, uint8_t* q3, uint32_t w, uint32_t h, int32_t greenNoiseLimit) {
  // Defined for whole 2x2 cells only; anything else is left untouched.
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0) return;
  const Index width = w;
  const Index height = h;

  int64_t sum[kBins] = {};
  int32_t count[kBins] = {};
  int32_t mean[kBins];
  GatherBinStatistics(g, width, height, sum, count);
  ComputeBinMeans(sum, count, mean);
  EqualizePairs(g, width, height, mean);
  BuildDifferenceImage(g, q3, width, height);
  FilterGreenNoise(g, q3, width, height, greenNoiseLimit);
}

}  // namespace rawbmp

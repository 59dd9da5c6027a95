#include "pipeline/fast_pipeline.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/color.h"
#include "demosaic/demosaic.h"
#include "interface/parameter_word.h"
#include "interface/process_state.h"
#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "pipeline/fast_kernels.h"
#include "pipeline/frame_driver.h"

namespace rawbmp {

namespace {

using fast::ColorTables;
using fast::Kernels;
using fast::LumaChromaTables;

// Rows of scratch for the finishing pass, carved out of the work area's last
// quarter, which no other part of the fast path uses at that time.
constexpr std::size_t kFinishRows = 13;


std::size_t RowStride(uint32_t w) { return (std::size_t{w} + 15) / 16 * 16; }

// The mosaic pass keeps six cell rows of each compact row kind (it reads back
// as far as four rows), and the two halves of InterpolateGreen's column
// differences.
constexpr int64_t kRing = 6;
constexpr std::size_t kCompactKinds = 9;  // b, r, g1, g2, g1 and g2 cleaned, gb, gr, diff

uint8_t* AlignUp(uint8_t* p) {
  const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + 63) / 64 * 64);
}

int32_t Magnitude(int32_t v) { return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v; }

// The mapping a per-sample stage gives every value 0..255, taken from the
// plain stage itself run over a ramp: the table is right by construction,
// whatever the setting.
struct Ramp {
  uint8_t v[256];
  Ramp() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
  }
};

// The level of one plane from its full histogram: one less than the first
// value at which the running count passes T (0 when that is the value 0).
int32_t LevelFromHistogram(const uint32_t count[256], uint32_t threshold) {
  uint32_t running = count[0];
  for (int k = 1; k < 256; ++k) {
    running += count[k];
    if (running > threshold) return k - 1;
  }
  return 255;
}

// EstimateBlackLevels from the coarse counts of the mosaic pass, looking
// again at the planes r, g, b where the counts alone do not settle a level.
//
// tone: the planes are tone-mapped by it (rising strictly through every
// value below 8 kCoarseSteps, so that each value counted has one value that
// maps to it), or null. The whole histogram is taken only of planes that are
// not tone-mapped (see NeedsWholeHistogram).
BlackLevels EstimateBlackLevelsFast(const Kernels& k, const fast::BlackCounts& counts,
                                    const uint8_t* const planes[3], std::size_t n,
                                    const uint8_t* tone) {
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int step[3];  // the first m with more than T samples below 8 m; 0: none up to 72
  bool anyDark = false;
  for (int c = 0; c < 3; ++c) {
    step[c] = 0;
    for (int m = 1; m <= fast::kCoarseSteps; ++m) {
      if (counts.below[c][m] > threshold) {
        step[c] = m;
        break;
      }
    }
    anyDark = anyDark || step[c] != 0;
  }
  // Every level at 71 or above: the frame has no real black.
  if (!anyDark) return BlackLevels{58, 58, 58};
  int32_t level[3];
  for (int c = 0; c < 3; ++c) {
    if (step[c] != 0) {
      // The (T + 1)-th smallest sample lies in 8 (m - 1) .. 8 m - 1.
      const uint32_t base = 8 * static_cast<uint32_t>(step[c] - 1);
      uint8_t wanted[8];
      for (uint32_t j = 0; j < 8; ++j) {
        wanted[j] = static_cast<uint8_t>(tone != nullptr ? tone[base + j] : base + j);
      }
      uint32_t values[8] = {};
      k.CountValuesRow(planes[c], static_cast<uint32_t>(n), wanted, values);
      uint32_t running = counts.below[c][step[c] - 1];
      int32_t s = static_cast<int32_t>(base);
      for (int j = 0; j < 8; ++j) {
        running += values[j];
        if (running > threshold) {
          s = static_cast<int32_t>(base) + j;
          break;
        }
      }
      level[c] = s > 0 ? s - 1 : 0;
    } else {
      // Another channel is dark, so this level counts as it is: take the
      // whole histogram of this plane (a rare case).
      uint32_t histogram[256] = {};
      for (std::size_t i = 0; i < n; ++i) ++histogram[planes[c][i]];
      level[c] = LevelFromHistogram(histogram, threshold);
    }
  }
  return BlackLevels{level[0], level[1], level[2]};
}

// Whether EstimateBlackLevelsFast needs the whole histogram of a plane: a
// channel has no sample below 8 kCoarseSteps where another has.
bool NeedsWholeHistogram(const fast::BlackCounts& counts, std::size_t n) {
  const uint32_t threshold = static_cast<uint32_t>(n >> 8);
  int dark = 0;
  for (int c = 0; c < 3; ++c) dark += counts.below[c][fast::kCoarseSteps] > threshold ? 1 : 0;
  return dark != 0 && dark != 3;
}

// Whether tone rises strictly through the values below 8 kCoarseSteps.
bool RisesThroughDarkValues(const uint8_t tone[256]) {
  for (int v = 1; v < 8 * fast::kCoarseSteps; ++v) {
    if (tone[v] <= tone[v - 1]) return false;
  }
  return true;
}

// BalanceWhite's step B from the mid-tone count and the sums above the black
// levels; gains R, G, B in 1/256.
void GainsFromSums(const int64_t sum[3], int64_t count, int32_t hue, int32_t gain[3]) {
  gain[0] = gain[1] = gain[2] = 256;
  if (count <= 5000) return;
  int32_t mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<int32_t>(sum[c] / count);
  const int32_t bias = (10 * hue - 500) / 50;
  const int32_t refR = mean[0] + bias;
  const int32_t refB = mean[2] - bias;
  const int32_t meanG = mean[1];
  if (refR == 0 || refB == 0 || meanG == 0) return;
  if (meanG > refR) {
    gain[0] = (meanG * 256) / refR;
    gain[2] = (meanG * 256) / refB;
  } else {
    gain[1] = (refR * 256) / meanG;
    gain[2] = (refR * 256) / refB;
  }
}

// The black point of StretchLevels, 50 - Brightness, as the driver forms it.
int32_t BlackPoint(int32_t brightness) {
  const int64_t point = int64_t{50} - brightness;
  return point > INT32_MAX ? INT32_MAX : static_cast<int32_t>(point);
}

}  // namespace

std::size_t FinishScratchBytes(uint32_t w) { return kFinishRows * RowStride(w) + 64; }

std::size_t DemosaicScratchBytes(uint32_t w) {
  const std::size_t w2 = w / 2;
  return kCompactKinds * (kRing * RowStride(static_cast<uint32_t>(w2)) + 64) +
         3 * ((w2 + 1) * sizeof(int32_t) + 64) + 2 * RowStride(static_cast<uint32_t>(w2)) +
         3 * RowStride(w) + 192;
}

// Steps 5 and 7 to 10, and the statistics of steps 11 and 14: from the raw
// mosaic to complete R, G and B planes (Indoor: before the tone curve; RGB:
// tone-mapped, as the white-balance sums leave them), one cell row
// (two raw rows) at a time. Each stage runs a fixed number of cell rows
// behind the one before it, as far as its neighbourhood reaches:
//
//   cell row t      split, equalize G2 (the bins come from a pass of their
//                   own), difference image
//   cell row t - 1  noise filter on G1 (needs the differences of t)
//   cell row t - 2  CleanGreens (Indoor; needs the filtered G1 of t - 1)
//   t - 3 and t - 2 green at the R sites of t - 3, then at the B sites of
//                   t - 2, the order in which the column differences pass
//   cell row t - 3  blue and red completion, written out; statistics
void FastDemosaicPass(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                   int32_t noiseLimit, bool clean, const uint8_t tone[256], bool mapTone,
                   uint8_t* rOut, uint8_t* gOut, uint8_t* bOut, uint8_t* scratch,
                   fast::BlackCounts* counts, fast::MidToneSums* sums) {
  const uint32_t w2 = w / 2;
  const int64_t h2 = h / 2;

  // EqualizeGreens, steps 1 and 2: the bins need every pair of the frame.
  fast::GreenBins bins{};
  int64_t binSum[256] = {}, binCount[256] = {};
  auto empty = [&]() {
    for (const auto& copy : bins.packed) {
      for (int b = 0; b < 256; ++b) {
        const int64_t count = static_cast<int64_t>(copy[b] >> fast::GreenBins::kCountShift);
        const uint64_t low = copy[b] & ((uint64_t{1} << fast::GreenBins::kCountShift) - 1);
        binCount[b] += count;
        binSum[b] += static_cast<int64_t>(low) - 255 * count;
      }
    }
    bins = fast::GreenBins{};
  };
  uint64_t pairs = 0;
  for (int64_t i = 0; i < h2; ++i) {
    if (pairs + w2 >= fast::GreenBins::kMaxPairs) {
      empty();
      pairs = 0;
    }
    const uint8_t* even = raw + std::size_t(2 * i) * w;
    k.AccumulateGreenBins(even, even + w, w2, &bins);
    pairs += w2;
  }
  empty();
  fast::GreenMeans means{};
  for (int b = 0; b < 256; ++b) {
    const int64_t sum = binSum[b], count = binCount[b];
    const int64_t mean = count > 1 ? sum / count : sum;  // within -255..255
    means.down[b] = static_cast<uint8_t>(mean > 0 ? mean : 0);
    means.up[b] = static_cast<uint8_t>(mean < 0 ? -mean : 0);
  }

  const std::size_t stride = RowStride(w2);
  uint8_t* p = AlignUp(scratch);
  auto take = [&](std::size_t bytes) {
    uint8_t* q = p;
    p = AlignUp(p + bytes);
    return q;
  };
  uint8_t* bRing = take(kRing * stride);
  uint8_t* rRing = take(kRing * stride);
  uint8_t* g1Ring = take(kRing * stride);
  uint8_t* g2Ring = take(kRing * stride);
  uint8_t* g1cRing = clean ? take(kRing * stride) : g1Ring;
  uint8_t* g2cRing = clean ? take(kRing * stride) : g2Ring;
  uint8_t* gbRing = take(kRing * stride);
  uint8_t* grRing = take(kRing * stride);
  int8_t* diffRing = reinterpret_cast<int8_t*>(take(kRing * stride));
  int16_t* de = reinterpret_cast<int16_t*>(take((w2 + 1) * sizeof(int16_t)));
  int16_t* dOdd = reinterpret_cast<int16_t*>(take((w2 + 1) * sizeof(int16_t)));
  int16_t* averages = reinterpret_cast<int16_t*>(take((w2 + 1) * sizeof(int16_t)));
  uint8_t* temp = take(2 * stride);
  std::memset(de, 0, (w2 + 1) * sizeof(int16_t));
  std::memset(dOdd, 0, (w2 + 1) * sizeof(int16_t));
  auto at = [&](auto* ring, int64_t i) { return ring + (i % kRing) * stride; };
  auto B = [&](int64_t i) { return at(bRing, i); };
  auto R = [&](int64_t i) { return at(rRing, i); };
  auto G1 = [&](int64_t i) { return at(g1Ring, i); };
  auto G2 = [&](int64_t i) { return at(g2Ring, i); };
  auto G1c = [&](int64_t i) { return at(g1cRing, i); };
  auto G2c = [&](int64_t i) { return at(g2cRing, i); };
  auto GB = [&](int64_t i) { return at(gbRing, i); };
  auto GR = [&](int64_t i) { return at(grRing, i); };
  auto Diff = [&](int64_t i) { return at(diffRing, i); };

  int32_t carry = 0;
  for (int64_t t = 0; t <= h2 + 2; ++t) {
    if (t < h2) {
      const uint8_t* even = raw + std::size_t(2 * t) * w;
      k.SplitCellRow(even, even + w, w2, B(t), G1(t), G2(t), R(t));
      k.EqualizeGreenRow(G1(t), G2(t), w2, &means, temp);
      k.GreenDifferenceRow(G1(t), t > 0 ? G2(t - 1) : nullptr, G2(t), w2, Diff(t));
    }
    const int64_t j = t - 1;  // noise filter
    if (j >= 1 && j <= h2 - 2) {
      k.NoiseFilterRow(Diff(j - 1), Diff(j), Diff(j + 1), w2, noiseLimit, &carry, G1(j),
                       averages);
    }
    const int64_t c = t - 2;  // clean-up
    if (clean && c >= 0 && c < h2) {
      if (c >= 1 && c <= h2 - 2) {
        k.CleanG1Row(G1(c - 1), G1(c), G1(c + 1), G2(c - 1), G2(c), w2, G1c(c));
        k.CleanG2Row(G2(c - 1), G2(c), G2(c + 1), G1(c), G1(c + 1), w2, G2c(c));
      } else {
        std::memcpy(G1c(c), G1(c), w2);
        std::memcpy(G2c(c), G2(c), w2);
      }
    }
    const int64_t gi = t - 3;  // green at the R sites
    if (gi >= 0 && gi < h2) {
      uint8_t* gr = GR(gi);
      const uint8_t* g1 = G1c(gi);
      const uint8_t* g2 = G2c(gi);
      if (gi + 1 < h2) {
        fast::GreenRowInputs in{};
        in.g1 = g1;
        in.g1Below = G1c(gi + 1);
        in.g2 = g2;
        in.b = B(gi);
        in.bBelow = B(gi + 1);
        in.rAbove = gi > 0 ? R(gi - 1) : R(gi);
        in.r = R(gi);
        in.rBelow = R(gi + 1);
        k.InterpolateGreenRRow(&in, w2, de, dOdd, gr);
        gr[w2 - 1] = static_cast<uint8_t>((g1[w2 - 1] + in.g1Below[w2 - 1] + g2[w2 - 1]) / 3);
      } else {  // the bottom row
        for (uint32_t x = 0; x + 1 < w2; ++x) {
          gr[x] = static_cast<uint8_t>((g2[x] + g2[x + 1] + g1[x]) / 3);
        }
        gr[w2 - 1] = g2[w2 - 1];
      }
    }
    const int64_t bi = t - 2;  // green at the B sites
    if (bi >= 0 && bi < h2) {
      uint8_t* gb = GB(bi);
      const uint8_t* g1 = G1c(bi);
      const uint8_t* g2 = G2c(bi);
      if (bi == 0) {  // the top row
        gb[0] = g1[0];
        for (uint32_t x = 1; x < w2; ++x) {
          gb[x] = static_cast<uint8_t>((g1[x - 1] + g1[x] + g2[x]) / 3);
        }
      } else {
        fast::GreenRowInputs in{};
        in.g1 = g1;
        in.g2Above = G2c(bi - 1);
        in.g2 = g2;
        in.bAbove = B(bi - 1);
        in.b = B(bi);
        in.bBelow = bi + 1 < h2 ? B(bi + 1) : B(bi);
        in.rAbove = R(bi - 1);
        in.r = R(bi);
        k.InterpolateGreenBRow(&in, w2, dOdd, de, gb);
        gb[0] = static_cast<uint8_t>((in.g2Above[0] + g2[0] + g1[0]) / 3);
      }
    }
    const int64_t o = t - 3;  // completion
    if (o >= 0 && o < h2) {
      fast::CellRows cr{};
      cr.b = B(o);
      cr.bBelow = o + 1 < h2 ? B(o + 1) : nullptr;
      cr.r = R(o);
      cr.rAbove = o > 0 ? R(o - 1) : nullptr;
      cr.g1 = G1c(o);
      cr.g2 = G2c(o);
      cr.gb = GB(o);
      cr.gbBelow = o + 1 < h2 ? GB(o + 1) : nullptr;
      cr.gr = GR(o);
      cr.grAbove = o > 0 ? GR(o - 1) : nullptr;
      const std::size_t even = std::size_t(2 * o) * w;
      const std::size_t odd = even + w;
      k.CompleteBlueRows(&cr, w2, o == h2 - 1, bOut + even, bOut + odd, temp);
      k.CompleteRedRows(&cr, w2, o == 0, rOut + even, rOut + odd, temp);
      k.CompleteGreenRows(&cr, w2, gOut + even, gOut + odd);
      // Statistics while the rows are at hand: the coarse black-level counts
      // (Indoor), or the white-balance sums, whose black levels are known to
      // be 0 (RGB).
      if (clean) {
        k.CountBelowRow(rOut + even, 2 * w, counts->below[0]);
        k.CountBelowRow(gOut + even, 2 * w, counts->below[1]);
        k.CountBelowRow(bOut + even, 2 * w, counts->below[2]);
        if (mapTone) {
          k.MapRow(rOut + even, 2 * w, tone, rOut + even);
          k.MapRow(gOut + even, 2 * w, tone, gOut + even);
          k.MapRow(bOut + even, 2 * w, tone, bOut + even);
        }
      } else {
        // The rows are left tone-mapped, as the finishing pass takes them.
        const uint8_t noBlack[3] = {0, 0, 0};
        k.MidToneSumsRow(rOut + even, gOut + even, bOut + even, 2 * w, tone, noBlack, sums,
                         rOut + even, gOut + even, bOut + even);
      }
    }
  }
}

// Steps 14 (step C) to 22 from complete, tone-mapped R, G and B planes to
// the bitmap at out, in one pass of rows. Luma rows are kept three at a time
// for the sharpening window.
void FastFinishPass(const Kernels& k, const uint8_t* rPlane, const uint8_t* gPlane,
                 const uint8_t* bPlane, uint32_t w, uint32_t h, const ColorTables& color,
                 const LumaChromaTables& lc, const uint8_t stretch[256], uint8_t* out,
                 uint8_t* scratch) {
  const std::size_t stride = RowStride(w);
  uint8_t* row = AlignUp(scratch);
  auto next = [&]() {
    uint8_t* p = row;
    row += stride;
    return p;
  };
  uint8_t* yRing[3] = {next(), next(), next()};
  uint8_t* uRing[3] = {next(), next(), next()};
  uint8_t* vRing[3] = {next(), next(), next()};
  uint8_t* tr = next();
  uint8_t* tg = next();
  uint8_t* tb = next();
  uint8_t* sharpened = next();
  const std::size_t rowBytes = 3 * std::size_t{w};
  bool identity = true;
  for (int v = 0; v < 256; ++v) identity = identity && stretch[v] == v;
  const uint8_t* stretchTable = identity ? nullptr : stretch;

  auto colorRow = [&](uint32_t y) {
    const std::size_t at = std::size_t{y} * w;
    const int slot = static_cast<int>(y % 3);
    k.CorrectColorRow(rPlane + at, gPlane + at, bPlane + at, w, &color, tr, tg, tb);
    k.RgbToLumaChromaRow(tr, tg, tb, w, &lc, yRing[slot], uRing[slot], vRing[slot]);
  };

  colorRow(0);
  for (uint32_t y = 0; y < h; ++y) {
    if (y + 1 < h) colorRow(y + 1);
    const int slot = static_cast<int>(y % 3);
    const uint8_t* luma = yRing[slot];
    if (y > 0 && y + 1 < h && w > 2) {
      k.SharpenLumaRow(yRing[(y + 2) % 3], yRing[slot], yRing[(y + 1) % 3], w, &lc, sharpened);
      luma = sharpened;
    }
    k.LumaChromaToRgbRow(luma, uRing[slot], vRing[slot], w, &lc, tr, tg, tb);
    k.StretchAndPackRow(tr, tg, tb, w, stretchTable, out + rowBytes * (h - 1 - y));
  }
}

bool FastPathCoversSize(uint32_t width, uint32_t height) {
  if (width < 2 || height < 2) return false;
  // Scratch rows live in Q3, which has room for H rows: some 32 rows of
  // scratch (at most 64 bytes of padding per row) must fit. Below that the
  // sizes are not even computed, so that no product can wrap, also where
  // size_t has 32 bits.
  if (height < 40 || width > (uint32_t{1} << 30) / height) return false;
  const std::size_t n = std::size_t{width} * height;
  return FinishScratchBytes(width) <= n && DemosaicScratchBytes(width) <= n;
}

bool FastPathCovers(uint32_t width, uint32_t height, const FrameSettings& settings,
                    const TuningState& tuning) {
  if (!FastPathCoversSize(width, height)) return false;
  // Within these bounds the 16- and 32-bit arithmetic of every stage the
  // fast kernels compute themselves cannot overflow (matrix elements are
  // 16-bit); the per-sample maps of saturation, gamma and stretch are tables
  // of the plain stages, exact for every value.
  if (Magnitude(settings.Hue) > 10000) return false;
  for (const auto& matrixRow : tuning.matrix.a) {
    for (int32_t element : matrixRow) {
      if (Magnitude(element) > 32767) return false;
    }
  }
  if (Magnitude(tuning.threshold) > 1000000) return false;
  if (tuning.sharpenDivisor < 1 || tuning.sharpenDivisor > 1000000) return false;
  return true;
}

void RunFastPipeline(uint8_t* buffer, uint32_t w, uint32_t h, uint8_t* workArea,
                     uint32_t parameterWord) {
  TuningState& tuning = State().tuning;
  const Profile profile = ProfileOf(parameterWord);
  const std::size_t n = std::size_t{w} * h;
  FrameSettings settings{};
  PrepareFrameSettings(profile, settings, tuning);  // 6, ahead of the planes it does not touch
  if (!FastPathCovers(w, h, settings, tuning)) {
    SplitMosaic(buffer, w, h);
    RunPlainStages(buffer, w, h, workArea, profile, settings, nullptr);
    return;
  }
  const Kernels& k = fast::ActiveKernels();
  // The planes are built in Q0..Q2 of the work area, the scratch rows in Q3,
  // and the finished bitmap goes straight into the caller's buffer.
  uint8_t* r = workArea;
  uint8_t* g = workArea + n;
  uint8_t* b = workArea + 2 * n;
  uint8_t* q3 = workArea + 3 * n;

  // Per-sample maps as tables of the plain stages.
  const Ramp ramp;
  uint8_t tone[256];
  std::memcpy(tone, ramp.v, 256);
  ApplyToneCurve(tone, 256, 1);
  uint8_t stretch[256];
  std::memcpy(stretch, ramp.v, 256);
  StretchLevels(stretch, 256, 1, BlackPoint(settings.Brightness), 255, tuning.contrastGain);
  LumaChromaTables lc{};
  std::memcpy(lc.gamma, ramp.v, 256);
  ApplyGamma(lc.gamma, 256, 1, tuning.gamma);
  std::memcpy(lc.chroma, ramp.v, 256);
  ScaleChroma(lc.chroma, 256, 1, settings.Saturation);
  lc.saturation = settings.Saturation;

  // 5, 7 to 10, and the statistics of 11 and 14.
  const bool indoor = profile == Profile::kIndoor;
  fast::BlackCounts counts{};
  fast::MidToneSums mid{};
  // Indoor: the rows are tone-mapped in the pass, while at hand, when the
  // black levels can still be found from the mapped planes; should they need
  // a whole histogram after all (a rare frame), the pass runs again without.
  bool mapped = indoor && RisesThroughDarkValues(tone);
  FastDemosaicPass(k, buffer, w, h, tuning.greenNoiseLimit, indoor, tone, mapped, r, g, b, q3,
                   &counts, &mid);
  if (mapped && NeedsWholeHistogram(counts, n)) {
    mapped = false;
    counts = fast::BlackCounts{};
    FastDemosaicPass(k, buffer, w, h, tuning.greenNoiseLimit, indoor, tone, false, r, g, b, q3,
                     &counts, &mid);
  }

  // 11, 12: black levels; 14, step A: the sums above them.
  BlackLevels black{0, 0, 0};
  if (indoor) {
    const uint8_t* const planes[3] = {r, g, b};
    black = EstimateBlackLevelsFast(k, counts, planes, n, mapped ? tone : nullptr);
    const uint8_t levels[3] = {static_cast<uint8_t>(black.r), static_cast<uint8_t>(black.g),
                               static_cast<uint8_t>(black.b)};
    for (uint32_t y = 0; y < h; ++y) {
      const std::size_t at = std::size_t{y} * w;
      k.MidToneSumsRow(r + at, g + at, b + at, w, mapped ? nullptr : tone, levels, &mid, r + at,
                       g + at, b + at);
    }
  }
  tuning.blackLevels = black;
  const int64_t sums[3] = {static_cast<int64_t>(mid.sum[0]), static_cast<int64_t>(mid.sum[1]),
                           static_cast<int64_t>(mid.sum[2])};
  const int64_t midCount = static_cast<int64_t>(mid.count);
  int32_t gain[3];
  GainsFromSums(sums, midCount, settings.Hue, gain);

  // The planes are tone-mapped by now (by the statistics that needed them).
  ColorTables color{};
  const int32_t levelOf[3] = {black.r, black.g, black.b};
  color.gainsFit = true;
  for (int c = 0; c < 3; ++c) {
    fast::BalanceTable(ramp.v, levelOf[c], gain[c], color.balance[c]);
    color.gainsFit = color.gainsFit && gain[c] >= 0 && gain[c] <= 65535;
    color.black[c] = static_cast<uint8_t>(levelOf[c]);
    color.gain[c] = static_cast<uint16_t>(gain[c]);
  }
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      color.matrix[row][col] = static_cast<int16_t>(tuning.matrix.a[row][col]);
    }
  }

  // 16 to 22.
  lc.black = black;
  lc.threshold = tuning.threshold;
  lc.divisor = tuning.sharpenDivisor;
  lc.divisorOffset = (2040 + Magnitude(tuning.threshold)) / tuning.sharpenDivisor + 1;
  lc.divisorShift = -1;
  if (Magnitude(tuning.threshold) <= 8000) {
    for (int shift = 0; shift <= 14; ++shift) {
      if (tuning.sharpenDivisor == (1 << shift)) lc.divisorShift = shift;
    }
  }
  FastFinishPass(k, r, g, b, w, h, color, lc, stretch, buffer, q3);
}

}  // namespace rawbmp

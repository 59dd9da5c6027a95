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

using fast::ColorStats;
using fast::ColorTables;
using fast::Kernels;
using fast::LumaChromaTables;

// Rows of scratch for the finishing pass, carved out of the work area's last
// quarter, which no other part of the fast path uses at that time.
constexpr std::size_t kFinishRows = 13;

// Off until the plain forms of every stage are in place to compare with.
constexpr bool kFastStagesEnabled = false;

std::size_t RowStride(uint32_t w) { return (std::size_t{w} + 63) / 64 * 64; }

std::size_t FinishScratchBytes(uint32_t w) { return kFinishRows * RowStride(w) + 64; }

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

// EstimateBlackLevels from the three histograms (R, G, B).
BlackLevels BlackLevelsFromHistograms(const ColorStats& stats, std::size_t n) {
  const uint32_t threshold = static_cast<uint32_t>(n) >> 8;
  int32_t level[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    uint32_t running = stats.black[c][0];
    for (int k = 1; k < 256; ++k) {
      running += stats.black[c][k];
      if (running > threshold) {
        level[c] = k - 1;
        break;
      }
    }
  }
  int32_t smallest = level[0];
  if (level[1] < smallest) smallest = level[1];
  if (level[2] < smallest) smallest = level[2];
  if (smallest > 70) return BlackLevels{58, 58, 58};
  return BlackLevels{level[2], level[1], level[0]};
}

// BalanceWhite's step B from the mid-tone histograms; gains R, G, B in 1/256.
void WhiteBalanceGains(const ColorStats& stats, const BlackLevels& black, int32_t hue,
                       int32_t gain[3]) {
  gain[0] = gain[1] = gain[2] = 256;
  const int64_t count = stats.midCount;
  if (count <= 5000) return;
  const int32_t blackOf[3] = {black.r, black.g, black.b};
  int32_t mean[3];
  for (int c = 0; c < 3; ++c) {
    int64_t sum = 0;
    for (int t = 0; t < 256; ++t) {
      const int32_t above = t - blackOf[c];
      if (above > 0) sum += int64_t{above} * stats.mid[c][t];
    }
    mean[c] = static_cast<int32_t>(sum / count);
  }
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

// Tone curve and white balance (step C) of one channel as one table.
void BalanceTable(const uint8_t tone[256], int32_t black, int32_t gain, uint8_t out[256]) {
  for (int s = 0; s < 256; ++s) {
    int32_t d = tone[s] - black;
    if (d < 0) d = 0;
    d = (d * gain) / 256;
    int32_t result = black + d;
    if (result > 255) result = 255;
    if (result < 0) result = 0;
    out[s] = static_cast<uint8_t>(result);
  }
}

// The black point of StretchLevels, 50 - Brightness, as the driver forms it.
int32_t BlackPoint(int32_t brightness) {
  const int64_t point = int64_t{50} - brightness;
  return point > INT32_MAX ? INT32_MAX : static_cast<int32_t>(point);
}

// Steps 13 to 22 from complete R, G and B planes (before the tone curve) to
// the bitmap at out, in one pass of rows. Luma rows are kept three at a time
// for the sharpening window.
void FinishFrame(const Kernels& k, const uint8_t* rPlane, const uint8_t* gPlane,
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
    k.StretchAndPackRow(tr, tg, tb, w, stretch, out + rowBytes * (h - 1 - y));
  }
}

}  // namespace

bool FastPathCovers(uint32_t width, uint32_t height, const FrameSettings& settings,
                    const TuningState& tuning) {
  const std::size_t n = std::size_t{width} * height;
  if (!kFastStagesEnabled) return false;
  if (width < 2 || height < 2) return false;
  if (FinishScratchBytes(width) > n) return false;  // scratch rows live in Q3
  // Within these bounds the 32-bit arithmetic of every stage the fast
  // kernels compute themselves cannot overflow; the per-sample maps of
  // saturation, gamma and stretch are tables of the plain stages, exact for
  // every value.
  if (Magnitude(settings.Hue) > 10000) return false;
  for (const auto& matrixRow : tuning.matrix.a) {
    for (int32_t element : matrixRow) {
      if (Magnitude(element) > 2807168) return false;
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
  uint8_t* b = buffer;
  uint8_t* g = buffer + n;
  uint8_t* r = buffer + 2 * n;
  uint8_t* q0 = workArea;
  uint8_t* q3 = workArea + 3 * n;

  // 5, 7 to 10: mosaic reconstruction.
  SplitMosaic(buffer, w, h);
  EqualizeGreens(g, q3, h, w, tuning.greenNoiseLimit);
  if (profile == Profile::kIndoor) CleanGreens(g, q0, h, w);
  InterpolateGreen(b, g, r, w, h, workArea);
  InterpolateBlue(g, b, h, w);
  InterpolateRed(g, r, h, w);

  // Per-sample maps as tables of the plain stages.
  const Ramp ramp;
  uint8_t tone[256];
  std::memcpy(tone, ramp.v, 256);
  ApplyToneCurve(tone, 256, 1);
  uint8_t stretch[256];
  std::memcpy(stretch, ramp.v, 256);
  StretchLevels(stretch, 1, 256, BlackPoint(settings.Brightness), 255, tuning.contrastGain);
  LumaChromaTables lc{};
  std::memcpy(lc.gamma, ramp.v, 256);
  ApplyGamma(lc.gamma, 256, 1, tuning.gamma);
  std::memcpy(lc.chroma, ramp.v, 256);
  ScaleChroma(lc.chroma, 1, 256, settings.Saturation);

  // 11, 12: black levels; the statistics of the white balance.
  ColorStats stats{};
  for (uint32_t y = 0; y < h; ++y) {
    const std::size_t at = std::size_t{y} * w;
    k.GatherColorStatsRow(r + at, g + at, b + at, w, tone, profile == Profile::kIndoor, &stats);
  }
  tuning.blackLevels =
      profile == Profile::kRgb ? BlackLevels{0, 0, 0} : BlackLevelsFromHistograms(stats, n);
  const BlackLevels black = tuning.blackLevels;

  // 13 to 15: tone curve, white balance and colour matrix.
  int32_t gain[3];
  WhiteBalanceGains(stats, black, settings.Hue, gain);
  ColorTables color{};
  BalanceTable(tone, black.r, gain[0], color.balance[0]);
  BalanceTable(tone, black.g, gain[1], color.balance[1]);
  BalanceTable(tone, black.b, gain[2], color.balance[2]);
  std::memcpy(color.matrix, tuning.matrix.a, sizeof(color.matrix));

  // 16 to 22.
  lc.black = black;
  lc.threshold = tuning.threshold;
  lc.divisor = tuning.sharpenDivisor;
  lc.divisorOffset = (2040 + Magnitude(tuning.threshold)) / tuning.sharpenDivisor + 1;
  FinishFrame(k, r, g, b, w, h, color, lc, stretch, q0, q3);
  std::memcpy(buffer, q0, 3 * n);
}

}  // namespace rawbmp

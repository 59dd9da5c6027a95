#include "fast/fast_pipeline.h"

#include <cstddef>
#include <cstdint>

#include "color/color.h"
#include "fast/fast_state.h"
#include "fast/finish_pass.h"
#include "fast/frame_bands.h"
#include "fast/frame_statistics.h"
#include "fast/frame_tables.h"
#include "fast/kernels.h"
#include "fast/mosaic_pass.h"
#include "platform/worker_pool.h"
#include "simd/sample_math.h"

namespace rawbmp::fast {

namespace {

// Keeps count of the mosaic bands whose column differences were checked and
// of those run again.
void CountBands(const FrameBands& bands) {
  FastState& state = FastStateOf();
  state.bandsChecked += bands.bandsChecked();
  state.bandsRedone += bands.bandsRedone();
}

// The mosaic pass's scratch with CleanGreens' rings, the larger of its two.
std::size_t LargestScratchBytes(uint32_t w) {
  const std::size_t mosaic = MosaicScratchBytes(w, true);
  const std::size_t finish = FinishScratchBytes(w);
  return mosaic > finish ? mosaic : finish;
}

}  // namespace

void WakeThreadsFor(uint32_t width, uint32_t height, uint32_t threads) {
  platform::WakeWorkers(ThreadsForFrame(threads, width, height));
}

bool FastPathCoversSize(uint32_t width, uint32_t height) {
  if (width < 2 || height < 2) return false;
  // The scratch rows live in Q3, which has room for H rows: some 32 rows of
  // scratch (with their padding) must fit. Below 40 rows the sizes are not
  // even computed, so that no product can wrap, also where size_t has 32
  // bits.
  if (height < 40 || width > (uint32_t{1} << 30) / height) return false;
  return LargestScratchBytes(width) <= std::size_t{width} * height;
}

bool FastPathCovers(uint32_t width, uint32_t height, const FrameSettings& settings,
                    const TuningState& tuning) {
  if (!FastPathCoversSize(width, height)) return false;
  // Within these bounds the 16- and 32-bit arithmetic of every stage the
  // fast kernels compute themselves cannot overflow (matrix elements are
  // 16-bit); the per-sample maps of saturation, gamma and stretch are tables
  // of the plain stages, exact for every value.
  if (simd::SaturatingAbs(settings.Hue) > 10000) return false;
  for (const auto& matrixRow : tuning.matrix.a) {
    for (int32_t element : matrixRow) {
      if (simd::SaturatingAbs(element) > 32767) return false;
    }
  }
  if (simd::SaturatingAbs(tuning.threshold) > 1000000) return false;
  if (tuning.sharpenDivisor < 1 || tuning.sharpenDivisor > 1000000) return false;
  return true;
}

void RunFastPipeline(uint8_t* buffer, uint32_t w, uint32_t h, uint8_t* workArea, Profile profile,
                     const FrameSettings& settings, TuningState& tuning, uint32_t threads) {
  const Kernels& k = ActiveKernels();
  const std::size_t n = std::size_t{w} * h;
  // The planes are built in Q0..Q2 of the work area, the scratch rows in Q3,
  // and the finished bitmap goes straight into the caller's buffer.
  uint8_t* r = workArea;
  uint8_t* g = workArea + n;
  uint8_t* b = workArea + 2 * n;
  uint8_t* scratch = workArea + 3 * n;
  const bool indoor = profile == Profile::kIndoor;
  FrameBands bands(k, w, h, scratch, n, ThreadsForFrame(threads, w, h), indoor);

  uint8_t tone[256];
  MakeToneTable(tone);

  // The mosaic stages and, while the rows are at hand, the statistics, the
  // rows leaving tone-mapped: the white-balance sums above black levels of 0,
  // and (Indoor) the dark histograms, from which the black levels and the
  // sums above them follow. Should the histograms leave the levels open (a
  // rare frame, where a channel needs its whole histogram), the pass runs
  // again without the tone curve and gathers the coarse counts; the levels
  // are then searched in the planes, and the sums taken as they are
  // tone-mapped.
  const GreenMeans means = bands.MeasureGreenMeans(buffer);
  MosaicPassOptions options{};
  options.greenNoiseLimit = tuning.greenNoiseLimit;
  options.cleanGreens = indoor;
  options.statistics =
      indoor ? MosaicStatistics::kDarkHistograms : MosaicStatistics::kMidToneSums;
  options.tone = tone;
  MosaicPassResults stats{};
  bands.RunMosaicPass(buffer, means, options, r, g, b, &stats);
  CountBands(bands);

  // The black levels (0 in the RGB profile) and the white-balance sums above
  // them; the planes leave tone-mapped.
  BlackLevels black{0, 0, 0};
  if (indoor) {
    if (BlackLevelsFromDarkHistograms(stats.dark, n, &black)) {
      stats.sums = MidToneSumsAboveBlack(stats.sums, stats.dark, black);
    } else {
      options.statistics = MosaicStatistics::kBlackCounts;
      options.mapToneAfterCounts = false;
      stats = MosaicPassResults{};
      bands.RunMosaicPass(buffer, means, options, r, g, b, &stats);
      CountBands(bands);
      black = bands.EstimateBlackLevels(stats.counts, r, g, b);
      bands.AddMidToneSums(r, g, b, tone, black, &stats.sums);
    }
  }
  tuning.blackLevels = black;
  const int64_t sums[3] = {static_cast<int64_t>(stats.sums.sum[0]),
                           static_cast<int64_t>(stats.sums.sum[1]),
                           static_cast<int64_t>(stats.sums.sum[2])};
  const WhiteBalanceGains gains =
      WhiteBalanceGainsFromSums(sums, static_cast<int64_t>(stats.sums.count), settings.Hue);

  // The colour, luma/chroma and output stages, row by row into the bitmap.
  FinishTables tables{};
  tables.color = MakeColorTables(black, gains, tuning.matrix);
  tables.lumaChroma = MakeLumaChromaTables(settings, tuning, black);
  uint8_t stretch[256];
  tables.stretch = MakeStretchTable(settings, tuning, stretch);
  bands.RunFinishPass(r, g, b, tables, buffer);
}

}  // namespace rawbmp::fast

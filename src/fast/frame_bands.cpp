#include "fast/frame_bands.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "fast/fast_state.h"
#include "fast/scratch_layout.h"
#include "platform/worker_pool.h"

namespace rawbmp::fast {

namespace {

const BandSizing& Sizing() { return FastStateOf().bandSizing; }

// A moment's pause in a wait for another thread's task: a few spins, then
// the CPU given up at each turn, so that on a machine with more runnable
// threads than CPUs the thread waited for can run.
inline void WaitBriefly(uint32_t turn) {
  if (turn >= 256) {
    std::this_thread::yield();
    return;
  }
  platform::CpuRelax();
}

// Band i of count parts of total: its first and last (exclusive) element.
int64_t BandEdge(int64_t total, uint32_t bands, uint32_t i) {
  return total * static_cast<int64_t>(i) / static_cast<int64_t>(bands);
}

uint32_t AtMost(uint32_t bands, int64_t limit) {
  if (limit < 1) return 1;
  return static_cast<int64_t>(bands) > limit ? static_cast<uint32_t>(limit) : bands;
}

// One mosaic band's scratch: the pass's rows, the two checkpoints and the
// band's dark histograms (too large for the stack of every band).
struct MosaicBandScratch {
  uint8_t* pass;
  int16_t* assumed;
  int16_t* below;
  BandDarkHistograms* dark;
};

MosaicBandScratch LayOutMosaicBand(ScratchCarver& carve, uint32_t w, bool cleanGreens) {
  MosaicBandScratch s{};
  s.pass = carve.Take<uint8_t>(MosaicScratchBytes(w, cleanGreens));
  s.assumed = carve.Take<int16_t>(w / 2 + 1);
  s.below = carve.Take<int16_t>(w / 2 + 1);
  s.dark = carve.Take<BandDarkHistograms>(1);
  return s;
}

// How many bands of `perBand` bytes fit in the scratch, at most `bands`.
uint32_t BandsThatFit(uint32_t bands, std::size_t perBand, std::size_t room) {
  const std::size_t fit = perBand == 0 ? bands : room / perBand;
  return AtMost(bands, static_cast<int64_t>(fit));
}

// Per-band parts of a sum: in the scratch for several bands, on the stack
// for one (whose part may not fit a small frame's scratch).
template <class Part>
class BandParts {
 public:
  BandParts(uint32_t bands, uint8_t* scratch, std::size_t room) {
    bands_ = bands < 2 ? 1 : BandsThatFit(bands, sizeof(Part) + ScratchCarver::kAlignment, room);
    if (bands_ > 1) {
      ScratchCarver carve(scratch);
      parts_ = carve.Take<Part>(bands_);
    }
  }
  uint32_t bands() const { return bands_; }
  Part& operator[](uint32_t i) { return parts_[i]; }

 private:
  uint32_t bands_;
  Part one_{};
  Part* parts_ = &one_;
};

struct GreenBinSums {
  int64_t sum[256];
  int64_t count[256];
};

}  // namespace

uint32_t ThreadsForFrame(uint32_t threads, uint32_t w, uint32_t h) {
  const uint64_t pixels = uint64_t{w} * h;
  const BandSizing& sizing = Sizing();
  uint32_t useful = AtMost(threads, static_cast<int64_t>(pixels / sizing.pixelsPerThread));
  useful = AtMost(useful, (h / 2) / sizing.mosaicBandCellRows);
  return AtMost(useful, FrameBands::kMaxBands);
}

FrameBands::FrameBands(const Kernels& k, uint32_t w, uint32_t h, uint8_t* scratch,
                       std::size_t scratchBytes, uint32_t threads, bool cleanGreens)
    : k_(k), w_(w), h_(h), scratch_(scratch), scratchBytes_(scratchBytes),
      threads_(threads < 1 ? 1 : threads), cleanGreens_(cleanGreens) {}

template <class Task>
void FrameBands::ForEachBand(uint32_t bands, Task& task) {
  if (threads_ > 1 && bands > 1) ++FastStateOf().stepsOnThreads;
  platform::RunParallel(
      threads_, bands, [](void* context, uint32_t i) { (*static_cast<Task*>(context))(i); },
      &task);
}

GreenMeans FrameBands::MeasureGreenMeans(const uint8_t* raw) {
  const int64_t h2 = h_ / 2;
  BandParts<GreenBinSums> parts(AtMost(threads_, h2 / Sizing().mosaicBandCellRows), scratch_,
                                scratchBytes_);
  const uint32_t bands = parts.bands();
  auto task = [&](uint32_t i) {
    GreenBinSums& part = parts[i];
    std::memset(&part, 0, sizeof(part));
    AccumulateGreenBinRows(k_, raw, w_, BandEdge(h2, bands, i), BandEdge(h2, bands, i + 1),
                           part.sum, part.count);
  };
  ForEachBand(bands, task);
  GreenBinSums total{};
  for (uint32_t i = 0; i < bands; ++i) {
    for (int bin = 0; bin < 256; ++bin) {
      total.sum[bin] += parts[i].sum[bin];
      total.count[bin] += parts[i].count[bin];
    }
  }
  return GreenMeansFromBins(total.sum, total.count);
}

void FrameBands::RunMosaicPass(const uint8_t* raw, const GreenMeans& means,
                               const MosaicPassOptions& options, uint8_t* r, uint8_t* g,
                               uint8_t* b, MosaicPassResults* results) {
  const int64_t h2 = h_ / 2;
  ScratchCarver measure;
  LayOutMosaicBand(measure, w_, cleanGreens_);
  uint32_t bands = AtMost(threads_, h2 / Sizing().mosaicBandCellRows);
  bands = BandsThatFit(bands, measure.Bytes(), scratchBytes_);
  mosaicBands_ = bands;
  bandsChecked_ = 0;
  bandsRedone_ = 0;

  ScratchCarver carve(scratch_);
  MosaicBandScratch scratch[kMaxBands];
  MosaicBand plan[kMaxBands];
  MosaicBandResults parts[kMaxBands];
  BandDarkHistograms one;
  BandDarkHistograms* dark[kMaxBands];
  const DarkBoard board{dark, bands};
  for (uint32_t i = 0; i < bands; ++i) {
    // One band is the whole frame: no checkpoints, and only the pass's own
    // scratch, which is known to fit; its histograms on the stack.
    scratch[i] = bands > 1 ? LayOutMosaicBand(carve, w_, cleanGreens_)
                           : MosaicBandScratch{scratch_, nullptr, nullptr, &one};
    plan[i] = MosaicBand{};
    plan[i].first = BandEdge(h2, bands, i);
    plan[i].last = BandEdge(h2, bands, i + 1);
    plan[i].start = BandStart(plan[i].first, Sizing().mosaicWarmUpRows);
    plan[i].assumedAtCheckpoint = scratch[i].assumed;
    plan[i].atCheckpointBelow = scratch[i].below;
    dark[i] = scratch[i].dark;
    ClearBandDarkHistograms(dark[i]);
    plan[i].dark = dark[i];
    plan[i].darkBoard = bands > 1 ? &board : nullptr;
    parts[i] = MosaicBandResults{};
  }

  // The carried average into each band's first filtered row is the own
  // average of the last selecting site above it. Search s (one for each band
  // but the last) finds the last such site in the rows between band s's
  // first filtered row and band s + 1's; band k starts from the last search
  // below k that found one. The searches and the bands run as one step of
  // 2 * bands - 1 tasks, claimed in this order: band 0 (which starts from 0),
  // the searches, bands 1 and on. A band waits only for searches of lower
  // index, claimed before it by threads that never wait, so the step always
  // finishes; on one thread the order alone has each search done in time.
  // Search s works in band s + 1's scratch, which that band takes only once
  // the search is done.
  auto noiseStart = [&](uint32_t i) {
    return plan[i].start == 0 ? int64_t{1} : plan[i].start + 1;
  };
  bool found[kMaxBands] = {};
  int32_t average[kMaxBands] = {};
  std::atomic<bool> searched[kMaxBands];
  for (uint32_t i = 0; i < bands; ++i) searched[i].store(false, std::memory_order_relaxed);
  auto step = [&](uint32_t task) {
    if (task >= 1 && task < bands) {
      const uint32_t s = task - 1;
      found[s] = CarriedAverageOfRows(k_, raw, w_, h_, means, options.greenNoiseLimit,
                                      noiseStart(s), noiseStart(s + 1), scratch[s + 1].pass,
                                      &average[s]);
      searched[s].store(true, std::memory_order_release);
      return;
    }
    const uint32_t i = task == 0 ? 0 : task - bands + 1;
    int32_t carry = 0;
    for (uint32_t s = 0; s < i; ++s) {
      for (uint32_t turn = 0; !searched[s].load(std::memory_order_acquire); ++turn) {
        WaitBriefly(turn);
      }
      if (found[s]) carry = average[s];
    }
    plan[i].carriedAverage = carry;
    RunMosaicBand(k_, raw, w_, h_, means, options, r, g, b, scratch[i].pass, plan[i], &parts[i]);
  };
  ForEachBand(2 * bands - 1, step);

  // The column differences each band started from, against those the band
  // above left at its checkpoint. A band that assumed wrong runs again from
  // those; all such bands at once, since the band above, even when it ran
  // again itself, nearly always leaves the same differences at its end. Until
  // every band agrees with the band above: then each band ran from the true
  // differences, down from the top band (which starts from the true zeros),
  // and the results are exact. Each round makes at least one more band true,
  // so this ends.
  const std::size_t differenceBytes = (w_ / 2 + 1) * sizeof(int16_t);
  for (uint32_t i = 1; i < bands; ++i) bandsChecked_ += plan[i].start > 0 ? 1 : 0;
  for (;;) {
    uint32_t wrong[kMaxBands];
    uint32_t count = 0;
    for (uint32_t i = 1; i < bands; ++i) {
      if (plan[i].start == 0) continue;  // swept from the top: exact
      if (std::memcmp(scratch[i].assumed, scratch[i - 1].below, differenceBytes) == 0) continue;
      wrong[count++] = i;
    }
    if (count == 0) break;
    // The differences to start from, taken before any band of the round
    // changes its own.
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t i = wrong[j];
      std::memcpy(scratch[i].assumed, scratch[i - 1].below, differenceBytes);
      plan[i].checkpoint = scratch[i].assumed;
      parts[i] = MosaicBandResults{};
      // What the band published of its first run is not the frame's.
      ClearBandDarkHistograms(dark[i]);
    }
    bandsRedone_ += count;
    auto again = [&](uint32_t j) {
      const uint32_t i = wrong[j];
      RunMosaicBand(k_, raw, w_, h_, means, options, r, g, b, scratch[i].pass, plan[i],
                    &parts[i]);
    };
    ForEachBand(count, again);
  }

  for (uint32_t i = 0; i < bands; ++i) {
    for (int c = 0; c < 3; ++c) {
      for (int m = 0; m <= kCoarseSteps; ++m) results->counts.below[c][m] += parts[i].counts.below[c][m];
      results->sums.sum[c] += parts[i].sums.sum[c];
    }
    results->sums.count += parts[i].sums.count;
    if (options.statistics == MosaicStatistics::kDarkHistograms) {
      AddBandDarkHistograms(*dark[i], &results->dark);
    }
  }
}

BlackLevels FrameBands::EstimateBlackLevels(const BlackCounts& counts, const uint8_t* r,
                                            const uint8_t* g, const uint8_t* b) {
  const std::size_t n = std::size_t{w_} * h_;
  const BlackLevelSearch search = PlanBlackLevelSearch(counts, n);
  BandParts<BlackLevelTallies> parts(AtMost(threads_, h_ / Sizing().statisticsBandRows), scratch_,
                                     scratchBytes_);
  const uint32_t bands = parts.bands();
  auto task = [&](uint32_t i) {
    std::memset(&parts[i], 0, sizeof(parts[i]));
    const std::size_t begin = static_cast<std::size_t>(BandEdge(h_, bands, i)) * w_;
    const std::size_t end = static_cast<std::size_t>(BandEdge(h_, bands, i + 1)) * w_;
    TallyBlackLevels(k_, search, r, g, b, begin, end, &parts[i]);
  };
  ForEachBand(bands, task);
  BlackLevelTallies total{};
  for (uint32_t i = 0; i < bands; ++i) {
    for (int c = 0; c < 3; ++c) {
      for (int j = 0; j < 8; ++j) total.values[c][j] += parts[i].values[c][j];
      for (int v = 0; v < 256; ++v) total.histogram[c][v] += parts[i].histogram[c][v];
    }
  }
  return FinishBlackLevels(search, counts, total, n);
}

void FrameBands::AddMidToneSums(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* tone,
                                const BlackLevels& black, MidToneSums* sums) {
  const uint32_t bands = AtMost(threads_, h_ / Sizing().statisticsBandRows);
  MidToneSums parts[kMaxBands] = {};
  auto task = [&](uint32_t i) {
    fast::AddMidToneSums(k_, r, g, b, w_, static_cast<uint32_t>(BandEdge(h_, bands, i)),
                         static_cast<uint32_t>(BandEdge(h_, bands, i + 1)), tone, black,
                         &parts[i]);
  };
  ForEachBand(bands, task);
  for (uint32_t i = 0; i < bands; ++i) {
    for (int c = 0; c < 3; ++c) sums->sum[c] += parts[i].sum[c];
    sums->count += parts[i].count;
  }
}

void FrameBands::RunFinishPass(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                               const FinishTables& tables, uint8_t* out) {
  const std::size_t perBand = FinishScratchBytes(w_);
  uint32_t bands = AtMost(threads_, h_ / Sizing().finishBandRows);
  bands = BandsThatFit(bands, perBand, scratchBytes_);
  auto task = [&](uint32_t i) {
    fast::RunFinishPass(k_, r, g, b, w_, h_, static_cast<uint32_t>(BandEdge(h_, bands, i)),
                        static_cast<uint32_t>(BandEdge(h_, bands, i + 1)), tables, out,
                        scratch_ + i * perBand);
  };
  ForEachBand(bands, task);
}

}  // namespace rawbmp::fast

#include "fast/mosaic_pass.h"

#include <cstring>

#include "fast/scratch_layout.h"

namespace rawbmp::fast {

namespace {

// How many cell rows each stage runs behind the split (see mosaic_pass.h).
constexpr int64_t kNoiseFilterLag = 1;
constexpr int64_t kCleanGreensLag = 2;
constexpr int64_t kGreenAtBSitesLag = 2;
constexpr int64_t kGreenAtRSitesLag = 3;
constexpr int64_t kCompletionLag = 3;
// Compact rows kept of each kind: the completion of row t - 3 still reads
// row t - 4.
constexpr int64_t kRingRows = 6;

// The pass's scratch: rings of compact rows (W/2 samples each) and the rows
// that carry from one cell row to the next.
struct MosaicScratch {
  std::size_t stride;  // between the rows of a ring
  uint8_t* b;
  uint8_t* r;
  uint8_t* g1;
  uint8_t* g2;
  uint8_t* g1Clean;  // CleanGreens' output; the same rings as g1, g2 without it
  uint8_t* g2Clean;
  uint8_t* gb;       // green at the B sites
  uint8_t* gr;       // green at the R sites
  int8_t* diff;      // the difference image
  int16_t* de;       // InterpolateGreen's column differences at the even columns
  int16_t* dOdd;     // and at the odd ones
  int16_t* averages; // the noise filter's per-site averages
  uint8_t* temp;     // two compact rows for the kernels' own use
};

MosaicScratch LayOutMosaicScratch(ScratchCarver& carve, uint32_t w, bool cleanGreens) {
  const std::size_t w2 = w / 2;
  MosaicScratch s{};
  s.stride = RowStride(w2);
  const std::size_t ring = kRingRows * s.stride;
  s.b = carve.Take<uint8_t>(ring);
  s.r = carve.Take<uint8_t>(ring);
  s.g1 = carve.Take<uint8_t>(ring);
  s.g2 = carve.Take<uint8_t>(ring);
  s.g1Clean = cleanGreens ? carve.Take<uint8_t>(ring) : s.g1;
  s.g2Clean = cleanGreens ? carve.Take<uint8_t>(ring) : s.g2;
  s.gb = carve.Take<uint8_t>(ring);
  s.gr = carve.Take<uint8_t>(ring);
  s.diff = carve.Take<int8_t>(ring);
  s.de = carve.Take<int16_t>(w2 + 1);
  s.dOdd = carve.Take<int16_t>(w2 + 1);
  s.averages = carve.Take<int16_t>(w2 + 1);
  s.temp = carve.Take<uint8_t>(2 * s.stride);
  return s;
}

// One sweep over the cell rows; each method is one stage at its lag.
class MosaicPass {
 public:
  MosaicPass(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
             const GreenMeans& means, const MosaicPassOptions& options, uint8_t* r, uint8_t* g,
             uint8_t* b, uint8_t* scratch, MosaicBandResults* results)
      : k_(k), raw_(raw), w_(w), w2_(w / 2), h2_(h / 2),
        threshold_(static_cast<uint32_t>((std::size_t{w} * h) >> 8)), means_(means),
        options_(options), rPlane_(r), gPlane_(g), bPlane_(b), results_(results) {
    ScratchCarver carve(scratch);
    s_ = LayOutMosaicScratch(carve, w, options.cleanGreens);
    std::memset(s_.de, 0, (w2_ + 1) * sizeof(int16_t));
    std::memset(s_.dOdd, 0, (w2_ + 1) * sizeof(int16_t));
  }

  // Sweeps the band: every stage over the rows it needs (from the band's
  // start, as far as the band's last completed row reaches), the completion
  // over the band's own rows.
  void Run(const MosaicBand& band) {
    const int64_t start = band.start;
    // Above its start the band sees nothing: each stage begins where the
    // rows it reads exist (the frame's top row needs none).
    const int64_t noiseStart = start == 0 ? 1 : start + 1;
    const int64_t cleanStart = start == 0 ? 0 : start + 2;
    const int64_t greenAtRStart = start == 0 ? 0 : start + 2;
    const int64_t greenAtBStart = start == 0 ? 0 : start + 3;
    carry_ = band.carriedAverage;
    darkOut_ = band.dark;
    darkBoard_ = band.darkBoard;
    const std::size_t differenceBytes = (w2_ + 1) * sizeof(int16_t);
    for (int64_t t = start; t < band.last + kCompletionLag; ++t) {
      if (t < h2_) SplitCellRow(t);
      const int64_t filtered = t - kNoiseFilterLag;
      if (filtered >= noiseStart && filtered <= h2_ - 2) FilterNoise(filtered);
      const int64_t cleaned = t - kCleanGreensLag;
      if (options_.cleanGreens && cleaned >= cleanStart && cleaned < h2_) CleanCellRow(cleaned);
      const int64_t greenAtR = t - kGreenAtRSitesLag;
      if (greenAtR >= greenAtRStart && greenAtR < h2_) GreenAtRSites(greenAtR);
      const int64_t greenAtB = t - kGreenAtBSitesLag;
      if (greenAtB >= greenAtBStart && greenAtB < h2_) {
        GreenAtBSites(greenAtB);
        if (greenAtB == band.first - 1 && start > 0) {
          if (band.checkpoint != nullptr) std::memcpy(s_.de, band.checkpoint, differenceBytes);
          if (band.assumedAtCheckpoint != nullptr && band.assumedAtCheckpoint != band.checkpoint) {
            std::memcpy(band.assumedAtCheckpoint, s_.de, differenceBytes);
          }
        }
        if (greenAtB == band.last - 1 && band.atCheckpointBelow != nullptr) {
          std::memcpy(band.atCheckpointBelow, s_.de, differenceBytes);
        }
      }
      const int64_t completed = t - kCompletionLag;
      if (completed >= band.first && completed < band.last) CompleteCellRow(completed);
    }
    if (options_.statistics == MosaicStatistics::kDarkHistograms && darkOut_ != nullptr) {
      for (int c = 0; c < 3; ++c) dark_.exactTo[c] = darkLimit_[c];
      PublishDarkHistograms(dark_, darkLimit_, true, darkOut_);
    }
  }

  // The own average of the last interior G1 site of cell rows first .. last
  // - 1 that selects an entry, as CarriedAverageOfRows. Looks at the last row
  // first (it nearly always has one), then goes through the rows in order.
  bool LastSelectedAverage(int64_t first, int64_t last, int32_t* average) {
    first = first < 1 ? 1 : first;
    last = last > h2_ - 1 ? h2_ - 1 : last;
    if (first >= last) return false;
    if (SelectedAverageOfRow(last - 1, average)) return true;
    bool found = false;
    const int64_t from = first >= 2 ? first - 2 : 0;
    for (int64_t i = from; i <= last - 1; ++i) {
      SplitCellRow(i);
      const int64_t j = i - 1;
      int32_t own = 0;
      if (j >= first && j < last - 1 && OwnAverageOfRow(j, &own)) {
        *average = own;
        found = true;
      }
    }
    return found;
  }

 private:
  template <class T>
  T* Row(T* ring, int64_t i) const {
    return ring + (i % kRingRows) * s_.stride;
  }
  uint8_t* B(int64_t i) const { return Row(s_.b, i); }
  uint8_t* R(int64_t i) const { return Row(s_.r, i); }
  uint8_t* G1(int64_t i) const { return Row(s_.g1, i); }
  uint8_t* G2(int64_t i) const { return Row(s_.g2, i); }
  uint8_t* G1Clean(int64_t i) const { return Row(s_.g1Clean, i); }
  uint8_t* G2Clean(int64_t i) const { return Row(s_.g2Clean, i); }
  uint8_t* GreenAtB(int64_t i) const { return Row(s_.gb, i); }
  uint8_t* GreenAtR(int64_t i) const { return Row(s_.gr, i); }
  int8_t* Diff(int64_t i) const { return Row(s_.diff, i); }

  // SplitMosaic, then EqualizeGreens' equalization and difference image.
  void SplitCellRow(int64_t i) {
    const uint8_t* even = raw_ + std::size_t(2 * i) * w_;
    k_.SplitCellRow(even, even + w_, w2_, B(i), G1(i), G2(i), R(i));
    k_.EqualizeGreenRow(G1(i), G2(i), w2_, &means_, s_.temp);
    k_.GreenDifferenceRow(G1(i), i > 0 ? G2(i - 1) : nullptr, G2(i), w2_, Diff(i));
  }

  // EqualizeGreens' noise filter, on an interior cell row.
  void FilterNoise(int64_t i) {
    k_.NoiseFilterRow(Diff(i - 1), Diff(i), Diff(i + 1), w2_, options_.greenNoiseLimit, &carry_,
                      G1(i), s_.averages);
  }

  // CleanGreens: interior cell rows from the samples before cleaning; the
  // top and bottom rows keep theirs.
  void CleanCellRow(int64_t i) {
    if (i >= 1 && i <= h2_ - 2) {
      k_.CleanG1Row(G1(i - 1), G1(i), G1(i + 1), G2(i - 1), G2(i), w2_, G1Clean(i));
      k_.CleanG2Row(G2(i - 1), G2(i), G2(i + 1), G1(i), G1(i + 1), w2_, G2Clean(i));
    } else {
      std::memcpy(G1Clean(i), G1(i), w2_);
      std::memcpy(G2Clean(i), G2(i), w2_);
    }
  }

  // InterpolateGreen at the R sites of cell row i (raw row 2i + 1); the
  // bottom row and the last column average their green neighbours.
  void GreenAtRSites(int64_t i) {
    uint8_t* gr = GreenAtR(i);
    const uint8_t* g1 = G1Clean(i);
    const uint8_t* g2 = G2Clean(i);
    const uint32_t last = w2_ - 1;
    if (i + 1 < h2_) {
      GreenRowInputs in{};
      in.g1 = g1;
      in.g1Below = G1Clean(i + 1);
      in.g2 = g2;
      in.b = B(i);
      in.bBelow = B(i + 1);
      in.rAbove = i > 0 ? R(i - 1) : R(i);
      in.r = R(i);
      in.rBelow = R(i + 1);
      k_.InterpolateGreenRRow(&in, w2_, s_.de, s_.dOdd, gr);
      gr[last] = static_cast<uint8_t>((g1[last] + in.g1Below[last] + g2[last]) / 3);
    } else {
      for (uint32_t x = 0; x < last; ++x) {
        gr[x] = static_cast<uint8_t>((g2[x] + g2[x + 1] + g1[x]) / 3);
      }
      gr[last] = g2[last];
    }
  }

  // InterpolateGreen at the B sites of cell row i (raw row 2i); the top row
  // and the first column average their green neighbours.
  void GreenAtBSites(int64_t i) {
    uint8_t* gb = GreenAtB(i);
    const uint8_t* g1 = G1Clean(i);
    const uint8_t* g2 = G2Clean(i);
    if (i == 0) {
      gb[0] = g1[0];
      for (uint32_t x = 1; x < w2_; ++x) {
        gb[x] = static_cast<uint8_t>((g1[x - 1] + g1[x] + g2[x]) / 3);
      }
      return;
    }
    GreenRowInputs in{};
    in.g1 = g1;
    in.g2Above = G2Clean(i - 1);
    in.g2 = g2;
    in.bAbove = B(i - 1);
    in.b = B(i);
    in.bBelow = i + 1 < h2_ ? B(i + 1) : B(i);
    in.rAbove = R(i - 1);
    in.r = R(i);
    k_.InterpolateGreenBRow(&in, w2_, s_.dOdd, s_.de, gb);
    gb[0] = static_cast<uint8_t>((in.g2Above[0] + g2[0] + g1[0]) / 3);
  }

  // InterpolateBlue and InterpolateRed: the two raw rows of cell row i in
  // all three planes, then the statistics of those rows.
  void CompleteCellRow(int64_t i) {
    CellRows cells{};
    cells.b = B(i);
    cells.bBelow = i + 1 < h2_ ? B(i + 1) : nullptr;
    cells.r = R(i);
    cells.rAbove = i > 0 ? R(i - 1) : nullptr;
    cells.g1 = G1Clean(i);
    cells.g2 = G2Clean(i);
    cells.gb = GreenAtB(i);
    cells.gbBelow = i + 1 < h2_ ? GreenAtB(i + 1) : nullptr;
    cells.gr = GreenAtR(i);
    cells.grAbove = i > 0 ? GreenAtR(i - 1) : nullptr;
    const std::size_t even = std::size_t(2 * i) * w_;
    const std::size_t odd = even + w_;
    k_.CompleteBlueRows(&cells, w2_, i == h2_ - 1, bPlane_ + even, bPlane_ + odd, s_.temp);
    k_.CompleteRedRows(&cells, w2_, i == 0, rPlane_ + even, rPlane_ + odd, s_.temp);
    k_.CompleteGreenRows(&cells, w2_, gPlane_ + even, gPlane_ + odd);
    GatherStatistics(rPlane_ + even, gPlane_ + even, bPlane_ + even, 2 * w_);
  }

  // The statistics of n samples of each plane (two raw rows).
  void GatherStatistics(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t n) {
    if (options_.statistics == MosaicStatistics::kDarkHistograms) {
      // Counted up to the limits before the row, which only fall: the
      // counts up to the lowest are exact.
      uint8_t* const planes[3] = {r, g, b};
      for (int c = 0; c < 3; ++c) {
        k_.DarkHistogramRow(planes[c], n, darkLimit_[c], dark_.below[c]);
        darkLimit_[c] = LowerDarkLimit(dark_.below[c], threshold_, darkLimit_[c]);
      }
      if (darkBoard_ != nullptr) ShareDarkCounts();
      const uint8_t limits[3] = {static_cast<uint8_t>(darkLimit_[0]),
                                 static_cast<uint8_t>(darkLimit_[1]),
                                 static_cast<uint8_t>(darkLimit_[2])};
      k_.MidToneHistogramRow(r, g, b, n, options_.tone, limits, &results_->sums, dark_.midTone, r,
                             g, b);
    } else if (options_.statistics == MosaicStatistics::kBlackCounts) {
      BlackCounts& counts = results_->counts;
      k_.CountBelowRow(r, n, counts.below[0]);
      k_.CountBelowRow(g, n, counts.below[1]);
      k_.CountBelowRow(b, n, counts.below[2]);
      if (options_.mapToneAfterCounts) {
        k_.MapRow(r, n, options_.tone, r);
        k_.MapRow(g, n, options_.tone, g);
        k_.MapRow(b, n, options_.tone, b);
      }
    } else {
      const uint8_t noBlack[3] = {0, 0, 0};
      k_.MidToneSumsRow(r, g, b, n, options_.tone, noBlack, &results_->sums, r, g, b);
    }
  }

  // Publishes the band's dark counts and lowers its limits by the counts of
  // every band: after the band's first, second and fourth row (the others
  // have as little as the band itself at first), then every eighth.
  void ShareDarkCounts() {
    if (++darkRows_ < nextShare_) return;
    nextShare_ = darkRows_ < 8 ? 2 * darkRows_ : darkRows_ + 8;
    PublishDarkHistograms(dark_, darkLimit_, false, darkOut_);
    for (int c = 0; c < 3; ++c) {
      darkLimit_[c] = LowerDarkLimit(*darkBoard_, c, threshold_, darkLimit_[c]);
    }
  }

  // The split rows j - 2 .. j + 1, then the own average of row j's last
  // selecting site.
  bool SelectedAverageOfRow(int64_t j, int32_t* average) {
    for (int64_t i = j >= 2 ? j - 2 : 0; i <= j + 1; ++i) SplitCellRow(i);
    return OwnAverageOfRow(j, average);
  }

  // The noise filter run on a copy of row j's G1 samples, from a carried
  // average no site can have: what comes out is the own average of the last
  // site that selects an entry, or that value again.
  bool OwnAverageOfRow(int64_t j, int32_t* average) {
    constexpr int32_t kNoAverage = 1 << 20;
    uint8_t* copy = s_.temp;
    std::memcpy(copy, G1(j), w2_);
    int32_t carried = kNoAverage;
    k_.NoiseFilterRow(Diff(j - 1), Diff(j), Diff(j + 1), w2_, options_.greenNoiseLimit, &carried,
                      copy, s_.averages);
    if (carried == kNoAverage) return false;
    *average = carried;
    return true;
  }

  const Kernels& k_;
  const uint8_t* raw_;
  const uint32_t w_;
  const uint32_t w2_;
  const int64_t h2_;
  const uint32_t threshold_;  // EstimateBlackLevels' N >> 8
  const GreenMeans& means_;
  const MosaicPassOptions& options_;
  uint8_t* const rPlane_;
  uint8_t* const gPlane_;
  uint8_t* const bPlane_;
  MosaicBandResults* const results_;
  MosaicScratch s_{};
  int32_t carry_ = 0;  // the noise filter's carried average
  // The band's dark histograms and their limits (see frame_statistics.h),
  // where they go, and every band's.
  DarkHistograms dark_{};
  uint32_t darkLimit_[3] = {kDarkValues - 1, kDarkValues - 1, kDarkValues - 1};
  BandDarkHistograms* darkOut_ = nullptr;
  const DarkBoard* darkBoard_ = nullptr;
  uint32_t darkRows_ = 0;
  uint32_t nextShare_ = 1;
};

}  // namespace

void AccumulateGreenBinRows(const Kernels& k, const uint8_t* raw, uint32_t w, int64_t first,
                            int64_t last, int64_t sum[256], int64_t count[256]) {
  const uint32_t w2 = w / 2;
  GreenBins bins{};
  // Empties the packed bins into the 64-bit sums and counts.
  auto empty = [&]() {
    for (const auto& copy : bins.packed) {
      for (int bin = 0; bin < 256; ++bin) {
        const int64_t pairs = static_cast<int64_t>(copy[bin] >> GreenBins::kCountShift);
        const uint64_t low = copy[bin] & ((uint64_t{1} << GreenBins::kCountShift) - 1);
        count[bin] += pairs;
        sum[bin] += static_cast<int64_t>(low) - 255 * pairs;
      }
    }
    bins = GreenBins{};
  };
  uint64_t pairs = 0;
  for (int64_t i = first; i < last; ++i) {
    if (pairs + w2 >= GreenBins::kMaxPairs) {
      empty();
      pairs = 0;
    }
    const uint8_t* even = raw + std::size_t(2 * i) * w;
    k.AccumulateGreenBins(even, even + w, w2, &bins);
    pairs += w2;
  }
  empty();
}

GreenMeans GreenMeansFromBins(const int64_t sum[256], const int64_t count[256]) {
  GreenMeans means{};
  for (int bin = 0; bin < 256; ++bin) {
    const int64_t mean = count[bin] > 1 ? sum[bin] / count[bin] : sum[bin];  // within -255..255
    means.down[bin] = static_cast<uint8_t>(mean > 0 ? mean : 0);
    means.up[bin] = static_cast<uint8_t>(mean < 0 ? -mean : 0);
  }
  return means;
}

GreenMeans MeasureGreenMeans(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h) {
  int64_t sum[256] = {}, count[256] = {};
  AccumulateGreenBinRows(k, raw, w, 0, h / 2, sum, count);
  return GreenMeansFromBins(sum, count);
}

std::size_t MosaicScratchBytes(uint32_t w, bool cleanGreens) {
  ScratchCarver measure;
  LayOutMosaicScratch(measure, w, cleanGreens);
  return measure.Bytes();
}

int64_t BandStart(int64_t first, int64_t warmUpRows) {
  // The checkpoint's B sites need the green at the R sites above them, which
  // need CleanGreens' rows, which need filtered rows, which need the rows
  // split above them: four rows, and the warm-up.
  const int64_t start = first - 4 - warmUpRows;
  return start > 0 ? start : 0;
}

bool CarriedAverageOfRows(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                          const GreenMeans& means, int32_t greenNoiseLimit, int64_t first,
                          int64_t last, uint8_t* scratch, int32_t* average) {
  MosaicPassOptions options{};
  options.greenNoiseLimit = greenNoiseLimit;
  MosaicPass pass(k, raw, w, h, means, options, nullptr, nullptr, nullptr, scratch, nullptr);
  return pass.LastSelectedAverage(first, last, average);
}

void RunMosaicBand(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                   const GreenMeans& means, const MosaicPassOptions& options, uint8_t* r,
                   uint8_t* g, uint8_t* b, uint8_t* scratch, const MosaicBand& band,
                   MosaicBandResults* results) {
  MosaicPass pass(k, raw, w, h, means, options, r, g, b, scratch, results);
  pass.Run(band);
}

void RunMosaicPass(const Kernels& k, const uint8_t* raw, uint32_t w, uint32_t h,
                   const GreenMeans& means, const MosaicPassOptions& options, uint8_t* r,
                   uint8_t* g, uint8_t* b, uint8_t* scratch, MosaicPassResults* results) {
  BandDarkHistograms dark;
  ClearBandDarkHistograms(&dark);
  MosaicBand whole{};
  whole.start = 0;
  whole.first = 0;
  whole.last = h / 2;
  whole.dark = &dark;
  RunMosaicBand(k, raw, w, h, means, options, r, g, b, scratch, whole, results);
  if (options.statistics == MosaicStatistics::kDarkHistograms) {
    AddBandDarkHistograms(dark, &results->dark);
  }
}

}  // namespace rawbmp::fast

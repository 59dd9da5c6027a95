// The fast path's mosaic pass against the plain stages it replaces, on every
// small size (the pass itself takes any even size; only the whole frame needs
// its scratch to fit in the work area).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "demosaic/demosaic.h"
#include "fast/kernels.h"
#include "fast/mosaic_pass.h"
#include "support/fast_path_support.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using test::Bytes;
using test::Content;

// Runs the fast mosaic pass with each kernel set of the CPU and compares its three planes with
// those from the separate plain stages. The plain result is computed once for each mosaic and
// mode, then shared by the sets. The green means must be measured before the pass, which takes
// them as input. A mismatch is reported as text naming the plane, row and column of the first
// wrong byte.
std::vector<const fast::Kernels*> KernelSets() {
  std::vector<const fast::Kernels*> sets = fast::KernelSetsOfThisCpu();
  return sets;
}

// Complete R, G, B planes from the plain mosaic stages.
Bytes PlainDemosaic(const Bytes& mosaic, uint32_t w, uint32_t h, int32_t limit, bool clean) {
  const std::size_t n = std::size_t{w} * h;
  Bytes buffer(3 * n);
  std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
  // The stages share this work area: the greens are equalized with its last n bytes, while
  // cleaning and green interpolation start at its front. The fill is not zero, so a stage that
  // relied on cleared memory would give itself away.
  Bytes work(4 * n, 0xCC);
  uint8_t* b = buffer.data();
  // The plain stages keep the planes in the order B, G, R; the copies at the end turn them into R,
  // G, B, the order the fast pass writes.
  uint8_t* g = b + n;
  uint8_t* r = g + n;
  SplitMosaic(buffer.data(), w, h);
  EqualizeGreens(g, work.data() + 3 * n, w, h, limit);
  // Cleaning works on the equalized greens and comes before interpolation spreads them. Blue and
  // red follow last because they take the completed green plane.
  if (clean) CleanGreens(g, work.data(), w, h);
  InterpolateGreen(r, g, b, w, h, work.data());
  InterpolateBlue(g, b, w, h);
  InterpolateRed(g, r, w, h);
  Bytes rgb(3 * n);
  std::memcpy(rgb.data(), r, n);
  std::memcpy(rgb.data() + n, g, n);
  std::memcpy(rgb.data() + 2 * n, b, n);
  return rgb;
}

std::string FirstDifference(const Bytes& a, const Bytes& b, uint32_t w, uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      // For w = 4 and h = 2 a plane has 8 bytes, so i = 13 is plane G, p = 5, row 1, column 1.
      const std::size_t p = i % n;
      return std::string("plane ") + "RGB"[i / n] + " row " + std::to_string(p / w) + " column " +
             std::to_string(p % w) + ": plain " + std::to_string(a[i]) + ", fast " +
             std::to_string(b[i]);
    }
  }
  return "";
}

TEST(FastMosaicPass, MatchesPlainStages) {
  std::mt19937 rng(5);
  const Content contents[] = {Content::kRandom, Content::kFlat, Content::kEdges, Content::kNoise,
                              Content::kSaturated, Content::kDark, Content::kCells,
                              Content::kTinted};
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (uint32_t w = 2; w <= 14; w += 2) {
    for (uint32_t h = 2; h <= 14; h += 2) sizes.push_back({w, h});
  }
  for (auto s : std::vector<std::pair<uint32_t, uint32_t>>{{34, 30}, {66, 10}, {8, 70}, {130, 40}, {256, 130}, {1030, 22}, {2, 300}}) {
    sizes.push_back(s);
  }
  for (auto [w, h] : sizes) {
    for (Content content : contents) {
      const Bytes mosaic = test::MakeMosaic(content, w, h, rng());
      for (bool indoor : {true, false}) {
        const int32_t limit = indoor ? 8 : 24;
        const Bytes plain = PlainDemosaic(mosaic, w, h, limit, indoor);
        for (const fast::Kernels* k : KernelSets()) {
          const std::size_t n = std::size_t{w} * h;
          // The fill makes a byte that the pass never writes differ from the plain result, unless
          // that happens to be 0xEE.
          Bytes rgb(3 * n, 0xEE);
          Bytes scratch(fast::MosaicScratchBytes(w, indoor));
          fast::MosaicPassOptions options{};
          options.greenNoiseLimit = limit;
          options.cleanGreens = indoor;
          options.statistics = indoor ? fast::MosaicStatistics::kBlackCounts
                                      : fast::MosaicStatistics::kMidToneSums;
          options.tone = identity;  // the planes come out as the mosaic stages leave them
          options.mapToneAfterCounts = true;
          const fast::GreenMeans means = fast::MeasureGreenMeans(*k, mosaic.data(), w, h);
          fast::MosaicPassResults results{};
          fast::RunMosaicPass(*k, mosaic.data(), w, h, means, options, rgb.data(), rgb.data() + n,
                              rgb.data() + 2 * n, scratch.data(), &results);
          ASSERT_EQ(FirstDifference(plain, rgb, w, h), "")
              << w << "x" << h << " " << test::ContentName(content)
              << (indoor ? " Indoor" : " RGB") << " kernels " << k->name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace rawbmp

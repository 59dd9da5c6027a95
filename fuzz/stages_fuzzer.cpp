// Each pipeline stage on its own, with planes and parameters from the fuzzer:
// any sample values, any even frame size from 2x2 up, and any 32-bit value
// for every parameter a setting can reach. Stages whose indexing depends on
// the data (brightness bins, histograms, table lookups, clamps that feed
// indices) are the point. Every plane and scratch quarter sits in its own
// guarded mapping of exactly N bytes, guarded after its end or before its
// start, so a stage that strays outside its N bytes faults.
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "color/color.h"
#include "demosaic/demosaic.h"
#include "fuzz_support.h"
#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "settings/tuning_state.h"

namespace {

using rawbmp::fuzz::GuardedMemory;

constexpr uint32_t kMaxSide = 48;
constexpr uint32_t kMaxBalanceSide = 112;

int32_t AnyInt(FuzzedDataProvider& in, std::initializer_list<int32_t> usual) {
  // Mostly values around the usual ones, sometimes the extremes, sometimes anything.
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return INT32_MIN + in.ConsumeIntegralInRange<int32_t>(0, 3);
    case 1:
      return INT32_MAX - in.ConsumeIntegralInRange<int32_t>(0, 3);
    case 2:
      return in.ConsumeIntegral<int32_t>();
    default: {
      const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, usual.size() - 1);
      return *(usual.begin() + pick) + in.ConsumeIntegralInRange<int32_t>(-300, 300);
    }
  }
}

// Blue's level is taken from the input first, then green's and red's, as the
// seed corpus was made.
rawbmp::BlackLevels Levels(FuzzedDataProvider& in) {
  rawbmp::BlackLevels black{};
  black.b = in.ConsumeIntegralInRange<int32_t>(0, 255);
  black.g = in.ConsumeIntegralInRange<int32_t>(0, 255);
  black.r = in.ConsumeIntegralInRange<int32_t>(0, 255);
  return black;
}

struct Planes {
  Planes(uint32_t w, uint32_t h, FuzzedDataProvider& in) : n(std::size_t{w} * h) {
    for (int i = 0; i < 4; ++i) mem[i] = std::make_unique<GuardedMemory>(n, in.ConsumeBool());
    // Samples: a run of one value, two alternating values, or raw bytes.
    for (int i = 0; i < 3; ++i) {
      uint8_t* p = mem[i]->data();
      const int kind = in.ConsumeIntegralInRange<int>(0, 3);
      const uint8_t a = in.ConsumeIntegral<uint8_t>(), b = in.ConsumeIntegral<uint8_t>();
      std::vector<uint8_t> raw = kind == 3 ? in.ConsumeBytes<uint8_t>(n) : std::vector<uint8_t>{};
      for (std::size_t k = 0; k < n; ++k) {
        p[k] = kind == 0 ? a : kind == 1 ? ((k & 1) ? a : b) : kind == 2 ? static_cast<uint8_t>(a + k * b) : 0;
      }
      if (!raw.empty()) std::memcpy(p, raw.data(), raw.size());
    }
    std::memset(mem[3]->data(), 0xCD, n);  // scratch starts with junk, as the work area may
  }
  uint8_t* b() { return mem[0]->data(); }
  uint8_t* g() { return mem[1]->data(); }
  uint8_t* r() { return mem[2]->data(); }
  uint8_t* scratch() { return mem[3]->data(); }
  std::size_t n;
  std::unique_ptr<GuardedMemory> mem[4];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int stage = in.ConsumeIntegralInRange<int>(0, 16);
  // The white balance measures only with more than 5000 mid-tone pixels.
  const uint32_t side = stage == 6 || stage == 7 ? kMaxBalanceSide : kMaxSide;
  const uint32_t w = 2 * in.ConsumeIntegralInRange<uint32_t>(1, side / 2);
  const uint32_t h = 2 * in.ConsumeIntegralInRange<uint32_t>(1, side / 2);
  Planes p(w, h, in);

  switch (stage) {
    case 0:
      rawbmp::EqualizeGreens(p.g(), p.scratch(), w, h, AnyInt(in, {8, 24, 0, -1}));
      break;
    case 1:
      rawbmp::CleanGreens(p.g(), p.scratch(), w, h);
      break;
    case 2:
      rawbmp::InterpolateGreen(p.r(), p.g(), p.b(), w, h, p.scratch());
      break;
    case 3:
      rawbmp::InterpolateBlue(p.g(), p.b(), w, h);
      rawbmp::InterpolateRed(p.g(), p.r(), w, h);
      break;
    case 4: {
      const rawbmp::BlackLevels black = rawbmp::EstimateBlackLevels(p.r(), p.g(), p.b(), w, h);
      for (int32_t level : {black.r, black.g, black.b}) RAWBMP_FUZZ_CHECK(level >= 0 && level <= 254);
      break;
    }
    case 5:
      rawbmp::ApplyToneCurve(p.g(), w, h);
      break;
    case 6:
    case 7:
      rawbmp::BalanceWhite(p.r(), p.g(), p.b(), w, h, AnyInt(in, {50, 0, 100}), Levels(in));
      break;
    case 8: {
      rawbmp::ColorMatrix m;
      for (auto& row : m.a)
        for (int32_t& e : row) e = AnyInt(in, {0, 1024, -215, 1291});
      rawbmp::ApplyColorMatrix(p.r(), p.g(), p.b(), w, h, m);
      break;
    }
    case 9: {
      const rawbmp::BlackLevels black = Levels(in);
      // In place, as the driver calls them.
      rawbmp::RgbToLumaChroma(p.g(), p.b(), p.r(), p.r(), p.g(), p.b(), w, h, black);
      rawbmp::LumaChromaToRgb(p.r(), p.g(), p.b(), p.g(), p.b(), p.r(), w, h, black);
      break;
    }
    case 10:
    case 11: {
      const int32_t threshold = AnyInt(in, {16, 0, 255});
      int32_t divisor = AnyInt(in, {4, 1, 7});
      if (divisor < 1) divisor = 1;  // the settings never derive less
      rawbmp::SharpenLuma(p.g(), p.scratch(), w, h, threshold, divisor);
      break;
    }
    case 12:
      rawbmp::ScaleChroma(p.b(), w, h, AnyInt(in, {100, 80, 50, 0, -50}));
      break;
    case 13: {
      uint8_t table[256];
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(256);
      for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
      if (!bytes.empty()) std::memcpy(table, bytes.data(), bytes.size());
      rawbmp::ApplyGamma(p.g(), w, h, table);
      break;
    }
    case 14:
    case 15: {
      // The driver passes 50 - Brightness (saturated), 255, and Contrast + 50 (saturated).
      const int32_t blackPoint = AnyInt(in, {0, 10, 50, 254, 255, 256});
      const int32_t whitePoint = in.ConsumeBool() ? 255 : AnyInt(in, {255, 0});
      rawbmp::StretchLevels(p.r(), w, h, blackPoint, whitePoint, AnyInt(in, {100, 110, 0, -100}));
      break;
    }
    default: {
      GuardedMemory out(3 * p.n, in.ConsumeBool());
      rawbmp::PackBitmap(p.r(), p.g(), p.b(), out.data(), w, h);
      break;
    }
  }
  return 0;
}

/*
 * Builds the lookup tables by filling a 256-entry ramp and running the plain stages over it as if
 * it were an image of 256 by 1 samples, or by calling the per-sample function for each value. The
 * results depend only on the arguments, so they must be rebuilt when settings, levels or gains
 * change.
 */
#include "fast/frame_tables.h"

#include "lumachroma/lumachroma.h"
#include "output/output.h"
#include "simd/sample_math.h"

namespace rawbmp::fast {

namespace {

void Ramp(uint8_t table[256]) {
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v);
}


}  // namespace

void MakeToneTable(uint8_t table[256]) {
  Ramp(table);
  ApplyToneCurve(table, 256, 1);
}

const uint8_t* MakeStretchTable(const FrameSettings& settings, const TuningState& tuning,
                                uint8_t table[256]) {
  Ramp(table);
  StretchLevels(table, 256, 1, StretchBlackPoint(settings.Brightness), 255, tuning.contrastGain);
  for (int v = 0; v < 256; ++v) {
    // One changed entry is enough to need the table. The pointer returned is the caller's own
    // buffer, which must outlive its use.
    if (table[v] != v) return table;
  }
  return nullptr;
}

LumaChromaTables MakeLumaChromaTables(const FrameSettings& settings, const TuningState& tuning,
                                      const BlackLevels& black) {
  LumaChromaTables t{};
  Ramp(t.gamma);
  ApplyGamma(t.gamma, 256, 1, tuning.gamma);
  Ramp(t.chroma);
  ScaleChroma(t.chroma, 256, 1, settings.Saturation);
  t.saturation = settings.Saturation;
  t.black = black;
  t.threshold = tuning.threshold;
  t.divisor = tuning.sharpenDivisor;
  t.divisorOffset = (2040 + simd::SaturatingAbs(tuning.threshold)) / tuning.sharpenDivisor + 1;
  t.divisorShift = -1;
  // The shift stays -1 unless the divisor is a power of two up to 16384 and the threshold is small
  // enough: divisor 8 gives 3, divisor 6 leaves -1.
  if (simd::SaturatingAbs(tuning.threshold) <= 8000) {
    for (int shift = 0; shift <= 14; ++shift) {
      if (tuning.sharpenDivisor == (1 << shift)) t.divisorShift = shift;
    }
  }
  return t;
}

ColorTables MakeColorTables(const BlackLevels& black, const WhiteBalanceGains& gains,
                            const ColorMatrix& matrix) {
  ColorTables t{};
  const int32_t level[3] = {black.r, black.g, black.b};
  const int64_t gain[3] = {gains.r, gains.g, gains.b};
  t.gainsFit = true;
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < 256; ++s) {
      t.balance[c][s] = ApplyWhiteBalanceGain(static_cast<uint8_t>(s), level[c], gain[c]);
    }
    // One gain outside 16 bits clears the flag for all channels. The narrowed gain below is then
    // cut off (65536 becomes 0), while the balance table still holds results from the full gain.
    t.gainsFit = t.gainsFit && gain[c] >= 0 && gain[c] <= 65535;
    t.black[c] = static_cast<uint8_t>(level[c]);
    t.gain[c] = static_cast<uint16_t>(gain[c]);
  }
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      t.matrix[row][col] = static_cast<int16_t>(matrix.a[row][col]);
    }
  }
  return t;
}

}  // namespace rawbmp::fast

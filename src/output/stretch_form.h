// StretchLevels with the white point at 255 — the mapping the finishing pass
// gets as a table of 256 entries — in integer arithmetic, for black points a
// of 0..254 and contrast gains G of 0..255, and the search that finds a and G
// back from a table.
//
// The plain stage maps a sample v to
//   s = 255 (max(v, a) - a) / (255 - a),   t = clamp(128 + (s - 128) G / 100)
// with both divisions truncating. With n = max(v, a) - a (0..d, d = 255 - a),
// q = 255 / d and r = 255 % d:
//
//   s = q n + floor(r n / d), and floor(r n / d) = (n M) >> 16 for
//     M = ceil(r 2^16 / d) (below 2^16, as r < d): n M / 2^16 exceeds r n / d
//     by less than n / 2^16 <= 255 / 2^16 < 1 / 255 <= 1 / d, and the
//     fractional part of r n / d is at most (d - 1) / d, so the floor is the
//     same.
//   (s - 128) G / 100, truncated, is sign(j) floor(|j| G / 100) with j = s - 128,
//     and floor(|j| G / 100) = (4 |j| K) >> 16 for K = ceil(G 2^14 / 100)
//     (at most 41780): |j| K / 2^14 exceeds |j| G / 100 by less than
//     |j| / 2^14 <= 128 / 2^14 < 1 / 100, and the fractional part of
//     |j| G / 100 is at most 99 / 100. 4 |j| <= 512 and K < 2^16 make it the
//     high half of a 16-bit unsigned product.
//
// So every step is a 16-bit lane operation, exact for every v of every such
// table (tests/fast_path_stretch_test.cpp checks all of them). A table comes
// without its a and G: FindStretchForm reads candidates off the table (see
// there), and a candidate is used only once its arithmetic has given every
// one of the 256 entries.
//
// Everything here sits in an anonymous namespace: each build of a kernel
// file (baseline, AVX2, AVX-512) gets its own copy.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rawbmp {
namespace {

struct StretchForm {
  int32_t black;      // a
  int32_t gain;       // G
  uint16_t scale;     // q
  uint16_t fraction;  // M
  uint16_t contrast;  // K
};

constexpr int32_t CeilDivide(int32_t n, int32_t d) { return (n + d - 1) / d; }  // n >= 0, d > 0

// The constants for a black point of 0..254 and a gain of 0..255.
inline StretchForm MakeStretchForm(int32_t black, int32_t gain) {
  const int32_t d = 255 - black;
  StretchForm f{};
  f.black = black;
  f.gain = gain;
  f.scale = static_cast<uint16_t>(255 / d);
  f.fraction = static_cast<uint16_t>(CeilDivide((255 % d) << 16, d));
  f.contrast = static_cast<uint16_t>(CeilDivide(gain << 14, 100));
  return f;
}

// The arithmetic for one sample, as the AVX2 form below does it per lane.
inline uint8_t StretchSample(const StretchForm& f, uint8_t v) {
  const uint32_t n = v > f.black ? static_cast<uint32_t>(v - f.black) : 0u;
  const int32_t s = static_cast<int32_t>(f.scale * n + ((n * f.fraction) >> 16));
  const int32_t j = s - 128;
  const int32_t magnitude =
      static_cast<int32_t>((4u * static_cast<uint32_t>(j < 0 ? -j : j) * f.contrast) >> 16);
  const int32_t t = 128 + (j < 0 ? -magnitude : magnitude);
  return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

// The plain stage's s for black point a (0..254), as a reference for the
// search: exact, with a division.
inline int32_t StretchedLevel(int32_t black, int32_t v) {
  return v > black ? 255 * (v - black) / (255 - black) : 0;
}

// Offers accept(form) the forms that could have made table t, the likeliest
// first, until accept returns true; false if none did (or the table is not
// one of these: a black point below 0 or above 254, a negative gain, or no
// StretchLevels table at all). At most four forms are offered.
//
// A positive gain makes the table rise. With G of 1..99 nothing is clamped
// at 255 and t[255] = 128 + 127 G / 100, which gives G (127 G / 100 grows by
// more than 1 for every step of G); with G >= 100, t[255] = 255. Then t[v] <
// 128 exactly where s <= 128 - k, k = ceil(100 / G) (1 for G >= 100), and the
// number of such v is f(a) = a + ceil((129 - k)(255 - a) / 255), which rises
// by 0 or 1 from one a to the next: the count leaves at most three black
// points, all within a few steps of its inverse. For G >= 100 the last v
// below 255 and the first above 0, and the v next to each, bound G from both
// sides for each black point. G = 0 makes every entry 128.
template <class Accept>
bool FindStretchForm(const uint8_t t[256], Accept accept) {
  int offers = 0;
  auto offer = [&](int32_t black, int32_t gain) {
    ++offers;
    return accept(MakeStretchForm(black, gain));
  };
  if (t[0] == 128 && t[255] == 128) return offer(0, 0);
  if (t[255] <= t[0] || t[255] <= 128) return false;
  const int32_t excess = t[255] - 128;
  int32_t gain = 0;  // zero while unknown, else 100 or more
  int32_t k = 1;
  if (t[255] < 255) {
    gain = CeilDivide(100 * excess, 127);
    if (127 * gain / 100 != excess) return false;
    k = CeilDivide(100, gain);
  }
  const int32_t m = 129 - k;  // at least 29
  int32_t below = 0;
  for (int v = 0; v < 256; ++v) below += t[v] < 128 ? 1 : 0;
  if (below < m) return false;
  const int32_t estimate = (below - m) * 255 / (255 - m);
  for (int32_t a = estimate + 1; a >= estimate - 3 && offers < 4; --a) {
    if (a < 0 || a > 254 || a + CeilDivide(m * (255 - a), 255) != below) continue;
    if (gain != 0) {
      if (offer(a, gain)) return true;
      continue;
    }
    int32_t low = 100, high = 255;
    // The last v below 255 (there is one: t[0] < t[255] = 255) and the one after it.
    int32_t top = 254;
    while (t[top] == 255) --top;
    const int32_t jTop = StretchedLevel(a, top) - 128;
    if (jTop > 0) {
      const int32_t e = t[top] - 128;  // = floor(jTop G / 100)
      if (e < 0) continue;
      low = low > CeilDivide(100 * e, jTop) ? low : CeilDivide(100 * e, jTop);
      high = high < (100 * e + 99) / jTop ? high : (100 * e + 99) / jTop;
    }
    const int32_t jAbove = StretchedLevel(a, top + 1) - 128;  // floor(jAbove G / 100) >= 127
    if (jAbove <= 0) continue;
    low = low > CeilDivide(12700, jAbove) ? low : CeilDivide(12700, jAbove);
    // The first v above 0 and the one before it.
    int32_t bottom = 0;
    while (t[bottom] == 0) ++bottom;
    if (bottom > 0) {
      const int32_t jBottom = 128 - StretchedLevel(a, bottom);
      if (jBottom > 0) {
        const int32_t e = 128 - t[bottom];  // = floor(jBottom G / 100)
        if (e < 0) continue;
        low = low > CeilDivide(100 * e, jBottom) ? low : CeilDivide(100 * e, jBottom);
        high = high < (100 * e + 99) / jBottom ? high : (100 * e + 99) / jBottom;
      }
      const int32_t jBelow = 128 - StretchedLevel(a, bottom - 1);  // floor(jBelow G / 100) >= 128
      if (jBelow <= 0) continue;
      low = low > CeilDivide(12800, jBelow) ? low : CeilDivide(12800, jBelow);
    }
    for (int32_t g = low; g <= high && offers < 4; ++g) {
      if (offer(a, g)) return true;
    }
  }
  return false;
}

#if defined(__AVX2__)
// The arithmetic for 32 samples: n in bytes, the rest in two halves of 16-bit
// lanes (the order of Low16 and High16 of simd_rows.h, which the final
// saturating pack, the clamp, puts back). Apply<false> leaves out the product
// q n for q = 1 (every black point up to 127).
struct Stretch32 {
  explicit Stretch32(const StretchForm& f)
      : scaled(f.scale != 1),
        black(_mm256_set1_epi8(static_cast<char>(f.black))),
        scale(_mm256_set1_epi16(static_cast<short>(f.scale))),
        fraction(_mm256_set1_epi16(static_cast<short>(f.fraction))),
        contrast(_mm256_set1_epi16(static_cast<short>(f.contrast))),
        middle(_mm256_set1_epi16(128)) {}
  template <bool kScaled>
  __m256i Apply(__m256i v) const {
    const __m256i n = _mm256_subs_epu8(v, black);
    auto half = [&](__m256i n16) {
      const __m256i qn = kScaled ? _mm256_mullo_epi16(n16, scale) : n16;
      const __m256i s = _mm256_add_epi16(qn, _mm256_mulhi_epu16(n16, fraction));
      const __m256i j = _mm256_sub_epi16(s, middle);
      const __m256i magnitude =
          _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_abs_epi16(j), 2), contrast);
      return _mm256_add_epi16(_mm256_sign_epi16(magnitude, j), middle);
    };
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_packus_epi16(half(_mm256_unpacklo_epi8(n, zero)),
                               half(_mm256_unpackhi_epi8(n, zero)));
  }
  __m256i operator()(__m256i v) const { return scaled ? Apply<true>(v) : Apply<false>(v); }
  bool scaled;
  __m256i black, scale, fraction, contrast, middle;
};

// Whether the arithmetic gives every entry of the table.
inline bool Stretch32MatchesTable(const Stretch32& stretch, const uint8_t table[256]) {
  const __m256i step = _mm256_set1_epi8(32);
  __m256i v = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                               20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  for (int at = 0; at < 256; at += 32) {
    const __m256i entries = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + at));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(stretch(v), entries)) != -1) return false;
    v = _mm256_add_epi8(v, step);
  }
  return true;
}
#endif

}  // namespace
}  // namespace rawbmp

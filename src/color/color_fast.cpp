// Fast forms of the colour stages, one row at a time. Built once per
// instruction set: this file for the baseline, color_avx2.cpp for AVX2.
// Nothing here may use an inline function of a shared header (the AVX2 copy
// must not leak into the baseline build).
#include "pipeline/fast_kernels.h"
#include "pipeline/fast_simd.h"

#ifndef RAWBMP_FAST_ISA
#define RAWBMP_FAST_ISA baseline
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

#if defined(__AVX2__)
namespace {
// Sum of the four 64-bit lanes of acc (stored, so that 32-bit builds work too).
inline uint64_t SumLanes(__m256i acc) {
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
// Sum of the 32 byte counters of acc.
inline uint32_t SumBytes(__m256i acc) {
  return static_cast<uint32_t>(SumLanes(_mm256_sad_epu8(acc, _mm256_setzero_si256())));
}
}  // namespace
#endif

// below[m] += the samples of v below 8 m, m = 1 .. kCoarseSteps.
void CountBelowRow(const uint8_t* __restrict v, uint32_t w, uint32_t below[kCoarseSteps + 1]) {
  uint32_t x = 0;
#if defined(__AVX2__)
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  __m256i limit[kCoarseSteps];
  for (int m = 0; m < kCoarseSteps; ++m) {
    limit[m] = _mm256_set1_epi8(static_cast<char>((8 * (m + 1)) ^ 0x80));
  }
  // Blocks of 256 samples none of which lies below 8 kCoarseSteps (most of
  // a frame) count nothing and are passed over after one look at their least.
  const __m256i top = _mm256_set1_epi8(static_cast<char>(8 * kCoarseSteps));
  while (x + 32 <= w) {
    __m256i acc[kCoarseSteps];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (int i = 0; i < 248 && x + 32 <= w;) {  // byte counters take 255
      if (x + 256 <= w) {
        __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
        for (uint32_t j = 32; j < 256; j += 32) {
          least = _mm256_min_epu8(least, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x + j)));
        }
        // All bytes at or above the top: max(least, top) == least everywhere.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(least, top), least)) == -1) {
          x += 256;
          continue;
        }
      }
      const uint32_t end = x + 256 <= w ? x + 256 : w - (w - x) % 32;
      for (; x < end; x += 32, ++i) {
        const __m256i s = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x)), flip);
        for (int m = 0; m < kCoarseSteps; ++m) {
          acc[m] = _mm256_sub_epi8(acc[m], _mm256_cmpgt_epi8(limit[m], s));
        }
      }
    }
    for (int m = 0; m < kCoarseSteps; ++m) below[m + 1] += SumBytes(acc[m]);
  }
#endif
  for (; x < w; ++x) {
    for (int m = 1; m <= kCoarseSteps; ++m) below[m] += v[x] < 8 * m ? 1 : 0;
  }
}

// counts[j] += the samples of v equal to value[j], j = 0 .. 7; the values
// rise strictly.
void CountValuesRow(const uint8_t* __restrict v, uint32_t w, const uint8_t value[8],
                    uint32_t counts[8]) {
  uint32_t x = 0;
#if defined(__AVX2__)
  __m256i wanted[8];
  for (int j = 0; j < 8; ++j) wanted[j] = _mm256_set1_epi8(static_cast<char>(value[j]));
  // Blocks of 256 samples none of which lies in value[0] .. value[7] are
  // passed over after one look at their least offset from value[0] (mod 256).
  const __m256i first = wanted[0];
  const __m256i span = _mm256_set1_epi8(static_cast<char>(value[7] - value[0] + 1));
  while (x + 32 <= w) {
    __m256i acc[8];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (int i = 0; i < 248 && x + 32 <= w;) {  // byte counters take 255
      if (x + 256 <= w) {
        __m256i least = _mm256_set1_epi8(-1);
        for (uint32_t j = 0; j < 256; j += 32) {
          const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x + j));
          least = _mm256_min_epu8(least, _mm256_sub_epi8(s, first));
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(least, span), least)) == -1) {
          x += 256;
          continue;
        }
      }
      const uint32_t end = x + 256 <= w ? x + 256 : w - (w - x) % 32;
      for (; x < end; x += 32, ++i) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_sub_epi8(acc[j], _mm256_cmpeq_epi8(wanted[j], s));
      }
    }
    for (int j = 0; j < 8; ++j) counts[j] += SumBytes(acc[j]);
  }
#endif
  for (; x < w; ++x) {
    for (int j = 0; j < 8; ++j) counts[j] += v[x] == value[j] ? 1 : 0;
  }
}

// out[x] = table[in[x]] (in and out may be the same row).
void MapRow(const uint8_t* in, uint32_t w, const uint8_t table[256], uint8_t* out) {
  simd::LookupRow(in, w, table, out);
}

// BalanceWhite's step A for one row: tone-mapped samples (the brightness
// measure is taken on them), summed above the black levels over the mid-tone
// pixels. The tone-mapped rows go to tr, tg, tb, which may be r, g, b; a
// null tone: r, g, b are tone-mapped already (tr, tg, tb are not used).
void MidToneSumsRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                    const uint8_t tone[256], const uint8_t black[3], MidToneSums* sums,
                    uint8_t* tr, uint8_t* tg, uint8_t* tb) {
  if (tone == nullptr) {
    tr = const_cast<uint8_t*>(r);
    tg = const_cast<uint8_t*>(g);
    tb = const_cast<uint8_t*>(b);
  } else {
    simd::LookupRow(r, w, tone, tr);
    simd::LookupRow(g, w, tone, tg);
    simd::LookupRow(b, w, tone, tb);
  }
  uint32_t x = 0;
#if defined(__AVX2__)
  const __m256i low = _mm256_set1_epi16(5000), high = _mm256_set1_epi16(23000);
  const __m256i wr = _mm256_set1_epi16(30), wg = _mm256_set1_epi16(59), wb = _mm256_set1_epi16(11);
  const __m256i br = _mm256_set1_epi8(static_cast<char>(black[0]));
  const __m256i bg = _mm256_set1_epi8(static_cast<char>(black[1]));
  const __m256i bb = _mm256_set1_epi8(static_cast<char>(black[2]));
  __m256i accR = _mm256_setzero_si256(), accG = accR, accB = accR;
  uint64_t count = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tr + x));
    const __m256i vg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tg + x));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tb + x));
    auto brightness = [&](int half) {
      const __m256i r16 = _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(vr, 1) : _mm256_castsi256_si128(vr));
      const __m256i g16 = _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(vg, 1) : _mm256_castsi256_si128(vg));
      const __m256i b16 = _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(vb, 1) : _mm256_castsi256_si128(vb));
      const __m256i m = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r16, wr), _mm256_mullo_epi16(g16, wg)),
                                         _mm256_mullo_epi16(b16, wb));
      return _mm256_and_si256(_mm256_cmpgt_epi16(m, low), _mm256_cmpgt_epi16(high, m));
    };
    const __m256i mid = _mm256_permute4x64_epi64(_mm256_packs_epi16(brightness(0), brightness(1)), 0xD8);
    const __m256i zero = _mm256_setzero_si256();
    accR = _mm256_add_epi64(accR, _mm256_sad_epu8(_mm256_and_si256(_mm256_subs_epu8(vr, br), mid), zero));
    accG = _mm256_add_epi64(accG, _mm256_sad_epu8(_mm256_and_si256(_mm256_subs_epu8(vg, bg), mid), zero));
    accB = _mm256_add_epi64(accB, _mm256_sad_epu8(_mm256_and_si256(_mm256_subs_epu8(vb, bb), mid), zero));
    count += static_cast<uint32_t>(__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(mid))));
  }
  sums->sum[0] += SumLanes(accR);
  sums->sum[1] += SumLanes(accG);
  sums->sum[2] += SumLanes(accB);
  sums->count += count;
#endif
  for (; x < w; ++x) {
    const int32_t vr = tr[x], vg = tg[x], vb = tb[x];
    const int32_t m = 30 * vr + 59 * vg + 11 * vb;
    if (m > 5000 && m < 23000) {
      sums->sum[0] += static_cast<uint32_t>(vr > black[0] ? vr - black[0] : 0);
      sums->sum[1] += static_cast<uint32_t>(vg > black[1] ? vg - black[1] : 0);
      sums->sum[2] += static_cast<uint32_t>(vb > black[2] ? vb - black[2] : 0);
      ++sums->count;
    }
  }
}

namespace {
inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
}  // namespace

// BalanceWhite's step C (on tone-mapped samples) through one table per
// channel, then ApplyColorMatrix.
void CorrectColorRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                     const uint8_t* __restrict b, uint32_t w, const ColorTables* tables,
                     uint8_t* __restrict rOut, uint8_t* __restrict gOut,
                     uint8_t* __restrict bOut) {
  uint32_t x = 0;
#if defined(__AVX2__)
  if (tables->gainsFit && w >= 16) {
    x = w - w % 16;
  }
#endif
  // The samples the arithmetic below does not balance.
  simd::LookupRow(r + x, w - x, tables->balance[0], rOut + x);
  simd::LookupRow(g + x, w - x, tables->balance[1], gOut + x);
  simd::LookupRow(b + x, w - x, tables->balance[2], bOut + x);
  const uint32_t balanced = x;
  (void)balanced;  // only the AVX2 build balances by arithmetic
  x = 0;
#if defined(__AVX2__)
  // Sixteen pixels at a time: (R, G) pairs and (B, 0) pairs against the
  // elements' pairs, two 16-bit multiply-adds into 32-bit sums per row of the
  // matrix. The saturating packs clamp exactly as the stage does (a truncated
  // sum never leaves 16 bits).
  __m256i pairRG[3], pairB[3];
  for (int row = 0; row < 3; ++row) {
    const uint32_t a0 = static_cast<uint16_t>(tables->matrix[row][0]);
    const uint32_t a1 = static_cast<uint16_t>(tables->matrix[row][1]);
    const uint32_t a2 = static_cast<uint16_t>(tables->matrix[row][2]);
    pairRG[row] = _mm256_set1_epi32(static_cast<int32_t>(a0 | (a1 << 16)));
    pairB[row] = _mm256_set1_epi32(static_cast<int32_t>(a2));
  }
  const __m256i zero = _mm256_setzero_si256();
  uint8_t* outs[3] = {rOut, gOut, bOut};
  // White balance as 16-bit arithmetic: d = max(t - black, 0) placed in the
  // high byte, its high-half product with the gain is d * gain / 256
  // (truncated; both are positive); black + that, at most 255.
  __m256i blackLevel[3], gainWord[3];
  for (int c = 0; c < 3; ++c) {
    blackLevel[c] = _mm256_set1_epi16(tables->black[c]);
    gainWord[c] = _mm256_set1_epi16(static_cast<short>(tables->gain[c]));
  }
  const __m256i top = _mm256_set1_epi16(255);
  auto balance = [&](const uint8_t* in, int c) {
    const __m256i t = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m256i d = _mm256_slli_epi16(_mm256_subs_epu16(t, blackLevel[c]), 8);
    const __m256i q = _mm256_min_epu16(_mm256_mulhi_epu16(d, gainWord[c]), top);
    return _mm256_min_epu16(_mm256_add_epi16(q, blackLevel[c]), top);
  };
  auto widen = [](const uint8_t* in) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  };
  for (; x + 16 <= w; x += 16) {
    const bool arithmetic = x + 16 <= balanced;
    const __m256i r16 = arithmetic ? balance(r + x, 0) : widen(rOut + x);
    const __m256i g16 = arithmetic ? balance(g + x, 1) : widen(gOut + x);
    const __m256i b16 = arithmetic ? balance(b + x, 2) : widen(bOut + x);
    const __m256i rgLo = _mm256_unpacklo_epi16(r16, g16), rgHi = _mm256_unpackhi_epi16(r16, g16);
    const __m256i bLo = _mm256_unpacklo_epi16(b16, zero), bHi = _mm256_unpackhi_epi16(b16, zero);
    __m128i result[3];
    for (int row = 0; row < 3; ++row) {
      __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, pairRG[row]), _mm256_madd_epi16(bLo, pairB[row]));
      __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, pairRG[row]), _mm256_madd_epi16(bHi, pairB[row]));
      // Division by 1024: a negative sum gives 0 once clamped whichever way
      // it rounds, so the arithmetic shift serves for the truncation.
      lo = _mm256_srai_epi32(lo, 10);
      hi = _mm256_srai_epi32(hi, 10);
      const __m256i words = _mm256_packs_epi32(lo, hi);
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
      result[row] = _mm256_castsi256_si128(bytes);
    }
    for (int row = 0; row < 3; ++row) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[row] + x), result[row]);
    }
  }
#endif
  // 16-bit elements and samples, 32-bit sums: the compiler pairs 16-bit
  // multiplies instead of using 32-bit ones.
  const int16_t a00 = tables->matrix[0][0], a01 = tables->matrix[0][1], a02 = tables->matrix[0][2];
  const int16_t a10 = tables->matrix[1][0], a11 = tables->matrix[1][1], a12 = tables->matrix[1][2];
  const int16_t a20 = tables->matrix[2][0], a21 = tables->matrix[2][1], a22 = tables->matrix[2][2];
  for (; x < w; ++x) {
    const int16_t rv = rOut[x], gv = gOut[x], bv = bOut[x];
    rOut[x] = static_cast<uint8_t>(ClampSample((a00 * rv + a01 * gv + a02 * bv) / 1024));
    gOut[x] = static_cast<uint8_t>(ClampSample((a10 * rv + a11 * gv + a12 * bv) / 1024));
    bOut[x] = static_cast<uint8_t>(ClampSample((a20 * rv + a21 * gv + a22 * bv) / 1024));
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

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
  while (x + 32 <= w) {
    __m256i acc[kCoarseSteps];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (int i = 0; i < 255 && x + 32 <= w; ++i, x += 32) {  // byte counters take 255
      const __m256i s = _mm256_xor_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x)), flip);
      for (int m = 0; m < kCoarseSteps; ++m) {
        acc[m] = _mm256_sub_epi8(acc[m], _mm256_cmpgt_epi8(limit[m], s));
      }
    }
    for (int m = 0; m < kCoarseSteps; ++m) below[m + 1] += SumBytes(acc[m]);
  }
#endif
  for (; x < w; ++x) {
    for (int m = 1; m <= kCoarseSteps; ++m) below[m] += v[x] < 8 * m ? 1 : 0;
  }
}

// counts[j] += the samples of v equal to base + j, j = 0 .. 7.
void CountValuesRow(const uint8_t* __restrict v, uint32_t w, uint32_t base, uint32_t counts[8]) {
  uint32_t x = 0;
#if defined(__AVX2__)
  __m256i value[8];
  for (int j = 0; j < 8; ++j) value[j] = _mm256_set1_epi8(static_cast<char>(base + j));
  while (x + 32 <= w) {
    __m256i acc[8];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (int i = 0; i < 255 && x + 32 <= w; ++i, x += 32) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
      for (int j = 0; j < 8; ++j) acc[j] = _mm256_sub_epi8(acc[j], _mm256_cmpeq_epi8(value[j], s));
    }
    for (int j = 0; j < 8; ++j) {
      if (base + j < 256) counts[j] += SumBytes(acc[j]);  // no sample is above 255
    }
  }
#endif
  for (; x < w; ++x) {
    const uint32_t j = v[x] - base;
    if (j < 8) ++counts[j];
  }
}

// BalanceWhite's step A for one row: tone-mapped samples (the brightness
// measure is taken on them), summed above the black levels over the mid-tone
// pixels. temp holds 3 w bytes.
void MidToneSumsRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                    const uint8_t* __restrict b, uint32_t w, const uint8_t tone[256],
                    const uint8_t black[3], MidToneSums* sums, uint8_t* __restrict temp) {
  uint8_t* __restrict tr = temp;
  uint8_t* __restrict tg = temp + w;
  uint8_t* __restrict tb = temp + 2 * w;
  simd::LookupRow(r, w, tone, tr);
  simd::LookupRow(g, w, tone, tg);
  simd::LookupRow(b, w, tone, tb);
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

// ApplyToneCurve and BalanceWhite's step C through one table per channel,
// then ApplyColorMatrix.
void CorrectColorRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                     const uint8_t* __restrict b, uint32_t w, const ColorTables* tables,
                     uint8_t* __restrict rOut, uint8_t* __restrict gOut,
                     uint8_t* __restrict bOut) {
  simd::LookupRow(r, w, tables->balance[0], rOut);
  simd::LookupRow(g, w, tables->balance[1], gOut);
  simd::LookupRow(b, w, tables->balance[2], bOut);
  uint32_t x = 0;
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
  const __m256i roundMask = _mm256_set1_epi32(1023);
  uint8_t* outs[3] = {rOut, gOut, bOut};
  for (; x + 16 <= w; x += 16) {
    const __m256i r16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rOut + x)));
    const __m256i g16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gOut + x)));
    const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bOut + x)));
    const __m256i rgLo = _mm256_unpacklo_epi16(r16, g16), rgHi = _mm256_unpackhi_epi16(r16, g16);
    const __m256i bLo = _mm256_unpacklo_epi16(b16, zero), bHi = _mm256_unpackhi_epi16(b16, zero);
    __m128i result[3];
    for (int row = 0; row < 3; ++row) {
      __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(rgLo, pairRG[row]), _mm256_madd_epi16(bLo, pairB[row]));
      __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(rgHi, pairRG[row]), _mm256_madd_epi16(bHi, pairB[row]));
      // Division by 1024, truncated toward zero.
      lo = _mm256_srai_epi32(_mm256_add_epi32(lo, _mm256_and_si256(_mm256_srai_epi32(lo, 31), roundMask)), 10);
      hi = _mm256_srai_epi32(_mm256_add_epi32(hi, _mm256_and_si256(_mm256_srai_epi32(hi, 31), roundMask)), 10);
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

// EstimateBlackLevels, fast form: counts and histograms of the dark samples
// of a row. Built for the baseline here, for AVX2 in black_levels_avx2.cpp
// and for AVX-512 in black_levels_avx512.cpp.
#include "color/color_kernels.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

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

// histogram[s] += 1 for each sample s of v at or below limit (limit <
// kDarkValues). The samples at the limit are counted in bulk. Few samples of
// a frame lie below the limit (it is where the running count of a band, or
// of the frame, passes the frame's threshold), and they are counted only
// where a block of 32 has some: by a compare for each value below a limit
// up to 32, or one by one.
void DarkHistogramRow(const uint8_t* __restrict v, uint32_t w, uint32_t limit,
                      uint32_t histogram[kDarkValues]) {
  uint32_t x = 0;
  uint32_t atLimit = 0;
#if defined(__AVX512BW__)
  // 64 samples a step, the last ones masked: the samples at the limit are
  // counted from a mask of them, those below it by a compare for each value
  // (limit up to 32) or one by one, where a step has any.
  {
    constexpr uint32_t kCompareBelow = 32;
    const __m512i top = _mm512_set1_epi8(static_cast<char>(limit));
    const bool compare = limit <= kCompareBelow;
    for (; x < w; x += 64) {
      const uint32_t n = w - x < 64 ? w - x : 64;
      const __mmask64 valid = FirstBytes(n);
      const __m512i s = LoadFirst(v + x, n);
      atLimit += static_cast<uint32_t>(__builtin_popcountll(_mm512_mask_cmpeq_epi8_mask(valid, s, top)));
      uint64_t below = _mm512_mask_cmplt_epu8_mask(valid, s, top);
      if (below == 0) continue;
      if (compare) {
        for (uint32_t u = 0; u < limit; ++u) {
          const __mmask64 equal =
              _mm512_mask_cmpeq_epi8_mask(valid, s, _mm512_set1_epi8(static_cast<char>(u)));
          histogram[u] += static_cast<uint32_t>(__builtin_popcountll(equal));
        }
      } else {
        for (; below != 0; below &= below - 1) {
          ++histogram[v[x + static_cast<uint32_t>(__builtin_ctzll(below))]];
        }
      }
    }
  }
#elif defined(__AVX2__)
  constexpr uint32_t kCompareBelow = 32;
  const __m256i top = _mm256_set1_epi8(static_cast<char>(limit));
  const __m256i aboveTop = _mm256_set1_epi8(static_cast<char>(limit + 1));
  const __m256i one = _mm256_set1_epi8(1);
  const bool compare = limit <= kCompareBelow;
  while (x + 32 <= w) {
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < 248 && x + 32 <= w;) {  // byte counters take 255
      // Blocks of 256 samples all above the limit are passed over after one
      // look at their least.
      if (x + 256 <= w) {
        __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
        for (uint32_t j = 32; j < 256; j += 32) {
          least = _mm256_min_epu8(least, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x + j)));
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(least, aboveTop), least)) == -1) {
          x += 256;
          continue;
        }
      }
      const uint32_t end = x + 256 <= w ? x + 256 : w - (w - x) % 32;
      for (; x < end; x += 32, ++i) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
        acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(s, top));
        // limit - s, saturated, is 0 but for the samples below the limit.
        const __m256i under = _mm256_subs_epu8(top, s);
        if (_mm256_testz_si256(under, under)) continue;
        if (compare) {
          __m256i value = _mm256_setzero_si256();
          for (uint32_t u = 0; u < limit; ++u) {
            const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(s, value)));
            histogram[u] += static_cast<uint32_t>(__builtin_popcount(equal));
            value = _mm256_add_epi8(value, one);
          }
        } else {
          uint32_t below = ~static_cast<uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpeq_epi8(under, _mm256_setzero_si256())));
          for (; below != 0; below &= below - 1) {
            ++histogram[v[x + static_cast<uint32_t>(__builtin_ctz(below))]];
          }
        }
      }
    }
    atLimit += SumBytes(acc);
  }
#elif defined(__wasm_simd128__)
  // The AVX2 walk with 16 samples to a register: blocks of 256 all above the
  // limit passed over, byte counters of the samples at the limit emptied
  // before they can overflow, the samples below it counted by value.
  constexpr uint32_t kCompareBelow = 32;
  const v128_t top = wasm_u8x16_splat(static_cast<uint8_t>(limit));
  const v128_t zero = wasm_i8x16_splat(0);
  const bool compare = limit <= kCompareBelow;
  while (x + 16 <= w) {
    v128_t acc = zero;
    for (int i = 0; i < 224 && x + 16 <= w;) {  // byte counters take 255
      if (x + 256 <= w) {
        v128_t least = Load(v + x);
        for (uint32_t j = 16; j < 256; j += 16) least = wasm_u8x16_min(least, Load(v + x + j));
        if (wasm_i8x16_all_true(wasm_u8x16_gt(least, top))) {
          x += 256;
          continue;
        }
      }
      const uint32_t end = x + 256 <= w ? x + 256 : w - (w - x) % 16;
      for (; x < end; x += 16, ++i) {
        const v128_t s = Load(v + x);
        acc = wasm_i8x16_sub(acc, wasm_i8x16_eq(s, top));
        // limit - s, saturated, is 0 but for the samples below the limit.
        const v128_t under = wasm_u8x16_sub_sat(top, s);
        if (!wasm_v128_any_true(under)) continue;
        if (compare) {
          for (uint32_t u = 0; u < limit; ++u) {
            const uint32_t equal = wasm_i8x16_bitmask(wasm_i8x16_eq(s, wasm_u8x16_splat(static_cast<uint8_t>(u))));
            histogram[u] += static_cast<uint32_t>(__builtin_popcount(equal));
          }
        } else {
          uint32_t below = ~wasm_i8x16_bitmask(wasm_i8x16_eq(under, zero)) & 0xFFFFu;
          for (; below != 0; below &= below - 1) ++histogram[v[x + static_cast<uint32_t>(__builtin_ctz(below))]];
        }
      }
    }
    atLimit += static_cast<uint32_t>(SumLanes4(SumBytes4(acc)));
  }
#endif
  // Runs of 16 looked at as a whole first (a loop the compiler vectorizes).
  for (; x + 16 <= w; x += 16) {
    uint32_t at = 0, below = 0;
    for (uint32_t j = 0; j < 16; ++j) {
      at += v[x + j] == limit ? 1 : 0;
      below |= v[x + j] < limit ? 1 : 0;
    }
    atLimit += at;
    if (below != 0) {
      for (uint32_t j = 0; j < 16; ++j) {
        if (v[x + j] < limit) ++histogram[v[x + j]];
      }
    }
  }
  for (; x < w; ++x) {
    if (v[x] <= limit) ++histogram[v[x]];
  }
  histogram[limit] += atLimit;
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
  // Values that span all 256 leave no block to pass over.
  const __m256i first = wanted[0];
  const int32_t width = value[7] - value[0] + 1;
  const bool passOver = width < 256;
  const __m256i span = _mm256_set1_epi8(static_cast<char>(width));
  while (x + 32 <= w) {
    __m256i acc[8];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (int i = 0; i < 248 && x + 32 <= w;) {  // byte counters take 255
      if (passOver && x + 256 <= w) {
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

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

// EqualizeGreens, fast form: the bins, the equalization of G2, the difference
// image and the noise filter, a cell row at a time. Built for the baseline
// here, for AVX2 in equalize_greens_avx2.cpp and for AVX-512 in
// equalize_greens_avx512.cpp.
#include "demosaic/demosaic_kernels.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

// EqualizeGreens' bins: the G1/G2 pairs of one cell row.
void AccumulateGreenBins(const uint8_t* __restrict even, const uint8_t* __restrict odd,
                         uint32_t w2, GreenBins* bins) {
  constexpr uint64_t kPair = (uint64_t{1} << GreenBins::kCountShift) + 255;
  uint32_t k = 0;
  for (; k + 4 <= w2; k += 4) {
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t g1 = even[2 * (k + c) + 1];
      const uint32_t g2 = odd[2 * (k + c)];
      bins->packed[c][(g1 + g2) >> 1] += kPair + g2 - g1;
    }
  }
  for (; k < w2; ++k) {
    const uint32_t g1 = even[2 * k + 1];
    const uint32_t g2 = odd[2 * k];
    bins->packed[k % 4][(g1 + g2) >> 1] += kPair + g2 - g1;
  }
}

// EqualizeGreens: G2 of one cell row brought to G1's level by the mean of
// its pair's bin. temp holds two compact rows.
void EqualizeGreenRow(const uint8_t* __restrict g1, uint8_t* __restrict g2, uint32_t w2,
                      const GreenMeans* means, uint8_t* __restrict temp) {
  uint8_t* __restrict up = temp;
  uint8_t* __restrict down = temp + w2;
  for (uint32_t k = 0; k < w2; ++k) {
    up[k] = static_cast<uint8_t>((g1[k] + g2[k]) >> 1);  // the bin, for now
  }
  simd::LookupRow(up, w2, means->down, down);
  simd::LookupRow(up, w2, means->up, up);
  for (uint32_t k = 0; k < w2; ++k) {
    const uint16_t raised = static_cast<uint16_t>(g2[k] + up[k]);
    const uint8_t capped = static_cast<uint8_t>(raised > 255 ? 255 : raised);
    g2[k] = static_cast<uint8_t>(capped > down[k] ? capped - down[k] : 0);
  }
}

// EqualizeGreens' difference image of one cell row, each entry
// kept as its byte (d + 128) mod 256 read back less 128. g2Above is null for
// the top row.
void GreenDifferenceRow(const uint8_t* __restrict g1, const uint8_t* __restrict g2Above,
                        const uint8_t* __restrict g2, uint32_t w2, int8_t* __restrict diff) {
  if (w2 == 0) return;
  if (g2Above == nullptr) {
    for (uint32_t k = 0; k < w2; ++k) {
      diff[k] = static_cast<int8_t>(static_cast<uint8_t>(g1[k] - g2[k] + 128) - 128);
    }
    return;
  }
  for (uint32_t k = 0; k + 1 < w2; ++k) {
    const int32_t reference = (g2Above[k] + g2Above[k + 1] + g2[k] + g2[k + 1]) >> 2;
    diff[k] = static_cast<int8_t>(static_cast<uint8_t>(g1[k] - reference + 128) - 128);
  }
  const uint32_t last = w2 - 1;
  diff[last] = static_cast<int8_t>(static_cast<uint8_t>(g1[last] - g2[last] + 128) - 128);
}

// EqualizeGreens' noise filter, over the interior G1 sites of one cell row; carry is
// the carried average, from the last filtered site before this row. Each
// site's own average comes first, in a pass of its own (quotients of at most
// 5 * 128 by 1..5, exact as truncated float quotients); only the carrying
// over sites that select nothing runs site after site.
void NoiseFilterRow(const int8_t* __restrict above, const int8_t* __restrict diff,
                    const int8_t* __restrict below, uint32_t w2, int32_t limit,
                    int32_t* carry, uint8_t* __restrict g1, int16_t* __restrict averages) {
  constexpr int16_t kNone = -32768;  // no entry selected
  uint32_t k = 1;
#if defined(__AVX512BW__)
  // As the AVX2 form below, 32 sites at a time, the last ones masked; the
  // multiplier by count looked up among words.
  if (w2 >= 3) {
    const int32_t bounded = limit < -1 ? -1 : (limit > 128 ? 128 : limit);
    const __m512i bound = _mm512_set1_epi16(static_cast<short>(bounded + 1));
    const __m512i none = _mm512_set1_epi16(kNone), zero = _mm512_setzero_si512();
    // Word c: ceil(2^16 / c) for c of 2..5 (0x8000, 0x5556, 0x4000, 0x3334).
    const __m512i byCount =
        _mm512_setr_epi32(0, 0x55568000, 0x33344000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (; k + 1 < w2; k += 32) {
      const __mmask32 lanes = (w2 - 1 - k) >= 32 ? ~__mmask32{0} : (__mmask32{1} << (w2 - 1 - k)) - 1;
      auto widen = [&](const int8_t* p) {
        return _mm512_cvtepi8_epi16(_mm256_maskz_loadu_epi8(lanes, p));
      };
      const __m512i e[5] = {widen(diff + k), widen(diff + k - 1), widen(above + k),
                            widen(below + k), widen(diff + k + 1)};
      __m512i sum = zero, count = zero;
      for (const __m512i& v : e) {
        const __mmask32 selected = _mm512_cmpgt_epi16_mask(bound, _mm512_abs_epi16(v));
        sum = _mm512_mask_add_epi16(sum, selected, sum, v);
        count = _mm512_mask_add_epi16(count, selected, count, _mm512_set1_epi16(1));
      }
      const __m512i magnitude = _mm512_abs_epi16(sum);
      __m512i q = _mm512_mulhi_epu16(magnitude, _mm512_permutexvar_epi16(count, byCount));
      q = _mm512_mask_mov_epi16(q, _mm512_cmpeq_epi16_mask(count, _mm512_set1_epi16(1)), magnitude);
      __m512i average = _mm512_mask_sub_epi16(q, _mm512_movepi16_mask(sum), zero, q);
      average = _mm512_mask_mov_epi16(average, _mm512_cmpeq_epi16_mask(count, zero), none);
      _mm512_mask_storeu_epi16(averages + k, lanes, average);
    }
  }
#elif defined(__AVX2__)
  // Sixteen sites at a time in 16 bits: |e| <= limit as |e| < limit + 1 with
  // the limit brought into -1..128 (|e| is at most 128); the quotient of
  // |sum| <= 640 by a count c of 2..5 as the high half of its product with
  // ceil(2^16 / c), which is exact there (c = 1 takes |sum| itself).
  {
    const int32_t bounded = limit < -1 ? -1 : (limit > 128 ? 128 : limit);
    const __m256i bound = _mm256_set1_epi16(static_cast<short>(bounded + 1));
    // Bytes 0..7: low bytes of the multipliers by count, 8..15: high bytes.
    const __m256i multipliers = _mm256_setr_epi8(
        0, 0, 0, static_cast<char>(0x56), 0, static_cast<char>(0x34), 0, 0,
        0, 0, static_cast<char>(0x80), 0x55, 0x40, 0x33, 0, 0,
        0, 0, 0, static_cast<char>(0x56), 0, static_cast<char>(0x34), 0, 0,
        0, 0, static_cast<char>(0x80), 0x55, 0x40, 0x33, 0, 0);
    const __m256i one = _mm256_set1_epi16(1), none = _mm256_set1_epi16(kNone);
    const __m256i spread = _mm256_set1_epi16(257), high = _mm256_set1_epi16(0x0800);
    auto widen = [](const int8_t* p) {
      return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    for (; k + 17 <= w2; k += 16) {
      const __m256i e[5] = {widen(diff + k), widen(diff + k - 1), widen(above + k),
                            widen(below + k), widen(diff + k + 1)};
      __m256i sum = _mm256_setzero_si256(), count = _mm256_setzero_si256();
      for (const __m256i& v : e) {
        const __m256i selected = _mm256_cmpgt_epi16(bound, _mm256_abs_epi16(v));
        sum = _mm256_add_epi16(sum, _mm256_and_si256(selected, v));
        count = _mm256_sub_epi16(count, selected);
      }
      const __m256i index = _mm256_add_epi16(_mm256_mullo_epi16(count, spread), high);
      const __m256i m = _mm256_shuffle_epi8(multipliers, index);
      const __m256i magnitude = _mm256_abs_epi16(sum);
      __m256i q = _mm256_mulhi_epu16(magnitude, m);
      q = _mm256_blendv_epi8(q, magnitude, _mm256_cmpeq_epi16(count, one));
      __m256i average = _mm256_sign_epi16(q, sum);
      average = _mm256_blendv_epi8(average, none, _mm256_cmpeq_epi16(count, _mm256_setzero_si256()));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(averages + k), average);
    }
  }
#elif defined(__wasm_simd128__)
  // The AVX2 arithmetic on eight sites at a time.
  {
    const int32_t bounded = limit < -1 ? -1 : (limit > 128 ? 128 : limit);
    const v128_t bound = wasm_i16x8_splat(static_cast<int16_t>(bounded + 1));
    const v128_t multipliers = wasm_u8x16_make(0, 0, 0, 0x56, 0, 0x34, 0, 0, 0, 0, 0x80, 0x55, 0x40, 0x33, 0, 0);
    const v128_t zero = wasm_i16x8_splat(0), one = wasm_i16x8_splat(1), none = wasm_i16x8_splat(kNone);
    const v128_t spread = wasm_i16x8_splat(257), high = wasm_i16x8_splat(0x0800);
    for (; k + 9 <= w2; k += 8) {
      const v128_t e[5] = {wasm_i16x8_load8x8(diff + k), wasm_i16x8_load8x8(diff + k - 1),
                           wasm_i16x8_load8x8(above + k), wasm_i16x8_load8x8(below + k),
                           wasm_i16x8_load8x8(diff + k + 1)};
      v128_t sum = zero, count = zero;
      for (const v128_t& v : e) {
        const v128_t selected = wasm_i16x8_gt(bound, wasm_i16x8_abs(v));
        sum = wasm_i16x8_add(sum, wasm_v128_and(selected, v));
        count = wasm_i16x8_sub(count, selected);
      }
      const v128_t index = wasm_i16x8_add(wasm_i16x8_mul(count, spread), high);
      const v128_t m = wasm_i8x16_swizzle(multipliers, index);
      const v128_t magnitude = wasm_i16x8_abs(sum);
      v128_t q = MulHighU16(magnitude, m);
      q = wasm_v128_bitselect(magnitude, q, wasm_i16x8_eq(count, one));
      v128_t average = SignI16(q, sum);
      average = wasm_v128_bitselect(none, average, wasm_i16x8_eq(count, zero));
      wasm_v128_store(averages + k, average);
    }
  }
#endif
  for (; k + 1 < w2; ++k) {
    const int32_t e0 = diff[k], e1 = diff[k - 1], e2 = above[k], e3 = below[k], e4 = diff[k + 1];
    const int32_t s0 = Abs(e0) <= limit, s1 = Abs(e1) <= limit, s2 = Abs(e2) <= limit,
                  s3 = Abs(e3) <= limit, s4 = Abs(e4) <= limit;
    const int32_t sum = (s0 ? e0 : 0) + (s1 ? e1 : 0) + (s2 ? e2 : 0) + (s3 ? e3 : 0) + (s4 ? e4 : 0);
    const int32_t count = s0 + s1 + s2 + s3 + s4;
    const float divisor = static_cast<float>(count == 0 ? 1 : count);
    const int32_t average = static_cast<int32_t>(static_cast<float>(sum) / divisor);
    averages[k] = static_cast<int16_t>(count == 0 ? kNone : average);
  }
  if (w2 < 3) return;
  uint32_t carried = 0;
  for (uint32_t k = 1; k + 1 < w2; ++k) carried += averages[k] == kNone ? 1 : 0;
  if (carried == 0) {  // every site has its own average: no order to keep
    for (uint32_t k = 1; k + 1 < w2; ++k) {
      g1[k] = ClampToSample(static_cast<S16>(g1[k] - averages[k]));
    }
    *carry = averages[w2 - 2];
    return;
  }
  int32_t average = *carry;
  for (uint32_t k = 1; k + 1 < w2; ++k) {
    average = averages[k] == kNone ? average : averages[k];
    g1[k] = static_cast<uint8_t>(ClampSample(g1[k] - average));
  }
  *carry = average;
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

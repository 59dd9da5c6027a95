// SharpenLuma, fast form, for one row. Built for the baseline here, for AVX2
// in sharpen_luma_avx2.cpp and for AVX-512 in sharpen_luma_avx512.cpp; the
// WebAssembly module's baseline build takes sixteen samples at a time with
// SIMD128.
#include "lumachroma/lumachroma_kernels.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

// SharpenLuma for one interior row; the first and last sample are copied.
// The result clamp(c + floor(e / D)) equals clamp((D c + e) / D) truncated,
// for every sign of the numerator. floor(e / D) is taken as the truncated
// float quotient of e + K D (never negative, below 2^24), less K: a correctly
// rounded quotient of integers below 2^24 never crosses an integer.
void SharpenLumaRow(const uint8_t* __restrict above, const uint8_t* __restrict row,
                    const uint8_t* __restrict below, uint32_t w, const LumaChromaTables* tables,
                    uint8_t* __restrict out) {
  out[0] = row[0];
  if (w > 1) out[w - 1] = row[w - 1];
  if (tables->divisorShift >= 0) {
    // A divisor of 2^s and a small threshold: floor(e / D) is e >> s, all in
    // 16 bits.
    const int16_t t = static_cast<int16_t>(tables->threshold);
    const int shift = tables->divisorShift;
    uint32_t x = 1;
#if defined(__AVX512BW__)
    // As the AVX2 form below, 64 samples a step, the last ones masked.
    {
      const __m512i tv = _mm512_set1_epi16(t), twice = _mm512_set1_epi16(static_cast<short>(2 * t));
      const __m128i count = _mm_cvtsi32_si128(shift);
      const __m512i zero = _mm512_setzero_si512();
      auto half = [&](__m512i c, __m512i neighbours) {
        const __m512i l = _mm512_sub_epi16(_mm512_slli_epi16(c, 3), neighbours);
        const __m512i e = _mm512_mask_sub_epi16(_mm512_add_epi16(l, tv),
                                                _mm512_cmpgt_epi16_mask(l, zero),
                                                _mm512_add_epi16(l, tv), twice);
        const __m512i sharpened = _mm512_add_epi16(c, _mm512_sra_epi16(e, count));
        return _mm512_mask_mov_epi16(sharpened, _mm512_cmpgt_epi16_mask(tv, _mm512_abs_epi16(l)), c);
      };
      for (; x + 1 < w; x += 64) {
        const uint32_t n = w - 1 - x < 64 ? w - 1 - x : 64;
        const __m512i a0 = LoadFirst(above + x - 1, n), a1 = LoadFirst(above + x, n),
                      a2 = LoadFirst(above + x + 1, n);
        const __m512i r0 = LoadFirst(row + x - 1, n), r1 = LoadFirst(row + x, n),
                      r2 = LoadFirst(row + x + 1, n);
        const __m512i b0 = LoadFirst(below + x - 1, n), b1 = LoadFirst(below + x, n),
                      b2 = LoadFirst(below + x + 1, n);
        __m512i result[2];
        for (int h = 0; h < 2; ++h) {
          auto widen = [&](__m512i v) {
            return h ? _mm512_unpackhi_epi8(v, zero) : _mm512_unpacklo_epi8(v, zero);
          };
          const __m512i sum = _mm512_add_epi16(
              _mm512_add_epi16(_mm512_add_epi16(widen(a0), widen(a1)),
                               _mm512_add_epi16(widen(a2), widen(r0))),
              _mm512_add_epi16(_mm512_add_epi16(widen(r2), widen(b0)),
                               _mm512_add_epi16(widen(b1), widen(b2))));
          result[h] = half(widen(r1), sum);
        }
        StoreFirst(out + x, n, _mm512_packus_epi16(result[0], result[1]));
      }
    }
#elif defined(__AVX2__)
    // 32 samples at a time; e = l - t for l > 0, else l + t, as l + t less
    // 2 t where l > 0.
    const __m256i tv = _mm256_set1_epi16(t), twice = _mm256_set1_epi16(static_cast<short>(2 * t));
    const __m128i count = _mm_cvtsi32_si128(shift);
    auto half = [&](__m256i c, __m256i neighbours) {
      const __m256i l = _mm256_sub_epi16(_mm256_slli_epi16(c, 3), neighbours);
      const __m256i e = _mm256_sub_epi16(
          _mm256_add_epi16(l, tv),
          _mm256_and_si256(_mm256_cmpgt_epi16(l, _mm256_setzero_si256()), twice));
      const __m256i sharpened = _mm256_add_epi16(c, _mm256_sra_epi16(e, count));
      const __m256i keep = _mm256_cmpgt_epi16(tv, _mm256_abs_epi16(l));
      return _mm256_blendv_epi8(sharpened, c, keep);
    };
    for (; x + 33 <= w; x += 32) {
      const __m256i a0 = Load(above + x - 1), a1 = Load(above + x), a2 = Load(above + x + 1);
      const __m256i r0 = Load(row + x - 1), r1 = Load(row + x), r2 = Load(row + x + 1);
      const __m256i b0 = Load(below + x - 1), b1 = Load(below + x), b2 = Load(below + x + 1);
      auto sum = [&](auto widen) {
        return _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(widen(a0), widen(a1)),
                             _mm256_add_epi16(widen(a2), widen(r0))),
            _mm256_add_epi16(_mm256_add_epi16(widen(r2), widen(b0)),
                             _mm256_add_epi16(widen(b1), widen(b2))));
      };
      const __m256i low = half(Low16(r1), sum(Low16));
      const __m256i high = half(High16(r1), sum(High16));
      Store(out + x, Pack(low, high));
    }
#elif defined(__wasm_simd128__)
    // The AVX2 arithmetic, 16 samples at a time.
    const v128_t tv = wasm_i16x8_splat(t), twice = wasm_i16x8_splat(static_cast<int16_t>(2 * t));
    const v128_t zero = wasm_i16x8_splat(0);
    auto half = [&](v128_t c, v128_t neighbours) {
      const v128_t l = wasm_i16x8_sub(wasm_i16x8_shl(c, 3), neighbours);
      const v128_t e = wasm_i16x8_sub(wasm_i16x8_add(l, tv), wasm_v128_and(wasm_i16x8_gt(l, zero), twice));
      const v128_t sharpened = wasm_i16x8_add(c, wasm_i16x8_shr(e, shift));
      const v128_t keep = wasm_i16x8_gt(tv, wasm_i16x8_abs(l));
      return wasm_v128_bitselect(c, sharpened, keep);
    };
    for (; x + 17 <= w; x += 16) {
      const v128_t a0 = Load(above + x - 1), a1 = Load(above + x), a2 = Load(above + x + 1);
      const v128_t r0 = Load(row + x - 1), r1 = Load(row + x), r2 = Load(row + x + 1);
      const v128_t b0 = Load(below + x - 1), b1 = Load(below + x), b2 = Load(below + x + 1);
      auto sum = [&](auto widen) {
        return wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_add(widen(a0), widen(a1)), wasm_i16x8_add(widen(a2), widen(r0))),
                              wasm_i16x8_add(wasm_i16x8_add(widen(r2), widen(b0)), wasm_i16x8_add(widen(b1), widen(b2))));
      };
      const v128_t low = half(Low16(r1), sum(Low16));
      const v128_t high = half(High16(r1), sum(High16));
      Store(out + x, Pack(low, high));
    }
#endif
    for (; x + 1 < w; ++x) {
      const int16_t c = row[x];
      const int16_t s = static_cast<int16_t>(above[x - 1] + above[x] + above[x + 1] + row[x - 1] +
                                             row[x + 1] + below[x - 1] + below[x] + below[x + 1]);
      const int16_t l = static_cast<int16_t>(8 * c - s);
      const int16_t magnitude = static_cast<int16_t>(l < 0 ? -l : l);
      const int16_t e = static_cast<int16_t>(l > 0 ? l - t : l + t);
      int16_t sharpened = static_cast<int16_t>(c + (e >> shift));
      sharpened = sharpened < 0 ? 0 : (sharpened > 255 ? 255 : sharpened);
      out[x] = static_cast<uint8_t>(magnitude < t ? c : sharpened);
    }
    return;
  }
  const int32_t t = tables->threshold;
  const int32_t k = tables->divisorOffset;
  const int32_t kd = k * tables->divisor;
  const float d = static_cast<float>(tables->divisor);
  for (uint32_t x = 1; x + 1 < w; ++x) {
    const int32_t c = row[x];
    const int32_t s = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] +
                      below[x - 1] + below[x] + below[x + 1];
    const int32_t l = 8 * c - s;
    const int32_t magnitude = l < 0 ? -l : l;
    const int32_t e = l > 0 ? l - t : l + t;
    const int32_t q = static_cast<int32_t>(static_cast<float>(e + kd) / d) - k;
    const int32_t sharpened = ClampSample(c + q);
    out[x] = static_cast<uint8_t>(magnitude < t ? c : sharpened);
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

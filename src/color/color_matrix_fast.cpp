// ApplyColorMatrix, fast form, with the white-balance gains applied on the
// way in. Built for the baseline here, for AVX2 in color_matrix_avx2.cpp and
// for AVX-512 in color_matrix_avx512.cpp; the WebAssembly module's baseline
// build takes eight pixels at a time with SIMD128.
#include "color/color_kernels.h"
#include "simd/lanes16.h"  // RAWBMP_LANES_INLINE
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

#if defined(__AVX512BW__)
namespace {

// ApplyColorMatrix on 64 balanced pixels, as the AVX2 form below does it for
// sixteen: the unpacks and the packs work within 128-bit lanes alike, so the
// bytes come back in order.
struct Matrix64 {
  explicit Matrix64(const ColorTables* tables) {
    for (int row = 0; row < 3; ++row) {
      const uint32_t a0 = static_cast<uint16_t>(tables->matrix[row][0]);
      const uint32_t a1 = static_cast<uint16_t>(tables->matrix[row][1]);
      const uint32_t a2 = static_cast<uint16_t>(tables->matrix[row][2]);
      pairRG[row] = _mm512_set1_epi32(static_cast<int32_t>(a0 | (a1 << 16)));
      pairB[row] = _mm512_set1_epi32(static_cast<int32_t>(a2));
    }
  }
  RAWBMP_LANES_INLINE void Apply(__m512i vr, __m512i vg, __m512i vb, __m512i out[3]) const {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i r16[2] = {_mm512_unpacklo_epi8(vr, zero), _mm512_unpackhi_epi8(vr, zero)};
    const __m512i g16[2] = {_mm512_unpacklo_epi8(vg, zero), _mm512_unpackhi_epi8(vg, zero)};
    const __m512i b16[2] = {_mm512_unpacklo_epi8(vb, zero), _mm512_unpackhi_epi8(vb, zero)};
    __m512i words[3][2];
    for (int h = 0; h < 2; ++h) {
      const __m512i rgLo = _mm512_unpacklo_epi16(r16[h], g16[h]);
      const __m512i rgHi = _mm512_unpackhi_epi16(r16[h], g16[h]);
      const __m512i bLo = _mm512_unpacklo_epi16(b16[h], zero);
      const __m512i bHi = _mm512_unpackhi_epi16(b16[h], zero);
      for (int row = 0; row < 3; ++row) {
        // Division by 1024 as in the AVX2 form.
        const __m512i lo = _mm512_maskz_srai_epi32(
            0xFFFF,
            _mm512_add_epi32(_mm512_madd_epi16(rgLo, pairRG[row]), _mm512_madd_epi16(bLo, pairB[row])),
            10);
        const __m512i hi = _mm512_maskz_srai_epi32(
            0xFFFF,
            _mm512_add_epi32(_mm512_madd_epi16(rgHi, pairRG[row]), _mm512_madd_epi16(bHi, pairB[row])),
            10);
        words[row][h] = _mm512_packs_epi32(lo, hi);
      }
    }
    for (int row = 0; row < 3; ++row) out[row] = _mm512_packus_epi16(words[row][0], words[row][1]);
  }
  __m512i pairRG[3], pairB[3];
};

RAWBMP_VBMI void CorrectColorRowVbmi(const uint8_t* __restrict r, const uint8_t* __restrict g,
                                     const uint8_t* __restrict b, uint32_t w,
                                     const ColorTables* tables, uint8_t* __restrict rOut,
                                     uint8_t* __restrict gOut, uint8_t* __restrict bOut) {
  const Table256 balanceR = LoadTable(tables->balance[0]);
  const Table256 balanceG = LoadTable(tables->balance[1]);
  const Table256 balanceB = LoadTable(tables->balance[2]);
  const Matrix64 matrix(tables);
  uint8_t* const outs[3] = {rOut, gOut, bOut};
  uint32_t x = 0;
  __m512i result[3];
  for (; x + 64 <= w; x += 64) {
    matrix.Apply(Lookup64Vbmi(balanceR, Load64(r + x)), Lookup64Vbmi(balanceG, Load64(g + x)),
                 Lookup64Vbmi(balanceB, Load64(b + x)), result);
    for (int row = 0; row < 3; ++row) Store64(outs[row] + x, result[row]);
  }
  if (x < w) {
    const uint32_t n = w - x;
    matrix.Apply(Lookup64Vbmi(balanceR, LoadFirst(r + x, n)),
                 Lookup64Vbmi(balanceG, LoadFirst(g + x, n)),
                 Lookup64Vbmi(balanceB, LoadFirst(b + x, n)), result);
    for (int row = 0; row < 3; ++row) StoreFirst(outs[row] + x, n, result[row]);
  }
}

}  // namespace
#endif

// BalanceWhite's gains (on tone-mapped samples) through one table per
// channel, then ApplyColorMatrix.
void CorrectColorRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                     const uint8_t* __restrict b, uint32_t w, const ColorTables* tables,
                     uint8_t* __restrict rOut, uint8_t* __restrict gOut,
                     uint8_t* __restrict bOut) {
  uint32_t x = 0;
#if defined(__AVX512BW__)
  // With VBMI the balance is looked up in registers on the way into the
  // matrix; without it, through the tables into the out rows first.
  if (CpuHasVbmi()) {
    CorrectColorRowVbmi(r, g, b, w, tables, rOut, gOut, bOut);
    return;
  }
  simd::LookupRow(r, w, tables->balance[0], rOut);
  simd::LookupRow(g, w, tables->balance[1], gOut);
  simd::LookupRow(b, w, tables->balance[2], bOut);
  const Matrix64 matrix(tables);
  uint8_t* const outs[3] = {rOut, gOut, bOut};
  for (; x < w; x += 64) {
    const uint32_t n = w - x < 64 ? w - x : 64;
    __m512i result[3];
    matrix.Apply(LoadFirst(rOut + x, n), LoadFirst(gOut + x, n), LoadFirst(bOut + x, n), result);
    for (int row = 0; row < 3; ++row) StoreFirst(outs[row] + x, n, result[row]);
  }
  return;
#elif defined(__AVX2__)
  if (tables->gainsFit && w >= 16) {
    x = w - w % 16;
  }
#elif defined(__wasm_simd128__)
  if (tables->gainsFit && w >= 8) {
    x = w - w % 8;
  }
#endif
  // The samples the arithmetic below does not balance.
  simd::LookupRow(r + x, w - x, tables->balance[0], rOut + x);
  simd::LookupRow(g + x, w - x, tables->balance[1], gOut + x);
  simd::LookupRow(b + x, w - x, tables->balance[2], bOut + x);
  const uint32_t balanced = x;
  (void)balanced;  // only the vector builds balance by arithmetic
  x = 0;
#if defined(__AVX2__) && !defined(__AVX512BW__)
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
#elif defined(__wasm_simd128__)
  // The same arithmetic on eight pixels: dot products of (R, G) and (B, 0)
  // pairs with the elements' pairs into 32-bit sums, saturating narrows for
  // the clamps.
  v128_t pairRG[3], pairB[3];
  for (int row = 0; row < 3; ++row) {
    const uint32_t a0 = static_cast<uint16_t>(tables->matrix[row][0]);
    const uint32_t a1 = static_cast<uint16_t>(tables->matrix[row][1]);
    const uint32_t a2 = static_cast<uint16_t>(tables->matrix[row][2]);
    pairRG[row] = wasm_i32x4_splat(static_cast<int32_t>(a0 | (a1 << 16)));
    pairB[row] = wasm_i32x4_splat(static_cast<int32_t>(a2));
  }
  const v128_t zero = wasm_i16x8_splat(0);
  uint8_t* outs[3] = {rOut, gOut, bOut};
  // White balance as in the AVX2 build: d = max(t - black, 0) in the high
  // byte, the high half of its product with the gain, black + that, at most
  // 255.
  v128_t blackLevel[3], gainWord[3];
  for (int c = 0; c < 3; ++c) {
    blackLevel[c] = wasm_i16x8_splat(static_cast<int16_t>(tables->black[c]));
    gainWord[c] = wasm_i16x8_splat(static_cast<int16_t>(tables->gain[c]));
  }
  const v128_t top = wasm_i16x8_splat(255);
  auto balance = [&](const uint8_t* in, int c) {
    const v128_t t = wasm_u16x8_load8x8(in);
    const v128_t d = wasm_i16x8_shl(wasm_u16x8_sub_sat(t, blackLevel[c]), 8);
    const v128_t lo = wasm_u32x4_extmul_low_u16x8(d, gainWord[c]);
    const v128_t hi = wasm_u32x4_extmul_high_u16x8(d, gainWord[c]);
    const v128_t high = wasm_i16x8_shuffle(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
    const v128_t q = wasm_u16x8_min(high, top);
    return wasm_u16x8_min(wasm_i16x8_add(q, blackLevel[c]), top);
  };
  for (; x + 8 <= w; x += 8) {
    const bool arithmetic = x + 8 <= balanced;
    const v128_t r16 = arithmetic ? balance(r + x, 0) : wasm_u16x8_load8x8(rOut + x);
    const v128_t g16 = arithmetic ? balance(g + x, 1) : wasm_u16x8_load8x8(gOut + x);
    const v128_t b16 = arithmetic ? balance(b + x, 2) : wasm_u16x8_load8x8(bOut + x);
    const v128_t rgLo = wasm_i16x8_shuffle(r16, g16, 0, 8, 1, 9, 2, 10, 3, 11);
    const v128_t rgHi = wasm_i16x8_shuffle(r16, g16, 4, 12, 5, 13, 6, 14, 7, 15);
    const v128_t bLo = wasm_i16x8_shuffle(b16, zero, 0, 8, 1, 9, 2, 10, 3, 11);
    const v128_t bHi = wasm_i16x8_shuffle(b16, zero, 4, 12, 5, 13, 6, 14, 7, 15);
    uint64_t result[3];
    for (int row = 0; row < 3; ++row) {
      v128_t lo = wasm_i32x4_add(wasm_i32x4_dot_i16x8(rgLo, pairRG[row]), wasm_i32x4_dot_i16x8(bLo, pairB[row]));
      v128_t hi = wasm_i32x4_add(wasm_i32x4_dot_i16x8(rgHi, pairRG[row]), wasm_i32x4_dot_i16x8(bHi, pairB[row]));
      // Division by 1024: a negative sum gives 0 once clamped whichever way
      // it rounds, so the arithmetic shift serves for the truncation.
      lo = wasm_i32x4_shr(lo, 10);
      hi = wasm_i32x4_shr(hi, 10);
      const v128_t words = wasm_i16x8_narrow_i32x4(lo, hi);
      result[row] = wasm_i64x2_extract_lane(wasm_u8x16_narrow_i16x8(words, words), 0);
    }
    for (int row = 0; row < 3; ++row) __builtin_memcpy(outs[row] + x, &result[row], 8);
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

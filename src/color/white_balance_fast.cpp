// BalanceWhite, fast form: the mid-tone sums of a row, and the histograms of
// its dark mid-tone samples. Built for the baseline here, for AVX2 in
// white_balance_avx2.cpp and for AVX-512 in white_balance_avx512.cpp.
#include "color/color_kernels.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

namespace {

// The rows a mid-tone measure reads: r, g, b through the tone curve into tr,
// tg, tb, or, for a null tone (rows tone-mapped already), r, g, b themselves.
inline void ToneMappedRows(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                           const uint8_t tone[256], uint8_t*& tr, uint8_t*& tg, uint8_t*& tb) {
  if (tone == nullptr) {
    tr = const_cast<uint8_t*>(r);
    tg = const_cast<uint8_t*>(g);
    tb = const_cast<uint8_t*>(b);
  } else {
    simd::LookupRow(r, w, tone, tr);
    simd::LookupRow(g, w, tone, tg);
    simd::LookupRow(b, w, tone, tb);
  }
}

#if defined(__AVX512BW__)
// The mid-tone pixels of 64: 5000 < 30 R + 59 G + 11 B < 23000, the
// brightness from byte pairs (R, G) and (B, 0) as in the AVX2 form, each
// 128-bit lane's low and high eight pixels apart; the signed pack of the two
// masks as bytes puts the pixels back in order.
inline __mmask64 MidTone64(__m512i vr, __m512i vg, __m512i vb) {
  const __m512i weightsRG = _mm512_set1_epi16(static_cast<int16_t>(30 | (59 << 8)));
  const __m512i weightsB = _mm512_set1_epi16(11);
  const __m512i low = _mm512_set1_epi16(5000), high = _mm512_set1_epi16(23000);
  const __m512i zero = _mm512_setzero_si512();
  auto midTone = [&](__m512i rg, __m512i b0) {
    const __m512i m = _mm512_add_epi16(_mm512_maddubs_epi16(rg, weightsRG),
                                       _mm512_maddubs_epi16(b0, weightsB));
    return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(m, low) & _mm512_cmplt_epi16_mask(m, high));
  };
  const __m512i mid =
      _mm512_packs_epi16(midTone(_mm512_unpacklo_epi8(vr, vg), _mm512_unpacklo_epi8(vb, zero)),
                         midTone(_mm512_unpackhi_epi8(vr, vg), _mm512_unpackhi_epi8(vb, zero)));
  return _mm512_movepi8_mask(mid);
}

// Sum of the eight 64-bit lanes.
inline uint64_t SumLanes64(__m512i acc) {
  return SumLanes(_mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xFF, acc, 0), _mm512_maskz_extracti64x4_epi64(0xFF, acc, 1)));
}
#endif

}  // namespace

// BalanceWhite's mid-tone sums for one row: tone-mapped samples (the brightness
// measure is taken on them), summed above the black levels over the mid-tone
// pixels. The tone-mapped rows go to tr, tg, tb, which may be r, g, b; a
// null tone: r, g, b are tone-mapped already (tr, tg, tb are not used).
void MidToneSumsRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                    const uint8_t tone[256], const uint8_t black[3], MidToneSums* sums,
                    uint8_t* tr, uint8_t* tg, uint8_t* tb) {
  ToneMappedRows(r, g, b, w, tone, tr, tg, tb);
  uint32_t x = 0;
#if defined(__AVX512BW__)
  // 64 pixels a step; the last ones by masked loads, whose missing pixels
  // are 0 (not mid-tone).
  {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i br = _mm512_set1_epi8(static_cast<char>(black[0]));
    const __m512i bg = _mm512_set1_epi8(static_cast<char>(black[1]));
    const __m512i bb = _mm512_set1_epi8(static_cast<char>(black[2]));
    __m512i accR = zero, accG = zero, accB = zero;
    uint64_t count = 0;
    for (; x < w; x += 64) {
      const uint32_t n = w - x < 64 ? w - x : 64;
      const __m512i vr = LoadFirst(tr + x, n), vg = LoadFirst(tg + x, n), vb = LoadFirst(tb + x, n);
      const __mmask64 mid = MidTone64(vr, vg, vb);
      accR = _mm512_add_epi64(accR, _mm512_sad_epu8(_mm512_maskz_subs_epu8(mid, vr, br), zero));
      accG = _mm512_add_epi64(accG, _mm512_sad_epu8(_mm512_maskz_subs_epu8(mid, vg, bg), zero));
      accB = _mm512_add_epi64(accB, _mm512_sad_epu8(_mm512_maskz_subs_epu8(mid, vb, bb), zero));
      count += static_cast<uint64_t>(__builtin_popcountll(mid));
    }
    sums->sum[0] += SumLanes64(accR);
    sums->sum[1] += SumLanes64(accG);
    sums->sum[2] += SumLanes64(accB);
    sums->count += count;
    return;
  }
#elif defined(__AVX2__)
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
#elif defined(__wasm_simd128__)
  // The AVX2 arithmetic on 16 pixels at a time; the byte sums gather in
  // 32-bit lanes, emptied into the 64-bit sums every 2^16 steps (at most
  // 4 * 255 a lane a step).
  const v128_t low = wasm_i16x8_splat(5000), high = wasm_i16x8_splat(23000);
  const v128_t wr = wasm_i16x8_splat(30), wg = wasm_i16x8_splat(59), wb = wasm_i16x8_splat(11);
  const v128_t br = wasm_u8x16_splat(black[0]), bg = wasm_u8x16_splat(black[1]), bb = wasm_u8x16_splat(black[2]);
  auto brightness = [&](v128_t r16, v128_t g16, v128_t b16) {
    const v128_t m = wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_mul(r16, wr), wasm_i16x8_mul(g16, wg)),
                                    wasm_i16x8_mul(b16, wb));
    return wasm_v128_and(wasm_i16x8_gt(m, low), wasm_i16x8_lt(m, high));
  };
  uint64_t count = 0;
  while (x + 16 <= w) {
    v128_t accR = wasm_i32x4_splat(0), accG = accR, accB = accR;
    for (uint32_t steps = 0; steps < 65536 && x + 16 <= w; ++steps, x += 16) {
      const v128_t vr = Load(tr + x), vg = Load(tg + x), vb = Load(tb + x);
      const v128_t mid = wasm_i8x16_narrow_i16x8(brightness(Low16(vr), Low16(vg), Low16(vb)),
                                                 brightness(High16(vr), High16(vg), High16(vb)));
      accR = wasm_i32x4_add(accR, SumBytes4(wasm_v128_and(wasm_u8x16_sub_sat(vr, br), mid)));
      accG = wasm_i32x4_add(accG, SumBytes4(wasm_v128_and(wasm_u8x16_sub_sat(vg, bg), mid)));
      accB = wasm_i32x4_add(accB, SumBytes4(wasm_v128_and(wasm_u8x16_sub_sat(vb, bb), mid)));
      count += static_cast<uint32_t>(__builtin_popcount(wasm_i8x16_bitmask(mid)));
    }
    sums->sum[0] += SumLanes4(accR);
    sums->sum[1] += SumLanes4(accG);
    sums->sum[2] += SumLanes4(accB);
  }
  sums->count += count;
#endif
  // Without branches and into local sums, so that the compiler can vectorise
  // the loop where no hand-written form precedes it.
  uint64_t sumR = 0, sumG = 0, sumB = 0, mids = 0;
  const int32_t blackR = black[0], blackG = black[1], blackB = black[2];
  for (; x < w; ++x) {
    const int32_t vr = tr[x], vg = tg[x], vb = tb[x];
    const int32_t m = 30 * vr + 59 * vg + 11 * vb;
    const uint32_t mid = (m > 5000) & (m < 23000);
    sumR += mid * static_cast<uint32_t>(vr > blackR ? vr - blackR : 0);
    sumG += mid * static_cast<uint32_t>(vg > blackG ? vg - blackG : 0);
    sumB += mid * static_cast<uint32_t>(vb > blackB ? vb - blackB : 0);
    mids += mid;
  }
  sums->sum[0] += sumR;
  sums->sum[1] += sumG;
  sums->sum[2] += sumB;
  sums->count += mids;
}

// MidToneSumsRow with black levels of 0, and the histograms of the mid-tone
// pixels' tone-mapped samples below limit[c]: histogram[c][t] += 1 for each
// (limit[c] <= kDarkValues). The samples below the limits are binned one by
// one, which is quick because the mid-tone pixels have few of them: the
// limits are where the dark histograms pass the frame's threshold (see
// DarkHistogramRow), and the tone curve lifts the dark values.
void MidToneHistogramRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
                         const uint8_t tone[256], const uint8_t limit[3], MidToneSums* sums,
                         uint32_t histogram[3][kDarkValues], uint8_t* tr, uint8_t* tg,
                         uint8_t* tb) {
  ToneMappedRows(r, g, b, w, tone, tr, tg, tb);
  const uint8_t* const t[3] = {tr, tg, tb};
  uint32_t x = 0;
#if defined(__AVX512BW__)
  {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lr = _mm512_set1_epi8(static_cast<char>(limit[0]));
    const __m512i lg = _mm512_set1_epi8(static_cast<char>(limit[1]));
    const __m512i lb = _mm512_set1_epi8(static_cast<char>(limit[2]));
    __m512i accR = zero, accG = zero, accB = zero;
    uint64_t count = 0;
    for (; x < w; x += 64) {
      const uint32_t n = w - x < 64 ? w - x : 64;
      const __m512i vr = LoadFirst(tr + x, n), vg = LoadFirst(tg + x, n), vb = LoadFirst(tb + x, n);
      const __mmask64 mid = MidTone64(vr, vg, vb);
      accR = _mm512_add_epi64(accR, _mm512_sad_epu8(_mm512_maskz_mov_epi8(mid, vr), zero));
      accG = _mm512_add_epi64(accG, _mm512_sad_epu8(_mm512_maskz_mov_epi8(mid, vg), zero));
      accB = _mm512_add_epi64(accB, _mm512_sad_epu8(_mm512_maskz_mov_epi8(mid, vb), zero));
      count += static_cast<uint64_t>(__builtin_popcountll(mid));
      const __mmask64 under[3] = {_mm512_mask_cmplt_epu8_mask(mid, vr, lr),
                                  _mm512_mask_cmplt_epu8_mask(mid, vg, lg),
                                  _mm512_mask_cmplt_epu8_mask(mid, vb, lb)};
      if ((under[0] | under[1] | under[2]) != 0) {
        for (int c = 0; c < 3; ++c) {
          for (uint64_t below = under[c]; below != 0; below &= below - 1) {
            ++histogram[c][t[c][x + static_cast<uint32_t>(__builtin_ctzll(below))]];
          }
        }
      }
    }
    sums->sum[0] += SumLanes64(accR);
    sums->sum[1] += SumLanes64(accG);
    sums->sum[2] += SumLanes64(accB);
    sums->count += count;
    return;
  }
#elif defined(__AVX2__)
  // The brightness 30 R + 59 G + 11 B of 16 pixels a register, from byte
  // pairs (R, G) and (B, 0): at most 25500, within the signed 16-bit lanes.
  const __m256i weightsRG = _mm256_set1_epi16(static_cast<int16_t>(30 | (59 << 8)));
  const __m256i weightsB = _mm256_set1_epi16(11);
  const __m256i low = _mm256_set1_epi16(5000), high = _mm256_set1_epi16(23000);
  const __m256i lr = _mm256_set1_epi8(static_cast<char>(limit[0]));
  const __m256i lg = _mm256_set1_epi8(static_cast<char>(limit[1]));
  const __m256i lb = _mm256_set1_epi8(static_cast<char>(limit[2]));
  const __m256i zero = _mm256_setzero_si256();
  __m256i accR = zero, accG = zero, accB = zero;
  uint64_t count = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tr + x));
    const __m256i vg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tg + x));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tb + x));
    // Bytes 0..7 and 16..23 in the low half, 8..15 and 24..31 in the high
    // half; the signed pack of the two masks puts them back in order.
    auto midTone = [&](__m256i rg, __m256i b0) {
      const __m256i m = _mm256_add_epi16(_mm256_maddubs_epi16(rg, weightsRG),
                                         _mm256_maddubs_epi16(b0, weightsB));
      return _mm256_and_si256(_mm256_cmpgt_epi16(m, low), _mm256_cmpgt_epi16(high, m));
    };
    const __m256i mid = _mm256_packs_epi16(midTone(_mm256_unpacklo_epi8(vr, vg), _mm256_unpacklo_epi8(vb, zero)),
                                           midTone(_mm256_unpackhi_epi8(vr, vg), _mm256_unpackhi_epi8(vb, zero)));
    accR = _mm256_add_epi64(accR, _mm256_sad_epu8(_mm256_and_si256(vr, mid), zero));
    accG = _mm256_add_epi64(accG, _mm256_sad_epu8(_mm256_and_si256(vg, mid), zero));
    accB = _mm256_add_epi64(accB, _mm256_sad_epu8(_mm256_and_si256(vb, mid), zero));
    count += static_cast<uint32_t>(__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(mid))));
    // limit - t, saturated, is 0 but for the samples below the limit.
    const __m256i underR = _mm256_subs_epu8(lr, vr);
    const __m256i underG = _mm256_subs_epu8(lg, vg);
    const __m256i underB = _mm256_subs_epu8(lb, vb);
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(underR, underG), underB), mid)) {
      const __m256i under[3] = {underR, underG, underB};
      for (int c = 0; c < 3; ++c) {
        uint32_t below = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(_mm256_cmpeq_epi8(under[c], zero), mid)));
        for (; below != 0; below &= below - 1) ++histogram[c][t[c][x + static_cast<uint32_t>(__builtin_ctz(below))]];
      }
    }
  }
  sums->sum[0] += SumLanes(accR);
  sums->sum[1] += SumLanes(accG);
  sums->sum[2] += SumLanes(accB);
  sums->count += count;
#elif defined(__wasm_simd128__)
  // The AVX2 arithmetic on 16 pixels at a time, the byte sums emptied into
  // the 64-bit sums every 2^16 steps, as in MidToneSumsRow.
  const v128_t low = wasm_i16x8_splat(5000), high = wasm_i16x8_splat(23000);
  const v128_t wr = wasm_i16x8_splat(30), wg = wasm_i16x8_splat(59), wb = wasm_i16x8_splat(11);
  const v128_t lr = wasm_u8x16_splat(limit[0]), lg = wasm_u8x16_splat(limit[1]), lb = wasm_u8x16_splat(limit[2]);
  const v128_t zero = wasm_i8x16_splat(0);
  auto brightness = [&](v128_t r16, v128_t g16, v128_t b16) {
    const v128_t m = wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_mul(r16, wr), wasm_i16x8_mul(g16, wg)),
                                    wasm_i16x8_mul(b16, wb));
    return wasm_v128_and(wasm_i16x8_gt(m, low), wasm_i16x8_lt(m, high));
  };
  uint64_t count = 0;
  while (x + 16 <= w) {
    v128_t accR = wasm_i32x4_splat(0), accG = accR, accB = accR;
    for (uint32_t steps = 0; steps < 65536 && x + 16 <= w; ++steps, x += 16) {
      const v128_t vr = Load(tr + x), vg = Load(tg + x), vb = Load(tb + x);
      const v128_t mid = wasm_i8x16_narrow_i16x8(brightness(Low16(vr), Low16(vg), Low16(vb)),
                                                 brightness(High16(vr), High16(vg), High16(vb)));
      accR = wasm_i32x4_add(accR, SumBytes4(wasm_v128_and(vr, mid)));
      accG = wasm_i32x4_add(accG, SumBytes4(wasm_v128_and(vg, mid)));
      accB = wasm_i32x4_add(accB, SumBytes4(wasm_v128_and(vb, mid)));
      count += static_cast<uint32_t>(__builtin_popcount(wasm_i8x16_bitmask(mid)));
      // limit - t, saturated, is 0 but for the samples below the limit.
      const v128_t under[3] = {wasm_u8x16_sub_sat(lr, vr), wasm_u8x16_sub_sat(lg, vg), wasm_u8x16_sub_sat(lb, vb)};
      if (wasm_v128_any_true(wasm_v128_and(wasm_v128_or(wasm_v128_or(under[0], under[1]), under[2]), mid))) {
        for (int c = 0; c < 3; ++c) {
          uint32_t below = wasm_i8x16_bitmask(wasm_v128_andnot(mid, wasm_i8x16_eq(under[c], zero)));
          for (; below != 0; below &= below - 1) ++histogram[c][t[c][x + static_cast<uint32_t>(__builtin_ctz(below))]];
        }
      }
    }
    sums->sum[0] += SumLanes4(accR);
    sums->sum[1] += SumLanes4(accG);
    sums->sum[2] += SumLanes4(accB);
  }
  sums->count += count;
#endif
  for (; x < w; ++x) {
    const int32_t vr = tr[x], vg = tg[x], vb = tb[x];
    const int32_t m = 30 * vr + 59 * vg + 11 * vb;
    if (m > 5000 && m < 23000) {
      sums->sum[0] += static_cast<uint32_t>(vr);
      sums->sum[1] += static_cast<uint32_t>(vg);
      sums->sum[2] += static_cast<uint32_t>(vb);
      ++sums->count;
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = t[c][x];
        if (v < limit[c]) ++histogram[c][v];
      }
    }
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

// BalanceWhite, fast form: the mid-tone sums of a row. Built for the baseline
// here and for AVX2 in white_balance_avx2.cpp.
#include "color/color_kernels.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

// BalanceWhite's mid-tone sums for one row: tone-mapped samples (the brightness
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

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

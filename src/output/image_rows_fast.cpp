// The reorder of a row's B, G, R triples to R, G, B, fast form. Built for the
// baseline here, for AVX2 in image_rows_avx2.cpp and for AVX-512 in
// image_rows_avx512.cpp.
#include <cstddef>
#include <cstdint>

#include "output/output_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rawbmp::fast::RAWBMP_FAST_ISA {

// With AVX2 (and so SSSE3's byte shuffle), five pixels per 16-byte vector:
// each store's last byte is the next pixel's first, wrong until the next
// store (or the loop after, which starts there) writes it again.
void ReorderRow(const uint8_t* __restrict bgr, uint32_t w, uint8_t* __restrict out) {
  const std::size_t bytes = 3 * std::size_t{w};
  std::size_t x = 0;
#if defined(__AVX2__)
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  // Ten pixels a step: two such vectors in one register, one shuffle.
  const __m256i swap2 = _mm256_broadcastsi128_si256(swap);
  for (; x + 46 <= bytes; x += 30) {
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bgr + x + 15), reinterpret_cast<const __m128i*>(bgr + x)),
        swap2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 15), _mm256_extracti128_si256(v, 1));
  }
  for (; x + 16 <= bytes; x += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(v, swap));
  }
#endif
  for (; x < bytes; x += 3) {
    out[x] = bgr[x + 2];
    out[x + 1] = bgr[x + 1];
    out[x + 2] = bgr[x];
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

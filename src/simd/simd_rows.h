// The vector helpers the row kernels share: the few data movements the
// compiler does not vectorize by itself (splitting a row into its even and
// odd samples, the reverse, packing three planes into B, G, R triples, table
// lookups), and a few AVX2 register helpers. Each helper has a body per instruction
// set the including file is built for (AVX2, SSE2, none), all with the same
// result. Functions here are static: every build of a kernel file gets its
// own copy. The plain loops count in size_t: with a 32-bit count the compiler
// must allow for 2k and 3k wrapping, and leaves the loops scalar where they
// are all there is (64-bit ARM, where the same loops become NEON's
// interleaving loads and stores, ld2, st2 and st3).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace rawbmp::simd {

// a[k] = in[2k], b[k] = in[2k + 1] for k < n.
static inline void Deinterleave2(const uint8_t* __restrict in, uint32_t n, uint8_t* __restrict a,
                                 uint8_t* __restrict b) {
  std::size_t k = 0;
#if defined(__AVX2__)
  const __m256i low = _mm256_set1_epi16(0x00FF);
  for (; k + 32 <= n; k += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k + 32));
    const __m256i even = _mm256_packus_epi16(_mm256_and_si256(v0, low), _mm256_and_si256(v1, low));
    const __m256i odd = _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + k), _mm256_permute4x64_epi64(even, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + k), _mm256_permute4x64_epi64(odd, 0xD8));
  }
#elif defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; k + 16 <= n; k += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k),
                     _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + k),
                     _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
  }
#endif
  for (; k < n; ++k) {
    a[k] = in[2 * k];
    b[k] = in[2 * k + 1];
  }
}

// out[2k] = a[k], out[2k + 1] = b[k] for k < n.
static inline void Interleave2(const uint8_t* __restrict a, const uint8_t* __restrict b, uint32_t n,
                               uint8_t* __restrict out) {
  std::size_t k = 0;
#if defined(__AVX2__)
  for (; k + 32 <= n; k += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i lo = _mm256_unpacklo_epi8(va, vb);
    const __m256i hi = _mm256_unpackhi_epi8(va, vb);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k + 32),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
#elif defined(__SSE2__)
  for (; k + 16 <= n; k += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(va, vb));
  }
#endif
  for (; k < n; ++k) {
    out[2 * k] = a[k];
    out[2 * k + 1] = b[k];
  }
}

#if defined(__AVX2__)
// Byte q of output vector v (of three) takes pixel (16 v + q) / 3 of the
// plane whose channel is (16 v + q) % 3; -128 clears the byte.
struct PackMasks {
  alignas(16) int8_t m[3][3][16];  // [output vector][channel 0 B, 1 G, 2 R][byte]
  PackMasks() {
    for (int v = 0; v < 3; ++v) {
      for (int c = 0; c < 3; ++c) {
        for (int q = 0; q < 16; ++q) {
          const int j = 16 * v + q;
          m[v][c][q] = static_cast<int8_t>(j % 3 == c ? j / 3 : -128);
        }
      }
    }
  }
};
#endif

// out[3x] = b[x], out[3x + 1] = g[x], out[3x + 2] = r[x] for x < n.
static inline void Interleave3(const uint8_t* __restrict b, const uint8_t* __restrict g,
                               const uint8_t* __restrict r, uint32_t n, uint8_t* __restrict out) {
  std::size_t x = 0;
#if defined(__AVX2__)
  static const PackMasks masks;
  __m128i mask[3][3];
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c) {
      mask[v][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[v][c]));
    }
  }
  auto pack = [&](uint32_t at, auto store) {
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + at));
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + at));
    for (int v = 0; v < 3; ++v) {
      const __m128i packed = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(vb, mask[v][0]), _mm_shuffle_epi8(vg, mask[v][1])),
          _mm_shuffle_epi8(vr, mask[v][2]));
      store(reinterpret_cast<__m128i*>(out + 3 * at + 16 * v), packed);
    }
  };
  if (reinterpret_cast<std::uintptr_t>(out) % 16 == 0) {
    // The bitmap is not read again here: stores that bypass the cache save
    // reading its lines first.
    for (; x + 16 <= n; x += 16) pack(x, [](__m128i* p, __m128i v) { _mm_stream_si128(p, v); });
    _mm_sfence();
  }
  for (; x + 16 <= n; x += 16) pack(x, [](__m128i* p, __m128i v) { _mm_storeu_si128(p, v); });
#elif defined(__wasm_simd128__)
  // Byte j of output vector v (of three) is pixel (16 v + j) / 3 of the plane
  // whose channel is (16 v + j) % 3: B or G first, then R over the rest.
#define RAWBMP_PICK_BG(v, j) \
  ((16 * (v) + (j)) % 3 == 0 ? (16 * (v) + (j)) / 3 : ((16 * (v) + (j)) % 3 == 1 ? 16 + (16 * (v) + (j)) / 3 : 0))
#define RAWBMP_PICK_R(v, j) ((16 * (v) + (j)) % 3 == 2 ? 16 + (16 * (v) + (j)) / 3 : (j))
#define RAWBMP_SIXTEEN(M, v) \
  M(v, 0), M(v, 1), M(v, 2), M(v, 3), M(v, 4), M(v, 5), M(v, 6), M(v, 7), M(v, 8), M(v, 9), M(v, 10), \
      M(v, 11), M(v, 12), M(v, 13), M(v, 14), M(v, 15)
  typedef int8_t Bytes16 __attribute__((vector_size(16)));
#define RAWBMP_PACK_VECTOR(v)                                                                       \
  wasm_v128_store(out + 3 * x + 16 * (v),                                                           \
                  (v128_t)__builtin_shufflevector(                                                  \
                      __builtin_shufflevector(vb, vg, RAWBMP_SIXTEEN(RAWBMP_PICK_BG, v)), vr,      \
                      RAWBMP_SIXTEEN(RAWBMP_PICK_R, v)))
  for (; x + 16 <= n; x += 16) {
    const Bytes16 vb = (Bytes16)wasm_v128_load(b + x), vg = (Bytes16)wasm_v128_load(g + x),
                  vr = (Bytes16)wasm_v128_load(r + x);
    RAWBMP_PACK_VECTOR(0);
    RAWBMP_PACK_VECTOR(1);
    RAWBMP_PACK_VECTOR(2);
  }
#undef RAWBMP_PACK_VECTOR
#undef RAWBMP_SIXTEEN
#undef RAWBMP_PICK_R
#undef RAWBMP_PICK_BG
#endif
  for (; x < n; ++x) {
    out[3 * x] = b[x];
    out[3 * x + 1] = g[x];
    out[3 * x + 2] = r[x];
  }
}

// out[x] = table[in[x]] for x < n (in and out may be the same row). With
// AVX2, 32 samples at a time: the table's sixteen rows of sixteen entries are
// looked up by the low four bits of each sample, and bits 4 to 7 choose among
// them in four rounds of blends. Otherwise eight samples to a load and a store.
static inline void LookupRow(const uint8_t* in, uint32_t n, const uint8_t table[256],
                             uint8_t* out) {
  uint32_t x = 0;
#if defined(__AVX2__)
  if (n >= 32) {
    __m256i rows[16];
    for (int i = 0; i < 16; ++i) {
      rows[i] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * i)));
    }
    const __m256i lowBits = _mm256_set1_epi8(0x0F);
    for (; x + 32 <= n; x += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
      const __m256i low = _mm256_and_si256(v, lowBits);
      __m256i level[16];
      for (int i = 0; i < 16; ++i) level[i] = _mm256_shuffle_epi8(rows[i], low);
      // Round b: bit 4 + b of each sample, moved to bit 7, picks the odd row of each pair.
      const __m256i bit4 = _mm256_slli_epi16(v, 3);
      for (int i = 0; i < 8; ++i) level[i] = _mm256_blendv_epi8(level[2 * i], level[2 * i + 1], bit4);
      const __m256i bit5 = _mm256_slli_epi16(v, 2);
      for (int i = 0; i < 4; ++i) level[i] = _mm256_blendv_epi8(level[2 * i], level[2 * i + 1], bit5);
      const __m256i bit6 = _mm256_slli_epi16(v, 1);
      for (int i = 0; i < 2; ++i) level[i] = _mm256_blendv_epi8(level[2 * i], level[2 * i + 1], bit6);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                          _mm256_blendv_epi8(level[0], level[1], v));
    }
  }
#endif
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    __builtin_memcpy(&v, in + x, 8);
    const uint64_t result =
        uint64_t{table[v & 0xFF]} | uint64_t{table[(v >> 8) & 0xFF]} << 8 |
        uint64_t{table[(v >> 16) & 0xFF]} << 16 | uint64_t{table[(v >> 24) & 0xFF]} << 24 |
        uint64_t{table[(v >> 32) & 0xFF]} << 32 | uint64_t{table[(v >> 40) & 0xFF]} << 40 |
        uint64_t{table[(v >> 48) & 0xFF]} << 48 | uint64_t{table[v >> 56]} << 56;
    __builtin_memcpy(out + x, &result, 8);
  }
  for (; x < n; ++x) out[x] = table[in[x]];
}

#if defined(__AVX2__)
// Register helpers of the AVX2 kernels.

static inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
static inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// The 32 bytes of a register as two registers of 16-bit lanes, in the order
// Pack() puts them back: bytes 0..7 and 16..23, then 8..15 and 24..31.
static inline __m256i Low16(__m256i v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
static inline __m256i High16(__m256i v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
// Both halves back to 32 bytes, each lane clamped to 0..255.
static inline __m256i Pack(__m256i low, __m256i high) { return _mm256_packus_epi16(low, high); }

// Sum of the four 64-bit lanes of acc (stored, so that 32-bit builds work too).
static inline uint64_t SumLanes(__m256i acc) {
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
// Sum of the 32 byte counters of acc.
static inline uint32_t SumBytes(__m256i acc) {
  return static_cast<uint32_t>(SumLanes(_mm256_sad_epu8(acc, _mm256_setzero_si256())));
}
#endif

#if defined(__wasm_simd128__)
// Register helpers of the WebAssembly module's SIMD128 kernels, named as the
// AVX2 ones: 16 bytes to a register, 8 lanes of 16 bits to a half.

static inline v128_t Load(const uint8_t* p) { return wasm_v128_load(p); }
static inline void Store(uint8_t* p, v128_t v) { wasm_v128_store(p, v); }
static inline v128_t Low16(v128_t v) { return wasm_u16x8_extend_low_u8x16(v); }
static inline v128_t High16(v128_t v) { return wasm_u16x8_extend_high_u8x16(v); }
// Both halves back to 16 bytes, each lane clamped to 0..255.
static inline v128_t Pack(v128_t low, v128_t high) { return wasm_u8x16_narrow_i16x8(low, high); }
// The high 16 bits of each unsigned 16-bit product (SSE2's pmulhuw).
static inline v128_t MulHighU16(v128_t a, v128_t b) {
  return wasm_i16x8_shuffle(wasm_u32x4_extmul_low_u16x8(a, b), wasm_u32x4_extmul_high_u16x8(a, b), 1, 3, 5,
                            7, 9, 11, 13, 15);
}
// The sum of the 16 bytes of v, in the four 32-bit lanes.
static inline v128_t SumBytes4(v128_t v) {
  return wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(v));
}
static inline uint64_t SumLanes4(v128_t acc) {
  return uint64_t{wasm_u32x4_extract_lane(acc, 0)} + wasm_u32x4_extract_lane(acc, 1) +
         wasm_u32x4_extract_lane(acc, 2) + wasm_u32x4_extract_lane(acc, 3);
}
// q with the sign of s: -q where s < 0, 0 where s is 0, q elsewhere (SSSE3's psignw).
static inline v128_t SignI16(v128_t q, v128_t s) {
  const v128_t zero = wasm_i16x8_splat(0);
  const v128_t kept = wasm_v128_andnot(q, wasm_i16x8_eq(s, zero));
  return wasm_v128_bitselect(wasm_i16x8_neg(kept), kept, wasm_i16x8_lt(s, zero));
}
#endif

}  // namespace rawbmp::simd

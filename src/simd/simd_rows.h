// The vector helpers the row kernels share: the few data movements the
// compiler does not vectorize by itself (splitting a row into its even and
// odd samples, the reverse, packing three planes into B, G, R triples, table
// lookups), and a few AVX2 and AVX-512 register helpers. Each helper has a
// body per instruction set the including file is built for (AVX-512, AVX2,
// SSE2, none), all with the same result. The AVX-512 bodies run 64 samples
// a register and end a row with masked loads and stores instead of a scalar
// tail; where the CPU has VBMI (vpermb, vpermi2b: any byte of two registers
// to any byte) they move and look up bytes with those, and otherwise with
// the byte shuffles within 128-bit lanes that AVX-512BW has. Functions here are static: every build of a kernel file gets its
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

#if defined(__AVX512BW__)
// The AVX-512 build is made for F, BW and VL; the helpers that use VBMI are
// compiled for it one by one and run only where the CPU has it. (A few
// intrinsics are used in their masked forms with every lane set: GCC 12's
// unmasked forms warn of an undefined operand where they are inlined.)
#define RAWBMP_VBMI __attribute__((target("avx512vbmi")))

// Whether this CPU has VBMI, asked once (a fact of the machine, the same for
// every caller). RAWBMP_WITHOUT_VBMI makes a build that stands for a CPU
// without it: the tests build the AVX-512 kernels so a second time, to run
// their forms without VBMI on a CPU that has it.
static inline bool CpuHasVbmi() {
#if defined(RAWBMP_WITHOUT_VBMI)
  return false;
#else
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  return has;
#endif
}

// The first n of 64 bytes (n <= 64).
static inline __mmask64 FirstBytes(uint32_t n) {
  return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}
static inline __m512i Load64(const uint8_t* p) { return _mm512_loadu_si512(p); }
static inline void Store64(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// The first n bytes at p (the rest 0), and stores of the first n: bytes
// beyond them are neither read nor written, so a row can end at a page that
// is not there.
static inline __m512i LoadFirst(const uint8_t* p, uint32_t n) {
  return _mm512_maskz_loadu_epi8(FirstBytes(n), p);
}
static inline void StoreFirst(uint8_t* p, uint32_t n, __m512i v) {
  _mm512_mask_storeu_epi8(p, FirstBytes(n), v);
}

// Runs block(at, n) over begin .. end - 1 in blocks of n = 64 positions, the
// last one shorter (n of 1..64): the block loads and stores its first n
// positions only.
template <class Block>
inline void Blocks64(uint32_t begin, uint32_t end, Block block) {
  uint32_t at = begin;
  for (; at + 64 <= end; at += 64) block(at, 64u);
  if (at < end) block(at, end - at);
}

// Byte index tables of the VBMI permutes, built once: idx[q] picks byte q
// of the result from the 128 bytes of two registers (a below 64, b above).
struct PermuteIndices {
  alignas(64) uint8_t evens[64], odds[64];          // a[k] = in[2k], b[k] = in[2k + 1]
  alignas(64) uint8_t low[64], high[64];            // the two halves of a, b interleaved
  alignas(64) uint8_t packBg[3][64], packR[3][64];  // the B, G, R triples, see Interleave3
  uint64_t red[3];                                  // the R bytes of each register of triples
  PermuteIndices() {
    for (int q = 0; q < 64; ++q) {
      evens[q] = static_cast<uint8_t>(2 * q);
      odds[q] = static_cast<uint8_t>(2 * q + 1);
      low[q] = static_cast<uint8_t>(q / 2 + (q % 2) * 64);
      high[q] = static_cast<uint8_t>(32 + q / 2 + (q % 2) * 64);
    }
    // Byte q of output register v is pixel (64 v + q) / 3 of channel
    // (64 v + q) % 3 (0 B, 1 G, 2 R): B and G from the first permute of b and
    // g, R put over them by a masked permute of r.
    for (int v = 0; v < 3; ++v) {
      red[v] = 0;
      for (int q = 0; q < 64; ++q) {
        const int j = 64 * v + q;
        if (j % 3 == 2) red[v] |= uint64_t{1} << q;
        const int pixel = j / 3, channel = j % 3;
        packBg[v][q] = static_cast<uint8_t>(channel == 1 ? 64 + pixel : pixel);
        packR[v][q] = static_cast<uint8_t>(pixel);
      }
    }
  }
};
static inline const PermuteIndices& Indices() {
  static const PermuteIndices indices;
  return indices;
}
#endif

// a[k] = in[2k], b[k] = in[2k + 1] for k < n.
#if defined(__AVX512BW__)
RAWBMP_VBMI static inline void Deinterleave2Vbmi(const uint8_t* __restrict in, uint32_t n,
                                                 uint8_t* __restrict a, uint8_t* __restrict b) {
  const __m512i evens = _mm512_load_si512(Indices().evens);
  const __m512i odds = _mm512_load_si512(Indices().odds);
  uint32_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __m512i v0 = Load64(in + 2 * k), v1 = Load64(in + 2 * k + 64);
    Store64(a + k, _mm512_permutex2var_epi8(v0, evens, v1));
    Store64(b + k, _mm512_permutex2var_epi8(v0, odds, v1));
  }
  if (k < n) {
    const uint32_t left = n - k;
    const __m512i v0 = LoadFirst(in + 2 * k, 2 * left < 64 ? 2 * left : 64);
    const __m512i v1 = LoadFirst(in + 2 * k + 64, 2 * left > 64 ? 2 * left - 64 : 0);
    StoreFirst(a + k, left, _mm512_permutex2var_epi8(v0, evens, v1));
    StoreFirst(b + k, left, _mm512_permutex2var_epi8(v0, odds, v1));
  }
}

// Without VBMI: the packs work within 128-bit lanes, and a permute of the
// 64-bit quarters puts the lanes back in order.
static inline void Deinterleave2Bw(const uint8_t* __restrict in, uint32_t n, uint8_t* __restrict a,
                                   uint8_t* __restrict b) {
  const __m512i low = _mm512_set1_epi16(0x00FF);
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  auto split = [&](__m512i v0, __m512i v1, __m512i* even, __m512i* odd) {
    *even = _mm512_maskz_permutexvar_epi64(0xFF,
        order, _mm512_packus_epi16(_mm512_and_si512(v0, low), _mm512_and_si512(v1, low)));
    *odd = _mm512_maskz_permutexvar_epi64(0xFF,
        order, _mm512_packus_epi16(_mm512_srli_epi16(v0, 8), _mm512_srli_epi16(v1, 8)));
  };
  uint32_t k = 0;
  __m512i even, odd;
  for (; k + 64 <= n; k += 64) {
    split(Load64(in + 2 * k), Load64(in + 2 * k + 64), &even, &odd);
    Store64(a + k, even);
    Store64(b + k, odd);
  }
  if (k < n) {
    const uint32_t left = n - k;
    split(LoadFirst(in + 2 * k, 2 * left < 64 ? 2 * left : 64),
          LoadFirst(in + 2 * k + 64, 2 * left > 64 ? 2 * left - 64 : 0), &even, &odd);
    StoreFirst(a + k, left, even);
    StoreFirst(b + k, left, odd);
  }
}
#endif

static inline void Deinterleave2(const uint8_t* __restrict in, uint32_t n, uint8_t* __restrict a,
                                 uint8_t* __restrict b) {
  std::size_t k = 0;
#if defined(__AVX512BW__)
  if (CpuHasVbmi()) {
    Deinterleave2Vbmi(in, n, a, b);
  } else {
    Deinterleave2Bw(in, n, a, b);
  }
  return;
#elif defined(__AVX2__)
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
#if defined(__AVX512BW__)
RAWBMP_VBMI static inline void Interleave2Vbmi(const uint8_t* __restrict a,
                                               const uint8_t* __restrict b, uint32_t n,
                                               uint8_t* __restrict out) {
  const __m512i low = _mm512_load_si512(Indices().low);
  const __m512i high = _mm512_load_si512(Indices().high);
  uint32_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __m512i va = Load64(a + k), vb = Load64(b + k);
    Store64(out + 2 * k, _mm512_permutex2var_epi8(va, low, vb));
    Store64(out + 2 * k + 64, _mm512_permutex2var_epi8(va, high, vb));
  }
  if (k < n) {
    const uint32_t left = n - k;
    const __m512i va = LoadFirst(a + k, left), vb = LoadFirst(b + k, left);
    StoreFirst(out + 2 * k, 2 * left < 64 ? 2 * left : 64, _mm512_permutex2var_epi8(va, low, vb));
    StoreFirst(out + 2 * k + 64, 2 * left > 64 ? 2 * left - 64 : 0,
               _mm512_permutex2var_epi8(va, high, vb));
  }
}

// Without VBMI: the unpacks work within 128-bit lanes (lane i of lo holds
// pairs 16 i .. 16 i + 7 of the register's, of hi the next eight); a permute
// of 128-bit lanes of both puts them in order.
static inline void Interleave2Bw(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                 uint32_t n, uint8_t* __restrict out) {
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  uint32_t k = 0;
  for (; k < n; k += 64) {
    const uint32_t left = n - k < 64 ? n - k : 64;
    const __m512i va = LoadFirst(a + k, left), vb = LoadFirst(b + k, left);
    const __m512i lo = _mm512_unpacklo_epi8(va, vb), hi = _mm512_unpackhi_epi8(va, vb);
    StoreFirst(out + 2 * k, 2 * left < 64 ? 2 * left : 64, _mm512_permutex2var_epi64(lo, first, hi));
    StoreFirst(out + 2 * k + 64, 2 * left > 64 ? 2 * left - 64 : 0,
               _mm512_permutex2var_epi64(lo, second, hi));
  }
}
#endif

static inline void Interleave2(const uint8_t* __restrict a, const uint8_t* __restrict b, uint32_t n,
                               uint8_t* __restrict out) {
  std::size_t k = 0;
#if defined(__AVX512BW__)
  if (CpuHasVbmi()) {
    Interleave2Vbmi(a, b, n, out);
  } else {
    Interleave2Bw(a, b, n, out);
  }
  return;
#elif defined(__AVX2__)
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

#if defined(__AVX512BW__)
// 64 pixels into three registers of triples: B and G by one permute of both,
// R over them by a masked permute (the bytes of channel 2). Where out is
// 64-byte aligned (possibly after a first stretch of up to 63 pixels), the
// full registers bypass the cache, as the AVX2 form's stores do.
RAWBMP_VBMI static inline void Interleave3Vbmi(const uint8_t* __restrict b,
                                               const uint8_t* __restrict g,
                                               const uint8_t* __restrict r, uint32_t n,
                                               uint8_t* __restrict out) {
  const PermuteIndices& indices = Indices();
  __m512i bg[3], pr[3];
  for (int v = 0; v < 3; ++v) {
    bg[v] = _mm512_load_si512(indices.packBg[v]);
    pr[v] = _mm512_load_si512(indices.packR[v]);
  }
  uint32_t x = 0;
  // Pixels before the first 64-byte boundary of out: 3x = -out mod 64, x =
  // 43 * (-out) mod 64 (3 * 43 = 1 mod 64).
  const uint32_t toBoundary = static_cast<uint32_t>(-reinterpret_cast<std::uintptr_t>(out) % 64);
  uint32_t head = (43u * toBoundary) % 64u;
  head = head < n ? head : n;
  for (; x < n;) {
    const uint32_t count = x < head ? head - x : (n - x < 64 ? n - x : 64);
    const __m512i vb = LoadFirst(b + x, count), vg = LoadFirst(g + x, count),
                  vr = LoadFirst(r + x, count);
    const uint32_t bytes = 3 * count;
    uint8_t* p = out + 3 * std::size_t{x};
    for (int v = 0; v < 3; ++v) {
      const __m512i packed = _mm512_mask_permutexvar_epi8(
          _mm512_permutex2var_epi8(vb, bg[v], vg), indices.red[v], pr[v], vr);
      const uint32_t from = 64u * static_cast<uint32_t>(v);
      if (count == 64 && x >= head) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p + from), packed);
      } else if (bytes > from) {
        StoreFirst(p + from, bytes - from, packed);
      }
    }
    x += count;
  }
  _mm_sfence();
}
#endif

// out[3x] = b[x], out[3x + 1] = g[x], out[3x + 2] = r[x] for x < n.
// The byte shuffles' form (AVX2, SIMD128), the AVX-512 build's where the CPU
// lacks VBMI.
static inline void Interleave3Shuffles(const uint8_t* __restrict b, const uint8_t* __restrict g,
                                       const uint8_t* __restrict r, uint32_t n,
                                       uint8_t* __restrict out) {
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

static inline void Interleave3(const uint8_t* __restrict b, const uint8_t* __restrict g,
                               const uint8_t* __restrict r, uint32_t n, uint8_t* __restrict out) {
#if defined(__AVX512BW__)
  if (CpuHasVbmi()) {
    Interleave3Vbmi(b, g, r, n, out);
    return;
  }
#endif
  Interleave3Shuffles(b, g, r, n, out);
}

#if defined(__AVX512BW__)
// The table in four registers, 64 entries each.
struct Table256 {
  __m512i part[4];
};
static inline Table256 LoadTable(const uint8_t table[256]) {
  return Table256{{Load64(table), Load64(table + 64), Load64(table + 128), Load64(table + 192)}};
}

// table[v] for 64 samples: bits 0 to 6 of each pick an entry of a pair of
// registers (vpermi2b), bit 7 the pair.
RAWBMP_VBMI static inline __m512i Lookup64Vbmi(const Table256& t, __m512i v) {
  const __m512i low = _mm512_permutex2var_epi8(t.part[0], v, t.part[1]);
  const __m512i high = _mm512_permutex2var_epi8(t.part[2], v, t.part[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

RAWBMP_VBMI static inline void LookupRowVbmi(const uint8_t* in, uint32_t n,
                                             const uint8_t table[256], uint8_t* out) {
  const Table256 t = LoadTable(table);
  uint32_t x = 0;
  for (; x + 64 <= n; x += 64) Store64(out + x, Lookup64Vbmi(t, Load64(in + x)));
  if (x < n) StoreFirst(out + x, n - x, Lookup64Vbmi(t, LoadFirst(in + x, n - x)));
}

// Without VBMI: the AVX2 form's sixteen rows of sixteen entries, looked up
// by the low four bits of each sample within each 128-bit lane, bits 4 to 7
// choosing among them in four rounds of masked blends.
static inline void LookupRowBw(const uint8_t* in, uint32_t n, const uint8_t table[256],
                               uint8_t* out) {
  __m512i rows[16];
  for (int i = 0; i < 16; ++i) {
    rows[i] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * i)));
  }
  const __m512i lowBits = _mm512_set1_epi8(0x0F);
  const __m512i bit[4] = {_mm512_set1_epi8(0x10), _mm512_set1_epi8(0x20), _mm512_set1_epi8(0x40),
                          _mm512_set1_epi8(static_cast<char>(0x80))};
  for (uint32_t x = 0; x < n; x += 64) {
    const uint32_t count = n - x < 64 ? n - x : 64;
    const __m512i v = LoadFirst(in + x, count);
    const __m512i low = _mm512_and_si512(v, lowBits);
    __m512i level[8];
    const __mmask64 b4 = _mm512_test_epi8_mask(v, bit[0]);
    for (int i = 0; i < 8; ++i) {
      level[i] = _mm512_mask_blend_epi8(b4, _mm512_shuffle_epi8(rows[2 * i], low),
                                        _mm512_shuffle_epi8(rows[2 * i + 1], low));
    }
    for (int round = 1, count2 = 4; round < 4; ++round, count2 /= 2) {
      const __mmask64 b = _mm512_test_epi8_mask(v, bit[round]);
      for (int i = 0; i < count2; ++i) level[i] = _mm512_mask_blend_epi8(b, level[2 * i], level[2 * i + 1]);
    }
    StoreFirst(out + x, count, level[0]);
  }
}
#endif

// out[x] = table[in[x]] for x < n (in and out may be the same row). With
// AVX-512, 64 samples at a time (see the forms above). With AVX2, 32: the
// table's sixteen rows of sixteen entries are looked up by the low four bits
// of each sample, and bits 4 to 7 choose among them in four rounds of
// blends. Otherwise eight samples to a load and a store.
static inline void LookupRow(const uint8_t* in, uint32_t n, const uint8_t table[256],
                             uint8_t* out) {
  uint32_t x = 0;
#if defined(__AVX512BW__)
  if (CpuHasVbmi()) {
    LookupRowVbmi(in, n, table, out);
  } else {
    LookupRowBw(in, n, table, out);
  }
  return;
#elif defined(__AVX2__)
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

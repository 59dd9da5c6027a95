// 16-bit lanes for arithmetic written once for one sample and for a
// register: Lanes16 holds one int16_t, with AVX2 Avx2Lanes16 holds sixteen in
// a register, with AVX-512 Avx512Lanes16 thirty-two (and in a WebAssembly
// module with SIMD128, Simd128Lanes16 eight). A kernel written as a template
// over the lane type gives the plain loop and the vector loops the same
// arithmetic by construction.
//
// Masks: bool for one lane, all-ones or all-zeros lanes in an AVX2 register,
// a mask register's bits with AVX-512. Everything here sits in an anonymous
// namespace: each build of a kernel file, baseline, AVX2 or AVX-512, gets its
// own copy.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// Kernels written over lanes are inlined into their loops, so that the lanes
// stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define RAWBMP_LANES_INLINE inline __attribute__((always_inline))
#else
#define RAWBMP_LANES_INLINE inline
#endif

namespace rawbmp::simd {
namespace {

struct Lanes16 {
  using V = int16_t;
  using Mask = bool;
  static V Splat(int16_t v) { return v; }
  static V Add(V a, V b) { return static_cast<V>(a + b); }
  static V Sub(V a, V b) { return static_cast<V>(a - b); }
  static V Abs(V v) { return static_cast<V>(v < 0 ? -v : v); }
  template <int n>
  static V ShiftRight(V v) {  // arithmetic
    return static_cast<V>(v >> n);
  }
  template <int n>
  static V ShiftRightLogical(V v) {
    return static_cast<V>(static_cast<uint16_t>(v) >> n);
  }
  static V MultiplyLow(V a, V b) {  // the low 16 bits of the product
    return static_cast<V>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) *
                                                static_cast<uint16_t>(b)));
  }
  static V And(V a, V b) { return static_cast<V>(a & b); }
  // q with the sign of s: -q where s < 0, 0 where s is 0, q elsewhere.
  static V Sign(V q, V s) { return static_cast<V>(s < 0 ? -q : (s == 0 ? 0 : q)); }
  static Mask Less(V a, V b) { return a < b; }
  static Mask Both(Mask a, Mask b) { return a & b; }
  static Mask Either(Mask a, Mask b) { return a | b; }
  static V Select(Mask m, V ifSet, V otherwise) { return m ? ifSet : otherwise; }
};

#if defined(__AVX2__)
struct Avx2Lanes16 {
  using V = __m256i;
  using Mask = __m256i;
  static V Splat(int16_t v) { return _mm256_set1_epi16(v); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V Abs(V v) { return _mm256_abs_epi16(v); }
  template <int n>
  static V ShiftRight(V v) {
    return _mm256_srai_epi16(v, n);
  }
  template <int n>
  static V ShiftRightLogical(V v) {
    return _mm256_srli_epi16(v, n);
  }
  static V MultiplyLow(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Sign(V q, V s) { return _mm256_sign_epi16(q, s); }
  static Mask Less(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
  static Mask Both(Mask a, Mask b) { return _mm256_and_si256(a, b); }
  static Mask Either(Mask a, Mask b) { return _mm256_or_si256(a, b); }
  static V Select(Mask m, V ifSet, V otherwise) { return _mm256_blendv_epi8(otherwise, ifSet, m); }
};
#endif

#if defined(__wasm_simd128__)
struct Simd128Lanes16 {
  using V = v128_t;
  using Mask = v128_t;
  static V Splat(int16_t v) { return wasm_i16x8_splat(v); }
  static V Add(V a, V b) { return wasm_i16x8_add(a, b); }
  static V Sub(V a, V b) { return wasm_i16x8_sub(a, b); }
  static V Abs(V v) { return wasm_i16x8_abs(v); }
  template <int n>
  static V ShiftRight(V v) {
    return wasm_i16x8_shr(v, n);
  }
  template <int n>
  static V ShiftRightLogical(V v) {
    return wasm_u16x8_shr(v, n);
  }
  static V MultiplyLow(V a, V b) { return wasm_i16x8_mul(a, b); }
  static V And(V a, V b) { return wasm_v128_and(a, b); }
  static V Sign(V q, V s) {
    const V zero = wasm_i16x8_splat(0);
    const V kept = wasm_v128_andnot(q, wasm_i16x8_eq(s, zero));  // 0 where s is 0
    return wasm_v128_bitselect(wasm_i16x8_neg(kept), kept, wasm_i16x8_lt(s, zero));
  }
  static Mask Less(V a, V b) { return wasm_i16x8_lt(a, b); }
  static Mask Both(Mask a, Mask b) { return wasm_v128_and(a, b); }
  static Mask Either(Mask a, Mask b) { return wasm_v128_or(a, b); }
  static V Select(Mask m, V ifSet, V otherwise) { return wasm_v128_bitselect(ifSet, otherwise, m); }
};
#endif

#if defined(__AVX512BW__)
struct Avx512Lanes16 {
  using V = __m512i;
  using Mask = __mmask32;
  static V Splat(int16_t v) { return _mm512_set1_epi16(v); }
  static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V Abs(V v) { return _mm512_abs_epi16(v); }
  template <int n>
  static V ShiftRight(V v) {
    return _mm512_srai_epi16(v, n);
  }
  template <int n>
  static V ShiftRightLogical(V v) {
    return _mm512_srli_epi16(v, n);
  }
  static V MultiplyLow(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V And(V a, V b) { return _mm512_and_si512(a, b); }
  // AVX-512 has no vpsignw: q where s > 0, 0 - q where s < 0, 0 where s is 0.
  static V Sign(V q, V s) {
    const __mmask32 negative = _mm512_movepi16_mask(s);
    const __mmask32 nonzero = _mm512_test_epi16_mask(s, s);
    return _mm512_mask_sub_epi16(_mm512_maskz_mov_epi16(nonzero, q), negative,
                                 _mm512_setzero_si512(), q);
  }
  static Mask Less(V a, V b) { return _mm512_cmplt_epi16_mask(a, b); }
  static Mask Both(Mask a, Mask b) { return a & b; }
  static Mask Either(Mask a, Mask b) { return a | b; }
  static V Select(Mask m, V ifSet, V otherwise) { return _mm512_mask_blend_epi16(m, otherwise, ifSet); }
};
#endif

}  // namespace
}  // namespace rawbmp::simd

// 8-bit lanes for sample arithmetic written once for one sample and for
// thirty-two or sixty-four: Lanes8 holds one uint8_t, with AVX2 Avx2Lanes8
// holds 32 in a register, and with AVX-512 Avx512Lanes8 64 (in a WebAssembly
// module with SIMD128, Simd128Lanes8 16). The operations are the byte instructions the register form
// has (averages rounding up, saturating sums and differences, min and max),
// so every intermediate stays a byte; the scalar form exists for the tests,
// which check each formula below over its whole input range.
//
// The formulas and why each is exact (p, q, x, g, m bytes; / truncates):
//
//   FloorMean(p, q) = Avg(p, q) - ((p ^ q) & 1) = (p + q) >> 1: Avg is
//     (p + q + 1) >> 1, one more than (p + q) >> 1 exactly when p + q is
//     odd, and p + q is odd exactly when the low bits of p and q differ.
//
//   AbsDiff(p, q) = SubSat(p, q) | SubSat(q, p) = |p - q|: one of the two is
//     0 and the other |p - q|.
//
//   Second(g, p, q) = {up, down}, with up - down = (2g - p - q) / 2 and one
//     of up, down 0. With c = Avg(p, q) and a = FloorMean(p, q) (c = a, or
//     c = a + 1 when p + q is odd): for g >= c, 2g - p - q >= 0 and its
//     truncated half is g - c (p + q = 2c, or 2c - 1 whose half truncates to
//     g - c as well); for g <= a it is negative and its half, truncated
//     toward zero, is g - a (p + q = 2a, or 2a + 1). So up = SubSat(g, c)
//     and down = SubSat(a, g); and SubSat(a, g) = SubSat(SubSat(c, g), odd)
//     with odd = (p ^ q) & 1, since a = c - odd and both are 0 once g >= c.
//     Also |2g - p - q| = 2 (up | down) + odd: twice the truncated half,
//     plus the bit the truncation dropped, which is the parity of p + q.
//
//   AddSigned(m, {up, down}) = SubSat(AddSat(m, up), down)
//     = clamp(m + up - down, 0, 255): with down = 0 it is min(m + up, 255),
//     with up = 0 max(m - down, 0).
//
//   Median3(p, x, q) = Min(Max(q, Min(p, x)), Max(p, x)): q limited to the
//     range of p and x, MedianOfThree's own formulation.
//
// Everything here sits in an anonymous namespace: each build of a kernel
// file, baseline, AVX2 or AVX-512, gets its own copy.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "simd/lanes16.h"  // RAWBMP_LANES_INLINE

namespace rawbmp::simd {
namespace {

// Masks: bool for one lane, all-ones or all-zeros bytes in a register.
struct Lanes8 {
  using V = uint8_t;
  using Mask = bool;
  static V Splat(uint8_t v) { return v; }
  static V Avg(V a, V b) { return static_cast<V>((a + b + 1) >> 1); }
  static V AddSat(V a, V b) { return static_cast<V>(a + b > 255 ? 255 : a + b); }
  static V SubSat(V a, V b) { return static_cast<V>(a > b ? a - b : 0); }
  static V Sub(V a, V b) { return static_cast<V>(a - b); }  // modulo 256
  static V Min(V a, V b) { return a < b ? a : b; }
  static V Max(V a, V b) { return a < b ? b : a; }
  static V And(V a, V b) { return static_cast<V>(a & b); }
  static V Or(V a, V b) { return static_cast<V>(a | b); }
  static V Xor(V a, V b) { return static_cast<V>(a ^ b); }
  static Mask Equal(V a, V b) { return a == b; }
  static V Select(Mask m, V ifSet, V otherwise) { return m ? ifSet : otherwise; }
  // a1 + 2 h1 + o1 < a2 + 2 h2 + o2, the sums taken without overflow.
  static Mask CostLess(V a1, V h1, V o1, V a2, V h2, V o2) {
    return a1 + 2 * h1 + o1 < a2 + 2 * h2 + o2;
  }
};

#if defined(__AVX2__)
struct Avx2Lanes8 {
  using V = __m256i;
  using Mask = __m256i;
  static V Splat(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static V Avg(V a, V b) { return _mm256_avg_epu8(a, b); }
  static V AddSat(V a, V b) { return _mm256_adds_epu8(a, b); }
  static V SubSat(V a, V b) { return _mm256_subs_epu8(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi8(a, b); }
  static V Min(V a, V b) { return _mm256_min_epu8(a, b); }
  static V Max(V a, V b) { return _mm256_max_epu8(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static Mask Equal(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V Select(Mask m, V ifSet, V otherwise) { return _mm256_blendv_epi8(otherwise, ifSet, m); }
  // The sums need ten bits: each is formed in 16-bit lanes by one multiply-
  // add of byte pairs, (a, h) with weights (1, 2), and the parities as one
  // difference, (o2, o1) with weights (1, -1). The byte pairs interleave the
  // low and the high eight bytes of each 128-bit half; packing the 16-bit
  // masks back restores the order of the bytes.
  static Mask CostLess(V a1, V h1, V o1, V a2, V h2, V o2) {
    const __m256i oneTwo = _mm256_set1_epi16(0x0201);
    const __m256i plusMinus = _mm256_set1_epi16(static_cast<short>(0xFF01));
    auto less = [&](auto unpack) {
      const __m256i cost1 = _mm256_maddubs_epi16(unpack(a1, h1), oneTwo);
      const __m256i cost2 = _mm256_add_epi16(_mm256_maddubs_epi16(unpack(a2, h2), oneTwo),
                                             _mm256_maddubs_epi16(unpack(o2, o1), plusMinus));
      return _mm256_cmpgt_epi16(cost2, cost1);
    };
    const __m256i low = less([](__m256i x, __m256i y) { return _mm256_unpacklo_epi8(x, y); });
    const __m256i high = less([](__m256i x, __m256i y) { return _mm256_unpackhi_epi8(x, y); });
    return _mm256_packs_epi16(low, high);
  }
};
#endif

#if defined(__AVX512BW__)
// Masks: a mask register's 64 bits.
struct Avx512Lanes8 {
  using V = __m512i;
  using Mask = __mmask64;
  static V Splat(uint8_t v) { return _mm512_set1_epi8(static_cast<char>(v)); }
  static V Avg(V a, V b) { return _mm512_avg_epu8(a, b); }
  static V AddSat(V a, V b) { return _mm512_adds_epu8(a, b); }
  static V SubSat(V a, V b) { return _mm512_subs_epu8(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_epi8(a, b); }
  static V Min(V a, V b) { return _mm512_min_epu8(a, b); }
  static V Max(V a, V b) { return _mm512_max_epu8(a, b); }
  static V And(V a, V b) { return _mm512_and_si512(a, b); }
  static V Or(V a, V b) { return _mm512_or_si512(a, b); }
  static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  static Mask Equal(V a, V b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static V Select(Mask m, V ifSet, V otherwise) { return _mm512_mask_blend_epi8(m, otherwise, ifSet); }
  // As Avx2Lanes8::CostLess, in each 128-bit lane, with the comparison as
  // the sign of the difference of the costs (within -1020..1020), packed to
  // bytes with saturation.
  static Mask CostLess(V a1, V h1, V o1, V a2, V h2, V o2) {
    const __m512i oneTwo = _mm512_set1_epi16(0x0201);
    const __m512i plusMinus = _mm512_set1_epi16(static_cast<short>(0xFF01));
    auto margin = [&](auto unpack) {
      const __m512i cost1 = _mm512_maddubs_epi16(unpack(a1, h1), oneTwo);
      const __m512i cost2 = _mm512_add_epi16(_mm512_maddubs_epi16(unpack(a2, h2), oneTwo),
                                             _mm512_maddubs_epi16(unpack(o2, o1), plusMinus));
      return _mm512_sub_epi16(cost2, cost1);
    };
    const __m512i low = margin([](__m512i x, __m512i y) { return _mm512_unpacklo_epi8(x, y); });
    const __m512i high = margin([](__m512i x, __m512i y) { return _mm512_unpackhi_epi8(x, y); });
    return _mm512_cmpgt_epi8_mask(_mm512_packs_epi16(low, high), _mm512_setzero_si512());
  }
};
#endif

#if defined(__wasm_simd128__)
struct Simd128Lanes8 {
  using V = v128_t;
  using Mask = v128_t;
  static V Splat(uint8_t v) { return wasm_u8x16_splat(v); }
  static V Avg(V a, V b) { return wasm_u8x16_avgr(a, b); }
  static V AddSat(V a, V b) { return wasm_u8x16_add_sat(a, b); }
  static V SubSat(V a, V b) { return wasm_u8x16_sub_sat(a, b); }
  static V Sub(V a, V b) { return wasm_i8x16_sub(a, b); }
  static V Min(V a, V b) { return wasm_u8x16_min(a, b); }
  static V Max(V a, V b) { return wasm_u8x16_max(a, b); }
  static V And(V a, V b) { return wasm_v128_and(a, b); }
  static V Or(V a, V b) { return wasm_v128_or(a, b); }
  static V Xor(V a, V b) { return wasm_v128_xor(a, b); }
  static Mask Equal(V a, V b) { return wasm_i8x16_eq(a, b); }
  static V Select(Mask m, V ifSet, V otherwise) { return wasm_v128_bitselect(ifSet, otherwise, m); }
  // The sums in 16-bit lanes, the low and the high eight bytes apart; the
  // signed narrow of the 16-bit masks keeps the order of the bytes.
  static Mask CostLess(V a1, V h1, V o1, V a2, V h2, V o2) {
    auto less = [](V a1, V h1, V o1, V a2, V h2, V o2) {
      const V cost1 = wasm_i16x8_add(wasm_i16x8_add(a1, wasm_i16x8_shl(h1, 1)), o1);
      const V cost2 = wasm_i16x8_add(wasm_i16x8_add(a2, wasm_i16x8_shl(h2, 1)), o2);
      return wasm_i16x8_lt(cost1, cost2);
    };
    const V low = less(wasm_u16x8_extend_low_u8x16(a1), wasm_u16x8_extend_low_u8x16(h1),
                       wasm_u16x8_extend_low_u8x16(o1), wasm_u16x8_extend_low_u8x16(a2),
                       wasm_u16x8_extend_low_u8x16(h2), wasm_u16x8_extend_low_u8x16(o2));
    const V high = less(wasm_u16x8_extend_high_u8x16(a1), wasm_u16x8_extend_high_u8x16(h1),
                        wasm_u16x8_extend_high_u8x16(o1), wasm_u16x8_extend_high_u8x16(a2),
                        wasm_u16x8_extend_high_u8x16(h2), wasm_u16x8_extend_high_u8x16(o2));
    return wasm_i8x16_narrow_i16x8(low, high);
  }
};
#endif

// The formulas, as proved above.

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V Parity(V p, V q) {
  return L::And(L::Xor(p, q), L::Splat(1));
}

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V FloorMean(V p, V q) {
  return L::Sub(L::Avg(p, q), Parity<L>(p, q));
}

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V AbsDiff(V p, V q) {
  return L::Or(L::SubSat(p, q), L::SubSat(q, p));
}

// (2g - p - q) / 2, truncated, as up - down; odd is the parity of p + q.
template <class L>
struct HalfSecond {
  typename L::V up, down, odd;
};

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE HalfSecond<L> Second(V g, V p, V q) {
  const V c = L::Avg(p, q);
  const V odd = Parity<L>(p, q);
  return HalfSecond<L>{L::SubSat(g, c), L::SubSat(L::SubSat(c, g), odd), odd};
}

// |(2g - p - q) / 2|, truncated: |2g - p - q| is twice it plus odd.
template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V Magnitude(const HalfSecond<L>& s) {
  return L::Or(s.up, s.down);
}

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V AddSigned(V m, V up, V down) {
  return L::SubSat(L::AddSat(m, up), down);
}

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V Median3(V p, V x, V q) {
  return L::Min(L::Max(q, L::Min(p, x)), L::Max(p, x));
}

// Runs block(k) on blocks of 32 positions k .. k + 31 that cover begin ..
// end - 1, the last block moved back to end - 32 where it would run past
// end: it then repeats a few positions of the block before, which a kernel
// whose every output is a function of its inputs alone writes twice alike.
// Returns where the positions the blocks left begin: end, or begin when
// there are fewer than 32.
template <class Block>
RAWBMP_LANES_INLINE uint32_t Blocks32(uint32_t begin, uint32_t end, Block block) {
  if (end < begin + 32) return begin;
  for (uint32_t k = begin; k + 32 < end; k += 32) block(k);
  block(end - 32);
  return end;
}

// The same with blocks of 16 positions (SIMD128's registers of bytes).
template <class Block>
RAWBMP_LANES_INLINE uint32_t Blocks16(uint32_t begin, uint32_t end, Block block) {
  if (end < begin + 16) return begin;
  for (uint32_t k = begin; k + 16 < end; k += 16) block(k);
  block(end - 16);
  return end;
}

}  // namespace
}  // namespace rawbmp::simd

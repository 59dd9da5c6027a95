// InterpolateBlue and InterpolateRed, fast form: the two full rows of a cell
// row in the B, R and G planes. Built for the baseline here, for AVX2 in
// interpolate_red_blue_avx2.cpp and for AVX-512 in
// interpolate_red_blue_avx512.cpp; the WebAssembly module's baseline build
// takes sixteen sites at a time with SIMD128.
#include <cstring>

#include "demosaic/demosaic_kernels.h"
#include "simd/lanes8.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

namespace {

// The estimators of InterpolateBlue and InterpolateRed.
inline uint8_t Along(S16 x1, S16 x2, S16 g, S16 g1, S16 g2) {
  const S16 second = static_cast<S16>(2 * g - g1 - g2);
  const S16 half = static_cast<S16>((second + ((second >> 15) & 1)) >> 1);  // truncated
  return ClampToSample(static_cast<S16>(((x1 + x2) >> 1) + half));
}

inline uint8_t Diagonal(S16 g, S16 xnw, S16 gnw, S16 xse, S16 gse, S16 xne, S16 gne, S16 xsw,
                        S16 gsw) {
  const S16 costNwSe = static_cast<S16>(Abs16(static_cast<S16>(xnw - xse)) +
                                        Abs16(static_cast<S16>(2 * g - gnw - gse)));
  const S16 costNeSw = static_cast<S16>(Abs16(static_cast<S16>(xne - xsw)) +
                                        Abs16(static_cast<S16>(2 * g - gne - gsw)));
  const bool nwSe = costNwSe < costNeSw;
  return Along(nwSe ? xnw : xne, nwSe ? xse : xsw, g, nwSe ? gnw : gne, nwSe ? gse : gsw);
}

// The same estimators for a register of sites, in bytes (src/simd/lanes8.h):
// the mean of the pair, floored, plus the truncated half of the second
// difference as a part to add and a part to take away, saturating. The
// diagonal costs, |x1 - x2| + |2g - g1 - g2| = A + 2 H + odd, need ten bits:
// only their comparison is made in 16-bit lanes.
template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V AlongLanes(V x1, V x2, V g, V g1, V g2) {
  const HalfSecond<L> s = Second<L>(g, g1, g2);
  return AddSigned<L>(FloorMean<L>(x1, x2), s.up, s.down);
}

template <class L, class V = typename L::V>
RAWBMP_LANES_INLINE V DiagonalLanes(V g, V xnw, V gnw, V xse, V gse, V xne, V gne, V xsw, V gsw) {
  const HalfSecond<L> nwSe = Second<L>(g, gnw, gse);
  const HalfSecond<L> neSw = Second<L>(g, gne, gsw);
  const auto takeNwSe = L::CostLess(AbsDiff<L>(xnw, xse), Magnitude<L>(nwSe), nwSe.odd,
                                    AbsDiff<L>(xne, xsw), Magnitude<L>(neSw), neSw.odd);
  const V mean = L::Select(takeNwSe, FloorMean<L>(xnw, xse), FloorMean<L>(xne, xsw));
  return AddSigned<L>(mean, L::Select(takeNwSe, nwSe.up, neSw.up),
                      L::Select(takeNwSe, nwSe.down, neSw.down));
}

// The estimators a register of sites at a time: 32 with AVX2, 16 with the
// WebAssembly module's SIMD128.
#if defined(__AVX2__)
using L8 = Avx2Lanes8;

// out[2j] = a[j], out[2j + 1] = b[j] for the 32 samples of each.
inline void StoreInterleaved(__m256i a, __m256i b, uint8_t* out) {
  const __m256i lo = _mm256_unpacklo_epi8(a, b);
  const __m256i hi = _mm256_unpackhi_epi8(a, b);
  Store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(out + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <class Block>
inline uint32_t RegisterBlocks(uint32_t begin, uint32_t end, Block block) {
  return Blocks32(begin, end, block);
}
#define RAWBMP_BYTE_REGISTERS 1
#elif defined(__wasm_simd128__)
using L8 = Simd128Lanes8;

// out[2j] = a[j], out[2j + 1] = b[j] for the 16 samples of each.
inline void StoreInterleaved(v128_t a, v128_t b, uint8_t* out) {
  Store(out, wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
  Store(out + 16, wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
}

template <class Block>
inline uint32_t RegisterBlocks(uint32_t begin, uint32_t end, Block block) {
  return Blocks16(begin, end, block);
}
#define RAWBMP_BYTE_REGISTERS 1
#endif

#if defined(RAWBMP_BYTE_REGISTERS)
using V8 = L8::V;

inline V8 AlongRegister(V8 x1, V8 x2, V8 g, V8 g1, V8 g2) { return AlongLanes<L8>(x1, x2, g, g1, g2); }

inline V8 DiagonalRegister(V8 g, V8 xnw, V8 gnw, V8 xse, V8 gse, V8 xne, V8 gne, V8 xsw, V8 gsw) {
  return DiagonalLanes<L8>(g, xnw, gnw, xse, gse, xne, gne, xsw, gsw);
}
#endif

}  // namespace

// InterpolateBlue for the two rows of cell row i, written as full rows of W
// samples. last: i is the last cell row (its odd row repeats the even one).
// temp holds two compact rows.
void CompleteBlueRows(const CellRows* c, uint32_t w2, bool last, uint8_t* __restrict even,
                      uint8_t* __restrict odd, uint8_t* __restrict temp) {
  const uint8_t* __restrict b = c->b;
  const uint8_t* __restrict gb = c->gb;
  const uint8_t* __restrict g1 = c->g1;
  uint8_t* __restrict t0 = temp;
  uint8_t* __restrict t1 = temp + w2;
#if defined(__AVX512BW__)
  // 64 sites a step into the compact rows, the last ones masked, then
  // interleaved; the same rows as the loops below.
  {
    using L = Avx512Lanes8;
    Blocks64(0, w2 - 1, [&](uint32_t at, uint32_t n) {
      StoreFirst(t0 + at, n,
                 AlongLanes<L>(LoadFirst(b + at, n), LoadFirst(b + at + 1, n), LoadFirst(g1 + at, n),
                               LoadFirst(gb + at, n), LoadFirst(gb + at + 1, n)));
    });
    t0[w2 - 1] = b[w2 - 1];
    simd::Interleave2(b, t0, w2, even);
    if (last) {
      std::memcpy(odd, even, 2 * std::size_t{w2});
      return;
    }
    const uint8_t* __restrict bBelow = c->bBelow;
    const uint8_t* __restrict gbBelow = c->gbBelow;
    const uint8_t* __restrict g2 = c->g2;
    const uint8_t* __restrict gr = c->gr;
    Blocks64(0, w2, [&](uint32_t at, uint32_t n) {
      const __m512i xnw = LoadFirst(b + at, n), gnw = LoadFirst(gb + at, n),
                    xsw = LoadFirst(bBelow + at, n), gsw = LoadFirst(gbBelow + at, n);
      StoreFirst(t0 + at, n, AlongLanes<L>(xnw, xsw, LoadFirst(g2 + at, n), gnw, gsw));
      const uint32_t inner = at + n < w2 ? n : n - 1;  // the last column has no diagonal
      StoreFirst(t1 + at, inner,
                 DiagonalLanes<L>(LoadFirst(gr + at, inner), xnw, gnw, LoadFirst(bBelow + at + 1, inner),
                                  LoadFirst(gbBelow + at + 1, inner), LoadFirst(b + at + 1, inner),
                                  LoadFirst(gb + at + 1, inner), xsw, gsw));
    });
    t1[w2 - 1] = t0[w2 - 1];
    simd::Interleave2(t0, t1, w2, odd);
    return;
  }
#endif
  // Even row: B samples, horizontal estimates at G1; the last column repeats.
  uint32_t k = 0;
#if defined(RAWBMP_BYTE_REGISTERS)
  k = RegisterBlocks(0, w2 - 1, [&](uint32_t at) {
    const V8 own = Load(b + at);
    StoreInterleaved(
        own, AlongRegister(own, Load(b + at + 1), Load(g1 + at), Load(gb + at), Load(gb + at + 1)),
        even + 2 * at);
  });
#endif
  for (uint32_t j = k; j + 1 < w2; ++j) t0[j] = Along(b[j], b[j + 1], g1[j], gb[j], gb[j + 1]);
  t0[w2 - 1] = b[w2 - 1];
  simd::Interleave2(b + k, t0 + k, w2 - k, even + 2 * k);
  if (last) {
    for (uint32_t x = 0; x < 2 * w2; ++x) odd[x] = even[x];
    return;
  }
  // Odd row: vertical estimates at G2, diagonal ones at R.
  const uint8_t* __restrict bBelow = c->bBelow;
  const uint8_t* __restrict gbBelow = c->gbBelow;
  const uint8_t* __restrict g2 = c->g2;
  const uint8_t* __restrict gr = c->gr;
  k = 0;
#if defined(RAWBMP_BYTE_REGISTERS)
  k = RegisterBlocks(0, w2 - 1, [&](uint32_t at) {
    const V8 xnw = Load(b + at), gnw = Load(gb + at), xsw = Load(bBelow + at),
                  gsw = Load(gbBelow + at);
    const V8 vertical = AlongRegister(xnw, xsw, Load(g2 + at), gnw, gsw);
    const V8 diagonal =
        DiagonalRegister(Load(gr + at), xnw, gnw, Load(bBelow + at + 1), Load(gbBelow + at + 1),
                   Load(b + at + 1), Load(gb + at + 1), xsw, gsw);
    StoreInterleaved(vertical, diagonal, odd + 2 * at);
  });
#endif
  for (uint32_t j = k; j < w2; ++j) t0[j] = Along(b[j], bBelow[j], g2[j], gb[j], gbBelow[j]);
  for (uint32_t j = k; j + 1 < w2; ++j) {
    t1[j] = Diagonal(gr[j], b[j], gb[j], bBelow[j + 1], gbBelow[j + 1], b[j + 1], gb[j + 1],
                     bBelow[j], gbBelow[j]);
  }
  t1[w2 - 1] = t0[w2 - 1];
  simd::Interleave2(t0 + k, t1 + k, w2 - k, odd + 2 * k);
}

// InterpolateRed for the two rows of cell row i. first: i is 0 (its even row
// repeats the odd one). temp holds two compact rows.
void CompleteRedRows(const CellRows* c, uint32_t w2, bool first, uint8_t* __restrict even,
                     uint8_t* __restrict odd, uint8_t* __restrict temp) {
  const uint8_t* __restrict r = c->r;
  const uint8_t* __restrict gr = c->gr;
  const uint8_t* __restrict g2 = c->g2;
  uint8_t* __restrict t0 = temp;
  uint8_t* __restrict t1 = temp + w2;
  // Odd row: horizontal estimates at G2, R samples; the first column repeats.
  odd[0] = odd[1] = r[0];
#if defined(__AVX512BW__)
  // 64 sites a step into the compact rows, the last ones masked, then
  // interleaved; the same rows as the loops below.
  {
    using L = Avx512Lanes8;
    Blocks64(1, w2, [&](uint32_t at, uint32_t n) {
      StoreFirst(t0 + at, n,
                 AlongLanes<L>(LoadFirst(r + at - 1, n), LoadFirst(r + at, n), LoadFirst(g2 + at, n),
                               LoadFirst(gr + at - 1, n), LoadFirst(gr + at, n)));
    });
    simd::Interleave2(t0 + 1, r + 1, w2 - 1, odd + 2);
    if (first) {
      std::memcpy(even, odd, 2 * std::size_t{w2});
      return;
    }
    const uint8_t* __restrict rAbove = c->rAbove;
    const uint8_t* __restrict grAbove = c->grAbove;
    const uint8_t* __restrict g1 = c->g1;
    const uint8_t* __restrict gb = c->gb;
    even[0] = even[1] = Along(rAbove[0], r[0], g1[0], grAbove[0], gr[0]);
    Blocks64(1, w2, [&](uint32_t at, uint32_t n) {
      const __m512i xne = LoadFirst(rAbove + at, n), gne = LoadFirst(grAbove + at, n),
                    xse = LoadFirst(r + at, n), gse = LoadFirst(gr + at, n);
      StoreFirst(t1 + at, n, AlongLanes<L>(xne, xse, LoadFirst(g1 + at, n), gne, gse));
      StoreFirst(t0 + at, n,
                 DiagonalLanes<L>(LoadFirst(gb + at, n), LoadFirst(rAbove + at - 1, n),
                                  LoadFirst(grAbove + at - 1, n), xse, gse, xne, gne,
                                  LoadFirst(r + at - 1, n), LoadFirst(gr + at - 1, n)));
    });
    simd::Interleave2(t0 + 1, t1 + 1, w2 - 1, even + 2);
    return;
  }
#endif
  uint32_t k = 1;
#if defined(RAWBMP_BYTE_REGISTERS)
  k = RegisterBlocks(1, w2, [&](uint32_t at) {
    const V8 own = Load(r + at);
    StoreInterleaved(
        AlongRegister(Load(r + at - 1), own, Load(g2 + at), Load(gr + at - 1), Load(gr + at)), own,
        odd + 2 * at);
  });
#endif
  for (uint32_t j = k; j < w2; ++j) t0[j] = Along(r[j - 1], r[j], g2[j], gr[j - 1], gr[j]);
  simd::Interleave2(t0 + k, r + k, w2 - k, odd + 2 * k);
  if (first) {
    for (uint32_t x = 0; x < 2 * w2; ++x) even[x] = odd[x];
    return;
  }
  // Even row: diagonal estimates at B, vertical ones at G1.
  const uint8_t* __restrict rAbove = c->rAbove;
  const uint8_t* __restrict grAbove = c->grAbove;
  const uint8_t* __restrict g1 = c->g1;
  const uint8_t* __restrict gb = c->gb;
  even[0] = even[1] = Along(rAbove[0], r[0], g1[0], grAbove[0], gr[0]);
  k = 1;
#if defined(RAWBMP_BYTE_REGISTERS)
  k = RegisterBlocks(1, w2, [&](uint32_t at) {
    const V8 xne = Load(rAbove + at), gne = Load(grAbove + at), xse = Load(r + at),
                  gse = Load(gr + at);
    const V8 vertical = AlongRegister(xne, xse, Load(g1 + at), gne, gse);
    const V8 diagonal =
        DiagonalRegister(Load(gb + at), Load(rAbove + at - 1), Load(grAbove + at - 1), xse, gse, xne, gne,
                   Load(r + at - 1), Load(gr + at - 1));
    StoreInterleaved(diagonal, vertical, even + 2 * at);
  });
#endif
  for (uint32_t j = k; j < w2; ++j) {
    t1[j] = Along(rAbove[j], r[j], g1[j], grAbove[j], gr[j]);
    t0[j] = Diagonal(gb[j], rAbove[j - 1], grAbove[j - 1], r[j], gr[j], rAbove[j], grAbove[j],
                     r[j - 1], gr[j - 1]);
  }
  simd::Interleave2(t0 + k, t1 + k, w2 - k, even + 2 * k);
}

// The G plane's two rows of cell row i.
void CompleteGreenRows(const CellRows* c, uint32_t w2, uint8_t* __restrict even,
                       uint8_t* __restrict odd) {
  simd::Interleave2(c->gb, c->g1, w2, even);
  simd::Interleave2(c->g2, c->gr, w2, odd);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

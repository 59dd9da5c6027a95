// RgbToLumaChroma and LumaChromaToRgb, fast form, with ScaleChroma and
// ApplyGamma on the way back. Built for the baseline here, for AVX2 in
// luma_chroma_transforms_avx2.cpp and for AVX-512 in
// luma_chroma_transforms_avx512.cpp; the WebAssembly module's baseline build
// takes sixteen samples at a time with SIMD128.
#include "lumachroma/lumachroma_kernels.h"
#include "simd/sample_math.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

// RgbToLumaChroma, in 16-bit arithmetic. Y = (30 R' + 59 G' + 11 B') / 100
// with a numerator of 0..25500, where (n * 41944) >> 22 is exact.
void RgbToLumaChromaRow(const uint8_t* __restrict r, const uint8_t* __restrict g,
                        const uint8_t* __restrict b, uint32_t w, const LumaChromaTables* tables,
                        uint8_t* __restrict y, uint8_t* __restrict u, uint8_t* __restrict v) {
  // Black levels run 0..255, so they fit 16 bits; keeping them in int16_t lets the whole row stay
  // in 16-bit arithmetic.
  const int16_t br = static_cast<int16_t>(tables->black.r);
  const int16_t bg = static_cast<int16_t>(tables->black.g);
  const int16_t bb = static_cast<int16_t>(tables->black.b);
  // Shared by the vector loops and the scalar loop at the end: a vector loop leaves x at the first
  // sample it did not take, and the scalar loop goes on from there.
  uint32_t x = 0;
#if defined(__AVX512BW__)
  // As the AVX2 form below, 64 samples a step, the last ones masked.
  {
    const __m512i blackR = _mm512_set1_epi8(static_cast<char>(br));
    const __m512i blackG = _mm512_set1_epi8(static_cast<char>(bg));
    const __m512i blackB = _mm512_set1_epi8(static_cast<char>(bb));
    // 41944 does not fit a signed 16-bit lane; the cast keeps its bit pattern, and the unsigned
    // high multiply below reads it back as 41944. A signed multiply would see a negative number.
    const __m512i w30 = _mm512_set1_epi16(30), w59 = _mm512_set1_epi16(59),
                  w11 = _mm512_set1_epi16(11), magic = _mm512_set1_epi16(static_cast<short>(41944)),
                  offset = _mm512_set1_epi16(128), zero = _mm512_setzero_si512();
    for (; x < w; x += 64) {
      // n is 64 for every step but possibly the last, where it is what remains of the row, 1..64.
      const uint32_t n = w - x < 64 ? w - x : 64;
      // The unsigned saturating subtraction gives the floor at 0: sample 10 with black level 16
      // becomes 0, where a wrapping one would give 250.
      const __m512i rp = _mm512_subs_epu8(LoadFirst(r + x, n), blackR);
      const __m512i gp = _mm512_subs_epu8(LoadFirst(g + x, n), blackG);
      const __m512i bp = _mm512_subs_epu8(LoadFirst(b + x, n), blackB);
      __m512i yo[2], uo[2], vo[2];
      // The unpacks interleave within each 128-bit lane, so the two halves do not hold samples
      // 0..31 and 32..63. The pack after the loop works in the same lanes and restores the order,
      // provided half 0 stays its first operand.
      for (int h = 0; h < 2; ++h) {
        const __m512i r16 = h ? _mm512_unpackhi_epi8(rp, zero) : _mm512_unpacklo_epi8(rp, zero);
        const __m512i g16 = h ? _mm512_unpackhi_epi8(gp, zero) : _mm512_unpacklo_epi8(gp, zero);
        const __m512i b16 = h ? _mm512_unpackhi_epi8(bp, zero) : _mm512_unpacklo_epi8(bp, zero);
        const __m512i num = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_mullo_epi16(r16, w30), _mm512_mullo_epi16(g16, w59)),
            _mm512_mullo_epi16(b16, w11));
        // The high half is a shift by 16, and 6 more make 22. For R', G', B' = 200, 100, 50 the
        // numerator is 6000 + 5900 + 550 = 12450, the high half 7968 and Y = 124; then U = 50 -
        // 124 + 128 = 54 and V = 204.
        yo[h] = _mm512_srli_epi16(_mm512_mulhi_epu16(num, magic), 6);
        uo[h] = _mm512_add_epi16(_mm512_sub_epi16(b16, yo[h]), offset);
        vo[h] = _mm512_add_epi16(_mm512_sub_epi16(r16, yo[h]), offset);
      }
      // The pack reads its lanes as signed and saturates to 0..255, which is the clamp U and V
      // need: pure blue at 255 gives Y = 28 and U = 355, stored as 255.
      StoreFirst(y + x, n, _mm512_packus_epi16(yo[0], yo[1]));
      StoreFirst(u + x, n, _mm512_packus_epi16(uo[0], uo[1]));
      StoreFirst(v + x, n, _mm512_packus_epi16(vo[0], vo[1]));
    }
    // The masked last step has already taken the end of the row, so the scalar loop has nothing
    // left to do.
    return;
  }
#elif defined(__AVX2__)
  // R' = R - black saturated at 0 in bytes; (n * 41944) >> 22 as the high
  // half of a 16-bit product, shifted by 6.
  {
    const __m256i blackR = _mm256_set1_epi8(static_cast<char>(br));
    const __m256i blackG = _mm256_set1_epi8(static_cast<char>(bg));
    const __m256i blackB = _mm256_set1_epi8(static_cast<char>(bb));
    const __m256i w30 = _mm256_set1_epi16(30), w59 = _mm256_set1_epi16(59),
                  w11 = _mm256_set1_epi16(11), magic = _mm256_set1_epi16(static_cast<short>(41944)),
                  offset = _mm256_set1_epi16(128);
    // Whole blocks only; up to 31 samples are left to the scalar loop, which gives the same
    // values.
    for (; x + 32 <= w; x += 32) {
      const __m256i rp = _mm256_subs_epu8(Load(r + x), blackR);
      const __m256i gp = _mm256_subs_epu8(Load(g + x), blackG);
      const __m256i bp = _mm256_subs_epu8(Load(b + x), blackB);
      // Works on 16 widened samples. Luma comes first because both differences are taken from it,
      // and du and dv stay unclamped until Pack.
      auto half = [&](__m256i r16, __m256i g16, __m256i b16, __m256i* luma, __m256i* du,
                      __m256i* dv) {
        const __m256i n = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(r16, w30), _mm256_mullo_epi16(g16, w59)),
            _mm256_mullo_epi16(b16, w11));
        *luma = _mm256_srli_epi16(_mm256_mulhi_epu16(n, magic), 6);
        *du = _mm256_add_epi16(_mm256_sub_epi16(b16, *luma), offset);
        *dv = _mm256_add_epi16(_mm256_sub_epi16(r16, *luma), offset);
      };
      __m256i y0, u0, v0, y1, u1, v1;
      // Low and high halves must be given to Pack in the order they were split, or samples would
      // land in the wrong columns.
      half(Low16(rp), Low16(gp), Low16(bp), &y0, &u0, &v0);
      half(High16(rp), High16(gp), High16(bp), &y1, &u1, &v1);
      Store(y + x, Pack(y0, y1));
      Store(u + x, Pack(u0, u1));
      Store(v + x, Pack(v0, v1));
    }
  }
#elif defined(__wasm_simd128__)
  {
    const v128_t blackR = wasm_u8x16_splat(static_cast<uint8_t>(br));
    const v128_t blackG = wasm_u8x16_splat(static_cast<uint8_t>(bg));
    const v128_t blackB = wasm_u8x16_splat(static_cast<uint8_t>(bb));
    const v128_t w30 = wasm_i16x8_splat(30), w59 = wasm_i16x8_splat(59), w11 = wasm_i16x8_splat(11),
                 magic = wasm_i16x8_splat(static_cast<int16_t>(41944)), offset = wasm_i16x8_splat(128);
    // The same formula on eight lanes, with MulHighU16 supplying the high half of the unsigned
    // product.
    auto half = [&](v128_t r16, v128_t g16, v128_t b16, v128_t* luma, v128_t* du, v128_t* dv) {
      const v128_t n = wasm_i16x8_add(wasm_i16x8_add(wasm_i16x8_mul(r16, w30), wasm_i16x8_mul(g16, w59)),
                                      wasm_i16x8_mul(b16, w11));
      *luma = wasm_u16x8_shr(MulHighU16(n, magic), 6);
      *du = wasm_i16x8_add(wasm_i16x8_sub(b16, *luma), offset);
      *dv = wasm_i16x8_add(wasm_i16x8_sub(r16, *luma), offset);
    };
    // At most 15 samples remain after this loop for the scalar one.
    for (; x + 16 <= w; x += 16) {
      const v128_t rp = wasm_u8x16_sub_sat(Load(r + x), blackR);
      const v128_t gp = wasm_u8x16_sub_sat(Load(g + x), blackG);
      const v128_t bp = wasm_u8x16_sub_sat(Load(b + x), blackB);
      v128_t y0, u0, v0, y1, u1, v1;
      half(Low16(rp), Low16(gp), Low16(bp), &y0, &u0, &v0);
      half(High16(rp), High16(gp), High16(bp), &y1, &u1, &v1);
      Store(y + x, Pack(y0, y1));
      Store(u + x, Pack(u0, u1));
      Store(v + x, Pack(v0, v1));
    }
  }
#endif
  // The whole row in a build without vector code, otherwise the remainder. Its results must match
  // the vector forms bit for bit, or the right edge of a row would differ from the rest.
  for (; x < w; ++x) {
    // Signed, so that a sample below its black level shows up as negative and can be floored to 0.
    int16_t rp = static_cast<int16_t>(r[x] - br);
    int16_t gp = static_cast<int16_t>(g[x] - bg);
    int16_t bp = static_cast<int16_t>(b[x] - bb);
    rp = rp < 0 ? 0 : rp;
    gp = gp < 0 ? 0 : gp;
    bp = bp < 0 ? 0 : bp;
    const uint16_t numerator = static_cast<uint16_t>(30 * rp + 59 * gp + 11 * bp);
    // The product needs 32 bits. The factor is slightly above 2^22 / 100, yet the quotient never
    // rounds up too early: 25499 gives 254 and 25500 gives 255.
    const int16_t luma = static_cast<int16_t>((uint32_t{numerator} * 41944u) >> 22);
    // The difference can leave the byte range on both sides, from -98 (yellow at full scale, Y =
    // 226) to 355 (pure blue), hence the clamps. Luma itself is 0..255 and needs none.
    int16_t du = static_cast<int16_t>(bp - luma + 128);
    int16_t dv = static_cast<int16_t>(rp - luma + 128);
    du = du < 0 ? 0 : (du > 255 ? 255 : du);
    dv = dv < 0 ? 0 : (dv > 255 ? 255 : dv);
    y[x] = static_cast<uint8_t>(luma);
    u[x] = static_cast<uint8_t>(du);
    v[x] = static_cast<uint8_t>(dv);
  }
}


// ScaleChroma and ApplyGamma through their tables, then LumaChromaToRgb.
// G' = (100 Y - 30 R' - 11 B') / 59 truncated, numerator within
// -15662..30748, where (|n| * 35545) >> 21 is exact; all in 16 bits.
void LumaChromaToRgbRow(const uint8_t* __restrict y, const uint8_t* __restrict u,
                        const uint8_t* __restrict v, uint32_t w, const LumaChromaTables* tables,
                        uint8_t* __restrict r, uint8_t* __restrict g, uint8_t* __restrict b) {
  // Gamma goes first and its result is parked in g, which serves as the luma row from here on.
  // Green replaces it only after the luma of the same samples has been read.
  simd::LookupRow(y, w, tables->gamma, g);
  const int32_t saturation = tables->saturation;
  // The 16-bit product (v - 128) S is at most 128 * 255 = 32640 in magnitude; with S = 256 it
  // could reach 32768 and overflow. Other saturations take the chroma table further down, in every
  // build.
  const bool scaled = saturation >= -255 && saturation <= 255;
#if defined(__AVX512BW__)
  if (scaled) {
    // As the AVX2 form below, 64 samples a step, the last ones masked; the
    // signs put back by a masked negation (AVX-512 has no vpsignw).
    const __m512i s16 = _mm512_set1_epi16(static_cast<short>(saturation));
    const __m512i offset = _mm512_set1_epi16(128);
    const __m512i by50 = _mm512_set1_epi16(static_cast<short>(41944));
    const __m512i by59 = _mm512_set1_epi16(static_cast<short>(35545));
    const __m512i w100 = _mm512_set1_epi16(100), w30 = _mm512_set1_epi16(30),
                  w11 = _mm512_set1_epi16(11), zero = _mm512_setzero_si512();
    const __m512i low = _mm512_set1_epi16(-128), high = _mm512_set1_epi16(127);
    const __m512i blackR = _mm512_set1_epi16(static_cast<short>(tables->black.r));
    const __m512i blackG = _mm512_set1_epi16(static_cast<short>(tables->black.g));
    const __m512i blackB = _mm512_set1_epi16(static_cast<short>(tables->black.b));
    // q with the sign of p (p is never -32768, and q is 0 where p is).
    auto withSign = [&](__m512i q, __m512i p) {
      // The mask picks the lanes where p is negative; those become 0 - q and the others pass q
      // through.
      return _mm512_mask_sub_epi16(q, _mm512_movepi16_mask(p), zero, q);
    };
    // ScaleChroma less 128: within -128..127 once clamped.
    auto scale = [&](__m512i value) {
      // Dividing the magnitude and restoring the sign truncates toward zero, as the integer
      // division in ScaleChroma does. With S = 75 and a sample of 101, p = -27 * 75 = -2025, q =
      // 40 and the result is -40; an arithmetic shift of the signed product would have given -41.
      const __m512i p = _mm512_mullo_epi16(_mm512_sub_epi16(value, offset), s16);
      const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_abs_epi16(p), by50), 5);
      return _mm512_max_epi16(_mm512_min_epi16(withSign(q, p), high), low);
    };
    for (uint32_t x = 0; x < w; x += 64) {
      const uint32_t n = w - x < 64 ? w - x : 64;
      // Luma is read from g, not y, because g holds the gamma-mapped samples. All three loads come
      // before the stores below, which overwrite that part of g.
      const __m512i luma = LoadFirst(g + x, n), vu = LoadFirst(u + x, n), vv = LoadFirst(v + x, n);
      __m512i ro[2], go[2], bo[2];
      for (int h = 0; h < 2; ++h) {
        auto widen = [&](__m512i bytes) {
          return h ? _mm512_unpackhi_epi8(bytes, zero) : _mm512_unpacklo_epi8(bytes, zero);
        };
        const __m512i l16 = widen(luma);
        // scale already returns V less 128, so the -128 of the formula is not subtracted again.
        // The sum lies in -128..382 and must stay unclamped, since green is computed from it.
        const __m512i rp = _mm512_add_epi16(scale(widen(vv)), l16);
        const __m512i bp = _mm512_add_epi16(scale(widen(vu)), l16);
        // The bounds come from the separate terms: at most 25500 + 41 * 128 = 30748, at least -41
        // * 382 = -15662. Both fit a signed lane. For Y = 100, R' = 150, B' = 80 it is 10000 -
        // 4500 - 880 = 4620, and green is 78.
        const __m512i num = _mm512_sub_epi16(
            _mm512_sub_epi16(_mm512_mullo_epi16(l16, w100), _mm512_mullo_epi16(rp, w30)),
            _mm512_mullo_epi16(bp, w11));
        const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_abs_epi16(num), by59), 5);
        // The black level is added before the pack clamps. R' = -10 with black level 16 must give
        // 6; clamping first would give 16.
        ro[h] = _mm512_add_epi16(rp, blackR);
        go[h] = _mm512_add_epi16(withSign(q, num), blackG);
        bo[h] = _mm512_add_epi16(bp, blackB);
      }
      StoreFirst(r + x, n, _mm512_packus_epi16(ro[0], ro[1]));
      StoreFirst(g + x, n, _mm512_packus_epi16(go[0], go[1]));
      StoreFirst(b + x, n, _mm512_packus_epi16(bo[0], bo[1]));
    }
    return;
  }
#elif defined(__AVX2__)
  // The closing step below reaches back 32 samples from the end of the row, so shorter rows go to
  // the scalar code.
  if (scaled && w >= 32) {
    // The same arithmetic on 16 lanes: |p| / 50 and |n| / 59 as the high
    // halves of 16-bit products shifted by 5, signs put back with sign_epi16
    // (p and n are never -32768), clamps by the saturating packs.
    const __m256i s16 = _mm256_set1_epi16(static_cast<short>(saturation));
    const __m256i offset = _mm256_set1_epi16(128);
    const __m256i by50 = _mm256_set1_epi16(static_cast<short>(41944));
    const __m256i by59 = _mm256_set1_epi16(static_cast<short>(35545));
    const __m256i w100 = _mm256_set1_epi16(100), w30 = _mm256_set1_epi16(30),
                  w11 = _mm256_set1_epi16(11);
    const __m256i blackR = _mm256_set1_epi16(static_cast<short>(tables->black.r));
    const __m256i blackG = _mm256_set1_epi16(static_cast<short>(tables->black.g));
    const __m256i blackB = _mm256_set1_epi16(static_cast<short>(tables->black.b));
    // ScaleChroma less 128: within -128..127 once clamped.
    auto scale = [&](__m256i value) {
      const __m256i p = _mm256_mullo_epi16(_mm256_sub_epi16(value, offset), s16);
      const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(p), by50), 5);
      // sign_epi16 also zeroes lanes where p is 0, which changes nothing because q is 0 there.
      const __m256i d = _mm256_sign_epi16(q, p);
      return _mm256_max_epi16(_mm256_min_epi16(d, _mm256_set1_epi16(127)),
                              _mm256_set1_epi16(-128));
    };
    auto half = [&](__m256i luma, __m256i u16, __m256i v16, __m256i* ro, __m256i* go,
                    __m256i* bo) {
      const __m256i rp = _mm256_add_epi16(scale(v16), luma);
      const __m256i bp = _mm256_add_epi16(scale(u16), luma);
      const __m256i n = _mm256_sub_epi16(
          _mm256_sub_epi16(_mm256_mullo_epi16(luma, w100), _mm256_mullo_epi16(rp, w30)),
          _mm256_mullo_epi16(bp, w11));
      const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(n), by59), 5);
      *ro = _mm256_add_epi16(rp, blackR);
      *go = _mm256_add_epi16(_mm256_sign_epi16(q, n), blackG);
      *bo = _mm256_add_epi16(bp, blackB);
    };
    uint32_t x = 0;
    // Each block reads its luma from g and then writes green over it, so a finished block cannot
    // be run again without restoring g first.
    for (; x + 32 <= w; x += 32) {
      const __m256i luma = Load(g + x), vu = Load(u + x), vv = Load(v + x);
      __m256i r0, g0, b0, r1, g1, b1;
      half(Low16(luma), Low16(vu), Low16(vv), &r0, &g0, &b0);
      half(High16(luma), High16(vu), High16(vv), &r1, &g1, &b1);
      Store(r + x, Pack(r0, r1));
      Store(g + x, Pack(g0, g1));
      Store(b + x, Pack(b0, b1));
    }
    // The last 32 samples once more, from their inputs (r, g and b are
    // separate rows from y, u and v; g is rebuilt from y).
    if (x < w) {
      // With w = 40 the loop covers 0..31 and this step covers 8..39, so 24 samples are computed
      // twice with equal results.
      x = w - 32;
      // The overlapped part of g already holds green; without this lookup it would be taken for
      // luma.
      simd::LookupRow(y + x, 32, tables->gamma, g + x);
      const __m256i luma = Load(g + x), vu = Load(u + x), vv = Load(v + x);
      __m256i r0, g0, b0, r1, g1, b1;
      half(Low16(luma), Low16(vu), Low16(vv), &r0, &g0, &b0);
      half(High16(luma), High16(vu), High16(vv), &r1, &g1, &b1);
      Store(r + x, Pack(r0, r1));
      Store(g + x, Pack(g0, g1));
      Store(b + x, Pack(b0, b1));
    }
    return;
  }
#elif defined(__wasm_simd128__)
  // Rows under 16 samples cannot fill the closing block and fall through to the scalar code.
  if (scaled && w >= 16) {
    // The AVX2 arithmetic on eight lanes at a time.
    const v128_t s16 = wasm_i16x8_splat(static_cast<int16_t>(saturation));
    const v128_t offset = wasm_i16x8_splat(128);
    const v128_t by50 = wasm_i16x8_splat(static_cast<int16_t>(41944));
    const v128_t by59 = wasm_i16x8_splat(static_cast<int16_t>(35545));
    const v128_t w100 = wasm_i16x8_splat(100), w30 = wasm_i16x8_splat(30), w11 = wasm_i16x8_splat(11);
    const v128_t blackR = wasm_i16x8_splat(static_cast<int16_t>(tables->black.r));
    const v128_t blackG = wasm_i16x8_splat(static_cast<int16_t>(tables->black.g));
    const v128_t blackB = wasm_i16x8_splat(static_cast<int16_t>(tables->black.b));
    auto scale = [&](v128_t value) {
      const v128_t p = wasm_i16x8_mul(wasm_i16x8_sub(value, offset), s16);
      const v128_t q = wasm_u16x8_shr(MulHighU16(wasm_i16x8_abs(p), by50), 5);
      const v128_t d = SignI16(q, p);
      return wasm_i16x8_max(wasm_i16x8_min(d, wasm_i16x8_splat(127)), wasm_i16x8_splat(-128));
    };
    auto half = [&](v128_t luma, v128_t u16, v128_t v16, v128_t* ro, v128_t* go, v128_t* bo) {
      const v128_t rp = wasm_i16x8_add(scale(v16), luma);
      const v128_t bp = wasm_i16x8_add(scale(u16), luma);
      const v128_t n = wasm_i16x8_sub(wasm_i16x8_sub(wasm_i16x8_mul(luma, w100), wasm_i16x8_mul(rp, w30)),
                                      wasm_i16x8_mul(bp, w11));
      const v128_t q = wasm_u16x8_shr(MulHighU16(wasm_i16x8_abs(n), by59), 5);
      *ro = wasm_i16x8_add(rp, blackR);
      *go = wasm_i16x8_add(SignI16(q, n), blackG);
      *bo = wasm_i16x8_add(bp, blackB);
    };
    // Shared by the loop and the closing step. It expects gamma-mapped luma in g at x..x + 15 and
    // replaces it with green.
    auto block = [&](uint32_t x) {
      const v128_t luma = Load(g + x), vu = Load(u + x), vv = Load(v + x);
      v128_t r0, g0, b0, r1, g1, b1;
      half(Low16(luma), Low16(vu), Low16(vv), &r0, &g0, &b0);
      half(High16(luma), High16(vu), High16(vv), &r1, &g1, &b1);
      Store(r + x, Pack(r0, r1));
      Store(g + x, Pack(g0, g1));
      Store(b + x, Pack(b0, b1));
    };
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) block(x);
    // The last 16 samples once more, from their inputs (r, g and b are
    // separate rows from y, u and v; g is rebuilt from y).
    if (x < w) {
      // With w = 20 the loop does 0..15 and this step 4..19; g must be mapped afresh from y before
      // the block runs.
      x = w - 16;
      simd::LookupRow(y + x, 16, tables->gamma, g + x);
      block(x);
    }
    return;
  }
#endif
  // Reached by rows no vector branch has finished. The scaled chroma is parked in the output rows,
  // U in b and V in r, and the last loop turns it into color in place.
  if (scaled) {
    // ScaleChroma in 16 bits: |(v - 128) S| <= 32640, and there
    // (|p| * 41944) >> 21 is |p| / 50.
    const int16_t s16 = static_cast<int16_t>(saturation);
    auto scale = [s16](uint8_t value) {
      const int16_t p = static_cast<int16_t>((value - 128) * s16);
      const uint16_t magnitude = static_cast<uint16_t>(p < 0 ? -p : p);
      const int16_t q = static_cast<int16_t>((uint32_t{magnitude} * 41944u) >> 21);
      int16_t d = static_cast<int16_t>(p < 0 ? -q : q);
      // Clamped while still centered on 0, then stored with 128 added so that it fits a byte; the
      // last loop takes the 128 off again.
      d = d < -128 ? -128 : (d > 127 ? 127 : d);
      return static_cast<uint8_t>(d + 128);
    };
    for (uint32_t x = 0; x < w; ++x) b[x] = scale(u[x]);
    for (uint32_t x = 0; x < w; ++x) r[x] = scale(v[x]);
  } else {
    // The table has to yield bytes centered on 128, like scale above, because the loop below
    // treats both alike.
    simd::LookupRow(u, w, tables->chroma, b);
    simd::LookupRow(v, w, tables->chroma, r);
  }
  const int16_t br = static_cast<int16_t>(tables->black.r);
  const int16_t bg = static_cast<int16_t>(tables->black.g);
  const int16_t bb = static_cast<int16_t>(tables->black.b);
  auto clamp = [](int16_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  // Works in place: r, g and b hold V, luma and U on entry, so all three must be read before the
  // first of them is written.
  for (uint32_t x = 0; x < w; ++x) {
    const int16_t luma = g[x];
    const int16_t rp = static_cast<int16_t>(r[x] + luma - 128);
    const int16_t bp = static_cast<int16_t>(b[x] + luma - 128);
    const int16_t n = static_cast<int16_t>(100 * luma - 30 * rp - 11 * bp);
    const uint16_t magnitude = static_cast<uint16_t>(n < 0 ? -n : n);
    const int16_t quotient = static_cast<int16_t>((uint32_t{magnitude} * 35545u) >> 21);
    // The sign goes back on after the division, so negative values truncate toward zero: luma 0, V
    // = 255, U = 128 gives n = -3810 and green -64, where shifting n's signed product would give
    // -65.
    const int16_t gp = static_cast<int16_t>(n < 0 ? -quotient : quotient);
    // As in the vector forms, the black level is added first and the clamp comes last.
    r[x] = clamp(static_cast<int16_t>(rp + br));
    g[x] = clamp(static_cast<int16_t>(gp + bg));
    b[x] = clamp(static_cast<int16_t>(bp + bb));
  }
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

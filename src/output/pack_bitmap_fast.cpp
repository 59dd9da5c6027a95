// StretchLevels and PackBitmap, fast form, for one row. Built for the baseline
// here, for AVX2 in pack_bitmap_avx2.cpp and for AVX-512 in
// pack_bitmap_avx512.cpp.
#include "output/output_kernels.h"
#include "output/stretch_form.h"
#include "simd/simd_rows.h"

namespace rawbmp::fast::RAWBMP_FAST_ISA {

using namespace simd;

namespace {

#if defined(__AVX2__)
// Below this width the search for the table's black point and gain costs
// more than the lookups it saves.
constexpr uint32_t kArithmeticWidth = 256;

// The stretch in place on one row, 32 samples at a time by arithmetic; the
// last few by the table, which the arithmetic matches entry for entry.
template <bool kScaled>
void StretchRow(uint8_t* row, uint32_t w, const Stretch32& stretch, const uint8_t table[256]) {
  uint32_t x = 0;
  for (; x + 32 <= w; x += 32) Store(row + x, stretch.Apply<kScaled>(Load(row + x)));
  for (; x < w; ++x) row[x] = table[row[x]];
}

void StretchRows(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, const Stretch32& stretch,
                 const uint8_t table[256]) {
  uint8_t* const rows[3] = {r, g, b};
  for (uint8_t* row : rows) {
    if (stretch.scaled) {
      StretchRow<true>(row, w, stretch, table);
    } else {
      StretchRow<false>(row, w, stretch, table);
    }
  }
}
#endif

}  // namespace

// StretchLevels through its table (the same mapping for all three planes),
// in place on the rows, then PackBitmap of one row: B, G, R triples. A null
// table stands for the identity (the Indoor defaults), which needs no lookup.
// With AVX2, a table that is StretchLevels of a black point of 0..254 and a
// gain of 0..255 (src/output/stretch_form.h) is applied by 16-bit arithmetic
// instead of lookups, once its black point and gain have been found back and
// their arithmetic checked against all 256 entries.
void StretchAndPackRow(uint8_t* __restrict r, uint8_t* __restrict g, uint8_t* __restrict b,
                       uint32_t w, const uint8_t stretch[256], uint8_t* __restrict out) {
  if (stretch != nullptr) {
    bool done = false;
#if defined(__AVX2__)
#if defined(__AVX512BW__)
    // With VBMI a lookup takes three instructions for 64 samples: cheaper
    // than the arithmetic.
    const bool arithmetic = !CpuHasVbmi() && w >= kArithmeticWidth;
#else
    const bool arithmetic = w >= kArithmeticWidth;
#endif
    if (arithmetic) {
      done = FindStretchForm(stretch, [&](const StretchForm& form) {
        const Stretch32 arithmetic(form);
        if (!Stretch32MatchesTable(arithmetic, stretch)) return false;
        StretchRows(r, g, b, w, arithmetic, stretch);
        return true;
      });
    }
#endif
    if (!done) {
      simd::LookupRow(r, w, stretch, r);
      simd::LookupRow(g, w, stretch, g);
      simd::LookupRow(b, w, stretch, b);
    }
  }
  simd::Interleave3(b, g, r, w, out);
}

}  // namespace rawbmp::fast::RAWBMP_FAST_ISA

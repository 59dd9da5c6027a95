// Clamps and magnitudes the row kernels share, in 32 and in 16 bits (the 16-bit
// forms let the compiler fit 16 samples to an AVX2 vector). Every function
// here is static: each build of a kernel file (baseline, AVX2, AVX-512) gets
// its own copy, so no vector code can stand in for a baseline one at link time.
#pragma once

#include <cstdint>

namespace rawbmp::simd {

using S16 = int16_t;

static inline int32_t ClampSample(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
static inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
// |v|, with INT32_MIN taken as INT32_MAX (settings can hold any value).
static inline int32_t SaturatingAbs(int32_t v) {
  return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
}
static inline S16 Abs16(S16 v) { return static_cast<S16>(v < 0 ? -v : v); }
static inline uint8_t ClampToSample(S16 v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace rawbmp::simd

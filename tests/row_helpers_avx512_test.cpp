// The AVX-512 row helpers (src/simd/simd_rows.h) in both of their forms, with
// VBMI and without, against what they stand for, at every row length from 1
// to 257 and a few long ones, each row flush against an inaccessible page
// after it and then before it: the masked loads and stores that end the rows
// must touch nothing beyond them. The lookups see every byte value in every
// position class of a register. The kernels compared with the plain stages
// (fast_kernels_vs_plain_test.cpp) take only the form of this CPU; these
// tests exist only on a CPU with AVX-512, the VBMI ones where it has VBMI.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/fast_path_support.h"
#include "support/guarded_memory.h"
#include "support/row_helpers_avx512_probe.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<uint32_t> Lengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 1; n <= 257; ++n) lengths.push_back(n);
  for (uint32_t n : {511u, 512u, 1000u, 4099u}) lengths.push_back(n);
  return lengths;
}

// n bytes flush against a guard page, after them or before them.
struct Row {
  Row(uint32_t n, bool atStart) : buffer(n, atStart), n(n) {}
  uint8_t* data() const { return buffer.data(); }
  void Set(const Bytes& v) const { std::memcpy(data(), v.data(), n); }
  Bytes Get() const { return Bytes(data(), data() + n); }
  test::GuardedBuffer buffer;
  uint32_t n;
};

Bytes Random(uint32_t n, std::mt19937& rng) {
  Bytes v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Runs body(n, atStart) at every length and both placements; the first
// length with a failure ends it.
void ForEveryLength(const std::function<void(uint32_t, bool)>& body) {
  for (uint32_t n : Lengths()) {
    for (bool atStart : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, guarded " << (atStart ? "before" : "after"));
      body(n, atStart);
      if (testing::Test::HasFailure()) return;
    }
  }
}

void LookupRow(bool vbmi) {
  std::mt19937 rng(vbmi ? 5 : 6);
  ForEveryLength([&](uint32_t n, bool atStart) {
    Bytes table = Random(256, rng);
    // Every value at every offset modulo 64 over the lengths: a rotating
    // count, from a random start.
    const uint32_t start = rng() % 256;
    Bytes in(n);
    for (uint32_t x = 0; x < n; ++x) in[x] = static_cast<uint8_t>(start + 67 * x);
    Row input(n, atStart), output(n, atStart), inPlace(n, atStart);
    input.Set(in);
    inPlace.Set(in);
    test::Avx512LookupRow(vbmi, input.data(), n, table.data(), output.data());
    test::Avx512LookupRow(vbmi, inPlace.data(), n, table.data(), inPlace.data());
    Bytes expected(n);
    for (uint32_t x = 0; x < n; ++x) expected[x] = table[in[x]];
    ASSERT_EQ(output.Get(), expected);
    ASSERT_EQ(inPlace.Get(), expected);
    ASSERT_EQ(input.Get(), in);
  });
}

void Deinterleave2(bool vbmi) {
  std::mt19937 rng(vbmi ? 7 : 8);
  ForEveryLength([&](uint32_t n, bool atStart) {
    const Bytes in = Random(2 * n, rng);
    Row input(2 * n, atStart), a(n, atStart), b(n, atStart);
    input.Set(in);
    test::Avx512Deinterleave2(vbmi, input.data(), n, a.data(), b.data());
    Bytes even(n), odd(n);
    for (uint32_t k = 0; k < n; ++k) {
      even[k] = in[2 * k];
      odd[k] = in[2 * k + 1];
    }
    ASSERT_EQ(a.Get(), even);
    ASSERT_EQ(b.Get(), odd);
  });
}

void Interleave2(bool vbmi) {
  std::mt19937 rng(vbmi ? 9 : 10);
  ForEveryLength([&](uint32_t n, bool atStart) {
    const Bytes va = Random(n, rng), vb = Random(n, rng);
    Row a(n, atStart), b(n, atStart), out(2 * n, atStart);
    a.Set(va);
    b.Set(vb);
    test::Avx512Interleave2(vbmi, a.data(), b.data(), n, out.data());
    Bytes expected(2 * n);
    for (uint32_t k = 0; k < n; ++k) {
      expected[2 * k] = va[k];
      expected[2 * k + 1] = vb[k];
    }
    ASSERT_EQ(out.Get(), expected);
  });
}

// The triples' row starts at every alignment as the lengths go (the VBMI
// form writes up to 63 pixels before its first 64-byte boundary apart).
void Interleave3(bool vbmi) {
  std::mt19937 rng(vbmi ? 11 : 12);
  ForEveryLength([&](uint32_t n, bool atStart) {
    const Bytes vb = Random(n, rng), vg = Random(n, rng), vr = Random(n, rng);
    Row b(n, atStart), g(n, atStart), r(n, atStart), out(3 * n, atStart);
    b.Set(vb);
    g.Set(vg);
    r.Set(vr);
    test::Avx512Interleave3(vbmi, b.data(), g.data(), r.data(), n, out.data());
    Bytes expected(3 * n);
    for (uint32_t x = 0; x < n; ++x) {
      expected[3 * x] = vb[x];
      expected[3 * x + 1] = vg[x];
      expected[3 * x + 2] = vr[x];
    }
    ASSERT_EQ(out.Get(), expected);
  });
}

struct Helper {
  const char* name;
  void (*run)(bool vbmi);
};
constexpr Helper kHelpers[] = {{"LookupRow", LookupRow},
                               {"Deinterleave2", Deinterleave2},
                               {"Interleave2", Interleave2},
                               {"Interleave3", Interleave3}};

// RowHelpersAvx512.<helper>WithVbmi and .<helper>WithoutVbmi.
[[maybe_unused]] const bool kRegistered = [] {
  if (!test::RowProbeHasAvx512()) return false;
  for (const Helper& h : kHelpers) {
    for (bool vbmi : {true, false}) {
      if (vbmi && !test::RowProbeCpuHasVbmi()) continue;
      const std::string name = std::string(h.name) + (vbmi ? "WithVbmi" : "WithoutVbmi");
      test::RegisterAvx512Test("RowHelpersAvx512", name.c_str(), __FILE__, __LINE__,
                               [run = h.run, vbmi] { run(vbmi); });
    }
  }
  return true;
}();

}  // namespace
}  // namespace rawbmp

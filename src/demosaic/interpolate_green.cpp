#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "demosaic/demosaic.h"

// Edge-directed green at every R and B site.
//
//   neighbourhood of an interior site c (R or B), read from the mosaic M:
//
//                 Cn
//            Xnw  Gn  Xne
//        Cw  Gw   c   Ge  Ce
//            Xsw  Gs  Xse
//                 Cs
//
// The green of the diagonal neighbours is inferred as X + D, where the column
// difference array D carries, per column, g - c of the most recent site
// estimated in that column (the row above). Green is estimated along the
// quieter direction, from all four neighbours when neither wins clearly, and
// as the plain mean when the neighbourhood is smooth.
//
// Border policy: interior R sites are rows 1..H-3, columns 1..W-3; interior
// B sites rows 2..H-2, columns 2..W-2. A second neighbour (Cn, Cs, Cw, Ce)
// outside the frame takes the site's own sample. The R and B sites on the
// outer rows and columns get the mean of three green neighbours (rounded
// down), the corners (0, 0) and (H-1, W-1) the green beside them.
//
// If D cannot be obtained the interior is still estimated, with every entry
// of D taken as 0 (the diagonal greens become the diagonal samples
// themselves), so the frame finishes and nothing outside the planes and M is
// touched.

namespace rawbmp {
namespace {

using Index = std::ptrdiff_t;

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The G plane takes the sum of the three sparse planes, low 8 bits: the
// whole mosaic, one sample per position.
void RecombineMosaic(const uint8_t* b, uint8_t* g, const uint8_t* r, Index n) {
  for (Index i = 0; i < n; ++i) {
    g[i] = static_cast<uint8_t>((b[i] + g[i] + r[i]) & 0xFF);
  }
}

enum class SiteClass { kSmooth, kHorizontal, kVertical, kMixed };

struct Neighbourhood {
  int32_t c;
  int32_t Gn, Gs, Gw, Ge;
  int32_t Xnw, Xne, Xsw, Xse;
  int32_t Cn, Cs, Cw, Ce;
  int32_t Gnw, Gsw, Gne, Gse;
};

// d is null when the column differences could not be obtained; every entry
// then reads as 0.
Neighbourhood ReadNeighbourhood(const uint8_t* m, const int32_t* d, Index w, Index h, Index y,
                                Index x) {
  auto at = [&](Index yy, Index xx) -> int32_t { return m[yy * w + xx]; };
  Neighbourhood s;
  s.c = at(y, x);
  s.Gn = at(y - 1, x);
  s.Gs = at(y + 1, x);
  s.Gw = at(y, x - 1);
  s.Ge = at(y, x + 1);
  s.Xnw = at(y - 1, x - 1);
  s.Xne = at(y - 1, x + 1);
  s.Xsw = at(y + 1, x - 1);
  s.Xse = at(y + 1, x + 1);
  s.Cn = y - 2 >= 0 ? at(y - 2, x) : s.c;
  s.Cs = y + 2 < h ? at(y + 2, x) : s.c;
  s.Cw = x - 2 >= 0 ? at(y, x - 2) : s.c;
  s.Ce = x + 2 < w ? at(y, x + 2) : s.c;
  const int32_t Dl = d != nullptr ? d[x - 1] : 0;
  const int32_t Dr = d != nullptr ? d[x + 1] : 0;
  s.Gnw = s.Xnw + Dl;
  s.Gsw = s.Xsw + Dl;
  s.Gne = s.Xne + Dr;
  s.Gse = s.Xse + Dr;
  return s;
}

// The first rule that applies decides.
SiteClass ClassifySite(const Neighbourhood& s) {
  if (std::abs(s.Gw - s.Ge) < 8 && std::abs(s.Gn - s.Gs) < 8 &&
      std::abs((s.Gw + s.Ge) / 2 - (s.Gn + s.Gs) / 2) < 8) {
    return SiteClass::kSmooth;
  }
  const int32_t AH = std::abs(s.Gw - s.Ge) + std::abs(2 * s.Gn - s.Gnw - s.Gne) +
                     std::abs(2 * s.Gs - s.Gsw - s.Gse);
  const int32_t AV = std::abs(s.Gn - s.Gs) + std::abs(2 * s.Gw - s.Gnw - s.Gsw) +
                     std::abs(2 * s.Ge - s.Gne - s.Gse);
  if (AH < 25 && AV < 25) return SiteClass::kSmooth;
  if (AV > AH + 16) return SiteClass::kHorizontal;
  if (AH > AV + 16) return SiteClass::kVertical;
  return SiteClass::kMixed;
}

// Each term is truncated toward zero on its own, then the terms are added.
int32_t EstimateGreen(const Neighbourhood& s, SiteClass siteClass) {
  switch (siteClass) {
    case SiteClass::kSmooth:
      return (s.Gn + s.Gs + s.Gw + s.Ge) / 4;
    case SiteClass::kHorizontal:
      return (s.Gw + s.Ge) / 2 + (2 * s.c - s.Cw - s.Ce) / 4;
    case SiteClass::kVertical:
      return (s.Gn + s.Gs) / 2 + (2 * s.c - s.Cn - s.Cs) / 4;
    case SiteClass::kMixed:
      break;
  }
  return (s.Gn + s.Gs + s.Gw + s.Ge) / 4 + (4 * s.c - s.Cn - s.Cs - s.Cw - s.Ce) / 12;
}

void EstimateSite(uint8_t* g, const uint8_t* m, int32_t* d, Index w, Index h, Index y,
                  Index x) {
  const Neighbourhood s = ReadNeighbourhood(m, d, w, h, y, x);
  const int32_t estimate = EstimateGreen(s, ClassifySite(s));
  if (d != nullptr) d[x] = estimate - s.c;  // unclamped
  g[y * w + x] = Clamp(estimate);
}

// Pairs of rows from the top: the R sites of row y, then the B sites of row
// y + 1, each left to right. R sites read the even entries of D (written by
// the B sites of the row above) and write the odd ones; B sites the reverse.
void EstimateInterior(uint8_t* g, const uint8_t* m, int32_t* d, Index w, Index h) {
  for (Index y = 1; y < h - 1; y += 2) {
    for (Index x = 1; x <= w - 3; x += 2) EstimateSite(g, m, d, w, h, y, x);
    for (Index x = 2; x <= w - 2; x += 2) EstimateSite(g, m, d, w, h, y + 1, x);
  }
}

// The R and B sites on the outer rows and columns, from the greens of the
// G1 and G2 sites only, in this order.
void FillBorders(uint8_t* g, Index w, Index h) {
  auto G = [&](Index y, Index x) -> uint8_t& { return g[y * w + x]; };
  G(0, 0) = G(0, 1);
  for (Index x = 2; x <= w - 2; x += 2) {
    G(0, x) = static_cast<uint8_t>((G(0, x - 1) + G(0, x + 1) + G(1, x)) / 3);
  }
  for (Index y = 2; y <= h - 2; y += 2) {
    G(y, 0) = static_cast<uint8_t>((G(y - 1, 0) + G(y + 1, 0) + G(y, 1)) / 3);
  }
  for (Index x = 1; x <= w - 3; x += 2) {
    G(h - 1, x) = static_cast<uint8_t>((G(h - 1, x - 1) + G(h - 1, x + 1) + G(h - 2, x)) / 3);
  }
  G(h - 1, w - 1) = G(h - 1, w - 2);
  for (Index y = 1; y <= h - 3; y += 2) {
    G(y, w - 1) = static_cast<uint8_t>((G(y - 1, w - 1) + G(y + 1, w - 1) + G(y, w - 2)) / 3);
  }
}

}  // namespace

void InterpolateGreen(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h,
                      uint8_t* workArea) {
  // Defined for whole 2x2 cells only; anything else is left untouched.
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0) return;
  const Index width = w;
  const Index height = h;
  const Index n = width * height;
  uint8_t* m = workArea;  // the reference mosaic

  RecombineMosaic(b, g, r, n);
  std::memcpy(m, g, static_cast<std::size_t>(n));
  int32_t* d = new (std::nothrow) int32_t[static_cast<std::size_t>(width)]();
  EstimateInterior(g, m, d, width, height);
  delete[] d;
  FillBorders(g, width, height);
}

}  // namespace rawbmp

/*
 * Turns the three planes into bitmap rows through a pass object that lives for one call. Run keeps
 * ColorRow one row ahead of FinishRow; the first fills ring slot y % 3, the second reads that slot
 * and the luma of its neighbours. Both overwrite the same r, g and b scratch rows, so nothing in
 * those survives from one step to the next.
 */
#include "fast/finish_pass.h"

#include "fast/scratch_layout.h"

namespace rawbmp::fast {

namespace {

// Luma/chroma rows kept: the sharpening window.
constexpr uint32_t kLumaRing = 3;

struct FinishScratch {
  uint8_t* y[kLumaRing];
  uint8_t* u[kLumaRing];
  uint8_t* v[kLumaRing];
  uint8_t* r;  // a row of each colour between the kernels
  uint8_t* g;
  uint8_t* b;
  uint8_t* sharpened;
};

FinishScratch LayOutFinishScratch(ScratchCarver& carve, uint32_t w) {
  const std::size_t stride = RowStride(w);
  FinishScratch s{};
  for (uint32_t i = 0; i < kLumaRing; ++i) {
    s.y[i] = carve.Take<uint8_t>(stride);
    s.u[i] = carve.Take<uint8_t>(stride);
    s.v[i] = carve.Take<uint8_t>(stride);
  }
  s.r = carve.Take<uint8_t>(stride);
  s.g = carve.Take<uint8_t>(stride);
  s.b = carve.Take<uint8_t>(stride);
  s.sharpened = carve.Take<uint8_t>(stride);
  return s;
}

class FinishPass {
 public:
  FinishPass(const Kernels& k, const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t w,
             uint32_t h, const FinishTables& tables, uint8_t* out, uint8_t* scratch)
      : k_(k), r_(r), g_(g), b_(b), w_(w), h_(h), tables_(tables), out_(out) {
    ScratchCarver carve(scratch);
    s_ = LayOutFinishScratch(carve, w);
  }

  void Run(uint32_t first, uint32_t last) {
    if (first >= last) return;
    // The ring starts empty, so the row above the band is coloured again here for its luma: a band
    // from row 16 colours 15, 16 and 17 before it finishes 16.
    if (first > 0) ColorRow(first - 1);
    ColorRow(first);
    for (uint32_t y = first; y < last; ++y) {
      // Row y + 1 takes the slot of row y - 2, which is no longer needed: at y = 4, row 5 replaces
      // row 2 in slot 2 while rows 3 and 4 stay.
      if (y + 1 < h_) ColorRow(y + 1);
      FinishRow(y);
    }
  }

 private:
  // White balance and colour matrix, then luma and colour differences of
  // row y into its slot of the ring.
  void ColorRow(uint32_t y) {
    const std::size_t at = std::size_t{y} * w_;
    const uint32_t slot = y % kLumaRing;
    k_.CorrectColorRow(r_ + at, g_ + at, b_ + at, w_, &tables_.color, s_.r, s_.g, s_.b);
    k_.RgbToLumaChromaRow(s_.r, s_.g, s_.b, w_, &tables_.lumaChroma, s_.y[slot], s_.u[slot],
                          s_.v[slot]);
  }

  // Sharpening (interior rows of frames wider than 2), saturation and gamma,
  // back to RGB, brightness and contrast, packed into the bitmap.
  void FinishRow(uint32_t y) {
    const uint32_t slot = y % kLumaRing;
    const uint8_t* luma = s_.y[slot];
    if (y > 0 && y + 1 < h_ && w_ > 2) {
      const uint8_t* above = s_.y[(y + kLumaRing - 1) % kLumaRing];
      const uint8_t* below = s_.y[(y + 1) % kLumaRing];
      k_.SharpenLumaRow(above, luma, below, w_, &tables_.lumaChroma, s_.sharpened);
      luma = s_.sharpened;
    }
    k_.LumaChromaToRgbRow(luma, s_.u[slot], s_.v[slot], w_, &tables_.lumaChroma, s_.r, s_.g, s_.b);
    // With w = 5 and h = 4, row 0 starts at byte 45 and row 3 at byte 0.
    uint8_t* row = out_ + 3 * std::size_t{w_} * (h_ - 1 - y);
    k_.StretchAndPackRow(s_.r, s_.g, s_.b, w_, tables_.stretch, row);
  }

  const Kernels& k_;
  const uint8_t* r_;
  const uint8_t* g_;
  const uint8_t* b_;
  const uint32_t w_;
  const uint32_t h_;
  const FinishTables& tables_;
  uint8_t* const out_;
  FinishScratch s_{};
};

}  // namespace

// Runs the constructor's own layout on a carver without a buffer, so the size follows any change
// to the rows.
std::size_t FinishScratchBytes(uint32_t w) {
  ScratchCarver measure;
  LayOutFinishScratch(measure, w);
  return measure.Bytes();
}

void RunFinishPass(const Kernels& k, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                   uint32_t w, uint32_t h, uint32_t first, uint32_t last,
                   const FinishTables& tables, uint8_t* out, uint8_t* scratch) {
  FinishPass pass(k, r, g, b, w, h, tables, out, scratch);
  pass.Run(first, last);
}

}  // namespace rawbmp::fast

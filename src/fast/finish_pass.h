// The fast path's finishing pass: from complete, tone-mapped R, G and B
// planes to the bitmap, one row at a time: white balance and colour matrix,
// luma and colour differences, sharpening, saturation and gamma, back to RGB,
// brightness and contrast, and the row packed bottom-up into the bitmap.
//
// Rows are independent but for sharpening, which reads the luma rows above
// and below: the colour of row y + 1 is formed before row y is finished, in
// a ring of three luma/chroma rows. So any band of rows can be finished on
// its own from the planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "color/color_kernels.h"
#include "fast/kernels.h"
#include "lumachroma/lumachroma_kernels.h"

namespace rawbmp::fast {

struct FinishTables {
  ColorTables color;
  LumaChromaTables lumaChroma;
  const uint8_t* stretch;  // StretchLevels as a table, or null for the identity
};

// Scratch the pass needs for a frame W samples wide (alignment included).
std::size_t FinishScratchBytes(uint32_t w);

// Finishes rows first .. last - 1 of a W x H frame from the planes r, g, b
// into the bitmap at out (3 W H bytes, bottom row first), with scratch of
// FinishScratchBytes.
void RunFinishPass(const Kernels& k, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                   uint32_t w, uint32_t h, uint32_t first, uint32_t last,
                   const FinishTables& tables, uint8_t* out, uint8_t* scratch);

}  // namespace rawbmp::fast

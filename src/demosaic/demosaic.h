// Mosaic reconstruction: from the raw BGGR mosaic to three complete planes.
//
//        col 0  col 1
//   row 0   B     G1      B sites: even row, even column
//   row 1   G2    R       G1: even row, odd column; G2: odd row, even column
//                         R sites: odd row, odd column
//
// Planes are W x H samples, row-major, W per row. Every stage takes the width
// before the height, and the planes it is given in the order R, G, B (the
// buffer SplitMosaic fills holds them the other way round). Every stage works
// in place and is defined for even W and H of at least 2; the driver refuses
// other frames before any stage runs. The stages after SplitMosaic, given such
// a frame anyway, return without touching anything.
#pragma once

#include <cstdint>

namespace rawbmp {

// Spreads the raw mosaic at the start of buffer over the sparse B (offset 0),
// G (offset N) and R (offset 2N) planes; 0 at every other color's sites.
void SplitMosaic(uint8_t* buffer, uint32_t w, uint32_t h);

// Brings G2 to the level of G1 per brightness bin, then lowers interior G1
// samples by the carried local mean of small G1-G2 differences (|d| <=
// greenNoiseLimit). q3 (N bytes) holds the difference image. Reads and writes
// only the G1 and G2 sites of g.
void EqualizeGreens(uint8_t* g, uint8_t* q3, uint32_t w, uint32_t h, int32_t greenNoiseLimit);

// Median of (first pair sample, own sample, second pair sample).
uint8_t MedianOfThree(const uint8_t trio[3]);

// Replaces interior green samples by the median with the best-matching pair
// of opposite green neighbours. q0 (N bytes) receives a copy of the G plane.
// A null g returns at once.
void CleanGreens(uint8_t* g, uint8_t* q0, uint32_t w, uint32_t h);

// Edge-directed green at every R and B site; workArea's first N bytes hold
// the reference mosaic. Takes a column difference array of W integers from
// the heap for the call; without it the interior is estimated with every
// column difference taken as 0, so the frame still finishes.
void InterpolateGreen(uint8_t* r, uint8_t* g, uint8_t* b, uint32_t w, uint32_t h,
                      uint8_t* workArea);

// Complete the B and R planes from the full G plane. Each reads its own plane
// only at its own sites (B: even row, even column; R: odd row, odd column).
void InterpolateBlue(const uint8_t* g, uint8_t* b, uint32_t w, uint32_t h);
void InterpolateRed(const uint8_t* g, uint8_t* r, uint32_t w, uint32_t h);

}  // namespace rawbmp

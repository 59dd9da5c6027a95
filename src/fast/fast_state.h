// The fast path's process-wide state: the kernel set in force, chosen at the
// first fast frame from the environment and the CPU's features, how small the
// bands may get, the counts of checked and redone mosaic bands and of the
// steps run on the worker threads (tests and benchmarks read the counts and
// may override the rest). Kept for the life of
// the process, across reloads of the library's processing object.
#pragma once

#include <cstdint>

namespace rawbmp::fast {

struct Kernels;

// How small the bands of a threaded frame may get: below these, a band's
// share of a pass costs less than handing it to a thread (and a mosaic
// band's context rows cost more than they save). Tests make them tiny to cut
// small frames into many bands.
struct BandSizing {
  uint64_t pixelsPerThread = 48 * 1024;
  int64_t mosaicBandCellRows = 12;
  // Cell rows over which a mosaic band's column differences warm up.
  int64_t mosaicWarmUpRows = 4;
  uint32_t finishBandRows = 16;
  uint32_t statisticsBandRows = 16;
};

struct FastState {
  const Kernels* kernels = nullptr;  // null until the first fast frame
  // Bands of the mosaic pass run again because the column differences they
  // started from proved wrong, and bands that had to be checked.
  uint64_t bandsRedone = 0;
  uint64_t bandsChecked = 0;
  // Steps of a pass handed to the worker threads (each wakes them).
  uint64_t stepsOnThreads = 0;
  BandSizing bandSizing;
};

FastState& FastStateOf();

}  // namespace rawbmp::fast

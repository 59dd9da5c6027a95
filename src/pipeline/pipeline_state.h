// The pipeline's process-wide state: how frames run, decided at the first
// frame from the environment and the CPU's features (tests and benchmarks
// may override both). Kept for the life of the process, across reloads of
// the library's processing object.
#pragma once

#include <cstdint>

#include "pipeline/pipeline_mode.h"

namespace rawbmp {

namespace fast {
struct Kernels;
}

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

struct PipelineState {
  bool modeKnown = false;
  PipelineMode mode = PipelineMode::kFast;
  const fast::Kernels* kernels = nullptr;  // null until the first fast frame
  uint32_t threads = 0;                     // none chosen until the first fast frame
  // Bands of the mosaic pass run again because the column differences they
  // started from proved wrong, and bands that had to be checked (for the
  // benchmark and the tests).
  uint64_t bandsRedone = 0;
  uint64_t bandsChecked = 0;
  BandSizing bandSizing;
};

PipelineState& PipelineStateOf();

}  // namespace rawbmp

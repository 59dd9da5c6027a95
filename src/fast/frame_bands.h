// The fast path's passes over bands of rows, on up to a given number of
// threads (the caller's among them). Every band's part is exact, and the
// parts are put together exactly, so the results are the same bytes for any
// number of threads and any split into bands; with one thread everything
// runs on the caller's thread, as one band, and no thread is made.
//
// The bands' scratch lives in the work area's last quarter (Q3), which the
// passes have to themselves: FrameBands plans the bands so that each one's
// scratch fits there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast/finish_pass.h"
#include "fast/frame_statistics.h"
#include "fast/kernels.h"
#include "fast/mosaic_pass.h"

namespace rawbmp::fast {

class FrameBands {
 public:
  // scratch: Q3, scratchBytes long. threads: at most this many threads.
  FrameBands(const Kernels& k, uint32_t w, uint32_t h, uint8_t* scratch, std::size_t scratchBytes,
             uint32_t threads, bool cleanGreens);

  // EqualizeGreens' bin means of the raw mosaic.
  GreenMeans MeasureGreenMeans(const uint8_t* raw);

  // The mosaic pass over the whole frame into r, g, b; the results are the
  // frame's (their sums added up over the bands).
  void RunMosaicPass(const uint8_t* raw, const GreenMeans& means, const MosaicPassOptions& options,
                     uint8_t* r, uint8_t* g, uint8_t* b, MosaicPassResults* results);

  // The black levels of the complete planes, not tone-mapped, from the
  // coarse counts of the mosaic pass (for the frames whose dark histograms
  // leave them open, see BlackLevelsFromDarkHistograms).
  BlackLevels EstimateBlackLevels(const BlackCounts& counts, const uint8_t* r, const uint8_t* g,
                                  const uint8_t* b);

  // The white-balance sums of the planes above the black levels, added to
  // *sums (see AddMidToneSums for tone).
  void AddMidToneSums(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* tone,
                      const BlackLevels& black, MidToneSums* sums);

  // The finishing pass from the planes into the bitmap at out.
  void RunFinishPass(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                     const FinishTables& tables, uint8_t* out);

  // The most bands a pass is cut into.
  static constexpr uint32_t kMaxBands = 64;

  // How the last mosaic pass went: its bands, the bands whose column
  // differences had to be checked, and the bands run again.
  uint32_t mosaicBands() const { return mosaicBands_; }
  uint32_t bandsChecked() const { return bandsChecked_; }
  uint32_t bandsRedone() const { return bandsRedone_; }

 private:
  // Runs task(i) for every band i on the threads.
  template <class Task>
  void ForEachBand(uint32_t bands, Task& task);

  const Kernels& k_;
  const uint32_t w_;
  const uint32_t h_;
  uint8_t* const scratch_;
  const std::size_t scratchBytes_;
  const uint32_t threads_;
  const bool cleanGreens_;
  uint32_t mosaicBands_ = 1;
  uint32_t bandsChecked_ = 0;
  uint32_t bandsRedone_ = 0;
};

// The threads worth giving a frame of W x H samples: fewer than asked for
// when each would have too little to do.
uint32_t ThreadsForFrame(uint32_t threads, uint32_t w, uint32_t h);

}  // namespace rawbmp::fast

/*
 * Turns the bottom-up bitmap into a top-first picture. WriteImage cuts the rows into bands and
 * hands them to RunParallel; WriteBand works out a band's rows and calls the plain or the kernel
 * form. Bands write separate destination rows and only read the bitmap, so they can run in any
 * order.
 */
#include "pipeline/image_rows.h"

#include <cstring>

#include "fast/kernels.h"
#include "pipeline/pipeline_mode.h"
#include "platform/worker_pool.h"

namespace rawbmp {

// end must not exceed the height, or the source row index wraps.
void WriteImageRows(const ImageRows& rows, uint32_t first, uint32_t end) {
  const std::size_t rowBytes = 3 * std::size_t{rows.width};
  for (uint32_t y = first; y < end; ++y) {
    // The bitmap's last row is the picture's top row.
    const uint8_t* source = rows.bitmap + (rows.height - 1 - y) * rowBytes;
    uint8_t* row = rows.destination + y * rows.stride;
    if (rows.rgb) {
      for (std::size_t x = 0; x < rowBytes; x += 3) {
        row[x] = source[x + 2];
        row[x + 1] = source[x + 1];
        row[x + 2] = source[x];
      }
    } else {
      std::memcpy(row, source, rowBytes);
    }
    // With a width of 5 and a stride of 16, the one byte after the 15 of pixels is cleared.
    if (rows.stride > rowBytes) std::memset(row + rowBytes, 0, rows.stride - rowBytes);
  }
}

void WriteImageRowsFast(const ImageRows& rows, uint32_t first, uint32_t end, const fast::Kernels& kernels) {
  const std::size_t rowBytes = 3 * std::size_t{rows.width};
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* source = rows.bitmap + (rows.height - 1 - y) * rowBytes;
    uint8_t* row = rows.destination + y * rows.stride;
    if (rows.rgb) {
      kernels.ReorderRow(source, rows.width, row);
    } else {
      std::memcpy(row, source, rowBytes);
    }
    if (rows.stride > rowBytes) std::memset(row + rowBytes, 0, rows.stride - rowBytes);
  }
}

namespace {

struct ImageBands {
  ImageRows rows;
  const fast::Kernels* kernels;  // nullptr: the plain form
};

void WriteBand(void* context, uint32_t band) {
  const ImageBands& bands = *static_cast<const ImageBands*>(context);
  const ImageRows& rows = bands.rows;
  const uint32_t first = band * kImageBandRows;
  // Compares the rows left rather than first + kImageBandRows, which could wrap. A height of 150
  // gives rows 0 to 63, 64 to 127 and 128 to 149.
  const uint32_t end = rows.height - first < kImageBandRows ? rows.height : first + kImageBandRows;
  if (bands.kernels == nullptr) {
    WriteImageRows(rows, first, end);
  } else {
    WriteImageRowsFast(rows, first, end, *bands.kernels);
  }
}

}  // namespace

void WriteImage(const ImageRows& rows, uint32_t threads) {
  const uint32_t bands = rows.height / kImageBandRows + (rows.height % kImageBandRows != 0 ? 1 : 0);
  // A thread for each MiB of picture at most: waking more costs more than
  // the copy they share.
  const uint64_t bytes = uint64_t{3} * rows.width * rows.height;
  // A 1920 x 1080 picture has 6220800 bytes, five whole MiB, so at most 6 threads.
  const uint64_t useful = 1 + bytes / kImageBytesPerThread;
  if (threads > useful) threads = static_cast<uint32_t>(useful);
  // The mode is read once here, so every band of a picture uses the same form.
  ImageBands context{rows, ActivePipelineMode() == PipelineMode::kFast ? &fast::ActiveKernels() : nullptr};
  platform::RunParallel(threads, bands, WriteBand, &context);
}

}  // namespace rawbmp

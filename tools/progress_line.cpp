/*
 * Counts frames and pixels and redraws one line of averages since construction; Frame limits how
 * often, while Clear and Finish end the line through shown_.
 */
#include "progress_line.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace rawbmp::tool {

ProgressLine::ProgressLine(bool enabled, uint64_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressLine::Frame(uint64_t pixels) {
  ++frames_;
  pixels_ += pixels;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first frame, or the first after Clear, draws at once; later ones wait 100 ms, except the
  // last of a known total.
  if (shown_ && now - last_ < std::chrono::milliseconds(100) && frames_ != total_) return;
  last_ = now;
  Draw(now);
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  shown_ = false;
}

void ProgressLine::Finish() {
  if (!enabled_ || frames_ == 0) return;
  Draw(std::chrono::steady_clock::now());
  std::fputs("\n", stderr);
  shown_ = false;
}

void ProgressLine::Draw(std::chrono::steady_clock::time_point now) {
  // The floor keeps the divisions below from dividing by zero when no time has passed.
  const double seconds = std::max(1e-6, std::chrono::duration<double>(now - start_).count());
  char done[64];
  if (total_ != 0) {
    std::snprintf(done, sizeof(done), "%" PRIu64 "/%" PRIu64, frames_, total_);
  } else {
    std::snprintf(done, sizeof(done), "%" PRIu64, frames_);
  }
  std::fprintf(stderr, "\r\033[Kframes %s  %.1f frames/s  %.1f MP/s", done, frames_ / seconds,
               pixels_ / seconds / 1e6);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace rawbmp::tool

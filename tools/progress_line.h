// The progress of a run on a terminal: one line on standard error,
// rewritten in place.
#pragma once

#include <chrono>
#include <cstdint>

namespace rawbmp::tool {

// Frames done (of how many, when known), frames and megapixels per second.
class ProgressLine {
 public:
  // total 0: not known (a stream). A line that is not enabled counts frames
  // and draws nothing.
  ProgressLine(bool enabled, uint64_t total);

  void Frame(uint64_t pixels);
  // Before a message: the line is taken away, and drawn again with the next frame.
  void Clear();
  // The last state of the line, and a new line after it.
  void Finish();
  uint64_t frames() const { return frames_; }

 private:
  void Draw(std::chrono::steady_clock::time_point now);

  bool enabled_;
  uint64_t total_;
  uint64_t frames_ = 0;
  uint64_t pixels_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace rawbmp::tool

// The inputs of rawbmp convert: what each one is, and its frames one by one.
//
// An input is looked at before it is read:
//  - a directory or a missing file is refused;
//  - a regular file holds one PGM, or raw frames back to back: k whole frames
//    of S*H bytes each (S the row stride, W without --stride), maybe followed
//    by a partial frame, which is refused after the whole frames;
//  - standard input ("-") and a FIFO with a frame size are streams: raw frames
//    read one at a time until the end of the input, however long it goes on;
//  - anything else (a device such as /dev/zero, a FIFO without a frame size,
//    a regular file whose size the system does not know, as in /proc) holds
//    one frame, and no more than that frame and one byte is read from it, so
//    an endless input is refused at once.
// Whether a file is a PGM: a name ending in .pgm always is; a file with a
// frame size (-W and -H, or a name ending in _WIDTHxHEIGHT.raw) is raw; any
// other is a PGM when it starts with the P5 header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"

namespace rawbmp::tool {

enum class InputKind { kRegular, kStream, kBounded };
enum class InputContent { kRaw, kPgm, kSniff };  // kSniff: a PGM if its header says so

// The frame size the command line gives: 0 for none.
struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes per row; 0 for the width
};

struct InputPlan {
  std::string path;   // as given; "-" is standard input
  std::string error;  // when not empty: the input is refused, for this reason
  InputKind kind = InputKind::kBounded;
  InputContent content = InputContent::kSniff;
  uint32_t width = 0, height = 0, stride = 0;  // raw frames
  uint64_t frames = 1;        // regular raw files: the whole frames; streams: 0 (unknown)
  uint64_t partialBytes = 0;  // regular raw files: the bytes after the whole frames
  bool haveIdentity = false;  // device and inode of the input
  uint64_t device = 0, inode = 0;

  uint64_t FrameBytes() const { return uint64_t{stride} * height; }
  // Whether the outputs are numbered (NAME_000000.EXT, ...): for streams
  // and for files of more than one frame.
  bool Numbered() const { return kind == InputKind::kStream || frames > 1; }
};

InputPlan PlanInput(const std::string& path, const FrameSize& size);

// When -W/-H give one size and the input's name (NAME_WIDTHxHEIGHT.raw)
// another: the message naming both; empty otherwise (no size given, no
// size in the name, or the same one).
std::string SizeConflict(const std::string& path, const FrameSize& size);

// W*H at or above 2^30: the library refuses such frames, so they are never
// read or given memory.
bool TooLargeForLibrary(uint64_t width, uint64_t height);

// Reads the frames of one input in order, each into a buffer of at least
// 3*W*H bytes (the library's bitmap takes the place of the samples).
class FrameReader {
 public:
  enum Result {
    kFrame,     // the buffer holds the next frame's W*H samples
    kEnd,       // no more frames
    kError,     // error says why (it names the input)
    kTooLarge,  // a frame the library would refuse for its size (width, height set)
  };

  explicit FrameReader(const InputPlan& plan) : plan_(plan) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  Result Next(std::vector<uint8_t>& buffer, uint32_t& width, uint32_t& height, std::string& error);
  // For a stream: whether another byte follows the frames read so far (it is
  // kept for the next frame). False at the end of the input or on an error.
  bool MoreFollows();
  // The index of the frame Next reads next (frames read so far).
  uint64_t index() const { return index_; }

 private:
  bool Open(std::string& error);
  Result NextRaw(std::vector<uint8_t>& buffer, uint32_t& width, uint32_t& height, std::string& error);
  Result NextPgm(std::vector<uint8_t>& buffer, uint32_t& width, uint32_t& height, std::string& error);
  // Reads up to size bytes (less only at the end of the input); -1 on error.
  long long ReadUpTo(uint8_t* out, std::size_t size);
  // The same, starting with the bytes read ahead.
  long long ReadSome(uint8_t* out, std::size_t size);
  // Reads one raw frame of S*H bytes, its W*H samples into samples (rows
  // back to back): the bytes consumed, less than S*H only at the end of the
  // input; -1 on error.
  long long ReadRows(uint8_t* samples);
  std::string Name() const { return "'" + plan_.path + "'"; }

  InputPlan plan_;
  int fd_ = -1;
  bool opened_ = false;
  bool done_ = false;
  bool regularSizeKnown_ = false;
  uint64_t regularSize_ = 0;
  uint64_t index_ = 0;
  std::vector<uint8_t> pending_;  // bytes read ahead (MoreFollows)
};

}  // namespace rawbmp::tool

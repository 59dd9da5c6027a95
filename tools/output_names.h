// Where rawbmp convert writes the frames of each input, and the check, made
// before the first frame, that no output is written twice or over an input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_input.h"
#include "image_io.h"

namespace rawbmp::tool {

// What -o, -d and --format say of the outputs.
struct OutputChoice {
  std::string output;     // -o: a file, "-" for standard output, empty for none
  std::string directory;  // -d, empty for none
  OutputFormat format = OutputFormat::kBmp;
};

// Where the frames of one input go.
struct OutputNames {
  bool toStdout = false;
  std::string single;  // the one output when not numbered
  std::string stem;    // numbered outputs: STEM_000000.EXT, ...
  std::string ext;
  bool numbered = false;
  uint64_t count = 0;  // numbered: how many; 0 for a stream (not known)

  std::string FramePath(uint64_t index) const;
};

// The outputs of one input: -o FILE or standard output as they are; with -d
// or beside the input, named after the input (stdin for standard input),
// numbered for a stream or a file of several frames.
OutputNames OutputFor(const InputPlan& plan, const OutputChoice& choice);

// The device and inode of an open descriptor, when it is a regular file.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0, inode = 0;
};
FileIdentity RegularFileIdentity(int fd);

// Refuses, before any frame, a run that would write one file twice or write
// over one of its inputs: named, numbered (those of a stream that are there
// already too) or standard output, compared by name and by device and inode,
// so that standard input counts among the inputs. standardOutput: what
// standard output is, for the outputs written there. Returns the reason, or
// an empty string.
std::string CheckOutputs(const std::vector<InputPlan>& plans, const std::vector<OutputNames>& outputs,
                         const FileIdentity& standardOutput);

}  // namespace rawbmp::tool

/*
 * Settles what an input holds before its frames are read, then hands the frames out one at a time
 * as W*H samples without row padding. PlanInput turns a path and the command line's size into an
 * InputPlan, and a refusal travels as text in the plan's error until a caller or FrameReader::Next
 * reports it. FrameReader opens the input on first use and sends raw plans to NextRaw and the
 * others to NextPgm; done_ ends the sequence, and index_ counts the frames delivered. A byte read
 * ahead by MoreFollows waits in pending_, which ReadSome empties before it reads the descriptor.
 * LoadMosaic runs the whole path for callers that want exactly one frame.
 */
#include "frame_input.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstring>

#include "command_line.h"
#include "file_system.h"

namespace rawbmp::tool {

namespace {

// A PGM header longer than this is not one.
constexpr std::size_t kMaxPgmHeaderBytes = 64 * 1024;

bool HasPgmName(const std::string& path) { return HasExtension(path, ".pgm"); }

std::string NoSizeMessage(const std::string& path) {
  return Quoted(path) +
         ": not a PGM file, and no size for raw bytes (give -W and -H, or name it "
         "NAME_WIDTHxHEIGHT.raw)";
}

// The stride is named only when it differs from the width: 4, 2, 6 gives "4x2 with rows of 6
// bytes", and 4, 2, 4 gives "4x2".
std::string SizeText(uint32_t width, uint32_t height, uint32_t stride) {
  std::string text = std::to_string(width) + "x" + std::to_string(height);
  if (stride != width) text += " with rows of " + std::to_string(stride) + " bytes";
  return text;
}

// The first bytes of a regular file, to tell a PGM from raw bytes.
bool ReadStart(const std::string& path, uint8_t* out, std::size_t size, std::size_t& got,
               std::string& error) {
  got = 0;
  // Opened non-blocking, so that the open does not wait for a writer if the path has come to name
  // a FIFO since its status was taken.
  const int fd = fs::OpenForReading(path, true);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const long long n = fs::ReadUpTo(fd, out, size);
  // The text is taken before Close, which may change errno.
  if (n < 0) error = std::strerror(errno);
  fs::Close(fd);
  if (n < 0) return false;
  got = static_cast<std::size_t>(n);
  return true;
}

}  // namespace

std::string SizeConflict(const std::string& path, const FrameSize& size) {
  uint32_t width = 0, height = 0;
  // A name whose size is invalid is no conflict here, and PlanInput does not look at the name's
  // size when both -W and -H are given.
  if (size.width == 0 || path == "-" || SizeFromRawName(path, width, height, nullptr) != NameSize::kValid) return "";
  if (width == size.width && height == size.height) return "";
  return Quoted(path) + " is named as " + std::to_string(width) + "x" + std::to_string(height) + ", and -W/-H give " +
         std::to_string(size.width) + "x" + std::to_string(size.height) + ": leave out -W/-H, or make them agree";
}

bool TooLargeForLibrary(uint64_t width, uint64_t height) {
  // The 64-bit product of two 32-bit sizes cannot overflow. 32768x32768 is exactly 2^30 and counts
  // as too large; 32768x32767 does not.
  return width * height >= (uint64_t{1} << 30);
}

// Sets up the plan in order: standard input, status, content, kind, then the frame count. A caller
// must test the plan's error first, since a refusal leaves the other fields as they were when it
// was found.
InputPlan PlanInput(const std::string& path, const FrameSize& size) {
  InputPlan plan;
  plan.path = path;
  auto refuse = [&plan](const std::string& why) {
    plan.error = why;
    return plan;
  };
  auto setRaw = [&plan](uint32_t width, uint32_t height, uint32_t stride) {
    plan.content = InputContent::kRaw;
    plan.width = width;
    plan.height = height;
    plan.stride = stride != 0 ? stride : width;
  };

  if (path == "-") {
    plan.kind = InputKind::kStream;
    plan.frames = 0;
    if (size.width == 0 || size.height == 0)
      return refuse("reading frames from standard input ('-') needs -W and -H");
    setRaw(size.width, size.height, size.stride);
    fs::FileStatus info;
    // The kind stays a stream even when standard input is redirected from a regular file; only the
    // identity is added, so that the file can be recognised under another name.
    if (fs::StatusOf(fs::kStandardInput, info) && info.type == fs::FileType::kRegular) {
      plan.haveIdentity = true;
      plan.device = info.device;
      plan.inode = info.inode;
    }
    return plan;
  }

  fs::FileStatus info;
  if (!fs::StatusOf(path, info)) return refuse("cannot read " + Quoted(path) + ": " + std::strerror(errno));
  plan.haveIdentity = true;
  plan.device = info.device;
  plan.inode = info.inode;
  if (info.type == fs::FileType::kDirectory) return refuse("cannot read " + Quoted(path) + ": it is a directory");

  // The order sets which hint wins: a .pgm name beats -W and -H, and these beat a size in the
  // name. A size from the name still takes its stride from the command line.
  if (HasPgmName(path)) {
    plan.content = InputContent::kPgm;
  } else if (size.width != 0 && size.height != 0) {
    setRaw(size.width, size.height, size.stride);
  } else {
    uint32_t width = 0, height = 0;
    std::string text;
    switch (SizeFromRawName(path, width, height, &text)) {
      case NameSize::kValid: setRaw(width, height, size.stride); break;
      case NameSize::kInvalid:
        return refuse(Quoted(path) + ": the size in the name (" + text +
                      ") is invalid: width and height must be positive 32-bit numbers");
      case NameSize::kNone: plan.content = InputContent::kSniff; break;
    }
  }
  // Only raw content has a stride to check. Without --stride it equals the width and passes.
  if (plan.content == InputContent::kRaw && plan.stride < plan.width)
    return refuse(Quoted(path) + ": rows of " + std::to_string(plan.stride) +
                  " bytes (--stride) are shorter than the width, " + std::to_string(plan.width));

  // A regular file that reports size 0 falls through to kBounded, because its size says nothing
  // about what a read will give. So does a FIFO whose content is not yet known to be raw.
  if (info.type == fs::FileType::kRegular && info.size > 0) {
    plan.kind = InputKind::kRegular;
  } else if (info.type == fs::FileType::kFifo && plan.content == InputContent::kRaw) {
    plan.kind = InputKind::kStream;
    plan.frames = 0;
    return plan;
  } else {
    plan.kind = InputKind::kBounded;
    return plan;
  }

  const uint64_t fileBytes = info.size;
  // Only a regular file is sniffed here, through a descriptor of its own. Another kind stays
  // kSniff until NextPgm, because bytes taken from a FIFO now would be gone when the frame is
  // read.
  if (plan.content == InputContent::kSniff) {
    uint8_t start[3];
    std::size_t got = 0;
    std::string why;
    if (!ReadStart(path, start, sizeof(start), got, why)) return refuse("cannot read " + Quoted(path) + ": " + why);
    if (got >= 2 && start[0] == 'P' && start[1] == '5') {
      plan.content = InputContent::kPgm;
    } else {
      const std::string type = UnsupportedPnmType(start, got);
      if (!type.empty())
        return refuse(Quoted(path) + ": a " + type +
                      " file: plain or colour PNM is not supported (only binary greyscale PGM, P5)");
      return refuse(NoSizeMessage(path));
    }
  }
  if (plan.content == InputContent::kRaw) {
    // With 640x480 and no padding a frame is 307200 bytes, so a file of 700000 bytes has 2 whole
    // frames and 85600 partial bytes. The partial frame is not refused here: NextRaw reports it
    // once the whole ones are delivered. A file with less than one frame is refused at once.
    const uint64_t frameBytes = plan.FrameBytes();
    plan.frames = fileBytes / frameBytes;
    plan.partialBytes = fileBytes % frameBytes;
    if (plan.frames == 0)
      return refuse(Quoted(path) + ": holds " + std::to_string(fileBytes) + " bytes, but " +
                    SizeText(plan.width, plan.height, plan.stride) + " needs " +
                    std::to_string(frameBytes));
  }
  return plan;
}

FrameReader::~FrameReader() {
  // Leaves alone both -1, when nothing was opened, and standard input, which the reader does not
  // own.
  if (fd_ > fs::kStandardInput) fs::Close(fd_);
}

bool FrameReader::Open(std::string& error) {
  // Set before the attempt, so that the input is opened at most once, even if the open fails.
  opened_ = true;
  if (plan_.path == "-") {
    fd_ = fs::kStandardInput;
    return true;
  }
  fd_ = fs::OpenForReading(plan_.path, false);
  if (fd_ < 0) {
    error = "cannot read " + Name() + ": " + std::strerror(errno);
    return false;
  }
  fs::FileStatus info;
  // The size is asked of the descriptor rather than taken from the plan, so it belongs to the file
  // really opened. NextPgm checks the header against it.
  if (fs::StatusOf(fd_, info) && info.type == fs::FileType::kRegular && info.size > 0) {
    regularSizeKnown_ = true;
    regularSize_ = info.size;
  }
  return true;
}

// Bypasses pending_. Raw frame data has to go through ReadSome, or a byte kept by MoreFollows
// would be left out and the samples would shift by one.
long long FrameReader::ReadUpTo(uint8_t* out, std::size_t size) {
  return fs::ReadUpTo(fd_, out, size);
}

long long FrameReader::ReadSome(uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  if (!pending_.empty() && size > 0) {
    got = std::min(size, pending_.size());
    std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got), out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
  }
  // When the pending bytes were enough, this asks for 0 bytes and returns without touching the
  // descriptor, so it cannot wait on a stream.
  const long long n = ReadUpTo(out + got, size - got);
  return n < 0 ? -1 : static_cast<long long>(got) + n;
}

long long FrameReader::ReadRows(uint8_t* samples) {
  const std::size_t width = plan_.width;
  if (plan_.stride == plan_.width) return ReadSome(samples, width * plan_.height);
  // Padded rows: each row's samples into place, its padding read through a
  // small piece of memory, so that a stride far larger than the width costs
  // no memory beyond the frame's.
  const uint64_t padding = uint64_t{plan_.stride} - plan_.width;
  std::vector<uint8_t> skipped(static_cast<std::size_t>(std::min<uint64_t>(padding, 64 * 1024)));
  uint64_t got = 0;
  for (uint32_t row = 0; row < plan_.height; ++row) {
    const long long n = ReadSome(samples + std::size_t{row} * width, width);
    if (n < 0) return -1;
    // Padding counts towards the result, the last row's included, so that NextRaw can compare it
    // with FrameBytes. For 4x2 with a stride of 6 a whole frame gives 12, and input that stops
    // after 10 bytes is incomplete although all 8 samples came.
    got += static_cast<uint64_t>(n);
    if (static_cast<std::size_t>(n) < width) return static_cast<long long>(got);
    for (uint64_t left = padding; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(left, skipped.size()));
      const long long k = ReadSome(skipped.data(), piece);
      if (k < 0) return -1;
      got += static_cast<uint64_t>(k);
      if (static_cast<std::size_t>(k) < piece) return static_cast<long long>(got);
      left -= piece;
    }
  }
  return static_cast<long long>(got);
}

// May wait until a stream has a byte or ends. At most one byte is held, since a second call finds
// it in pending_ and does not read. NextPgm does not look at pending_, so this is for raw streams
// only.
bool FrameReader::MoreFollows() {
  if (!pending_.empty()) return true;
  std::string error;
  if (done_ || (!opened_ && !Open(error))) return false;
  uint8_t byte = 0;
  if (ReadUpTo(&byte, 1) != 1) return false;
  pending_.push_back(byte);
  return true;
}

FrameReader::Result FrameReader::Next(std::vector<uint8_t>& buffer, uint32_t& width,
                                      uint32_t& height, std::string& error) {
  if (done_) return kEnd;
  // A refused plan is reported once as kError; later calls give kEnd.
  if (!plan_.error.empty()) {
    done_ = true;
    error = plan_.error;
    return kError;
  }
  if (plan_.content == InputContent::kRaw) return NextRaw(buffer, width, height, error);
  done_ = true;  // a PGM is one frame
  if (!opened_ && !Open(error)) return kError;
  return NextPgm(buffer, width, height, error);
}

FrameReader::Result FrameReader::NextRaw(std::vector<uint8_t>& buffer, uint32_t& width,
                                         uint32_t& height, std::string& error) {
  // Set before the size check, so that the caller can name the size when the result is kTooLarge.
  // That check comes before the open and the resize, so such a frame costs neither.
  width = plan_.width;
  height = plan_.height;
  if (TooLargeForLibrary(plan_.width, plan_.height)) {
    done_ = true;
    return kTooLarge;
  }
  const uint64_t frameBytes = plan_.FrameBytes();
  // Frames are numbered from 0, so index_ equals plan_.frames once the planned ones are out. With
  // 2 whole frames and a remainder, the message says that frame 2 is incomplete, after 2 whole
  // frames. Bytes appended to the file since planning are not read.
  if (plan_.kind == InputKind::kRegular && index_ == plan_.frames) {
    done_ = true;
    if (plan_.partialBytes == 0) return kEnd;
    error = Name() + ": frame " + std::to_string(index_) + " is incomplete: " +
            std::to_string(plan_.partialBytes) + " of its " + std::to_string(frameBytes) +
            " bytes (" + SizeText(plan_.width, plan_.height, plan_.stride) +
            "), after " + std::to_string(index_) + " whole frames";
    return kError;
  }
  if (!opened_ && !Open(error)) {
    done_ = true;
    return kError;
  }
  // The samples fill only the first third. Below the library's limit the total stays under 3*2^30,
  // which even a 32-bit size_t can hold.
  const uint64_t planes = uint64_t{3} * plan_.width * plan_.height;
  buffer.resize(static_cast<std::size_t>(planes));
  const long long n = ReadRows(buffer.data());
  if (n < 0) {
    done_ = true;
    error = "cannot read " + Name() + ": " + std::strerror(errno);
    return kError;
  }
  const uint64_t got = static_cast<uint64_t>(n);
  // A stream that stops exactly between frames has ended normally. One that gives nothing at all
  // has index_ 0 and goes on to the "is empty" error.
  if (got == 0 && plan_.kind == InputKind::kStream && index_ > 0) {
    done_ = true;
    return kEnd;
  }
  if (got < frameBytes) {
    done_ = true;
    if (got == 0) {
      error = Name() + " is empty: no " + SizeText(plan_.width, plan_.height, plan_.stride) + " frame";
    } else if (index_ == 0 && plan_.kind != InputKind::kRegular) {
      error = Name() + ": holds " + std::to_string(got) + " bytes, but " +
              SizeText(plan_.width, plan_.height, plan_.stride) + " needs " + std::to_string(frameBytes);
    } else {
      error = Name() + ": frame " + std::to_string(index_) + " is incomplete: the input ended after " +
              std::to_string(got) + " of its " + std::to_string(frameBytes) + " bytes (" +
              SizeText(plan_.width, plan_.height, plan_.stride) + ")";
    }
    return kError;
  }
  if (plan_.kind == InputKind::kBounded) {
    done_ = true;
    uint8_t extra = 0;
    // One byte more tells a single frame from a longer input. If it comes, the frame already in
    // the buffer is given up and the result is kError.
    const long long more = ReadUpTo(&extra, 1);
    if (more < 0) {
      error = "cannot read " + Name() + ": " + std::strerror(errno);
      return kError;
    }
    if (more > 0) {
      error = Name() + ": not a regular file, and it goes on past one " +
              SizeText(plan_.width, plan_.height, plan_.stride) + " frame (" +
              std::to_string(frameBytes) +
              " bytes); only a regular file may hold several frames; read a stream of frames "
              "from standard input ('-') or a FIFO";
      return kError;
    }
  }
  ++index_;
  return kFrame;
}

// Collects the start of the input in pieces of 4096 bytes and parses it again from its first byte
// after each piece, until the header is complete. The samples are then the tail of that prefix
// plus what is still to be read.
FrameReader::Result FrameReader::NextPgm(std::vector<uint8_t>& buffer, uint32_t& width,
                                         uint32_t& height, std::string& error) {
  const bool sniff = plan_.content == InputContent::kSniff;
  std::vector<uint8_t> prefix;
  PgmHeader header;
  std::string why;
  for (;;) {
    const std::size_t had = prefix.size();
    prefix.resize(had + 4096);
    const long long n = ReadUpTo(prefix.data() + had, 4096);
    if (n < 0) {
      error = "cannot read " + Name() + ": " + std::strerror(errno);
      return kError;
    }
    prefix.resize(had + static_cast<std::size_t>(n));
    // ReadUpTo comes back short only at the end of the input. An input of exactly 4096 bytes is
    // seen to end only on the next round, which reads 0.
    const bool ended = n < 4096;
    if (prefix.empty()) {
      error = Name() + " is empty";
      return kError;
    }
    if (sniff && prefix.size() >= 2 && !(prefix[0] == 'P' && prefix[1] == '5') &&
        UnsupportedPnmType(prefix.data(), prefix.size()).empty()) {
      error = NoSizeMessage(plan_.path);
      return kError;
    }
    const HeaderParse r = ParsePgmHeader(prefix.data(), prefix.size(), header, why);
    if (r == HeaderParse::kDone) break;
    if (r == HeaderParse::kBad) {
      error = Name() + ": " + why;
      return kError;
    }
    // The limit keeps an endless input without a complete header from being read forever: it is
    // reached after 16 full pieces.
    if (ended || prefix.size() >= kMaxPgmHeaderBytes) {
      error = sniff && prefix.size() < 2 ? NoSizeMessage(plan_.path) : Name() + ": damaged PGM header";
      return kError;
    }
  }
  const uint64_t sampleBytes = header.SampleBytes();
  const uint64_t available = prefix.size() - header.dataOffset;
  // Finds a short file before memory is set aside for what its header claims. With data at offset
  // 15, a 4x2 image of one-byte samples needs 23 bytes, so a file of 20 fails. The min keeps the
  // subtraction from wrapping below zero when the data would start past the end.
  if (regularSizeKnown_ && regularSize_ - std::min<uint64_t>(regularSize_, header.dataOffset) < sampleBytes) {
    error = Name() + ": PGM file is shorter than its header says";
    return kError;
  }
  width = static_cast<uint32_t>(header.width);
  height = static_cast<uint32_t>(header.height);
  if (TooLargeForLibrary(header.width, header.height)) return kTooLarge;

  const uint64_t count = header.width * header.height;
  buffer.resize(static_cast<std::size_t>(3 * count));
  std::vector<uint8_t> wide;
  uint8_t* samples = buffer.data();
  // Two-byte samples need twice the room, so they are read into wide and scaled from there into
  // buffer: 4x2 reads 16 bytes and yields 8. One-byte samples are read straight into buffer, and
  // ScalePgmSamples then gets the same memory as source and destination, so it must work in place.
  if (header.BytesPerSample() == 2) {
    wide.resize(static_cast<std::size_t>(sampleBytes));
    samples = wide.data();
  }
  // The prefix may reach past the image; the min drops those bytes, and the read below then asks
  // for 0.
  const std::size_t fromPrefix = static_cast<std::size_t>(std::min(available, sampleBytes));
  std::memcpy(samples, prefix.data() + header.dataOffset, fromPrefix);
  prefix.clear();
  prefix.shrink_to_fit();
  const long long n = ReadUpTo(samples + fromPrefix, static_cast<std::size_t>(sampleBytes - fromPrefix));
  if (n < 0) {
    error = "cannot read " + Name() + ": " + std::strerror(errno);
    return kError;
  }
  if (fromPrefix + static_cast<uint64_t>(n) < sampleBytes) {
    error = Name() + ": PGM file is shorter than its header says";
    return kError;
  }
  ScalePgmSamples(samples, count, header, buffer.data());
  ++index_;
  return kFrame;
}

// A width and height of 0 leave the size to the file's name or its PGM header. The mosaic is
// written only on success.
bool LoadMosaic(const std::string& path, uint32_t width, uint32_t height, Mosaic& mosaic,
                std::string& error) {
  const InputPlan plan = PlanInput(path, FrameSize{width, height, 0});
  if (!plan.error.empty()) {
    error = plan.error;
    return false;
  }
  // Catches only regular raw files, whose frames are counted in advance. A stream has 0 here and
  // is checked with MoreFollows after its first frame.
  if (plan.frames > 1) {
    error = Quoted(path) + " holds " + std::to_string(plan.frames) + " frames; give one";
    return false;
  }
  FrameReader reader(plan);
  std::vector<uint8_t> buffer;
  uint32_t w = 0, h = 0;
  switch (reader.Next(buffer, w, h, error)) {
    case FrameReader::kFrame: break;
    case FrameReader::kTooLarge:
      error = Quoted(path) + ": " + std::to_string(w) + "x" + std::to_string(h) +
              " is too large (W*H must stay below 2^30)";
      return false;
    case FrameReader::kEnd:
      error = Quoted(path) + " holds no frame";
      return false;
    case FrameReader::kError: return false;
  }
  if (plan.kind == InputKind::kStream && reader.MoreFollows()) {
    error = Quoted(path) + " holds more than one frame; give one";
    return false;
  }
  // Next sized the buffer for three planes; only the first W*H bytes are samples.
  buffer.resize(std::size_t{w} * h);
  mosaic.width = w;
  mosaic.height = h;
  mosaic.samples = std::move(buffer);
  return true;
}

}  // namespace rawbmp::tool

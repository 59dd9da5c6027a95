// A C++ host of rawbmp.dll, linked MSVC-style with the zip's import library
// and no C or C++ runtime (no exceptions, no RTTI, no static constructors):
//   host_cpp IN W H OUT WORD
// sets the parameter word WORD (decimal) and runs the frame of IN twice, as
// a capture program sends frame after frame, and writes the bitmap. Exit
// status 0 when both frames were processed to the same bytes, 1 when one was
// refused, 2 for a usage or file error, 3 when the two bitmaps differ.
#include "rawbmp.h"
#include "win32_host_api.h"

namespace {

char arguments[4096];

// The frame's buffer: the W*H samples, with room for the 3*W*H bytes of the
// bitmap, released when it goes.
class FrameBuffer {
 public:
  FrameBuffer(uint32_t width, uint32_t height)
      : width_(width), height_(height),
        data_(static_cast<uint8_t*>(VirtualAlloc(nullptr, Bytes(), HOST_MEM_COMMIT_RESERVE,
                                                 HOST_PAGE_READWRITE))) {}
  ~FrameBuffer() {
    if (data_ != nullptr) VirtualFree(data_, 0, HOST_MEM_RELEASE);
  }
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  bool ok() const { return data_ != nullptr; }
  uint32_t Bytes() const { return 3 * width_ * height_; }
  uint32_t Samples() const { return width_ * height_; }
  uint8_t* data() { return data_; }

  bool Run(uint32_t word, const uint8_t* samples) {
    for (uint32_t i = 0; i < Samples(); ++i) data_[i] = samples[i];
    SetParameters(&word);
    return ProcessRawData(data_, Bytes(), width_, height_) == 1;
  }

 private:
  uint32_t width_;
  uint32_t height_;
  uint8_t* data_;
};

class File {
 public:
  File(const char* name, bool writing)
      : handle_(CreateFileA(name, writing ? HOST_GENERIC_WRITE : HOST_GENERIC_READ, 0, nullptr,
                            writing ? HOST_CREATE_ALWAYS : HOST_OPEN_EXISTING, 0, nullptr)) {}
  ~File() {
    if (handle_ != HOST_INVALID_HANDLE) CloseHandle(handle_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Read(void* data, unsigned long size) {
    unsigned long done = 0;
    return handle_ != HOST_INVALID_HANDLE && ReadFile(handle_, data, size, &done, nullptr) &&
           done == size;
  }
  bool Write(const void* data, unsigned long size) {
    unsigned long done = 0;
    return handle_ != HOST_INVALID_HANDLE && WriteFile(handle_, data, size, &done, nullptr) &&
           done == size;
  }

 private:
  void* handle_;
};

void Say(const char* text) {
  unsigned long done = 0, length = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle(HOST_STD_ERROR), text, length, &done, nullptr);
}

int SplitArguments(char** words, int most) {
  const char* line = GetCommandLineA();
  int count = 0;
  unsigned long at = 0;
  while (*line != '\0' && count < most && at + 1 < sizeof(arguments)) {
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == '\0') break;
    const char end = *line == '"' ? '"' : ' ';
    if (end == '"') ++line;
    words[count++] = &arguments[at];
    while (*line != '\0' && *line != end && at + 1 < sizeof(arguments)) arguments[at++] = *line++;
    if (*line == end) ++line;
    arguments[at++] = '\0';
  }
  return count;
}

bool ParseSize(const char* text, uint32_t* value) {
  uint32_t result = 0;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9' || result > 429496728) return false;
    result = result * 10 + static_cast<uint32_t>(*text - '0');
  }
  *value = result;
  return true;
}

int Run() {
  char* words[8];
  uint32_t width = 0, height = 0, word = 0;
  if (SplitArguments(words, 8) != 6 || !ParseSize(words[2], &width) || !ParseSize(words[5], &word) ||
      !ParseSize(words[3], &height) || width == 0 || height == 0 || width > 16384 ||
      height > 16384) {
    Say("usage: host_cpp IN W H OUT WORD\n");
    return 2;
  }
  FrameBuffer samples(width, height), first(width, height), second(width, height);
  if (!samples.ok() || !first.ok() || !second.ok() ||
      !File(words[1], false).Read(samples.data(), samples.Samples())) {
    Say("host_cpp: cannot read the frame\n");
    return 2;
  }
  if (!first.Run(word, samples.data()) || !second.Run(word, samples.data())) return 1;
  for (uint32_t i = 0; i < first.Bytes(); ++i) {
    if (first.data()[i] != second.data()[i]) {
      Say("host_cpp: the second frame differs from the first\n");
      return 3;
    }
  }
  if (!File(words[4], true).Write(second.data(), second.Bytes())) {
    Say("host_cpp: cannot write the bitmap\n");
    return 2;
  }
  return 0;
}

}  // namespace

extern "C" void HostEntry() { ExitProcess(static_cast<unsigned int>(Run())); }

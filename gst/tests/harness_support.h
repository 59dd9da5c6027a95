// What the element's tests share: GStreamer set up in a temporary folder, a
// harness around one rawbmp element, Bayer buffers laid out as GStreamer
// lays them out, the expected frames from the library linked into the test,
// and the error messages the element posts.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace rawbmp::gsttest {

// GStreamer for a test program: its registry file in a fresh temporary
// folder (never under $HOME), no system plugins, plugin_dir (or none) on the
// plugin path, and $RAWBMP_REGISTRY naming a file that does not exist, so
// that frames without a `registry` get the built-in settings whatever the
// machine has in /etc. Call before any thread starts; returns the folder.
std::string SetUpGStreamer(int* argc, char*** argv, const char* plugin_dir);
void TearDownGStreamer(const std::string& folder);

// The folder SetUpGStreamer made, for settings files a test writes.
const std::string& TestFolder();

// Writes text to a file in the test folder and returns its path.
std::string WriteTestFile(const std::string& name, const std::string& text);

struct Mosaic {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // width * height, top row first, no padding
};

// A frame of tests/data/frames, or its top-left width x height.
Mosaic FrameFromFile(const std::string& name, uint32_t file_width, uint32_t file_height);
Mosaic Crop(const Mosaic& mosaic, uint32_t width, uint32_t height);
// Samples from a seeded generator.
Mosaic RandomMosaic(uint32_t width, uint32_t height, uint32_t seed);

enum class Profile { kIndoor, kRgb };
const char* ProfileName(Profile profile);
inline void PrintTo(Profile profile, std::ostream* os) { *os << ProfileName(profile); }
uint32_t ParameterWord(Profile profile);  // as the element sets it

// The frame as a buffer of rows of stride bytes (0: the width rounded up to
// 4, as GStreamer's Bayer caps lay them out) whose padding holds 0xA5, in
// memory of exactly the buffer's size. With meta, a GstVideoMeta says where
// the rows are, offset bytes from the start.
GstBuffer* BayerBuffer(const Mosaic& mosaic, std::size_t stride = 0, bool meta = false,
                       std::size_t offset = 0);
// A buffer of size bytes (0x5A), in memory of exactly that size.
GstBuffer* BufferOfSize(std::size_t size);

std::string BayerCaps(uint32_t width, uint32_t height);

// The top-down rows (3 * width bytes each, no padding) the element must
// give: ProcessRawData of the library linked into the test, on the same
// mosaic with the same parameter word and settings file (nullptr: the
// default), its bottom-up BGR rows turned over and, for RGB, reordered.
// Fails the test if the library refuses the frame.
std::vector<uint8_t> ExpectedFrame(const Mosaic& mosaic, Profile profile, const char* registry,
                                   bool rgb);

// The picture rows of an output buffer of the harness's negotiated caps,
// 3 * width bytes each, whatever the stride.
std::vector<uint8_t> PictureRows(GstHarness* harness, GstBuffer* buffer);

// A harness around one new rawbmp element, with a bus for its messages.
struct ElementHarness {
  ElementHarness();
  ~ElementHarness();
  ElementHarness(const ElementHarness&) = delete;
  ElementHarness& operator=(const ElementHarness&) = delete;

  // Sets the output format (BGR or RGB) downstream takes, then the Bayer
  // caps of the input (which negotiates).
  void Negotiate(uint32_t width, uint32_t height, const char* format);
  // Pushes a buffer (taking it) and returns the flow.
  GstFlowReturn Push(GstBuffer* buffer);
  // The next output frame's picture rows; fails the test if there is none.
  std::vector<uint8_t> PullRows();
  // The text of the first error the element posted since the last call, or
  // "" when there was none.
  std::string TakeError();
  // The same for warnings.
  std::string TakeWarning();

  GstHarness* harness = nullptr;
  GstElement* element = nullptr;
  GstBus* bus = nullptr;
};

}  // namespace rawbmp::gsttest

/*
 * Gives the element tests a private GStreamer environment, input mosaics and buffers, reference
 * frames from the library linked into the test, and a harness that returns output as tightly
 * packed rows. SetUpGStreamer runs first, because the file helpers write below the folder it
 * stores in g_folder. A test then negotiates caps, pushes a buffer and pulls rows in the same
 * layout that ExpectedFrame returns, so plain vector comparison is enough. Errors and warnings
 * travel separately, over a bus that the harness attaches to the element.
 */
#include "harness_support.h"

#include <glib/gstdio.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "interface/host.h"
#include "rawbmp.h"

namespace rawbmp::gsttest {

namespace {

std::string g_folder;

// Depth first, since g_rmdir removes only empty folders. g_dir_read_name leaves out "." and "..",
// so the recursion ends.
void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (dir != nullptr) {
    while (const gchar* name = g_dir_read_name(dir)) {
      const std::string path = folder + "/" + name;
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
        RemoveFolder(path);
      else
        std::remove(path.c_str());
    }
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
}

void FreeMemory(gpointer data) { g_free(data); }

// Takes over data, which must come from g_malloc because FreeMemory releases it. The maximum size
// equals the size, so there is no slack to hide a read past the end.
GstBuffer* WrapExactly(guint8* data, std::size_t size) {
  return gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), data, size, 0, size, data,
                                     FreeMemory);
}

}  // namespace

std::string SetUpGStreamer(int* argc, char*** argv, const char* plugin_dir) {
  const char* tmp = g_getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/rawbmp-gst-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable copy with its own terminator.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  g_folder = name.data();
  // An empty folder as the system plugin path keeps installed plugins out. These variables must be
  // set before gst_init, which scans for plugins; the registry cache goes in the test folder so
  // that the user's own cache is neither read nor changed.
  const std::string plugins = g_folder + "/no-plugins";
  g_mkdir(plugins.c_str(), 0700);
  setenv("GST_REGISTRY", (g_folder + "/registry.bin").c_str(), 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
  setenv("GST_PLUGIN_SYSTEM_PATH", plugins.c_str(), 1);
  if (plugin_dir != nullptr)
    setenv("GST_PLUGIN_PATH", plugin_dir, 1);
  else
    unsetenv("GST_PLUGIN_PATH");
  setenv("RAWBMP_REGISTRY", (g_folder + "/absent.reg").c_str(), 1);
  gst_init(argc, argv);
  return g_folder;
}

void TearDownGStreamer(const std::string& folder) {
  gst_deinit();
  RemoveFolder(folder);
}

const std::string& TestFolder() { return g_folder; }

// Binary mode keeps line ends and byte counts exactly as given, which the tests at the 1 MiB limit
// depend on. A file of the same name is replaced.
std::string WriteTestFile(const std::string& name, const std::string& text) {
  const std::string path = g_folder + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << path;
  return path;
}

Mosaic FrameFromFile(const std::string& name, uint32_t file_width, uint32_t file_height) {
  Mosaic mosaic;
  mosaic.width = file_width;
  mosaic.height = file_height;
  mosaic.samples.resize(static_cast<std::size_t>(file_width) * file_height);
  const std::string path = std::string(RAWBMP_TEST_DATA_DIR) + "/frames/" + name;
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(mosaic.samples.data()), static_cast<std::streamsize>(mosaic.samples.size()));
  EXPECT_EQ(static_cast<std::size_t>(in.gcount()), mosaic.samples.size()) << path;
  return mosaic;
}

// Cuts from the top left corner, so sample (0, 0) keeps its color and the crop is still BGGR. The
// crop must not exceed the source in either direction.
Mosaic Crop(const Mosaic& mosaic, uint32_t width, uint32_t height) {
  Mosaic crop;
  crop.width = width;
  crop.height = height;
  crop.samples.resize(static_cast<std::size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(&crop.samples[static_cast<std::size_t>(y) * width],
                &mosaic.samples[static_cast<std::size_t>(y) * mosaic.width], width);
  return crop;
}

Mosaic RandomMosaic(uint32_t width, uint32_t height, uint32_t seed) {
  Mosaic mosaic;
  mosaic.width = width;
  mosaic.height = height;
  mosaic.samples.resize(static_cast<std::size_t>(width) * height);
  std::mt19937 generator(seed);
  // The standard fixes the output of mt19937, so a seed gives the same mosaic everywhere. The
  // shift keeps the top 8 of 32 bits, 0 to 255.
  for (auto& sample : mosaic.samples) sample = static_cast<uint8_t>(generator() >> 24);
  return mosaic;
}

const char* ProfileName(Profile profile) { return profile == Profile::kRgb ? "rgb" : "indoor"; }

uint32_t ParameterWord(Profile profile) {
  return profile == Profile::kRgb ? 0x1200000u : 0x1000000u;
}

GstBuffer* BayerBuffer(const Mosaic& mosaic, std::size_t stride, bool meta, std::size_t offset) {
  // Zero asks for rows rounded up to 4 bytes: 638 + 3 = 641, masked to 640; a width of 2 gives 4.
  // Any other stride must be at least the width.
  if (stride == 0) stride = (mosaic.width + 3u) & ~3u;
  const std::size_t size = offset + stride * mosaic.height;
  auto* data = static_cast<guint8*>(g_malloc(size));
  // Fills the offset and the row padding with a nonzero value, so that padding taken for samples
  // is likely to show up in the output.
  std::memset(data, 0xA5, size);
  for (uint32_t y = 0; y < mosaic.height; ++y)
    std::memcpy(data + offset + y * stride, &mosaic.samples[static_cast<std::size_t>(y) * mosaic.width],
                mosaic.width);
  GstBuffer* buffer = WrapExactly(data, size);
  if (meta) {
    // GRAY8 describes the layout only: one plane, one byte per sample.
    gsize offsets[GST_VIDEO_MAX_PLANES] = {offset};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY8, mosaic.width,
                                   mosaic.height, 1, offsets, strides);
  }
  return buffer;
}

GstBuffer* BufferOfSize(std::size_t size) {
  auto* data = static_cast<guint8*>(g_malloc(size));
  std::memset(data, 0x5A, size);
  return WrapExactly(data, size);
}

std::string BayerCaps(uint32_t width, uint32_t height) {
  return "video/x-bayer,format=bggr,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
         ",framerate=30/1";
}

std::vector<uint8_t> ExpectedFrame(const Mosaic& mosaic, Profile profile, const char* registry, bool rgb) {
  const std::size_t w = mosaic.width, h = mosaic.height;
  std::vector<uint8_t> buffer(3 * w * h);
  // The library works in place: the mosaic fills the first third of the buffer, and the bitmap
  // replaces it over the full 3·w·h bytes.
  std::memcpy(buffer.data(), mosaic.samples.data(), w * h);
  host::SetSettingsFilePath(registry);
  const uint32_t word = ParameterWord(profile);
  SetParameters(&word);
  const int32_t result =
      ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), mosaic.width, mosaic.height);
  // The path is process-wide, so it is cleared for whatever calls the library next.
  host::SetSettingsFilePath(nullptr);
  EXPECT_EQ(result, 1) << "the library refused the " << w << "x" << h << " reference frame";
  // Picture row y, column x is bitmap row h - 1 - y: B, G, R.
  std::vector<uint8_t> rows(3 * w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // In a 2x2 frame, picture pixel (row 0, column 1) comes from bitmap pixel (1·2 + 1) = 3,
      // byte 9, and goes to byte 3.
      const uint8_t* bgr = &buffer[((h - 1 - y) * w + x) * 3];
      uint8_t* out = &rows[(y * w + x) * 3];
      out[0] = rgb ? bgr[2] : bgr[0];
      out[1] = bgr[1];
      out[2] = rgb ? bgr[0] : bgr[2];
    }
  }
  return rows;
}

// The layout comes from the pad's current caps, so pull a frame before changing caps. The caller
// keeps its reference to the buffer.
std::vector<uint8_t> PictureRows(GstHarness* harness, GstBuffer* buffer) {
  std::vector<uint8_t> rows;
  GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
  EXPECT_NE(caps, nullptr);
  if (caps == nullptr) return rows;
  GstVideoInfo info;
  const bool parsed = gst_video_info_from_caps(&info, caps);
  gst_caps_unref(caps);
  EXPECT_TRUE(parsed);
  GstVideoFrame frame;
  if (!parsed || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    ADD_FAILURE() << "cannot map the output frame";
    return rows;
  }
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&frame));
  const std::size_t stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
  const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  // Copies only the pixels of each row: at width 638, 1914 bytes out of a stride of 1916.
  for (int y = 0; y < GST_VIDEO_FRAME_HEIGHT(&frame); ++y)
    rows.insert(rows.end(), data + y * stride, data + y * stride + row_bytes);
  gst_video_frame_unmap(&frame);
  return rows;
}

ElementHarness::ElementHarness() {
  harness = gst_harness_new("rawbmp");
  element = harness->element;
  // An element outside a pipeline has no bus, and its messages would be lost without this one.
  bus = gst_bus_new();
  gst_element_set_bus(element, bus);
}

ElementHarness::~ElementHarness() {
  // Detach the bus while the element is still alive; the teardown releases it.
  gst_element_set_bus(element, nullptr);
  gst_object_unref(bus);
  gst_harness_teardown(harness);
}

void ElementHarness::Negotiate(uint32_t width, uint32_t height, const char* format) {
  // The sink caps come first, so the output format is already restricted when the source caps
  // start negotiation.
  gst_harness_set_sink_caps_str(harness, (std::string("video/x-raw,format=") + format).c_str());
  gst_harness_set_src_caps_str(harness, BayerCaps(width, height).c_str());
}

GstFlowReturn ElementHarness::Push(GstBuffer* buffer) { return gst_harness_push(harness, buffer); }

std::vector<uint8_t> ElementHarness::PullRows() {
  // Does not wait: the push runs the element in the calling thread, so a frame it produced is
  // already queued.
  GstBuffer* buffer = gst_harness_try_pull(harness);
  if (buffer == nullptr) {
    ADD_FAILURE() << "no output frame";
    return {};
  }
  std::vector<uint8_t> rows = PictureRows(harness, buffer);
  gst_buffer_unref(buffer);
  return rows;
}

namespace {

// Returns the first message of the type, or an empty string, and drains the rest.
// gst_bus_pop_filtered also discards messages of other types, so TakeError loses pending warnings
// and TakeWarning loses pending errors.
std::string TakeMessage(GstBus* bus, GstMessageType type) {
  std::string text;
  while (GstMessage* message = gst_bus_pop_filtered(bus, type)) {
    if (text.empty()) {
      GError* error = nullptr;
      gchar* debug = nullptr;
      if (type == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
      else
        gst_message_parse_warning(message, &error, &debug);
      text = error->message;
      if (debug != nullptr) text += std::string(" | ") + debug;
      g_clear_error(&error);
      g_free(debug);
    }
    gst_message_unref(message);
  }
  return text;
}

}  // namespace

std::string ElementHarness::TakeError() { return TakeMessage(bus, GST_MESSAGE_ERROR); }

std::string ElementHarness::TakeWarning() { return TakeMessage(bus, GST_MESSAGE_WARNING); }

}  // namespace rawbmp::gsttest

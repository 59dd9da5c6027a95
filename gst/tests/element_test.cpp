// The rawbmp element as it is shipped (build/gst/libgstrawbmp.so, loaded by
// GStreamer), in a GstHarness: every output frame against ProcessRawData of
// the library linked into this test, on the same mosaic with the same
// settings. The plugin carries its own copy of the library, with its own
// process-wide state, so the two copies agree only if the element calls the
// library exactly as the test does, frame for frame, in the same order; a
// frame the element refuses must not reach the library either.
#include <dlfcn.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness_support.h"

namespace rawbmp::gsttest {
namespace {

// The first byte where two frames differ, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected,
                            uint32_t width) {
  if (got.size() != expected.size())
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      const std::size_t pixel = i / 3;
      return "first difference at row " + std::to_string(pixel / width) + ", column " +
             std::to_string(pixel % width) + ", byte " + std::to_string(i % 3) + ": " +
             std::to_string(got[i]) + " instead of " + std::to_string(expected[i]);
    }
  }
  return "equal";
}

#define EXPECT_FRAME_EQ(got, expected, width) \
  EXPECT_TRUE((got) == (expected)) << FirstDifference((got), (expected), (width))

void SetProfile(GstElement* element, Profile profile) {
  gst_util_set_object_arg(G_OBJECT(element), "profile", ProfileName(profile));
}

struct SizeCase {
  const char* name;
  uint32_t width;
  uint32_t height;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// 638 and 766 pixels arrive in rows padded to 640 and 768 bytes; the output
// rows of 3·W bytes are padded too (1914 to 1916, 2298 to 2300).
const SizeCase kSizes[] = {
    {"640x480", 640, 480},
    {"638x480", 638, 480},
    {"2x2", 2, 2},
    {"766x510", 766, 510},
};

Mosaic MosaicOf(const SizeCase& size) {
  if (size.width == 766) return FrameFromFile("d750_rose_766x510.raw", 766, 510);
  if (size.width == 2) return RandomMosaic(2, 2, 7);
  return Crop(FrameFromFile("canon550d_colorchart_crop_640x480.raw", 640, 480), size.width, size.height);
}

using FrameCase = std::tuple<SizeCase, std::string, Profile>;

class ElementFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ElementFrames, EqualToTheLibraryTurnedOverAndReordered) {
  const auto& [size, format, profile] = GetParam();
  const Mosaic mosaic = MosaicOf(size);
  const bool rgb = format == "RGB";
  ElementHarness h;
  SetProfile(h.element, profile);
  h.Negotiate(size.width, size.height, format.c_str());
  ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
  const std::vector<uint8_t> got = h.PullRows();
  EXPECT_FRAME_EQ(got, ExpectedFrame(mosaic, profile, nullptr, rgb), size.width);
}

INSTANTIATE_TEST_SUITE_P(
    SizesFormatsProfiles, ElementFrames,
    ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::Values(std::string("BGR"), std::string("RGB")),
                       ::testing::Values(Profile::kIndoor, Profile::kRgb)),
    [](const ::testing::TestParamInfo<FrameCase>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param) + "_" +
             ProfileName(std::get<2>(info.param));
    });

// Rows where a GstVideoMeta says, and a buffer of exactly W·H bytes read as
// rows without padding (frames from a file of unpadded frames).
TEST(ElementInput, RowsAsTheVideoMetaSaysOrUnpaddedWhenTheBufferIsExactlyTheFrame) {
  const Mosaic mosaic = Crop(FrameFromFile("canon550d_colorchart_crop_640x480.raw", 640, 480), 638, 480);
  const std::vector<uint8_t> expected = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, false);
  ElementHarness h;
  h.Negotiate(638, 480, "BGR");
  ASSERT_EQ(h.Push(BayerBuffer(mosaic, 700, true, 36)), GST_FLOW_OK) << h.TakeError();
  EXPECT_FRAME_EQ(h.PullRows(), expected, 638);
  // The library is called once per frame: each frame has its own expected copy.
  const std::vector<uint8_t> expected_packed = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, false);
  ASSERT_EQ(h.Push(BayerBuffer(mosaic, 638)), GST_FLOW_OK) << h.TakeError();
  EXPECT_FRAME_EQ(h.PullRows(), expected_packed, 638);
}

// New caps in the middle of a stream: the frames after them have the new
// size, the work buffer made again for it.
TEST(ElementInput, NewCapsMidStreamTakeEffectAtTheNextFrame) {
  const Mosaic large = FrameFromFile("d750_rose_766x510.raw", 766, 510);
  const Mosaic small = RandomMosaic(6, 4, 21);
  ElementHarness h;
  h.Negotiate(766, 510, "RGB");
  const std::vector<uint8_t> expected_large = ExpectedFrame(large, Profile::kIndoor, nullptr, true);
  ASSERT_EQ(h.Push(BayerBuffer(large)), GST_FLOW_OK) << h.TakeError();
  EXPECT_FRAME_EQ(h.PullRows(), expected_large, 766);
  gst_harness_set_src_caps_str(h.harness, BayerCaps(6, 4).c_str());
  const std::vector<uint8_t> expected_small = ExpectedFrame(small, Profile::kIndoor, nullptr, true);
  ASSERT_EQ(h.Push(BayerBuffer(small)), GST_FLOW_OK) << h.TakeError();
  EXPECT_FRAME_EQ(h.PullRows(), expected_small, 6);
}

struct ShortCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  std::size_t size;    // bytes in the buffer
  bool meta;           // with a GstVideoMeta of this stride and offset
  gint stride;
  std::size_t offset;
  std::string says;    // what the error must name, besides the frame's size
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

// A buffer too short for its caps, or whose meta puts rows outside it: an
// error that names the sizes, no output, nothing read before its start or
// past its end (the memory is exactly its size, which AddressSanitizer
// watches in the sanitized build), and the next whole frame is processed as
// usual.
class ElementShortBuffer : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ElementShortBuffer, IsAnErrorNamingTheSizesAndNothingIsRead) {
  const ShortCase& c = GetParam();
  ElementHarness h;
  h.Negotiate(c.width, c.height, "RGB");
  GstBuffer* buffer = BufferOfSize(c.size);
  if (c.meta) {
    gsize offsets[GST_VIDEO_MAX_PLANES] = {c.offset};
    gint strides[GST_VIDEO_MAX_PLANES] = {c.stride};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY8, c.width, c.height,
                                   1, offsets, strides);
  }
  EXPECT_EQ(h.Push(buffer), GST_FLOW_ERROR);
  const std::string error = h.TakeError();
  EXPECT_NE(error.find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos) << error;
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  EXPECT_EQ(gst_harness_buffers_in_queue(h.harness), 0u);

  const Mosaic mosaic = RandomMosaic(c.width, c.height, 11);
  const std::vector<uint8_t> expected = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, true);
  ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
  EXPECT_FRAME_EQ(h.PullRows(), expected, c.width);
}

// An offset 4095 bytes short of the top of the address range: added to the
// rows' 4096 bytes it wraps to 1.
constexpr std::size_t kWrappingOffset = std::size_t{0} - 4095;

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementShortBuffer,
    ::testing::Values(
        ShortCase{"OneByteShort640x480", 640, 480, 640 * 480 - 1, false, 0, 0,
                  "holds 307199 bytes; a 640x480 frame with rows of 640 bytes from byte 0 needs 307200"},
        // Not W·H, so rows of 640 bytes: the last starts at 479·640.
        ShortCase{"Padded638x480", 638, 480, 638 * 480 + 1, false, 0, 0,
                  "holds 306241 bytes; a 638x480 frame with rows of 640 bytes from byte 0 needs 307198"},
        ShortCase{"ThreeBytes2x2", 2, 2, 3, false, 0, 0, "holds 3 bytes; a 2x2 frame with rows of 4 bytes from "
                                                        "byte 0 needs 6"},
        ShortCase{"MetaStride638x480", 638, 480, 700 * 479, true, 700, 0,
                  "holds 335300 bytes; a 638x480 frame with rows of 700 bytes from byte 0 needs 335938"},
        ShortCase{"MetaOffsetWraps", 64, 64, 64 * 64, true, 64, kWrappingOffset,
                  "holds 4096 bytes; a 64x64 frame with rows of 64 bytes from byte " +
                      std::to_string(kWrappingOffset) + " needs more than " + std::to_string(SIZE_MAX)},
        ShortCase{"MetaOffsetPastTheEnd", 64, 64, 64 * 64, true, 64, 8192,
                  "holds 4096 bytes; a 64x64 frame with rows of 64 bytes from byte 8192 needs 12288"},
        ShortCase{"MetaOffsetOneRowShort", 64, 64, 64 * 64, true, 64, 64,
                  "holds 4096 bytes; a 64x64 frame with rows of 64 bytes from byte 64 needs 4160"},
        ShortCase{"MetaStrideLargest", 64, 64, 64 * 64, true, G_MAXINT, 0,
                  "needs " + std::to_string(std::size_t{63} * G_MAXINT + 64)},
        ShortCase{"MetaStrideShorterThanARow", 64, 64, 64 * 64, true, 32, 0,
                  "rows are 32 bytes apart; a 64x64 frame needs rows of at least 64 bytes"},
        ShortCase{"MetaStrideNegative", 64, 64, 64 * 64, true, -64, 4032,
                  "rows are -64 bytes apart; a 64x64 frame needs rows of at least 64 bytes"}),
    [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

struct RefusedSize {
  const char* name;
  uint32_t width;
  uint32_t height;
  const char* says;
};
void PrintTo(const RefusedSize& c, std::ostream* os) { *os << c.name; }

// Sizes the library cannot take fail at negotiation, with a message naming
// the size; no frame goes through.
class ElementRefusedSize : public ::testing::TestWithParam<RefusedSize> {};

TEST_P(ElementRefusedSize, FailsNegotiationNamingTheSize) {
  const RefusedSize& c = GetParam();
  ElementHarness h;
  h.Negotiate(c.width, c.height, "BGR");
  EXPECT_EQ(h.Push(BufferOfSize(64)), GST_FLOW_NOT_NEGOTIATED);
  const std::string error = h.TakeError();
  EXPECT_NE(error.find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos) << error;
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  EXPECT_EQ(gst_harness_buffers_in_queue(h.harness), 0u);
  // The same caps again (they come with every event pushed after them):
  // refused again, without a second error.
  gst_harness_set_src_caps_str(h.harness, BayerCaps(c.width, c.height).c_str());
  EXPECT_EQ(h.Push(BufferOfSize(64)), GST_FLOW_NOT_NEGOTIATED);
  EXPECT_EQ(h.TakeError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementRefusedSize,
    ::testing::Values(RefusedSize{"OddWidth", 639, 480, "must be even"},
                      RefusedSize{"OddHeight", 640, 479, "must be even"},
                      RefusedSize{"OddBoth", 3, 3, "must be even"},
                      RefusedSize{"TooLarge", 32768, 32768, "1073741824 pixels"}),
    [](const ::testing::TestParamInfo<RefusedSize>& info) { return std::string(info.param.name); });

// The settings file behind the profiles, as the registry editor exports it.
std::string SettingsFile(const std::string& rgb_values, const std::string& indoor_values) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
  return "Windows Registry Editor Version 5.00\r\n\r\n" + key + "]\r\n" + rgb_values + "\r\n" + key +
         "\\Indoor]\r\n" + indoor_values + "\r\n";
}

// The bitmap of a frame from a copy of the shipped library loaded only
// here: its settings have never been touched, the tuning values that
// persist from frame to frame are still the built-in ones.
std::vector<uint8_t> FromAFreshLibrary(const Mosaic& mosaic) {
  void* library = dlopen(RAWBMP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return {};
  using Process = int32_t (*)(uint8_t*, uint32_t, uint32_t, uint32_t);
  auto process = reinterpret_cast<Process>(dlsym(library, "ProcessRawData"));
  std::vector<uint8_t> buffer(3 * mosaic.samples.size());
  std::memcpy(buffer.data(), mosaic.samples.data(), mosaic.samples.size());
  EXPECT_EQ(process(buffer.data(), static_cast<uint32_t>(buffer.size()), mosaic.width, mosaic.height), 1);
  // Left loaded: a second load in this process would not start afresh.
  std::vector<uint8_t> rows(buffer.size());
  const std::size_t row = 3 * static_cast<std::size_t>(mosaic.width);
  for (uint32_t y = 0; y < mosaic.height; ++y)
    std::memcpy(&rows[y * row], &buffer[(mosaic.height - 1 - y) * row], row);
  return rows;
}

// Threshold and the color matrix read from a settings file stay in force
// for the frames after it, in the other profile and with no file at all;
// Brightness does not. The element, changed between frames while playing,
// gives what the library gives on the same sequence.
TEST(ElementSettings, PersistentValuesCarryFromFrameToFrameAsInTheLibrary) {
  const std::string carried = WriteTestFile(
      "carried.reg", SettingsFile("\"Threshold\"=dword:00000002\r\n\"A00\"=dword:00000300\r\n"
                                  "\"A11\"=dword:00000500\r\n\"A21\"=dword:ffffff80\r\n",
                                  ""));
  const std::string brighter = WriteTestFile("brighter.reg", SettingsFile("", "\"Brightness\"=dword:00000046\r\n"));
  const Mosaic first = FrameFromFile("canon550d_colorchart_crop_640x480.raw", 640, 480);
  const Mosaic later = FrameFromFile("canon550d_colorchart_lin_crop_640x480.raw", 640, 480);
  const std::vector<uint8_t> untouched = FromAFreshLibrary(later);

  ElementHarness h;
  h.Negotiate(640, 480, "BGR");
  struct Step {
    Profile profile;
    const char* registry;
    const Mosaic* mosaic;
  };
  const Step steps[] = {
      {Profile::kRgb, carried.c_str(), &first},
      {Profile::kIndoor, nullptr, &later},
      {Profile::kIndoor, brighter.c_str(), &later},
      {Profile::kIndoor, nullptr, &later},
  };
  std::vector<std::vector<uint8_t>> outputs;
  for (const Step& step : steps) {
    SetProfile(h.element, step.profile);
    g_object_set(h.element, "registry", step.registry, nullptr);
    const std::vector<uint8_t> expected = ExpectedFrame(*step.mosaic, step.profile, step.registry, false);
    ASSERT_EQ(h.Push(BayerBuffer(*step.mosaic)), GST_FLOW_OK) << h.TakeError();
    outputs.push_back(h.PullRows());
    EXPECT_FRAME_EQ(outputs.back(), expected, 640) << " (frame " << outputs.size() << ")";
  }
  // The carried values made a difference, and the brighter frame did not
  // leave its brightness behind.
  EXPECT_NE(outputs[1], untouched);
  EXPECT_NE(outputs[2], outputs[1]);
  EXPECT_EQ(outputs[3], outputs[1]);
}

// Properties changed from another thread while frames stream: each frame
// is whole in one profile, settings file and thread count, never a mix.
// Neither file of this test holds a value that persists, so the expected
// frames need not follow the order of the changes.
TEST(ElementSettings, ChangesWhilePlayingTakeEffectAtAFrame) {
  const std::string brighter = WriteTestFile("brighter.reg", SettingsFile("", "\"Brightness\"=dword:00000046\r\n"));
  const Mosaic mosaic = RandomMosaic(96, 64, 5);
  const std::vector<uint8_t> indoor = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, true);
  const std::vector<uint8_t> indoor_brighter = ExpectedFrame(mosaic, Profile::kIndoor, brighter.c_str(), true);
  const std::vector<uint8_t> rgb = ExpectedFrame(mosaic, Profile::kRgb, nullptr, true);
  ASSERT_NE(indoor, indoor_brighter);
  ASSERT_NE(indoor, rgb);

  ElementHarness h;
  h.Negotiate(96, 64, "RGB");
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      g_object_set(h.element, "registry", (i / 2) % 2 ? brighter.c_str() : nullptr, "threads", i % 3, nullptr);
      SetProfile(h.element, i % 2 ? Profile::kRgb : Profile::kIndoor);
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 60; ++frame) {
    ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
    const std::vector<uint8_t> got = h.PullRows();
    const int which = got == indoor ? 0 : got == indoor_brighter ? 1 : got == rgb ? 2 : -1;
    EXPECT_NE(which, -1) << "frame " << frame << " is none of the three";
  }
  stop = true;
  changer.join();

  // And one change at a time, each at the next frame.
  const struct {
    Profile profile;
    const char* registry;
    const std::vector<uint8_t>* expected;
  } changes[] = {{Profile::kRgb, nullptr, &rgb},
                 {Profile::kIndoor, brighter.c_str(), &indoor_brighter},
                 {Profile::kIndoor, nullptr, &indoor}};
  for (const auto& change : changes) {
    SetProfile(h.element, change.profile);
    g_object_set(h.element, "registry", change.registry, nullptr);
    ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
    EXPECT_EQ(h.PullRows(), *change.expected) << ProfileName(change.profile);
  }
}

struct UnreadCase {
  const char* name;
  const char* reason;  // what the warning says of the file
};
void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

// A settings file the library does not read gives the built-in settings,
// with one warning that names it and why, at the first frame after it was
// set: the library's own test, so nothing it ignores passes unsaid.
class ElementUnreadSettings : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(ElementUnreadSettings, IsOneWarningAndTheBuiltInSettings) {
  const UnreadCase& c = GetParam();
  const std::string path = TestFolder() + "/unread-" + c.name;
  const std::string kind = c.name;
  if (kind == "Directory") {
    ASSERT_EQ(g_mkdir(path.c_str(), 0700), 0);
  } else if (kind == "Fifo") {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else if (kind == "OverOneMiB") {
    const std::string text = SettingsFile("", "\"Brightness\"=dword:00000046\r\n");
    WriteTestFile("unread-" + kind, text + ";" + std::string((1u << 20) - text.size(), ' '));
  }
  const Mosaic mosaic = RandomMosaic(64, 48, 13);
  ElementHarness h;
  h.Negotiate(64, 48, "BGR");
  g_object_set(h.element, "registry", path.c_str(), nullptr);
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<uint8_t> expected = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, false);
    ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
    EXPECT_EQ(h.PullRows(), expected);
    const std::string warning = h.TakeWarning();
    if (frame == 0)
      EXPECT_NE(warning.find("Cannot read the settings file " + path + " (" + c.reason + ")"), std::string::npos)
          << warning;
    else
      EXPECT_EQ(warning, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElementUnreadSettings,
                         ::testing::Values(UnreadCase{"Absent", "No such file or directory"},
                                           UnreadCase{"Directory", "not a regular file"},
                                           UnreadCase{"Fifo", "not a regular file"},
                                           UnreadCase{"OverOneMiB", "larger than 1 MiB"}),
                         [](const ::testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

// A file of exactly the limit is read, without a warning.
TEST(ElementSettings, AFileOfOneMiBIsReadWithoutAWarning) {
  const std::string text = SettingsFile("", "\"Brightness\"=dword:00000046\r\n");
  const std::string path = WriteTestFile("one-mib.reg", text + ";" + std::string((1u << 20) - text.size() - 1, ' '));
  const Mosaic mosaic = RandomMosaic(64, 48, 13);
  const std::vector<uint8_t> builtin = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, false);
  const std::vector<uint8_t> expected = ExpectedFrame(mosaic, Profile::kIndoor, path.c_str(), false);
  ASSERT_NE(expected, builtin);
  ElementHarness h;
  h.Negotiate(64, 48, "BGR");
  g_object_set(h.element, "registry", path.c_str(), nullptr);
  ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
  EXPECT_EQ(h.PullRows(), expected);
  EXPECT_EQ(h.TakeWarning(), "");
}

// The settings property gives what a settings file with the same values
// gives, laid over the file the frames read: a value it names replaces the
// file's, the file's others stay.
TEST(ElementSettings, TheSettingsPropertyEqualsTheSameValuesInAFile) {
  const std::string file = WriteTestFile(
      "under.reg", SettingsFile("", "\"Brightness\"=dword:00000014\r\n\"Saturation\"=dword:0000001e\r\n"));
  const std::string same_indoor = WriteTestFile(
      "same_indoor.reg", SettingsFile("", "\"Brightness\"=dword:00000046\r\n\"Contrast\"=dword:00000028\r\n"
                                          "\"Saturation\"=dword:0000001e\r\n"));
  const std::string same_rgb = WriteTestFile("same_rgb.reg", SettingsFile("\"Hue\"=dword:00000000\r\n", ""));
  const Mosaic mosaic = RandomMosaic(96, 64, 21);
  const struct {
    Profile profile;
    const char* settings;
    const char* registry;
    const char* same;
  } cases[] = {
      {Profile::kIndoor, "brightness=70, Contrast=40", file.c_str(), same_indoor.c_str()},
      {Profile::kRgb, "Hue=0", nullptr, same_rgb.c_str()},
  };
  ElementHarness h;
  h.Negotiate(96, 64, "RGB");
  for (const auto& c : cases) {
    SetProfile(h.element, c.profile);
    g_object_set(h.element, "registry", c.registry, "settings", c.settings, nullptr);
    const std::vector<uint8_t> expected = ExpectedFrame(mosaic, c.profile, c.same, true);
    ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
    EXPECT_FRAME_EQ(h.PullRows(), expected, 96) << c.settings;
  }
  // Cleared, the frames are the file's again.
  SetProfile(h.element, Profile::kIndoor);
  g_object_set(h.element, "registry", file.c_str(), "settings", "", nullptr);
  ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
  EXPECT_EQ(h.PullRows(), ExpectedFrame(mosaic, Profile::kIndoor, file.c_str(), true));
}

TEST(ElementSettings, AnUnknownNameOrAValueOutOfRangeStopsTheStreamNamingTheValidOnes) {
  const struct {
    const char* settings;
    const char* says;
  } cases[] = {
      {"Brightnes=70", "settings are Threshold, Brightness, Contrast"},
      {"Brightness=900", "Brightness takes -100 to 200"},
      {"Contrast=0x20", "decimal integer"},
  };
  const Mosaic mosaic = RandomMosaic(64, 48, 3);
  for (const auto& c : cases) {
    ElementHarness h;
    h.Negotiate(64, 48, "BGR");
    g_object_set(h.element, "settings", c.settings, nullptr);
    EXPECT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_ERROR) << c.settings;
    const std::string error = h.TakeError();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(ElementProperties, DefaultsAndTheProfileEnum) {
  ElementHarness h;
  gchar* registry = nullptr;
  guint threads = 99;
  gint profile = -1;
  g_object_get(h.element, "registry", &registry, "threads", &threads, "profile", &profile, nullptr);
  EXPECT_EQ(registry, nullptr);
  EXPECT_EQ(threads, 0u);
  EXPECT_EQ(profile, 0);
  gst_util_set_object_arg(G_OBJECT(h.element), "profile", "rgb");
  g_object_get(h.element, "profile", &profile, nullptr);
  EXPECT_EQ(profile, 1);
  g_free(registry);
}

}  // namespace
}  // namespace rawbmp::gsttest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string folder = rawbmp::gsttest::SetUpGStreamer(&argc, &argv, RAWBMP_GST_PLUGIN_DIR);
  // The element must come from the plugin just built.
  GstElementFactory* factory = gst_element_factory_find("rawbmp");
  GstPlugin* plugin = factory != nullptr ? gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory)) : nullptr;
  const gchar* file = plugin != nullptr ? gst_plugin_get_filename(plugin) : nullptr;
  if (file == nullptr || std::string(file) != RAWBMP_GST_PLUGIN) {
    std::fprintf(stderr, "element_test: the rawbmp element is not from %s (found: %s)\n", RAWBMP_GST_PLUGIN,
                 file != nullptr ? file : "none");
    return 1;
  }
  gst_object_unref(plugin);
  gst_object_unref(factory);
  const int result = RUN_ALL_TESTS();
  rawbmp::gsttest::TearDownGStreamer(folder);
  return result;
}

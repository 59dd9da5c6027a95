// The rawbmp element built into this test with the library it calls, so
// that the test can change the library's platform services under it: a
// frame the library refuses, and frames from several elements on several
// threads, which must reach the library one at a time.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness_support.h"
#include "pipeline/pipeline_mode.h"
#include "platform/platform.h"
#include "platform/posix/registry_file_load.h"
#include "platform/worker_pool.h"
#include "rawbmp_element.h"

namespace rawbmp::gsttest {
namespace {

// Puts the platform table back as it was.
class PlatformTable {
 public:
  PlatformTable() : saved_(platform::Current()) {}
  ~PlatformTable() { platform::Current() = saved_; }
  PlatformTable(const PlatformTable&) = delete;
  PlatformTable& operator=(const PlatformTable&) = delete;

 private:
  platform::Api saved_;
};

void* NoAddressSpace(std::size_t) { return nullptr; }

// The library cannot reserve its work area: it refuses the frame, and the
// element ends the stream with an error that says so and pushes nothing.
TEST(ElementLibrary, AFrameTheLibraryRefusesIsAnError) {
  const Mosaic mosaic = RandomMosaic(64, 48, 3);
  const std::vector<uint8_t> expected = ExpectedFrame(mosaic, Profile::kIndoor, nullptr, false);
  ElementHarness h;
  h.Negotiate(64, 48, "BGR");
  {
    PlatformTable restore;
    platform::Current().ReserveAddressSpace = NoAddressSpace;
    EXPECT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_ERROR);
  }
  const std::string error = h.TakeError();
  EXPECT_NE(error.find("The library refused the 64x48 frame"), std::string::npos) << error;
  EXPECT_NE(error.find("ProcessRawData returned 0"), std::string::npos) << error;
  EXPECT_EQ(gst_harness_buffers_in_queue(h.harness), 0u);
  // With the work area back, the same frame goes through.
  ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
  EXPECT_EQ(h.PullRows(), expected);
}

// The element's thread count is the library's for its frames: 0 is every
// CPU the process may run on.
TEST(ElementLibrary, TheThreadsPropertyIsTheFramesThreadCount) {
  const Mosaic mosaic = RandomMosaic(64, 48, 4);
  ElementHarness h;
  h.Negotiate(64, 48, "RGB");
  const uint32_t every_cpu = std::min<uint32_t>(platform::ProcessCpuCount(), kMaxFrameThreads);
  for (const guint threads : {3u, 1u, 0u, 5u}) {
    g_object_set(h.element, "threads", threads, nullptr);
    SetFrameThreads(7);
    ASSERT_EQ(h.Push(BayerBuffer(mosaic)), GST_FLOW_OK) << h.TakeError();
    gst_buffer_unref(gst_harness_pull(h.harness));
    EXPECT_EQ(FrameThreads(), threads == 0 ? every_cpu : threads) << "threads=" << threads;
  }
}

std::atomic<int> g_inside{0};
std::atomic<int> g_most_inside{0};
std::atomic<int> g_mixed{0};
std::string g_indoor_file, g_rgb_file;
platform::SettingsKey* (*g_open_key)(const char*) = nullptr;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every frame opens its profile's settings key. This one records how many
// frames are inside the library at once, stays long enough for an overlap
// to show, and then checks that the settings file in force is the one of
// the element whose profile the frame has: an element that set its file
// while another's frame ran would show here.
platform::SettingsKey* WatchedOpenKey(const char* path) {
  const int inside = ++g_inside;
  int most = g_most_inside.load();
  while (inside > most && !g_most_inside.compare_exchange_weak(most, inside)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string file = platform::posix::RegistryFilePath();
  const bool indoor = EndsWith(path, "\\Indoor");
  if (file != (indoor ? g_indoor_file : g_rgb_file)) ++g_mixed;
  platform::SettingsKey* key = g_open_key(path);
  --g_inside;
  return key;
}

std::string ProfileFile(const char* name, const char* profile_key, const char* value) {
  return WriteTestFile(name, std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\"
                                         "ImageProc\\") + profile_key + "]\r\n" + value + "\r\n");
}

// Two elements in two threads, each with its own profile and settings
// file: the library sees one frame at a time, each frame runs with the
// parameter word and the settings file of its own element (both are
// process-wide in the library, so an element must set them and run its
// frame as one), and each element's frames come out as they do alone.
TEST(ElementLibrary, FramesOfElementsOnSeveralThreadsReachTheLibraryOneAtATime) {
  g_indoor_file = ProfileFile("indoor.reg", "RGB\\Indoor", "\"Brightness\"=dword:00000046");
  g_rgb_file = ProfileFile("rgb.reg", "RGB", "\"Contrast\"=dword:00000028");
  const Mosaic mosaic = RandomMosaic(64, 48, 9);
  const std::vector<uint8_t> expected[] = {
      ExpectedFrame(mosaic, Profile::kIndoor, g_indoor_file.c_str(), false),
      ExpectedFrame(mosaic, Profile::kRgb, g_rgb_file.c_str(), false)};
  ASSERT_NE(expected[0], expected[1]);
  PlatformTable restore;
  g_open_key = platform::Current().OpenSettingsKey;
  platform::Current().OpenSettingsKey = WatchedOpenKey;
  g_inside = 0;
  g_most_inside = 0;
  g_mixed = 0;

  constexpr int kFrames = 25;
  std::atomic<int> wrong[2] = {{0}, {0}};
  std::atomic<int> failed{0};
  auto stream = [&](int which) {
    ElementHarness h;
    gst_util_set_object_arg(G_OBJECT(h.element), "profile", which == 0 ? "indoor" : "rgb");
    g_object_set(h.element, "threads", 2u, "registry", which == 0 ? g_indoor_file.c_str() : g_rgb_file.c_str(),
                 nullptr);
    h.Negotiate(64, 48, "BGR");
    for (int frame = 0; frame < kFrames; ++frame) {
      if (h.Push(BayerBuffer(mosaic)) != GST_FLOW_OK) {
        ++failed;
        return;
      }
      GstBuffer* buffer = gst_harness_try_pull(h.harness);
      if (buffer == nullptr) {
        ++failed;
        return;
      }
      if (PictureRows(h.harness, buffer) != expected[which]) ++wrong[which];
      gst_buffer_unref(buffer);
    }
  };
  std::thread indoor(stream, 0);
  std::thread rgb(stream, 1);
  indoor.join();
  rgb.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(g_most_inside.load(), 1) << "frames overlapped in the library";
  EXPECT_EQ(g_mixed.load(), 0) << "frames ran with the other element's settings file";
  EXPECT_EQ(wrong[0].load(), 0) << "Indoor frames not as the Indoor element's alone";
  EXPECT_EQ(wrong[1].load(), 0) << "RGB frames not as the RGB element's alone";
}

}  // namespace
}  // namespace rawbmp::gsttest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string folder = rawbmp::gsttest::SetUpGStreamer(&argc, &argv, nullptr);
  if (!gst_element_register(nullptr, "rawbmp", GST_RANK_NONE, GST_TYPE_RAWBMP)) {
    std::fprintf(stderr, "library_calls_test: cannot register the element\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  rawbmp::gsttest::TearDownGStreamer(folder);
  return result;
}

// Whole frames pinned by the SHA-256 of the bitmap they leave in the buffer:
// the real sensor frames of tests/data and a few small synthetic ones, in
// both profiles, with and without a settings file. Every case takes each
// route this CPU has, and each must give the digest of the table:
//   fast      the fast path with the kernels this CPU gets by default
//   baseline  the fast path with the baseline kernels
//   avx2      the fast path with the AVX2 kernels (x86 CPUs with AVX2)
//   avx512    the fast path with the AVX-512 kernels (CPUs with AVX-512)
//   plain     the plain stages
//   traced    the plain stages under a stage observer, as the trace tool runs
// A mismatch leaves the actual image in <build>/golden-mismatch/<case>_<route>.bmp.
// RAWBMP_GOLDEN_PRINT=1 prints each case's digest as it comes out, for
// updating the table by hand after a change of output that is meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fast/kernels.h"
#include "image_io.h"
#include "interface/process_state.h"
#include "pipeline/frame_driver.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "support/guarded_memory.h"
#include "support/sha256.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIndoor = 0;
constexpr uint32_t kRgb = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;

constexpr char kNoSettings[] = "";

// Values away from the defaults in both profiles, the Indoor key overriding
// some of the RGB key's.
constexpr char kDogSettings[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\n"
    "\"Brightness\"=dword:0000003c\n"
    "\"Contrast\"=dword:00000046\n"
    "\"Saturation\"=dword:00000078\n"
    "\"Hue\"=dword:0000003a\n"
    "\"Sharpness\"=dword:0000005a\n"
    "\"Threshold\"=dword:00000009\n"
    "\"A01\"=dword:00000080\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\n"
    "\"Brightness\"=dword:0000002d\n"
    "\"Hue\"=dword:00000028\n"
    "\"Saturation\"=dword:ffffffce\n";

constexpr char kDog[] = "frames/n900_dog_small_512x302.raw";
constexpr char kRose[] = "frames/d750_rose_766x510.raw";
constexpr char kChart[] = "frames/canon550d_colorchart_crop_640x480.raw";

struct GoldenCase {
  const char* name;
  const char* file;  // under tests/data; nullptr: test::RandomBytes(w * h, seed)
  uint32_t seed;
  uint32_t w;
  uint32_t h;
  uint32_t word;
  const char* settings;  // the settings file's text; empty: no settings file
  const char* digest;    // of the first 3 * w * h bytes of the buffer afterwards
  int32_t result;
};

// Each run starts from a buffer holding the mosaic, then zeros.
const GoldenCase kCases[] = {
    {"dog_indoor", kDog, 0, 512, 302, kIndoor, kNoSettings,
     "1f9270afed7d551f19df4a03209c3eddb3fa03b47ba764e6b79f111d8f73208d", 1},
    {"dog_rgb", kDog, 0, 512, 302, kRgb, kNoSettings,
     "c66439230bdced65f91528b527e582684aac9972b9c214c9d379784fc0469a78", 1},
    {"dog_settings_indoor", kDog, 0, 512, 302, kIndoor, kDogSettings,
     "ff07376d88fd28a698f90368dad402466bd4a55cad86621dc413e497c0671a71", 1},
    {"dog_settings_rgb", kDog, 0, 512, 302, kRgb, kDogSettings,
     "793b5f08ea004fda1c849e4e90675bb19883ecad95214cc9596c8dea8c8f3cac", 1},
    {"rose_indoor", kRose, 0, 766, 510, kIndoor, kNoSettings,
     "d0e208e2dcbd915be3863800d00b5e1afbf2f9b4c0346b45f3059915251a0a9d", 1},
    {"rose_rgb", kRose, 0, 766, 510, kRgb, kNoSettings,
     "f8b4022122618cd607ecf0dfe5c7301071b866af7ee770d3b662483e2c0f3824", 1},
    {"chart_indoor", kChart, 0, 640, 480, kIndoor, kNoSettings,
     "0b71411faceadaf12f48787b5915cf8cb759e1537ff20a7aed9592940f784ee5", 1},
    {"chart_rgb", kChart, 0, 640, 480, kRgb, kNoSettings,
     "c3d5677fb2b47c15c0e2ac4964d2c849c083122b2b016aeaf305fa7a16816ecb", 1},
    {"random_2x2_indoor", nullptr, 5, 2, 2, kIndoor, kNoSettings,
     "f31be12be05606601af9e05b1e94cf3594aa9d80c9e2490209cc8f1628253eb2", 1},
    {"random_2x2_rgb", nullptr, 5, 2, 2, kRgb, kNoSettings,
     "4e7df09783ba1b086e0ad87033270d5e99fcc82af7d681b3ffc45758506461a3", 1},
    {"random_4x4_indoor", nullptr, 3, 4, 4, kIndoor, kNoSettings,
     "7c43deddee07c741b4ac9ddb38191c945dbb0a9b6ba33371f3fb3bdae4628292", 1},
    {"random_4x4_rgb", nullptr, 3, 4, 4, kRgb, kNoSettings,
     "bd544b9d340e9077e0320a34e46c6efdb6785b4718666d761ba6c684dfeebca8", 1},
    // The fast path hands frames of fewer than 40 rows (and narrow ones) to
    // the plain stages; these two were the smallest it kept itself at 40 and
    // at 64 rows when they were pinned.
    {"random_350x40_indoor", nullptr, 11, 350, 40, kIndoor, kNoSettings,
     "5d4df1d72625259e9c07233509a6485308892eb92dbf61390001bd1164d9353f", 1},
    {"random_52x64_rgb", nullptr, 13, 52, 64, kRgb, kNoSettings,
     "66a62fb8c60edfc7f8718bfb75a1d34e843f0b64756974ba12de287e6cd0d79c", 1},
    {"random_258x64_indoor", nullptr, 7, 258, 64, kIndoor, kNoSettings,
     "d589e26ef6d67c15d00e63edbcdef2bef6bfa53536e003b9a72874e643ccc9c4", 1},
    {"random_258x64_rgb", nullptr, 7, 258, 64, kRgb, kNoSettings,
     "d8efed40df44a483d3704670246975ed367988c0c3833d63402547c22e40216b", 1},
    // Refused (odd height): the buffer stays the mosaic and its zeros.
    {"random_6x3_refused", nullptr, 9, 6, 3, kIndoor, kNoSettings,
     "c75074eb6df9cadf7abfab9c306093a1bf024278dd701eb4a77bf9b064a4dde5", 0},
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

enum class Route { kFast, kBaseline, kAvx2, kAvx512, kPlain, kTraced };

const char* RouteName(Route route) {
  switch (route) {
    case Route::kFast: return "fast";
    case Route::kBaseline: return "baseline";
    case Route::kAvx2: return "avx2";
    case Route::kAvx512: return "avx512";
    case Route::kPlain: return "plain";
    case Route::kTraced: return "traced";
  }
  return "?";
}

// The kernel set a fast route forces (null: the default, or not a fast route).
const fast::Kernels* RouteKernels(Route route) {
  switch (route) {
    case Route::kBaseline: return &fast::BaselineKernels();
    case Route::kAvx2: return fast::Avx2Kernels();
    case Route::kAvx512: return fast::Avx512Kernels();
    default: return nullptr;
  }
}

// Every route this CPU takes: the kernel sets it lacks are left out.
std::vector<Route> Routes() {
  std::vector<Route> routes = {Route::kFast, Route::kBaseline};
  if (fast::Avx2Kernels() != nullptr) routes.push_back(Route::kAvx2);
  if (fast::Avx512Kernels() != nullptr) routes.push_back(Route::kAvx512);
  routes.push_back(Route::kPlain);
  routes.push_back(Route::kTraced);
  return routes;
}

class CountingObserver : public StageObserver {
 public:
  void SettingsPrepared(const FrameSettings&, const TuningState&) override {}
  void AfterStage(const char*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t,
                  uint32_t) override {
    ++stages;
  }
  int stages = 0;
};

struct Outcome {
  int32_t result = -1;
  Bytes bitmap;  // the first 3N bytes of the buffer
};

// One frame on a freshly loaded library, in a buffer of exactly 3N bytes that
// ends at a guard page. The pipeline mode and kernels are put back after it.
Outcome RunCase(const GoldenCase& c, const Bytes& mosaic, Route route) {
  test::SettingsFile settings(c.settings);
  const PipelineMode savedMode = ActivePipelineMode();
  const fast::Kernels& savedKernels = fast::ActiveKernels();
  const bool plain = route == Route::kPlain || route == Route::kTraced;
  SetPipelineMode(plain ? PipelineMode::kPlain : PipelineMode::kFast);
  if (const fast::Kernels* kernels = RouteKernels(route)) fast::SetActiveKernels(*kernels);

  const std::size_t bytes = std::size_t{3} * c.w * c.h;
  test::GuardedBuffer buffer(bytes);
  std::fill(buffer.data(), buffer.data() + bytes, uint8_t{0});
  std::copy(mosaic.begin(), mosaic.end(), buffer.data());
  uint32_t word = c.word;
  SetParameters(&word);
  Outcome out;
  if (route == Route::kTraced) {
    CountingObserver observer;
    out.result = State().processor->ProcessFrame(buffer.data(), static_cast<uint32_t>(bytes), c.w,
                                                 c.h, &observer);
    if (out.result == 1) {
      EXPECT_GT(observer.stages, 0) << "the observer saw no stage";
    }
  } else {
    out.result = ProcessRawData(buffer.data(), static_cast<uint32_t>(bytes), c.w, c.h);
  }
  out.bitmap.assign(buffer.data(), buffer.data() + bytes);

  SetPipelineMode(savedMode);
  fast::SetActiveKernels(savedKernels);
  return out;
}

Bytes CaseMosaic(const GoldenCase& c) {
  if (c.file == nullptr) return test::RandomBytes(std::size_t{c.w} * c.h, c.seed);
  std::ifstream in(std::string(RAWBMP_TEST_DATA_DIR) + "/" + c.file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path MismatchPath(const GoldenCase& c, Route route) {
  return std::filesystem::path(RAWBMP_BUILD_DIR) / "golden-mismatch" /
         (std::string(c.name) + "_" + RouteName(route) + ".bmp");
}

// Writes the image a route gave; returns the path, or why it could not.
std::string KeepMismatch(const GoldenCase& c, Route route, const Bytes& bitmap) {
  const std::filesystem::path file = MismatchPath(c, route);
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  const std::string path = file.string();
  std::string error;
  if (!tool::WriteBitmap(path, tool::OutputFormat::kBmp, bitmap.data(), c.w, c.h, error)) {
    return "(not written: " + error + ")";
  }
  return path;
}

bool PrintDigests() {
  const char* value = std::getenv("RAWBMP_GOLDEN_PRINT");
  return value != nullptr && value[0] != '\0' && std::string(value) != "0";
}

class GoldenFrames : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFrames, BitmapDigest) {
  const GoldenCase& c = GetParam();
  const Bytes mosaic = CaseMosaic(c);
  ASSERT_EQ(mosaic.size(), std::size_t{c.w} * c.h)
      << (c.file != nullptr ? c.file : "synthetic frame") << " missing or of the wrong size";
  for (Route route : Routes()) {
    SCOPED_TRACE(RouteName(route));
    const Outcome out = RunCase(c, mosaic, route);
    const std::string digest = test::Sha256Hex(out.bitmap.data(), out.bitmap.size());
    if (PrintDigests()) {
      std::printf("golden %-22s %-8s %s  result %d\n", c.name, RouteName(route), digest.c_str(),
                  out.result);
    }
    EXPECT_EQ(out.result, c.result);
    if (digest != c.digest) {
      ADD_FAILURE() << c.name << " (" << RouteName(route) << "): digest " << digest << ", expected "
                    << c.digest << "; the image is in " << KeepMismatch(c, route, out.bitmap);
    } else {
      std::error_code ignored;  // an image left by an earlier mismatch is stale now
      std::filesystem::remove(MismatchPath(c, route), ignored);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenFrames, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace rawbmp

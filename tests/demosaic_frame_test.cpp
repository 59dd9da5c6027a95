// The mosaic stages together: whole frames, real frames, and every small size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "rawbmp.h"
#include "interface/process_state.h"
#include "interface/raw_image_processor.h"
#include "pipeline/frame_driver.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

using Bytes = std::vector<uint8_t>;

// The mosaic stages in the driver's order over buffers of exactly 3N and 4N
// bytes, run twice: ending at an inaccessible page, so that any access past
// the end faults, and on the heap, where the address sanitizer sees both ends.
void RunMosaicStagesIn(uint8_t* buffer, uint8_t* work, uint8_t fill, const Bytes& mosaic,
                       uint32_t w, uint32_t h, bool indoor, Bytes* out) {
  const std::size_t n = std::size_t{w} * h;
  std::memset(buffer, fill, 3 * n);
  std::memset(work, fill, 4 * n);
  std::memcpy(buffer, mosaic.data(), n);
  uint8_t *b = buffer, *g = b + n, *r = b + 2 * n;
  SplitMosaic(buffer, w, h);
  EqualizeGreens(g, work + 3 * n, w, h, indoor ? 8 : 24);
  if (indoor) CleanGreens(g, work, w, h);
  InterpolateGreen(r, g, b, w, h, work);
  InterpolateBlue(g, b, w, h);
  InterpolateRed(g, r, w, h);
  if (out != nullptr) out->assign(buffer, buffer + 3 * n);
}

void RunMosaicStages(const Bytes& mosaic, uint32_t w, uint32_t h, bool indoor, Bytes* out) {
  const std::size_t n = std::size_t{w} * h;
  test::GuardedBuffer buffer(3 * n);
  test::GuardedBuffer work(4 * n);
  Bytes guardedOut, heapOut;
  RunMosaicStagesIn(buffer.data(), work.data(), 0xEE, mosaic, w, h, indoor, &guardedOut);
  std::unique_ptr<uint8_t[]> heapBuffer(new uint8_t[3 * n]);
  std::unique_ptr<uint8_t[]> heapWork(new uint8_t[4 * n]);
  RunMosaicStagesIn(heapBuffer.get(), heapWork.get(), 0x11, mosaic, w, h, indoor, &heapOut);
  // The old contents of the planes and the work area make no difference.
  EXPECT_EQ(guardedOut, heapOut) << w << "x" << h;
  if (out != nullptr) *out = guardedOut;
}

Bytes FlatMosaic(uint32_t w, uint32_t h, uint8_t blue, uint8_t green, uint8_t red) {
  Bytes m(std::size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int site = (y % 2) * 2 + (x % 2);
      m[std::size_t{y} * w + x] = site == 0 ? blue : (site == 3 ? red : green);
    }
  }
  return m;
}

TEST(MosaicStages, FlatFrameComesOutFlatInBothProfiles) {
  for (bool indoor : {true, false}) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {6, 6}, {40, 30}}) {
      Bytes planes;
      RunMosaicStages(FlatMosaic(w, h, 40, 100, 160), w, h, indoor, &planes);
      const std::size_t n = std::size_t{w} * h;
      EXPECT_EQ(Bytes(planes.begin(), planes.begin() + n), Bytes(n, 40)) << w << "x" << h;
      EXPECT_EQ(Bytes(planes.begin() + n, planes.begin() + 2 * n), Bytes(n, 100)) << w << "x" << h;
      EXPECT_EQ(Bytes(planes.begin() + 2 * n, planes.end()), Bytes(n, 160)) << w << "x" << h;
    }
  }
}

// Buffers end at a guard page, so any read or write past a plane or the work
// area faults; under the sanitizers the same run also checks the arithmetic.
TEST(MosaicStages, EverySmallEvenSizeStaysInsideItsBuffers) {
  uint32_t seed = 1;
  for (uint32_t h = 2; h <= 64; h += 2) {
    for (uint32_t w = 2; w <= 64; w += 2) {
      RunMosaicStages(test::RandomBytes(w * h, seed), w, h, seed % 2 == 0, nullptr);
      ++seed;
    }
  }
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 64}, {62, 38}, {4096, 2}, {2, 4096},
                      {2000, 6}, {6, 2000}, {1030, 4}, {4, 1030}}) {
    for (bool indoor : {true, false}) {
      RunMosaicStages(test::RandomBytes(std::size_t{w} * h, seed++), w, h, indoor, nullptr);
    }
  }
  // Extreme samples: long runs of 0 and 255 push every estimate to its clamps.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{32, 32}, {8, 256}}) {
    Bytes m = test::RandomBytes(std::size_t{w} * h, seed++);
    for (auto& v : m) v = v < 128 ? 0 : 255;
    RunMosaicStages(m, w, h, true, nullptr);
    RunMosaicStages(m, w, h, false, nullptr);
  }
}

// Keeps the planes as the mosaic stages left them.
class AfterDemosaic : public StageObserver {
 public:
  void SettingsPrepared(const FrameSettings&, const TuningState&) override {}
  void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                  uint32_t width, uint32_t height) override {
    if (std::string(stage) != "InterpolateRed") return;
    const std::size_t n = std::size_t{width} * height;
    blue.assign(b, b + n);
    green.assign(g, g + n);
    red.assign(r, r + n);
  }
  Bytes blue, green, red;
};

double Psnr(const Bytes& plane, const Bytes& rgb, int channel) {
  double sum = 0;
  for (std::size_t i = 0; i < plane.size(); ++i) {
    const double d = static_cast<double>(plane[i]) - static_cast<double>(rgb[3 * i + channel]);
    sum += d * d;
  }
  return 10.0 * std::log10(255.0 * 255.0 * plane.size() / sum);
}

// Mosaics of known images: the demosaicked planes must come close to the
// originals, channel by channel (a swapped or shifted plane would not).
TEST(MosaicStages, RebuildsKnownImagesInTheRealPipeline) {
  struct Case {
    const char* mosaic;
    const char* truth;
    uint32_t w, h;
  };
  const Case cases[] = {
      {"truth/astronaut_crop_bggr_256x256.raw", "truth/astronaut_crop_256x256.ppm", 256, 256},
      {"truth/coffee_crop_bggr_256x256.raw", "truth/coffee_crop_256x256.ppm", 256, 256},
  };
  for (const Case& c : cases) {
    const Bytes mosaic = test::ReadTestDataFile(c.mosaic);
    const Bytes ppm = test::ReadTestDataFile(c.truth);
    const std::size_t n = std::size_t{c.w} * c.h;
    ASSERT_EQ(mosaic.size(), n) << "tests/data/" << c.mosaic;
    ASSERT_GE(ppm.size(), 3 * n) << "tests/data/" << c.truth;
    const Bytes truth(ppm.end() - 3 * n, ppm.end());

    for (uint32_t word : {0u, 0x1200000u}) {  // Indoor, RGB
      test::ReloadLibrary();
      State().parameterWord = word;
      Bytes buffer(3 * n);
      std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
      AfterDemosaic planes;
      ASSERT_EQ(State().processor->ProcessFrame(buffer.data(), 3 * n, c.w, c.h, &planes), 1);
      ASSERT_EQ(planes.green.size(), n);
      const double r = Psnr(planes.red, truth, 0);
      const double g = Psnr(planes.green, truth, 1);
      const double b = Psnr(planes.blue, truth, 2);
      EXPECT_GT(r, 28.0) << c.mosaic << " word " << word;
      EXPECT_GT(g, 31.0) << c.mosaic << " word " << word;
      EXPECT_GT(b, 28.0) << c.mosaic << " word " << word;
    }
  }
  test::ReloadLibrary();
}

// A real sensor frame, the sensor's full width, through the exported path,
// end to end.
TEST(MosaicStages, RealFrameRunsThroughProcessRawData) {
  const uint32_t w = 2592, h = 126;
  const Bytes raw = test::ReadTestDataFile("frames/n900_dog_strip_2592x126.raw");
  const std::size_t n = std::size_t{w} * h;
  ASSERT_EQ(raw.size(), n) << "tests/data/frames/n900_dog_strip_2592x126.raw";
  test::ReloadLibrary();
  test::GuardedBuffer buffer(3 * n);
  std::memcpy(buffer.data(), raw.data(), n);
  AfterDemosaic planes;
  ASSERT_EQ(State().processor->ProcessFrame(buffer.data(), 3 * n, w, h, &planes), 1);
  // Known samples survive the completion: blue at B sites, red at R sites.
  for (uint32_t y = 0; y < h; y += 2) {
    for (uint32_t x = 0; x < w; x += 2) {
      ASSERT_EQ(planes.blue[y * w + x], raw[y * w + x]) << y << "," << x;
      ASSERT_EQ(planes.red[(y + 1) * w + x + 1], raw[(y + 1) * w + x + 1]) << y << "," << x;
    }
  }
  // The exported function gives the same bitmap.
  test::GuardedBuffer exported(3 * n);
  std::memcpy(exported.data(), raw.data(), n);
  ASSERT_EQ(ProcessRawData(exported.data(), static_cast<uint32_t>(3 * n), w, h), 1);
  EXPECT_EQ(std::memcmp(exported.data(), buffer.data(), 3 * n), 0);
  test::ReloadLibrary();
}

}  // namespace
}  // namespace rawbmp

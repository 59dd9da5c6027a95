// The command's PNG writer against OpenCV's on the same picture (the
// library's bitmap of a real frame): milliseconds per PNG at every level
// against cv::imencode with OpenCV's defaults, the ratio, the file sizes;
// then the command on a batch of frames into PNG files, which overlaps the
// encoding with the next frames' processing, per frame against BMP files.
// Medians of 21 runs; the CPU is printed with the figures.
//
//   build/bench/rawbmp_png_bench [FRAMES]   (default 30 for the batch)
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_encoder.h"
#include "rawbmp.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Fn>
double MedianMs(Fn fn, int runs = 21) {
  fn();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  const uint32_t w = 1200, h = 700;
  const std::string frame = std::string(RAWBMP_TEST_DATA_DIR) + "/frames/canon550d_colorchart_crop_1200x700.raw";
  std::ifstream in(frame, std::ios::binary);
  std::vector<uint8_t> mosaic((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (mosaic.size() != std::size_t{w} * h) {
    std::fprintf(stderr, "png_bench: cannot read %s\n", frame.c_str());
    return 2;
  }
  std::vector<uint8_t> bitmap(3 * mosaic.size());
  std::copy(mosaic.begin(), mosaic.end(), bitmap.begin());
  if (ProcessRawData(bitmap.data(), static_cast<uint32_t>(bitmap.size()), w, h) != 1) return 2;
  cv::Mat image(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(image.ptr(static_cast<int>(y)), &bitmap[3 * std::size_t{w} * (h - 1 - y)], 3 * w);

  std::printf("CPU: %s; %ux%u, one thread per PNG\n", CpuName().c_str(), w, h);
  std::vector<uint8_t> out;
  const double opencv = MedianMs([&] { cv::imencode(".png", image, out); });
  std::printf("  %-30s %8.2f ms  %9zu bytes\n", "OpenCV imencode (defaults)", opencv, out.size());
  for (int level = 0; level <= 9; ++level) {
    const double ms = MedianMs([&] { rawbmp::tool::EncodePng(bitmap.data(), w, h, level, out); });
    char name[32];
    std::snprintf(name, sizeof(name), "rawbmp --png-level %d%s", level, level == 1 ? " (default)" : "");
    std::printf("  %-30s %8.2f ms  %9zu bytes  %5.2fx OpenCV\n", name, ms, out.size(), ms / opencv);
  }

  // The command on a batch: PNG files against BMP files, per frame.
  char folder[] = "/tmp/rawbmp-png-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  const std::string dir = folder;
  {
    std::ofstream batch(dir + "/batch_1200x700.raw", std::ios::binary);
    for (int i = 0; i < frames; ++i) batch.write(reinterpret_cast<const char*>(mosaic.data()), mosaic.size());
  }
  for (const char* format : {"bmp", "png"}) {
    const std::string command = "RAWBMP_REGISTRY= " + std::string(RAWBMP_CLI) + " convert " + dir +
                                "/batch_1200x700.raw -q -d " + dir + " --format " + format;
    int status = 0;
    const double ms = MedianMs([&] { status = std::system(command.c_str()); }, 5);
    if (status != 0) {
      std::fprintf(stderr, "png_bench: %s failed\n", command.c_str());
      return 2;
    }
    std::printf("  rawbmp convert, %d frames to %s files: %.2f ms per frame (frames on every CPU)\n", frames,
                format, ms / frames);
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}

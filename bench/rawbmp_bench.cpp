// make bench: ProcessRawData in both profiles, fast path and plain stages,
// at 0.3, 2 and 12 MP on a real frame tiled up, the fast path with each
// kernel set of this CPU on one pinned thread at 12 and 0.3 MP, and (when
// built with OpenCV) OpenCV's bilinear and edge-aware demosaic of the same
// frame on one pinned thread.
// Each runs three times; after the runs it prints megapixels per second, the
// ratios between the medians, all from this one process, the shares of the
// fast path's two passes and the peak resident memory of a 12 MP frame on the
// fast path. One-thread runs are pinned to one CPU. Also: frames 33 ms apart,
// as from a live source, and opening a settings key with an unchanged
// settings file and with one that has just changed.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fast/fast_state.h"
#include "fast/finish_pass.h"
#include "fast/frame_bands.h"
#include "fast/frame_tables.h"
#include "fast/kernels.h"
#include "fast/mosaic_pass.h"
#include "interface/library_lifetime.h"
#include "interface/process_state.h"
#include "pipeline/pipeline_mode.h"
#include "platform/platform.h"
#include "platform/posix/settings_store.h"
#include "platform/worker_pool.h"
#include "rawbmp.h"
#include "settings/tuning_state.h"

#ifdef RAWBMP_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// The name ends up as the last part of the benchmark names that main registers, and main builds
// the same names again to look up the times, so it is a key as well as a label.
struct FrameSize {
  const char* name;
  uint32_t w, h;
};

// The last entry must stay the 12 MP frame: kSizes[2] is taken as the large frame, and main spells
// "12MP" out in the names it looks up. All sides are even, so every frame holds whole Bayer cells.
// The middle one has 1732 * 1154 = 1,998,728 pixels.
const FrameSize kSizes[] = {{"0.3MP", 640, 480}, {"2MP", 1732, 1154}, {"12MP", 4000, 3000}};

// The real frame of tests/data the benchmark frames are tiled from (both
// sides even, so every tile keeps the BGGR phase).
const char kTileFile[] = "frames/canon550d_colorchart_crop_1200x700.raw";
constexpr uint32_t kTileW = 1200, kTileH = 700;

// Reads the raw samples, one byte each, and ends the program with status 2 unless there are
// exactly 1200 * 700 = 840,000 of them. A file that cannot be opened yields no bytes and so fails
// the same size check.
Bytes LoadTile() {
  const std::string path = std::string(RAWBMP_TEST_DATA_DIR) + "/" + kTileFile;
  std::ifstream in(path, std::ios::binary);
  Bytes tile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (tile.size() != std::size_t{kTileW} * kTileH) {
    std::fprintf(stderr, "rawbmp_bench: %s is missing or not %ux%u bytes\n", path.c_str(), kTileW, kTileH);
    std::exit(2);
  }
  return tile;
}

// Builds each frame size once and keeps it, so that later benchmarks of the same size don't pay
// for the tiling. The reference stays valid while other sizes are added, since a std::map doesn't
// move its elements; ReportBandSpeculation keeps a pointer to one.
const Bytes& Mosaic(uint32_t w, uint32_t h) {
  static std::map<uint64_t, Bytes> cache;
  static const Bytes tile = LoadTile();
  // The key packs both sides into one number, the width in the upper 32 bits, so 640x480 and
  // 480x640 are separate entries. A new entry starts empty, which is the sign that it still has to
  // be filled.
  Bytes& m = cache[(uint64_t{w} << 32) | h];
  if (m.empty()) {
    m.resize(std::size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The modulo repeats the tile from its top left corner: at 4000 columns there are three
        // whole tiles and the first 400 columns of a fourth, while 640x480 is just a crop of one
        // tile.
        m[std::size_t{y} * w + x] = tile[std::size_t{y % kTileH} * kTileW + x % kTileW];
      }
    }
  }
  return m;
}

// A null processor pointer is taken as "not attached yet", so this can be called before any use of
// the library and attaches at most once while the pointer stays set.
void EnsureLoaded() {
  if (rawbmp::State().processor == nullptr) rawbmp::AttachProcess(rawbmp::platform::ThisModule());
}

constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;

// The counter is given the megapixels of one iteration; the library multiplies by the iterations
// and divides by the time. A 12 MP frame that takes 6 ms therefore shows as 2000 MP/s.
void SetPixels(benchmark::State& state, const FrameSize& size) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(size.w) * size.h / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps the calling thread on the CPU it runs on while it lives, so that
// the one-thread rows compared as ratios (each kernel set, and OpenCV's
// demosaic beside them) do not move between CPUs.
class PinnedThread {
 public:
  PinnedThread() {
    saved_ = sched_getaffinity(0, sizeof(mask_), &mask_) == 0;
    const int cpu = sched_getcpu();
    if (!saved_ || cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~PinnedThread() {
    if (saved_) sched_setaffinity(0, sizeof(mask_), &mask_);
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t mask_;
  bool saved_ = false;
};

// threads: 1 for the caller's thread alone (pinned to one CPU), 0 for every
// CPU. gapMilliseconds: the time between two frames (0: back to back), as a
// live source sends them; the gap itself is not timed.
void ProcessFrames(benchmark::State& state, FrameSize size, uint32_t word,
                   rawbmp::PipelineMode mode, uint32_t threads, uint32_t gapMilliseconds) {
  std::unique_ptr<PinnedThread> pinned;
  if (threads == 1) pinned = std::make_unique<PinnedThread>();
  EnsureLoaded();
  rawbmp::SetPipelineMode(mode);
  rawbmp::SetFrameThreads(threads);
  SetParameters(&word);
  const Bytes& mosaic = Mosaic(size.w, size.h);
  Bytes buffer(3 * mosaic.size());
  // The page faults of the calls alone (each fault of a fresh page has the
  // kernel clear it first).
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), mosaic.data(), mosaic.size());
    if (gapMilliseconds != 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMilliseconds));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    state.ResumeTiming();
    if (ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), size.w, size.h) != 1) {
      state.SkipWithError("ProcessRawData failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    state.PauseTiming();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    faults += after.ru_minflt - before.ru_minflt;
    state.ResumeTiming();
  }
  state.counters["faults/frame"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  SetPixels(state, size);
  state.counters["threads"] = rawbmp::fast::ThreadsForFrame(rawbmp::FrameThreads(), size.w, size.h);
  rawbmp::SetPipelineMode(rawbmp::PipelineModeFromEnvironment());
  rawbmp::SetFrameThreads(1);
}

// The fast path on one pinned thread with the given kernel set.
void KernelSetFrames(benchmark::State& state, FrameSize size, uint32_t word,
                     const rawbmp::fast::Kernels* kernels) {
  PinnedThread pinned;
  EnsureLoaded();
  const rawbmp::fast::Kernels& saved = rawbmp::fast::ActiveKernels();
  rawbmp::fast::SetActiveKernels(*kernels);
  ProcessFrames(state, size, word, rawbmp::PipelineMode::kFast, 1u, 0u);
  rawbmp::fast::SetActiveKernels(saved);
}

#ifdef RAWBMP_BENCH_OPENCV
void OpenCvDemosaic(benchmark::State& state, FrameSize size, int code) {
  PinnedThread pinned;
  cv::setNumThreads(1);
  const Bytes& mosaic = Mosaic(size.w, size.h);
  // OpenCV names a Bayer pattern by its second row: BGGR is its "RG".
  cv::Mat src(static_cast<int>(size.h), static_cast<int>(size.w), CV_8UC1,
              const_cast<uint8_t*>(mosaic.data()));
  cv::Mat dst(static_cast<int>(size.h), static_cast<int>(size.w), CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
  }
  SetPixels(state, size);
}
#endif

// Fresh work areas of 4N bytes, reserved, committed, touched page by page
// (all of it, or only the three quarters the fast path writes) and released.
void WorkAreaOnly(benchmark::State& state, FrameSize size, int quarters) {
  const rawbmp::platform::Api& api = rawbmp::platform::Current();
  const std::size_t bytes = 4 * std::size_t{size.w} * size.h;
  // A quarter is one byte per pixel, so three quarters of the 12 MP area are 36,000,000 of its
  // 48,000,000 bytes.
  const std::size_t touched = bytes / 4 * quarters;
  for (auto _ : state) {
    void* base = api.ReserveAddressSpace(bytes);
    api.CommitMemory(base, bytes);
    uint8_t* p = static_cast<uint8_t*>(base);
    // One write in every 4096 bytes is enough to make the system back the page with memory. For
    // 36,000,000 bytes that is 8790 writes, so the time is mostly page handling and not storing
    // data.
    for (std::size_t i = 0; i < touched; i += 4096) p[i] = 1;
    benchmark::DoNotOptimize(p);
    api.DecommitMemory(base, bytes);
    api.ReleaseAddressSpace(base, bytes);
  }
  SetPixels(state, size);
}

// The fast path's two passes alone, on the 12 MP frame (a per-stage view:
// what the whole call adds beyond them is the settings, the tables and the
// work area).
// The passes' planes and scratch, in a work area of the platform's own kind
// (on Linux, huge pages), as in a frame.
struct PassInputs {
  // Splits one area of 4N bytes: the three planes of N bytes each come first, one after the other,
  // and the last N bytes are the scratch. The object owns the area and its destructor releases it,
  // so pass it by reference; a copy would release the same area again.
  explicit PassInputs(FrameSize size) : w(size.w), h(size.h) {
    const std::size_t n = std::size_t{size.w} * size.h;
    bytes = 4 * n;
    const rawbmp::platform::Api& api = rawbmp::platform::Current();
    base = static_cast<uint8_t*>(api.ReserveAddressSpace(bytes));
    api.CommitMemory(base, bytes);
    planes = base;
    scratch = base + 3 * n;
    // A table that maps each value to itself, so the passes still do their lookups, at the usual
    // cost, but the values come out unchanged.
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  }
  ~PassInputs() {
    const rawbmp::platform::Api& api = rawbmp::platform::Current();
    api.DecommitMemory(base, bytes);
    api.ReleaseAddressSpace(base, bytes);
  }
  uint32_t w, h;
  std::size_t bytes;
  uint8_t* base;
  uint8_t* planes;
  uint8_t* scratch;
  uint8_t identity[256];
};

// Times the green means together with the mosaic pass, because the pass takes them as input. The
// flag picks the set of options for a profile: Indoor has a noise limit of 8, cleaned greens and
// dark histograms, RGB a limit of 24, greens left as they are and mid-tone sums.
void DemosaicPassOnly(benchmark::State& state, FrameSize size, bool indoor) {
  PassInputs in(size);
  const Bytes& mosaic = Mosaic(size.w, size.h);
  const std::size_t n = std::size_t{size.w} * size.h;
  const rawbmp::fast::Kernels& k = rawbmp::fast::ActiveKernels();
  rawbmp::fast::MosaicPassOptions options{};
  options.greenNoiseLimit = indoor ? 8 : 24;
  options.cleanGreens = indoor;
  options.statistics = indoor ? rawbmp::fast::MosaicStatistics::kDarkHistograms
                              : rawbmp::fast::MosaicStatistics::kMidToneSums;
  options.tone = in.identity;
  for (auto _ : state) {
    const rawbmp::fast::GreenMeans means =
        rawbmp::fast::MeasureGreenMeans(k, mosaic.data(), size.w, size.h);
    // Cleared for each iteration, so no run starts from the statistics of the one before.
    rawbmp::fast::MosaicPassResults results{};
    rawbmp::fast::RunMosaicPass(k, mosaic.data(), size.w, size.h, means, options, in.planes,
                                in.planes + n, in.planes + 2 * n, in.scratch, &results);
    benchmark::DoNotOptimize(in.planes);
  }
  SetPixels(state, size);
}

void FinishPassOnly(benchmark::State& state, FrameSize size) {
  PassInputs in(size);
  const std::size_t n = std::size_t{size.w} * size.h;
  // The mosaic itself stands in for all three planes. The pass gets the varied values of a real
  // frame without the demosaic having to run first, but the picture it makes has no meaning.
  std::memcpy(in.planes, Mosaic(size.w, size.h).data(), n);
  std::memcpy(in.planes + n, Mosaic(size.w, size.h).data(), n);
  std::memcpy(in.planes + 2 * n, Mosaic(size.w, size.h).data(), n);
  rawbmp::fast::FinishTables tables{};
  const rawbmp::BlackLevels black{5, 5, 5};
  const rawbmp::ColorMatrix matrix{{{961, 95, -32}, {24, 1059, -59}, {-215, -52, 1291}}};
  tables.color = rawbmp::fast::MakeColorTables(black, rawbmp::WhiteBalanceGains{300, 256, 341},
                                               matrix);
  std::memcpy(tables.lumaChroma.gamma, in.identity, 256);
  std::memcpy(tables.lumaChroma.chroma, in.identity, 256);
  tables.lumaChroma.black = rawbmp::BlackLevels{6, 5, 4};
  tables.lumaChroma.threshold = 16;
  tables.lumaChroma.divisor = 4;
  // These fields depend on each other and must be changed together: the 16 here repeats the
  // threshold, the 4 repeats the divisor, and the shift of 2 is that divisor as a power of two.
  // With these numbers the offset is 2056 / 4 + 1 = 515.
  tables.lumaChroma.divisorOffset = (2040 + 16) / 4 + 1;
  tables.lumaChroma.divisorShift = 2;
  tables.stretch = nullptr;  // brightness and contrast that leave every value as it is
  Bytes out(3 * n);
  const rawbmp::fast::Kernels& k = rawbmp::fast::ActiveKernels();
  for (auto _ : state) {
    // The row range 0 to h hands the pass the whole frame as a single band.
    rawbmp::fast::RunFinishPass(k, in.planes, in.planes + n, in.planes + 2 * n, size.w, size.h, 0,
                                size.h, tables, out.data(), in.scratch);
    benchmark::DoNotOptimize(out.data());
  }
  SetPixels(state, size);
}

// A settings file as a user writes one: both profile keys, the Indoor key
// with a gamma table.
std::string TypicalSettingsFile() {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n"
      "\"Brightness\"=dword:0000003c\r\n\"Contrast\"=dword:00000028\r\n"
      "\"Saturation\"=dword:00000050\r\n\"Threshold\"=dword:00000018\r\n\"A11\"=dword:00000400\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor]\r\n"
      "\"Brightness\"=dword:00000032\r\n\"Sharpness\"=dword:00000054\r\n\"Gamma\"=hex:";
  char byte[8];
  for (int i = 0; i < 256; ++i) {
    // The longest piece is the last one, "ff" with its line end, which takes five bytes with the
    // terminator and fits the eight.
    std::snprintf(byte, sizeof(byte), "%02x%s", i, i == 255 ? "\r\n" : ",");
    text += byte;
    // A backslash at the end of a line continues the value on the next. It follows every 24th
    // byte, the last time after number 239; since 255 % 24 is 15, the final byte gets a plain line
    // end and the value stops there.
    if (i % 24 == 23) text += "\\\r\n  ";
  }
  return text;
}

// Passed to the settings store as its clock. Seen from a day ahead, a file written a moment ago is
// already a day old, so it no longer counts as just changed. The real-time clock is the base
// because file times are kept in it.
timespec ADayAhead() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 24 * 60 * 60;
  return now;
}

// The opposite case: the file's time lies a day in this clock's future, so it keeps counting as
// just changed however long the benchmark runs.
timespec ADayBehind() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= 24 * 60 * 60;
  return now;
}

// Opening and closing the Indoor profile key, as every Indoor frame does, with
// a typical settings file: kept, the file is unchanged and its parse is used
// again; not kept, the store's clock is set a day back, so that the file
// counts as just changed and is read and parsed every time.
void OpenSettingsKey(benchmark::State& state, bool kept) {
  // The process id keeps two benchmark programs running at once from writing or removing each
  // other's file.
  const std::string path = "/tmp/rawbmp-bench-settings-" + std::to_string(getpid()) + ".reg";
  {
    // The inner block closes the stream, and so writes its buffer out, before the library opens
    // the file.
    std::ofstream out(path, std::ios::binary);
    out << TypicalSettingsFile();
  }
  const char* saved = std::getenv("RAWBMP_REGISTRY");
  // The text is copied because setenv may make the pointer from getenv invalid. After this line
  // the pointer only tells whether the variable was set at all, so that an unset one is unset
  // again and not left empty.
  const std::string before = saved != nullptr ? saved : "";
  setenv("RAWBMP_REGISTRY", path.c_str(), 1);
  rawbmp::platform::posix::SetSettingsClock(kept ? ADayAhead : ADayBehind);
  const rawbmp::platform::Api& api = rawbmp::platform::NativeApi();
  const char* key = rawbmp::ProfileKeyPath(rawbmp::Profile::kIndoor);
  for (auto _ : state) {
    rawbmp::platform::SettingsKey* opened = api.OpenSettingsKey(key);
    if (opened == nullptr) {
      state.SkipWithError("no key");
      break;
    }
    api.CloseSettingsKey(opened);
  }
  // The clock and the variable are put back after an error too, since a missing key only breaks
  // out of the loop.
  rawbmp::platform::posix::SetSettingsClock(nullptr);
  if (saved != nullptr) {
    setenv("RAWBMP_REGISTRY", before.c_str(), 1);
  } else {
    unsetenv("RAWBMP_REGISTRY");
  }
  std::remove(path.c_str());
}

// Keeps each run's time per iteration (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the runs as usual, then notes their times for the ratios that main prints afterwards.
  // The key is the name given at registration, without the suffixes the library adds for
  // repetitions and real time.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A failed run leaves no entry, and PrintRatio then leaves out the lines that need it.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      // A median replaces whatever is there, while a single run is only kept if nothing is, so the
      // median wins in whichever order they arrive. Benchmarks without repetitions have just the
      // single run.
      if (median || times.count(name) == 0) times[name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;  // ms per frame
};

// Prints the first time divided by the second: 30 ms against 10 ms gives 3.00. If either is
// missing, because of a filter, an error or a build without OpenCV, the line is left out.
void PrintRatio(const RatioReporter& r, const std::string& slow, const std::string& fastName,
                const char* what) {
  auto a = r.times.find(slow), b = r.times.find(fastName);
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
  std::printf("  %-58s %7.2f\n", what, a->second / b->second);
}

// Peak resident memory of one 12 MP frame on the fast path, in a child
// process so that nothing else this benchmark did counts. Run before any
// frame of the benchmark, so that the child inherits no pages kept for a
// work area; the line is kept for the end of the output.
std::string g_memoryReport;

void ReportPeakMemory(uint32_t word, const char* profile) {
  const FrameSize size = kSizes[2];
  const Bytes& mosaic = Mosaic(size.w, size.h);
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Bytes buffer(3 * mosaic.size());
    std::memcpy(buffer.data(), mosaic.data(), mosaic.size());
    std::memset(buffer.data() + mosaic.size(), 0, buffer.size() - mosaic.size());
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EnsureLoaded();
    rawbmp::SetPipelineMode(rawbmp::PipelineMode::kFast);
    uint32_t w = word;
    SetParameters(&w);
    ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), size.w, size.h);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    long kb[2] = {before.ru_maxrss, after.ru_maxrss};
    if (write(fds[1], kb, sizeof(kb)) != sizeof(kb)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long kb[2] = {0, 0};
  const bool got = read(fds[0], kb, sizeof(kb)) == sizeof(kb);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got) return;
  const double frameMb = 3.0 * mosaic.size() / (1 << 20);
  char line[400];
  std::snprintf(line, sizeof(line),
                "  %-7s peak resident %.1f MiB, of which %.1f MiB before the call (the %.1f MiB "
                "buffer and the benchmark's frames); the call added %.1f MiB (4N = %.1f MiB, "
                "kept for the next frame)\n",
                profile, kb[1] / 1024.0, kb[0] / 1024.0, frameMb, (kb[1] - kb[0]) / 1024.0,
                4.0 * mosaic.size() / (1 << 20));
  g_memoryReport += line;
}

// 1, 2, 4, 8 and every CPU, as far as the CPUs go.
std::vector<uint32_t> ScalingThreads() {
  const uint32_t all = rawbmp::platform::ProcessCpuCount();
  std::vector<uint32_t> counts;
  for (uint32_t t : {1u, 2u, 4u, 8u}) {
    // Strictly less, because the full count is added after the loop and would otherwise appear
    // twice: 8 CPUs give 1, 2, 4, 8 and 6 CPUs give 1, 2, 4, 6. The list starts with 1, which main
    // needs as the base of the scaling ratios.
    if (t < all) counts.push_back(t);
  }
  counts.push_back(all);
  return counts;
}

// How often the mosaic bands' column differences had to be redone, on every
// CPU, for the real frame tiled up, noise and a flat field, with warm-ups of
// several lengths.
void ReportBandSpeculation() {
  const FrameSize size = kSizes[2];
  const std::size_t n = std::size_t{size.w} * size.h;
  Bytes noise(n), flat(n, 90);
  uint32_t x = 12345;
  for (uint8_t& v : noise) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  struct Content {
    const char* name;
    const Bytes* mosaic;
  };
  const Content contents[] = {{"real", &Mosaic(size.w, size.h)}, {"noise", &noise}, {"flat", &flat}};
  rawbmp::fast::FastState& state = rawbmp::fast::FastStateOf();
  const rawbmp::fast::BandSizing saved = state.bandSizing;
  rawbmp::SetPipelineMode(rawbmp::PipelineMode::kFast);
  rawbmp::SetFrameThreads(0);
  std::printf("Mosaic bands run again (of those checked), 12 MP on %u threads:\n",
              rawbmp::FrameThreads());
  for (int64_t warmUp : {0, 1, 2, 4, 8}) {
    state.bandSizing.mosaicWarmUpRows = warmUp;
    std::printf("  warm-up %lld cell rows:", static_cast<long long>(warmUp));
    for (const Content& c : contents) {
      for (uint32_t word : {kIndoorWord, kRgbWord}) {
        uint32_t w = word;
        SetParameters(&w);
        const uint64_t checked = state.bandsChecked, redone = state.bandsRedone;
        Bytes buffer(3 * n);
        std::memcpy(buffer.data(), c.mosaic->data(), n);
        ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), size.w, size.h);
        std::printf("  %s %s %llu/%llu", c.name, word == kIndoorWord ? "Indoor" : "RGB",
                    static_cast<unsigned long long>(state.bandsRedone - redone),
                    static_cast<unsigned long long>(state.bandsChecked - checked));
      }
    }
    std::printf("\n");
  }
  state.bandSizing = saved;
  rawbmp::SetFrameThreads(1);
  rawbmp::SetPipelineMode(rawbmp::PipelineModeFromEnvironment());
}

}  // namespace

int main(int argc, char** argv) {
  EnsureLoaded();
  using rawbmp::PipelineMode;
  for (const FrameSize& size : kSizes) {
    const std::string s = size.name;
    for (auto [profile, word] : {std::pair{"Indoor", kIndoorWord}, std::pair{"RGB", kRgbWord}}) {
      for (auto [mode, modeName] :
           {std::pair{PipelineMode::kFast, "fast"}, std::pair{PipelineMode::kPlain, "plain"}}) {
        benchmark::RegisterBenchmark(("ProcessRawData/" + std::string(profile) + "/" + modeName +
                                      "/" + s).c_str(),
                                     ProcessFrames, size, word, mode, 1u, 0u)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
      }
      benchmark::RegisterBenchmark(("ProcessRawData/" + std::string(profile) + "/fast-all-threads/" +
                                    s).c_str(),
                                   ProcessFrames, size, word, PipelineMode::kFast, 0u, 0u)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
#ifdef RAWBMP_BENCH_OPENCV
    benchmark::RegisterBenchmark(("OpenCV/bilinear/" + s).c_str(), OpenCvDemosaic, size,
                                 static_cast<int>(cv::COLOR_BayerRG2BGR))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("OpenCV/edge-aware/" + s).c_str(), OpenCvDemosaic, size,
                                 static_cast<int>(cv::COLOR_BayerRG2BGR_EA))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
#endif
    benchmark::RegisterBenchmark(("WorkArea/touch-3-quarters/" + s).c_str(), WorkAreaOnly, size, 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  // Live video: 2 MP frames 33 ms apart (30 a second) on every CPU, where the
  // workers have gone to sleep between frames.
  for (auto [profile, word] : {std::pair{"Indoor", kIndoorWord}, std::pair{"RGB", kRgbWord}}) {
    benchmark::RegisterBenchmark(("ProcessRawData/" + std::string(profile) +
                                  "/fast-all-threads-33ms-apart/2MP").c_str(),
                                 ProcessFrames, kSizes[1], word, PipelineMode::kFast, 0u, 33u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(30)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  const FrameSize& large = kSizes[2];
  // Each kernel set of this CPU on one pinned thread, at 12 and 0.3 MP.
  const FrameSize kSetSizes[] = {kSizes[2], kSizes[0]};
  for (const rawbmp::fast::Kernels* kernels : rawbmp::fast::KernelSetsOfThisCpu()) {
    for (const FrameSize& size : kSetSizes) {
      for (auto [profile, word] : {std::pair{"Indoor", kIndoorWord}, std::pair{"RGB", kRgbWord}}) {
        benchmark::RegisterBenchmark(("KernelSet/" + std::string(kernels->name) + "/" + profile +
                                      "/" + size.name).c_str(),
                                     KernelSetFrames, size, word, kernels)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
      }
    }
  }
  for (auto [profile, word] : {std::pair{"Indoor", kIndoorWord}, std::pair{"RGB", kRgbWord}}) {
    for (uint32_t threads : ScalingThreads()) {
      benchmark::RegisterBenchmark(("Scaling/" + std::string(profile) + "/12MP/threads:" +
                                    std::to_string(threads)).c_str(),
                                   ProcessFrames, large, word, PipelineMode::kFast, threads, 0u)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::RegisterBenchmark("FastPass/demosaic/Indoor/12MP", DemosaicPassOnly, large, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("FastPass/demosaic/RGB/12MP", DemosaicPassOnly, large, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("FastPass/finish/12MP", FinishPassOnly, large)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("Settings/open-Indoor-key/unchanged-file", OpenSettingsKey, true)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Settings/open-Indoor-key/file-just-changed", OpenSettingsKey, false)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  ReportPeakMemory(kIndoorWord, "Indoor");
  ReportPeakMemory(kRgbWord, "RGB");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nkernels: %s\n", rawbmp::fast::ActiveKernels().name);
  std::printf("Ratios (medians, time of the first named over the second, one thread):\n");
  for (const FrameSize& size : kSizes) {
    const std::string s = size.name;
    for (const char* profile : {"Indoor", "RGB"}) {
      const std::string p = profile;
      const std::string fastName = "ProcessRawData/" + p + "/fast/" + s;
      PrintRatio(reporter, "ProcessRawData/" + p + "/plain/" + s, fastName,
                 (s + " " + p + ": plain stages / fast path").c_str());
      PrintRatio(reporter, fastName, "OpenCV/edge-aware/" + s,
                 (s + " " + p + ": fast path / OpenCV edge-aware demosaic").c_str());
      PrintRatio(reporter, fastName, "OpenCV/bilinear/" + s,
                 (s + " " + p + ": fast path / OpenCV bilinear demosaic").c_str());
      PrintRatio(reporter, fastName, "WorkArea/touch-3-quarters/" + s,
                 (s + " " + p + ": fast path / touching its work area alone").c_str());
    }
  }
  std::printf("Kernel sets, one pinned thread (fast path / OpenCV edge-aware demosaic, and each "
              "set against AVX2):\n");
  for (const rawbmp::fast::Kernels* kernels : rawbmp::fast::KernelSetsOfThisCpu()) {
    for (const FrameSize& size : kSetSizes) {
      for (const char* profile : {"Indoor", "RGB"}) {
        const std::string set = kernels->name, s = size.name, p = profile;
        const std::string name = "KernelSet/" + set + "/" + p + "/" + s;
        PrintRatio(reporter, name, "OpenCV/edge-aware/" + s,
                   (s + " " + p + ", " + set + ": fast path / OpenCV edge-aware").c_str());
        if (set != "avx2") {
          PrintRatio(reporter, name, "KernelSet/avx2/" + p + "/" + s,
                     (s + " " + p + ", " + set + ": time / AVX2's").c_str());
        }
      }
    }
  }
  std::printf("Shares of the fast 12 MP call (the passes timed alone):\n");
  for (const char* profile : {"Indoor", "RGB"}) {
    const std::string p = profile;
    auto whole = reporter.times.find("ProcessRawData/" + p + "/fast/12MP");
    auto demosaic = reporter.times.find("FastPass/demosaic/" + p + "/12MP");
    auto finish = reporter.times.find("FastPass/finish/12MP");
    if (whole == reporter.times.end() || demosaic == reporter.times.end() ||
        finish == reporter.times.end()) {
      continue;
    }
    std::printf("  %-7s mosaic pass %.1f ms (%.0f%%), finishing pass %.1f ms (%.0f%%) of %.1f ms; "
                "the rest is the settings, the tables and the work area\n",
                profile, demosaic->second, 100 * demosaic->second / whole->second, finish->second,
                100 * finish->second / whole->second, whole->second);
  }
  std::printf("All threads (%u CPUs), medians:\n", rawbmp::platform::ProcessCpuCount());
  for (const FrameSize& size : kSizes) {
    const std::string s = size.name;
    for (const char* profile : {"Indoor", "RGB"}) {
      const std::string p = profile;
      const std::string all = "ProcessRawData/" + p + "/fast-all-threads/" + s;
      PrintRatio(reporter, "ProcessRawData/" + p + "/fast/" + s, all,
                 (s + " " + p + ": one thread / all threads").c_str());
      PrintRatio(reporter, all, "OpenCV/edge-aware/" + s,
                 (s + " " + p + ": all threads / OpenCV edge-aware (one thread)").c_str());
    }
  }
  // The worse profile's ratio of each row to OpenCV's edge-aware demosaic
  // on one thread, and the live-video row.
  auto worse = [&](const std::string& run, const std::string& size) {
    double most = -1;
    for (const char* profile : {"Indoor", "RGB"}) {
      auto a = reporter.times.find("ProcessRawData/" + std::string(profile) + "/" + run + "/" + size);
      auto b = reporter.times.find("OpenCV/edge-aware/" + size);
      if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return -1.0;
      most = std::max(most, a->second / b->second);
    }
    return most;
  };
  std::printf("Summary, the worse profile over OpenCV's edge-aware demosaic on one thread "
              "(kernels %s):\n", rawbmp::fast::ActiveKernels().name);
  const struct {
    const char* what;
    const char* run;
    const char* size;
  } rows[] = {{"one thread (pinned), 12 MP", "fast", "12MP"},
              {"one thread (pinned), 2 MP", "fast", "2MP"},
              {"one thread (pinned), 0.3 MP", "fast", "0.3MP"},
              {"all threads, 12 MP", "fast-all-threads", "12MP"},
              {"all threads, 2 MP", "fast-all-threads", "2MP"},
              {"all threads, 0.3 MP", "fast-all-threads", "0.3MP"}};
  for (const auto& row : rows) {
    const double ratio = worse(row.run, row.size);
    if (ratio >= 0) std::printf("  %-58s %7.2f\n", row.what, ratio);
  }
  for (const char* profile : {"Indoor", "RGB"}) {
    const std::string p = profile;
    auto live = reporter.times.find("ProcessRawData/" + p + "/fast-all-threads-33ms-apart/2MP");
    auto packed = reporter.times.find("ProcessRawData/" + p + "/fast-all-threads/2MP");
    if (live == reporter.times.end() || packed == reporter.times.end()) continue;
    std::printf("  all threads, 2 MP, %-6s frames 33 ms apart %.2f ms vs %.2f ms back to back: "
                "%.2f\n", profile, live->second, packed->second, live->second / packed->second);
  }
  std::printf("Scaling, 12 MP (one thread / N threads):\n");
  for (const char* profile : {"Indoor", "RGB"}) {
    const std::string p = profile;
    for (uint32_t threads : ScalingThreads()) {
      PrintRatio(reporter, "Scaling/" + p + "/12MP/threads:1",
                 "Scaling/" + p + "/12MP/threads:" + std::to_string(threads),
                 (p + ": " + std::to_string(threads) + " threads").c_str());
    }
  }
  ReportBandSpeculation();
  std::printf("Memory, 12 MP frame on the fast path:\n%s", g_memoryReport.c_str());
  benchmark::Shutdown();
  return 0;
}

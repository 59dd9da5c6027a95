// A long run of frames of mixed sizes and both profiles, with the settings
// file rewritten before every frame: values appear, disappear, change size
// and take extreme values, keys come and go. Each frame is checked three
// ways:
//  - the fast path against the plain stages run from the same tuning state
//    with the same file;
//  - the persistent tuning values against a model of which values were taken;
//  - now and then, against a freshly loaded library given the same values
//    explicitly, which catches any state kept outside the tuning state.
#ifndef _WIN32
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image_io.h"
#include "interface/process_state.h"
#include "pipeline/pipeline_mode.h"
#include "rawbmp.h"
#include "settings/settings_origins.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWords[] = {0, PARAM_FORCE_INTERNAL | PARAM_RGB_PROFILE};

const tool::Mosaic& Sample() {
  static const tool::Mosaic frame = [] {
    tool::Mosaic m;
    Bytes file;
    std::string error;
    EXPECT_TRUE(tool::ReadFile(std::string(RAWBMP_SOURCE_DIR) + "/samples/n900_dog_512x302.pgm", file, error));
    EXPECT_TRUE(tool::ReadPgm(file, m, error)) << error;
    return m;
  }();
  return frame;
}

// An even-sized window of the sample, at an even offset so the mosaic phase holds.
Bytes Window(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const tool::Mosaic& s = Sample();
  Bytes out;
  out.reserve(std::size_t{w} * h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) out.push_back(s.samples[(y + r) * s.width + x + c]);
  return out;
}

// One value of one key in the file: its raw bytes (a dword is 4 of them).
struct Value {
  bool present = false;
  Bytes data;
};
struct Key {
  bool present = false;
  Value values[kProfileValueCount];
};

std::string HexLine(const char* name, const Bytes& data) {
  std::string line = std::string("\"") + name + "\"=hex:";
  char digits[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", data[i]);
    line += digits;
    if (i + 1 < data.size()) line += (i % 20 == 19) ? ",\\\r\n  " : ",";
  }
  return line + "\r\n";
}

std::string DwordLine(const char* name, const Bytes& data) {
  uint32_t v = 0;
  std::memcpy(&v, data.data(), 4);
  char line[64];
  std::snprintf(line, sizeof(line), "\"%s\"=dword:%08x\r\n", name, v);
  return line;
}

std::string Write(const Key keys[2]) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int k = 0; k < 2; ++k) {
    if (!keys[k].present) continue;
    text += std::string("[HKEY_LOCAL_MACHINE\\") + ProfileKeyPath(k == 0 ? Profile::kIndoor : Profile::kRgb) + "]\r\n";
    for (int i = 0; i < kProfileValueCount; ++i) {
      const Value& v = keys[k].values[i];
      if (!v.present) continue;
      text += v.data.size() == 4 ? DwordLine(kProfileValues[i].name, v.data) : HexLine(kProfileValues[i].name, v.data);
    }
    text += "\r\n";
  }
  return text;
}

Bytes Int32Bytes(int32_t v) {
  Bytes out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// A value for profile value i: mostly sensible, sometimes extreme, sometimes
// of the wrong size.
Value RandomValue(int i, std::mt19937& rng) {
  Value v;
  v.present = true;
  const uint32_t room = kProfileValues[i].room;
  const uint32_t dice = rng() % 100;
  if (dice < 8) {  // wrong size
    const uint32_t sizes4[] = {0, 1, 3, 5, 8};
    const uint32_t sizes256[] = {0, 4, 255, 257};
    const uint32_t size = room == 4 ? sizes4[rng() % 5] : sizes256[rng() % 4];
    for (uint32_t k = 0; k < size; ++k) v.data.push_back(static_cast<uint8_t>(rng()));
    return v;
  }
  if (room == 256) {
    const int kind = static_cast<int>(rng() % 3);
    for (int k = 0; k < 256; ++k)
      v.data.push_back(kind == 0 ? static_cast<uint8_t>(k) : kind == 1 ? static_cast<uint8_t>(255 - k)
                                                                       : static_cast<uint8_t>(rng()));
    return v;
  }
  int32_t value;
  if (dice < 18) {
    const int32_t extremes[] = {INT32_MAX, INT32_MIN, -1, 0, 1 << 30, -(1 << 30), 16777216, -715827766};
    value = extremes[rng() % 8];
  } else if (i >= kFirstMatrixValue) {
    value = static_cast<int32_t>(rng() % 2400) - 600;
  } else {
    value = static_cast<int32_t>(rng() % 301) - 100;
  }
  v.data = Int32Bytes(value);
  return v;
}

// The persistent tuning values the model expects.
struct Persistent {
  int32_t threshold;
  ColorMatrix matrix;
  uint8_t gamma[256];
};

Persistent Of(const TuningState& t) {
  Persistent p;
  p.threshold = t.threshold;
  p.matrix = t.matrix;
  std::memcpy(p.gamma, t.gamma, 256);
  return p;
}

bool operator==(const Persistent& a, const Persistent& b) {
  return a.threshold == b.threshold && std::memcmp(&a.matrix, &b.matrix, sizeof(a.matrix)) == 0 &&
         std::memcmp(a.gamma, b.gamma, 256) == 0;
}

void Take(const Key& key, Persistent& p) {
  if (!key.present) return;
  for (int i = 0; i < kProfileValueCount; ++i) {
    const Value& v = key.values[i];
    if (!v.present || v.data.size() != kProfileValues[i].room) continue;
    int32_t number;
    if (i == kGammaValue) {
      std::memcpy(p.gamma, v.data.data(), 256);
      continue;
    }
    std::memcpy(&number, v.data.data(), 4);
    if (i == kThresholdValue) p.threshold = number;
    if (i >= kFirstMatrixValue) p.matrix.a[(i - kFirstMatrixValue) / 3][(i - kFirstMatrixValue) % 3] = number;
  }
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rawbmp-stress-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = (dir_ / "registry.reg").string();
    setenv("RAWBMP_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("RAWBMP_REGISTRY");
    fs::remove_all(dir_);
    SetPipelineMode(PipelineModeFromEnvironment());
  }
  void Install(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static Bytes Run(const Bytes& mosaic, uint32_t w, uint32_t h) {
    const std::size_t n = std::size_t{w} * h;
    test::GuardedBuffer buffer(3 * n);
    std::memcpy(buffer.data(), mosaic.data(), n);
    EXPECT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(3 * n), w, h), 1);
    return Bytes(buffer.data(), buffer.data() + 3 * n);
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(Stress, SettingsChangingBetweenFramesNeverLeaveThePlainPath) {
  std::mt19937 rng(20261222);
  test::ReloadLibrary();
  Key keys[2];
  Persistent model = Of(State().tuning);
  const tool::Mosaic& sample = Sample();
  const int kFrames = 240;
  int compared = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Change the file: each value appears, disappears or changes with some chance.
    for (Key& key : keys) {
      if (rng() % 10 == 0) key.present = !key.present;
      for (int i = 0; i < kProfileValueCount; ++i) {
        const uint32_t dice = rng() % 100;
        if (dice < 25) key.values[i] = RandomValue(i, rng);
        else if (dice < 35) key.values[i].present = false;
      }
    }
    const uint32_t shape = rng() % 10;
    std::string text = Write(keys);
    if (shape == 0) text.clear();  // an empty file
    if (shape == 1) text = std::string("\xff\xfe", 2);  // an empty UTF-16 file
    Install(text);

    const uint32_t word = kWords[rng() % 2];
    SetParameters(&word);
    const uint32_t w = 2 * (1 + rng() % 80), h = 2 * (1 + rng() % 60);
    const uint32_t x = 2 * (rng() % ((sample.width - w) / 2 + 1)), y = 2 * (rng() % ((sample.height - h) / 2 + 1));
    const Bytes mosaic = Window(x, y, w, h);
    SCOPED_TRACE("frame " + std::to_string(frame) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                 (word == 0 ? " Indoor" : " RGB"));

    // The frame as the library runs it.
    const TuningState before = State().tuning;
    SetPipelineMode(PipelineMode::kFast);
    const Bytes got = Run(mosaic, w, h);
    const TuningState after = State().tuning;
    if (shape > 1) Take(keys[word == 0 ? 0 : 1], model);
    EXPECT_TRUE(Of(after) == model) << "the persistent values are not the ones last read";

    // The plain stages from the same state with the same file.
    State().tuning = before;
    SetPipelineMode(PipelineMode::kPlain);
    const Bytes plain = Run(mosaic, w, h);
    EXPECT_TRUE(got == plain) << "the frame differs from the plain stages";
    EXPECT_EQ(std::memcmp(&State().tuning, &after, sizeof(after)), 0);

    // Now and then: a fresh library, told the persistent values explicitly.
    if (frame % 12 == 5) {
      Key explicitKeys[2];
      const int k = word == 0 ? 0 : 1;
      explicitKeys[k] = keys[k];
      explicitKeys[k].present = true;
      if (shape <= 1 || !keys[k].present)
        for (Value& v : explicitKeys[k].values) v.present = false;
      explicitKeys[k].values[kThresholdValue] = Value{true, Int32Bytes(model.threshold)};
      explicitKeys[k].values[kGammaValue] = Value{true, Bytes(model.gamma, model.gamma + 256)};
      for (int e = 0; e < 9; ++e)
        explicitKeys[k].values[kFirstMatrixValue + e] = Value{true, Int32Bytes(model.matrix.a[e / 3][e % 3])};
      const TuningState carried = State().tuning;
      test::ReloadLibrary();
      SetParameters(&word);
      Install(Write(explicitKeys));
      EXPECT_TRUE(Run(mosaic, w, h) == got) << "a fresh library with the same values makes another frame";
      State().tuning = carried;  // continue the sequence where it was
      ++compared;
    }
    if (HasFatalFailure() || ::testing::Test::HasFailure()) break;  // one broken frame is enough to see
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace rawbmp
#endif  // _WIN32

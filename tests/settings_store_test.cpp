// The POSIX settings store: profile keys from the registry export file named
// by RAWBMP_REGISTRY, read afresh for every frame.
#ifndef _WIN32  // the POSIX settings store and its command line
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/registry_file_load.h"
#include "settings/tuning_state.h"

namespace rawbmp {
namespace {

const char kRgb[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
const char kIndoor[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";

// A temporary settings file, named in RAWBMP_REGISTRY while it lives.
class SettingsFile {
 public:
  SettingsFile() {
    char name[] = "/tmp/rawbmp_settings_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    path_ = name;
    setenv("RAWBMP_REGISTRY", path_.c_str(), 1);
  }
  ~SettingsFile() {
    unsetenv("RAWBMP_REGISTRY");
    std::remove(path_.c_str());
  }
  void Write(const std::string& text) const {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Key(const char* path) { return "[HKEY_LOCAL_MACHINE\\" + std::string(path) + "]\n"; }

FrameSettings Prepare(Profile profile, TuningState& state) {
  FrameSettings settings{};
  PrepareFrameSettings(profile, settings, state);
  return settings;
}

TEST(SettingsStore, ReadsTheFileAfreshForEveryFrame) {
  SettingsFile file;
  file.Write("Windows Registry Editor Version 5.00\n\n" + Key(kRgb) +
             "\"Threshold\"=dword:0000001e\n\"Brightness\"=dword:00000005\n\n" + Key(kIndoor) +
             "\"Sharpness\"=dword:00000053\n\"Saturation\"=hex:00,00\n");
  TuningState state = BuiltInTuningState();
  FrameSettings s = Prepare(Profile::kRgb, state);
  EXPECT_EQ(s.Brightness, 5);
  EXPECT_EQ(state.threshold, 30);
  s = Prepare(Profile::kIndoor, state);
  EXPECT_EQ(s.Sharpness, 83);
  EXPECT_EQ(state.sharpenDivisor, 2);
  EXPECT_EQ(s.Saturation, 100);  // 2 bytes: skipped
  EXPECT_EQ(state.threshold, 30);

  file.Write("REGEDIT4\n" + Key(kIndoor) + "\"Sharpness\"=dword:00000000\n");
  s = Prepare(Profile::kIndoor, state);
  EXPECT_EQ(state.sharpenDivisor, 7);
  // A string value is its text and a NUL; the type is not asked.
  file.Write("REGEDIT4\n" + Key(kIndoor) + "\"Hue\"=\"abc\"\n\"Brightness\"=\"abcd\"\n");
  s = Prepare(Profile::kIndoor, state);
  EXPECT_EQ(s.Hue, 'a' | 'b' << 8 | 'c' << 16);
  EXPECT_EQ(s.Brightness, 50);  // five bytes: skipped
}

TEST(SettingsStore, NoFileOrAnUnusableFileMeansNoKey) {
  SettingsFile file;
  const platform::Api& api = platform::NativeApi();
  std::remove(file.path().c_str());
  EXPECT_EQ(api.OpenSettingsKey(kRgb), nullptr);  // absent

  file.Write("REGEDIT4\n" + Key(kRgb) + "\"Hue\"=dword:1\n" +
             std::string(platform::posix::kMaxRegistryFileBytes, ';'));
  EXPECT_EQ(api.OpenSettingsKey(kRgb), nullptr);  // too large

  setenv("RAWBMP_REGISTRY", "/tmp", 1);
  EXPECT_EQ(api.OpenSettingsKey(kRgb), nullptr);  // not a regular file

  // The default location when the variable is unset or empty.
  setenv("RAWBMP_REGISTRY", "", 1);
  EXPECT_EQ(platform::posix::RegistryFilePath(), "/etc/rawbmp/registry.reg");
  unsetenv("RAWBMP_REGISTRY");
  EXPECT_EQ(platform::posix::RegistryFilePath(), "/etc/rawbmp/registry.reg");
}

TEST(SettingsStore, QueriesAnswerAsTheRegistryDoes) {
  SettingsFile file;
  file.Write("REGEDIT4\n" + Key(kIndoor) + "\"Brightness\"=hex:01,02,03,04,05,06,07,08\n" +
             "\"Hue\"=hex:09\n");
  const platform::Api& api = platform::NativeApi();
  // The parent of a listed key exists, with no values.
  platform::SettingsKey* parent = api.OpenSettingsKey(kRgb);
  ASSERT_NE(parent, nullptr);
  uint8_t data[8] = {};
  uint32_t size = 4;
  EXPECT_EQ(api.QuerySettingsValue(parent, "Hue", data, &size), platform::QueryStatus::kNotFound);
  api.CloseSettingsKey(parent);

  platform::SettingsKey* key = api.OpenSettingsKey(kIndoor);
  ASSERT_NE(key, nullptr);
  size = 4;
  EXPECT_EQ(api.QuerySettingsValue(key, "brightness", data, &size), platform::QueryStatus::kMoreData);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(data[0], 0);  // nothing copied
  size = 8;
  EXPECT_EQ(api.QuerySettingsValue(key, "Brightness", data, &size), platform::QueryStatus::kOk);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(data[7], 8);
  size = 4;
  EXPECT_EQ(api.QuerySettingsValue(key, "Hue", data, &size), platform::QueryStatus::kOk);
  EXPECT_EQ(size, 1u);
  // The key holds what the file held when it was opened.
  file.Write("REGEDIT4\n");
  size = 4;
  EXPECT_EQ(api.QuerySettingsValue(key, "Hue", data, &size), platform::QueryStatus::kOk);
  api.CloseSettingsKey(key);
  EXPECT_EQ(api.OpenSettingsKey(kIndoor), nullptr);
}

}  // namespace
}  // namespace rawbmp

#endif  // _WIN32

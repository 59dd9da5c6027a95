// The POSIX settings store keeps its last parse of the settings file and uses
// it again while the file it opens is unchanged: real files in a temporary
// folder, changed in the ways a user or a tool changes them, and the store's
// parse count to see when it read the file again.
//
// Most tests set the store's clock a day ahead, so that a file written a
// moment ago counts as settled and its parse is kept; before each change they
// wait until the file system's clock has moved past the file's last change,
// as it has for a file that has been settled for seconds.
#ifndef _WIN32  // the POSIX settings store
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/registry_file_load.h"
#include "platform/posix/settings_store.h"
#include "rawbmp.h"

namespace rawbmp {
namespace {

namespace fs = std::filesystem;

const char kRgb[] = "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
constexpr time_t kDay = 24 * 60 * 60;
constexpr long kNoKey = -1;

timespec ADayAhead() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += kDay;
  return now;
}

timespec g_fixedTime;
timespec FixedTime() { return g_fixedTime; }

// A settings file whose RGB key holds Hue; the same size for every hue.
std::string Text(uint32_t hue) {
  char line[64];
  std::snprintf(line, sizeof(line), "\"Hue\"=dword:%08x\n", static_cast<unsigned>(hue));
  return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(kRgb) + "]\n" + line;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");  // in place: the same inode
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

bool SetModified(const std::string& path, timespec modified) {
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

class SettingsCache : public testing::Test {
 public:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "rawbmp_cache_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/registry.reg";
    setenv("RAWBMP_REGISTRY", path_.c_str(), 1);
    platform::posix::SetSettingsClock(ADayAhead);
  }
  void TearDown() override {
    platform::posix::SetSettingsClock(nullptr);
    unsetenv("RAWBMP_REGISTRY");
    fs::remove_all(dir_);
  }

  // A folder of its own for the next file.
  void StartAnew(int n) {
    const std::string folder = dir_ + "/" + std::to_string(n);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    path_ = folder + "/registry.reg";
    setenv("RAWBMP_REGISTRY", path_.c_str(), 1);
  }

  // The RGB key's Hue through the store, kNoKey when there is no key, and
  // how many times the store parsed a file for it.
  long Hue(uint64_t* parses) {
    const uint64_t before = platform::posix::SettingsFileParses();
    const platform::Api& api = platform::NativeApi();
    long hue = kNoKey;
    if (platform::SettingsKey* key = api.OpenSettingsKey(kRgb)) {
      uint8_t data[4] = {};
      uint32_t size = sizeof(data);
      hue = api.QuerySettingsValue(key, "Hue", data, &size) == platform::QueryStatus::kOk && size == 4
                ? long{data[0]} | long{data[1]} << 8 | long{data[2]} << 16 | long{data[3]} << 24
                : -2;
      api.CloseSettingsKey(key);
    }
    *parses = platform::posix::SettingsFileParses() - before;
    return hue;
  }

  // Returns once a change made now gets a later ctime than the settings
  // file's: a probe file in the same folder is rewritten until its ctime is
  // past the settings file's.
  void AfterTheFileSystemClockMoves() {
    const timespec last = StatOf(path_).st_ctim;
    const std::string probe = path_ + ".probe";
    for (int i = 0; i < 1000000; ++i) {
      ASSERT_TRUE(WriteFile(probe, "x"));
      if (Later(StatOf(probe).st_ctim, last)) {
        std::remove(probe.c_str());
        return;
      }
    }
    FAIL() << "the file system clock did not move";
  }

  std::string dir_;
  std::string path_;
};

struct Change {
  const char* what;
  void (*apply)(SettingsCache& t);
  long hue;         // what the store gives after the change
  int parses;       // how many times the next key parses the file
  int parsesLater;  // and the one after that
};

const Change kChanges[] = {
    {"left as it is", [](SettingsCache&) {}, 0x11, 0, 0},
    {"rewritten with another size",
     [](SettingsCache& t) { ASSERT_TRUE(WriteFile(t.path_, Text(0x22) + "; longer\n")); }, 0x22, 1, 0},
    {"rewritten with the same size, its mtime in the same second",
     [](SettingsCache& t) {
       const timespec old = StatOf(t.path_).st_mtim;
       ASSERT_TRUE(WriteFile(t.path_, Text(0x22)));
       ASSERT_TRUE(SetModified(t.path_, {old.tv_sec, (old.tv_nsec + 1) % 1000000000}));
     },
     0x22, 1, 0},
    {"rewritten with the same size, its mtime set back as it was",
     [](SettingsCache& t) {
       const timespec old = StatOf(t.path_).st_mtim;
       ASSERT_TRUE(WriteFile(t.path_, Text(0x22)));
       ASSERT_TRUE(SetModified(t.path_, old));
     },
     0x22, 1, 0},
    {"replaced by renaming a file of the same size and mtime onto it",
     [](SettingsCache& t) {
       const std::string other = t.path_ + ".new";
       ASSERT_TRUE(WriteFile(other, Text(0x22)));
       ASSERT_TRUE(SetModified(other, StatOf(t.path_).st_mtim));
       ASSERT_EQ(std::rename(other.c_str(), t.path_.c_str()), 0);
     },
     0x22, 1, 0},
    {"removed", [](SettingsCache& t) { ASSERT_EQ(std::remove(t.path_.c_str()), 0); }, kNoKey, 0, 0},
    {"replaced by a directory",
     [](SettingsCache& t) {
       ASSERT_EQ(std::remove(t.path_.c_str()), 0);
       ASSERT_EQ(mkdir(t.path_.c_str(), 0700), 0);
     },
     kNoKey, 0, 0},
    {"RAWBMP_REGISTRY naming another file of the same size and mtime",
     [](SettingsCache& t) {
       const std::string other = t.path_ + ".other";
       ASSERT_TRUE(WriteFile(other, Text(0x22)));
       ASSERT_TRUE(SetModified(other, StatOf(t.path_).st_mtim));
       setenv("RAWBMP_REGISTRY", other.c_str(), 1);
     },
     0x22, 1, 0},
    {"grown past 1 MiB",
     [](SettingsCache& t) {
       ASSERT_TRUE(WriteFile(t.path_, Text(0x22) + std::string(platform::posix::kMaxRegistryFileBytes, ';')));
     },
     kNoKey, 0, 0},
    // Times ahead of the clock (a clock set back, a file server's clock
    // ahead) say nothing of when the file last changed.
    {"given an mtime ahead of the clock",
     [](SettingsCache& t) {
       timespec ahead = ADayAhead();
       ahead.tv_sec += kDay;
       ASSERT_TRUE(SetModified(t.path_, ahead));
     },
     0x11, 1, 1},
};

TEST_F(SettingsCache, AChangedFileTakesEffectAtTheNextKeyAndAnUnchangedOneIsNotParsedAgain) {
  int n = 0;
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    StartAnew(n++);
    ASSERT_TRUE(WriteFile(path_, Text(0x11)));
    uint64_t parses = 0;
    EXPECT_EQ(Hue(&parses), 0x11);
    EXPECT_EQ(parses, 1u);
    EXPECT_EQ(Hue(&parses), 0x11);
    EXPECT_EQ(parses, 0u) << "an unchanged, settled file was parsed again";

    AfterTheFileSystemClockMoves();
    change.apply(*this);
    EXPECT_EQ(Hue(&parses), change.hue);
    EXPECT_EQ(parses, static_cast<uint64_t>(change.parses));
    EXPECT_EQ(Hue(&parses), change.hue);
    EXPECT_EQ(parses, static_cast<uint64_t>(change.parsesLater));
  }
}

TEST_F(SettingsCache, AParseIsKeptOnlyOnceTheFileHasSettled) {
  ASSERT_TRUE(WriteFile(path_, Text(0x11)));
  const struct stat info = StatOf(path_);
  const timespec last = Later(info.st_ctim, info.st_mtim) ? info.st_ctim : info.st_mtim;
  platform::posix::SetSettingsClock(FixedTime);
  uint64_t parses = 0;
  g_fixedTime = {last.tv_sec + platform::posix::kSettledSeconds, last.tv_nsec};
  EXPECT_EQ(Hue(&parses), 0x11);
  EXPECT_EQ(parses, 1u);
  EXPECT_EQ(Hue(&parses), 0x11);
  EXPECT_EQ(parses, 1u);
  g_fixedTime.tv_nsec += 1;  // a nanosecond later the file has settled
  if (g_fixedTime.tv_nsec == 1000000000) g_fixedTime = {g_fixedTime.tv_sec + 1, 0};
  EXPECT_EQ(Hue(&parses), 0x11);
  EXPECT_EQ(parses, 1u);
  EXPECT_EQ(Hue(&parses), 0x11);
  EXPECT_EQ(parses, 0u);
}

TEST_F(SettingsCache, TheClockIsTheOneFileTimesFollow) {
  platform::posix::SetSettingsClock(nullptr);
  ASSERT_TRUE(WriteFile(path_, Text(0x11)));
  const timespec changed = StatOf(path_).st_ctim;
  const timespec now = platform::posix::SettingsClockNow();
  // Generous: only a different clock is off by more than a minute.
  const long long apart = static_cast<long long>(now.tv_sec) - changed.tv_sec;
  EXPECT_LE(apart < 0 ? -apart : apart, 60);
}

TEST_F(SettingsCache, AKeyOpenedBeforeAChangeKeepsWhatTheFileHeld) {
  ASSERT_TRUE(WriteFile(path_, Text(0x11)));
  const platform::Api& api = platform::NativeApi();
  platform::SettingsKey* key = api.OpenSettingsKey(kRgb);
  ASSERT_NE(key, nullptr);
  AfterTheFileSystemClockMoves();
  ASSERT_TRUE(WriteFile(path_, Text(0x22)));
  uint64_t parses = 0;
  EXPECT_EQ(Hue(&parses), 0x22);  // the kept parse gives way to the new one
  EXPECT_EQ(parses, 1u);
  uint8_t data[4] = {};
  uint32_t size = sizeof(data);
  EXPECT_EQ(api.QuerySettingsValue(key, "Hue", data, &size), platform::QueryStatus::kOk);
  EXPECT_EQ(data[0], 0x11);
  api.CloseSettingsKey(key);
}

// Two versions of one settings file, of the same size: the Indoor key's
// Brightness in the first half, its Contrast in the second, so that a file
// rewritten in place one half at a time is, between the two writes, one
// version's Brightness with the other's Contrast.
std::string TwoHalvesText(uint32_t brightness, uint32_t contrast) {
  char b[40], c[40];
  std::snprintf(b, sizeof(b), "\"Brightness\"=dword:%08x\n", static_cast<unsigned>(brightness));
  std::snprintf(c, sizeof(c), "\"Contrast\"=dword:%08x\n", static_cast<unsigned>(contrast));
  return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(kRgb) + "\\Indoor]\n" + b + std::string(64, ';') +
         "\n" + c;
}

std::vector<uint8_t> FrameWith(const std::vector<uint8_t>& mosaic, uint32_t width, uint32_t height) {
  std::vector<uint8_t> buffer(3 * mosaic.size());
  std::copy(mosaic.begin(), mosaic.end(), buffer.begin());
  EXPECT_EQ(ProcessRawData(buffer.data(), static_cast<uint32_t>(buffer.size()), width, height), 1);
  return buffer;
}

// A writer rewrites the file in place, a half at a time (20 µs apart),
// every 3 ms, while frames stream on the real clock (nothing settles, every
// frame reads the file): each frame has one version or the other, never
// one's Brightness with the other's Contrast, and both versions come through.
TEST_F(SettingsCache, AFileRewrittenInPlaceWhileFramesRunGivesFramesOfOneVersion) {
  platform::posix::SetSettingsClock(nullptr);
  const std::string versions[2] = {TwoHalvesText(20, 30), TwoHalvesText(70, 80)};
  ASSERT_EQ(versions[0].size(), versions[1].size());
  const std::size_t half = versions[0].find(';');
  const uint32_t width = 32, height = 24;
  std::vector<uint8_t> mosaic(width * height);
  std::mt19937 generator(25);
  for (uint8_t& sample : mosaic) sample = static_cast<uint8_t>(generator() >> 24);
  const uint32_t indoor = 0;
  SetParameters(&indoor);
  std::vector<uint8_t> expected[2];
  for (int v = 0; v < 2; ++v) {
    ASSERT_TRUE(WriteFile(path_, versions[v]));
    expected[v] = FrameWith(mosaic, width, height);
  }
  ASSERT_TRUE(WriteFile(path_, versions[1].substr(0, half) + versions[0].substr(half)));
  const std::vector<uint8_t> mixed = FrameWith(mosaic, width, height);
  ASSERT_NE(mixed, expected[0]);
  ASSERT_NE(mixed, expected[1]);
  ASSERT_TRUE(WriteFile(path_, versions[0]));

  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr int kRewrites = 150;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0, v = 1; n < kRewrites; ++n, v ^= 1) {
      const std::string& text = versions[v];
      if (pwrite(fd, text.data(), half, 0) != static_cast<ssize_t>(half)) break;
      const auto second = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < second) {
      }
      if (pwrite(fd, text.data() + half, text.size() - half, static_cast<off_t>(half)) !=
          static_cast<ssize_t>(text.size() - half))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    done = true;
  });
  int frames[3] = {0, 0, 0};
  while (!done.load()) {
    const std::vector<uint8_t> got = FrameWith(mosaic, width, height);
    ++frames[got == expected[0] ? 0 : got == expected[1] ? 1 : 2];
  }
  writer.join();
  close(fd);
  const std::string counts = std::to_string(frames[0]) + " frames of the first version, " +
                             std::to_string(frames[1]) + " of the second, " + std::to_string(frames[2]) +
                             " of neither";
  EXPECT_EQ(frames[2], 0) << counts;
  EXPECT_GT(frames[0], 0) << counts;
  EXPECT_GT(frames[1], 0) << counts;
}

}  // namespace
}  // namespace rawbmp

#endif  // _WIN32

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
#include <dirent.h>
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

// A writer caught in the middle of rewriting the file in place, step by step
// at the moments the store looks at it. The store asks its clock once while
// it holds the file open after each read (between the read and its check):
// that is when the clock below rewrites the file to the next step, in place,
// the same size. The clock it gives is a moment after the file's last
// change as the store saw it, as for frames that run right after a write
// however busy the machine, and so no parse ever settles.
struct Rewrites {
  std::string path;
  std::vector<std::string> atLook;  // what the file holds after the n-th look
  std::size_t looks = 0;
  bool written = true;
};
Rewrites g_rewrites;

// Whether this process holds the file at path open: one of its descriptors
// is the same file.
bool HeldOpen(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return false;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool held = false;
  while (const dirent* entry = readdir(fds)) {
    struct stat other {};
    if (entry->d_name[0] != '.' && fstatat(dirfd(fds), entry->d_name, &other, 0) == 0 &&
        S_ISREG(other.st_mode) && other.st_dev == file.st_dev && other.st_ino == file.st_ino)
      held = true;
  }
  closedir(fds);
  return held;
}

bool RewriteInPlace(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

timespec RewritingClock() {
  timespec now = StatOf(g_rewrites.path).st_ctim;
  if (HeldOpen(g_rewrites.path)) {
    const std::size_t look = g_rewrites.looks++;
    if (look < g_rewrites.atLook.size())
      g_rewrites.written = RewriteInPlace(g_rewrites.path, g_rewrites.atLook[look]) && g_rewrites.written;
  }
  now.tv_nsec += 1000;
  if (now.tv_nsec >= 1000000000) now = {now.tv_sec + 1, now.tv_nsec - 1000000000};
  return now;
}

// Versions A and B of the file, and the two halves of a rewrite between them.
enum Version { kA, kB, kBThenA, kAThenB, kVersions };

struct Rewrite {
  const char* what;
  bool framedBefore;  // a frame read version A whole just before the writer started
  Version before;     // what the file holds when the frame starts
  std::vector<Version> atLook;
  Version frame;  // the version the frame has
  int parses;     // how many times the frame parsed the file
};

const Rewrite kRewrites[] = {
    {"unchanged", false, kA, {}, kA, 1},
    {"its second half written during the first read", false, kBThenA, {kB}, kB, 2},
    {"its first half written during the first read, its second during the second", false, kA,
     {kBThenA, kB},
     kB,
     3},
    {"rewritten at every read, after a frame that read it whole", true, kBThenA, {kB, kAThenB, kA, kBThenA},
     kA,
     3},
};

// Each row: a frame of one version, the one it names, never one version's
// Brightness with the other's Contrast, after as many parses as it names
// (the bounded rereads end with the last parse read whole).
TEST_F(SettingsCache, AFileRewrittenInPlaceWhileItIsReadGivesAFrameOfOneVersion) {
  std::string text[kVersions] = {TwoHalvesText(20, 30), TwoHalvesText(70, 80)};
  ASSERT_EQ(text[kA].size(), text[kB].size());
  const std::size_t half = text[kA].find(';');
  text[kBThenA] = text[kB].substr(0, half) + text[kA].substr(half);
  text[kAThenB] = text[kA].substr(0, half) + text[kB].substr(half);
  const uint32_t width = 32, height = 24;
  std::vector<uint8_t> mosaic(width * height);
  std::mt19937 generator(25);
  for (uint8_t& sample : mosaic) sample = static_cast<uint8_t>(generator() >> 24);
  const uint32_t indoor = 0;
  SetParameters(&indoor);
  platform::posix::SetSettingsClock(RewritingClock);

  std::vector<uint8_t> frames[kVersions];
  int n = 0;
  for (int v = 0; v < kVersions; ++v) {
    StartAnew(n++);
    ASSERT_TRUE(WriteFile(path_, text[v]));
    g_rewrites = Rewrites{path_, {}, 0, true};
    frames[v] = FrameWith(mosaic, width, height);
  }
  for (int v = 0; v < kVersions; ++v) {
    for (int w = 0; w < v; ++w) ASSERT_NE(frames[v], frames[w]) << v << " and " << w;
  }

  for (const Rewrite& row : kRewrites) {
    SCOPED_TRACE(row.what);
    StartAnew(n++);
    g_rewrites = Rewrites{path_, {}, 0, true};
    ASSERT_TRUE(WriteFile(path_, text[kA]));
    if (row.framedBefore) {
      ASSERT_EQ(FrameWith(mosaic, width, height), frames[kA]);
    }
    ASSERT_TRUE(RewriteInPlace(path_, text[row.before]));
    g_rewrites.looks = 0;
    for (Version v : row.atLook) g_rewrites.atLook.push_back(text[v]);
    const uint64_t parsesBefore = platform::posix::SettingsFileParses();
    const std::vector<uint8_t> got = FrameWith(mosaic, width, height);
    const uint64_t parses = platform::posix::SettingsFileParses() - parsesBefore;
    EXPECT_TRUE(g_rewrites.written);
    int version = 0;
    while (version < kVersions && got != frames[version]) ++version;
    EXPECT_EQ(version, row.frame) << "0, 1: versions A, B; 2, 3: the halves of each; 4: none of them";
    EXPECT_EQ(parses, static_cast<uint64_t>(row.parses));
  }
}

// A writer thread rewrites the file in place, each version with one write,
// while frames stream on the real clock (nothing settles, every frame reads
// the file). After each write it waits for two more frames, so that one
// frame starts and ends after it: both versions come through, and a frame
// that a write overlapped has one version or the other.
TEST_F(SettingsCache, AFileRewrittenByOneWriteAtATimeWhileFramesRunGivesFramesOfOneVersion) {
  platform::posix::SetSettingsClock(nullptr);
  const std::string versions[2] = {TwoHalvesText(20, 30), TwoHalvesText(70, 80)};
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
  ASSERT_NE(expected[0], expected[1]);
  ASSERT_TRUE(WriteFile(path_, versions[0]));

  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr int kRewrites = 60;
  std::atomic<int> framesDone{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0, v = 1; n < kRewrites; ++n, v ^= 1) {
      const std::string& text = versions[v];
      if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) break;
      const int after = framesDone.load() + 2;
      while (framesDone.load() < after) std::this_thread::yield();
    }
    done = true;
  });
  int frames[3] = {0, 0, 0};
  while (!done.load()) {
    const std::vector<uint8_t> got = FrameWith(mosaic, width, height);
    ++frames[got == expected[0] ? 0 : got == expected[1] ? 1 : 2];
    framesDone.fetch_add(1);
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

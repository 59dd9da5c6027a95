// The settings store on POSIX: the registry export file named by
// RegistryFilePath, opened and fstat'ed each time a key is opened, and never
// written. An absent, unreadable or oversized file holds no keys. Only
// reading is possible through this interface.
//
// The parse of the last file read is kept, and used again while the file
// opened has the same path and the same identity (device, inode, size, mtime
// and ctime to the nanosecond, all from fstat on the opened descriptor, taken
// before it is read). The parse is used again only when the file's times are
// at least kSettledSeconds older than the clock read before the file was
// opened: any change after that gets a ctime later than the one kept, so no
// change can hide behind an identity that was kept, even on a file system
// that keeps whole seconds or two.
//
// A file rewritten in place while it is read gives bytes of neither version
// (one's first half with the other's second). So after the parse the
// descriptor is fstat'ed again, and a file that changed moments before is
// read a second time a moment later (a writer whose second write had not
// come yet): a file whose identity or bytes changed is read again, after a
// short pause, up to kReadAttempts times; a file that changes at every
// attempt gives the last parse that was read whole from the same path (the
// last attempt's when there is none). Only a writer that stops for longer
// than kSecondLookNanoseconds in the middle of a rewrite can still be read
// half-written: writers should replace the file (a new file renamed onto
// it), which no reader ever sees half done.
#include "platform/posix/settings_store.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_platform.h"
#include "platform/posix/registry_file_load.h"
#include "settings/registry_file.h"

namespace rawbmp::platform {

// An open key: the parse it was found in, kept for as long as the key is
// open, and its values there (nullptr for a key that exists only as the
// parent of a listed key).
struct SettingsKey {
  std::shared_ptr<const RegistryFile> file;
  const RegistryKey* values = nullptr;
  // The overlay's parse, and the key's values there (nullptr: none).
  std::shared_ptr<const RegistryFile> overlay;
  const RegistryKey* overlaid = nullptr;
};

}  // namespace rawbmp::platform

namespace rawbmp::platform::posix {

namespace {

struct CachedFile {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const RegistryFile> parsed;
  bool settled = false;  // may stand for the file while its identity holds
};

// Reads of a file that changed while it was read, and the pause before the
// next one. A file whose ctime is less than kFreshNanoseconds old (a file
// system may stamp a change with a clock up to a tick behind, 10 ms at
// worst) is looked at a second time kSecondLookNanoseconds after it was
// read. At most kReadAttempts · (kSecondLookNanoseconds + kPauseNanoseconds)
// of waiting in a frame, for a file rewritten without a break.
constexpr int kReadAttempts = 3;
constexpr int64_t kPauseNanoseconds = 200 * 1000;
constexpr int64_t kFreshNanoseconds = 20 * 1000 * 1000;
constexpr int64_t kSecondLookNanoseconds = 1000 * 1000;

void Pause(int64_t nanoseconds) {
  timespec pause = {static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// How long before now the file last changed (its ctime, which no call can
// set); negative when the clock is behind the file's time.
int64_t NanosecondsSinceChange(const FileIdentity& file, const timespec& now) {
  return (static_cast<int64_t>(now.tv_sec) - file.changedSeconds) * 1000000000 +
         (static_cast<int64_t>(now.tv_nsec) - file.changedNanoseconds);
}

// The one kept parse of the process. Opening a key takes it out and puts it
// back, so two frames that ran at once (which the library lock prevents)
// would still never share it: the second finds it empty and reads the file. Freed
// when the library is unloaded.
class CacheSlot {
 public:
  constexpr CacheSlot() = default;
  ~CacheSlot() { delete entry_.exchange(nullptr); }
  CacheSlot(const CacheSlot&) = delete;
  CacheSlot& operator=(const CacheSlot&) = delete;

  std::unique_ptr<CachedFile> Take() { return std::unique_ptr<CachedFile>(entry_.exchange(nullptr)); }
  void Put(std::unique_ptr<CachedFile> entry) { delete entry_.exchange(entry.release()); }

 private:
  std::atomic<CachedFile*> entry_{nullptr};
};

CacheSlot g_cache;

// The text SetSettingsOverlay laid over the file, parsed; nullptr for none.
std::mutex g_overlayLock;
std::shared_ptr<const RegistryFile> g_overlay;

std::shared_ptr<const RegistryFile> CurrentOverlay() {
  std::lock_guard<std::mutex> hold(g_overlayLock);
  return g_overlay;
}
std::atomic<uint64_t> g_parses{0};
std::atomic<SettingsClock> g_clock{nullptr};

bool Before(int64_t seconds, int64_t nanoseconds, int64_t limitSeconds, int64_t limitNanoseconds) {
  return seconds < limitSeconds || (seconds == limitSeconds && nanoseconds < limitNanoseconds);
}

// True when both the file's times are at least kSettledSeconds before
// `opened`, the clock read before the file was opened. A time in the future
// is never settled.
bool Settled(const FileIdentity& file, const timespec& opened) {
  if (opened.tv_sec <= kSettledSeconds) return false;
  const int64_t limitSeconds = static_cast<int64_t>(opened.tv_sec) - kSettledSeconds;
  const int64_t limitNanoseconds = static_cast<int64_t>(opened.tv_nsec);
  return Before(file.modifiedSeconds, file.modifiedNanoseconds, limitSeconds, limitNanoseconds) &&
         Before(file.changedSeconds, file.changedNanoseconds, limitSeconds, limitNanoseconds);
}

// The parse of the settings file as it is now, or nullptr when there is no
// usable file.
std::shared_ptr<const RegistryFile> CurrentFile() {
  const std::string path = RegistryFilePath();
  // Whatever happens below, the kept parse is put back only if it is still
  // the last one read whole from the file: on every other way out it is freed.
  std::unique_ptr<CachedFile> last = g_cache.Take();
  if (last != nullptr && last->path != path) last.reset();
  std::shared_ptr<const RegistryFile> parsed;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) Pause(kPauseNanoseconds);
    const timespec opened = SettingsClockNow();
    RegistryFileReader reader;
    std::string error;
    if (!reader.Open(path, error)) return nullptr;
    if (last != nullptr && last->settled && last->identity == reader.identity()) {
      parsed = last->parsed;
      g_cache.Put(std::move(last));
      return parsed;
    }
    std::vector<uint8_t> bytes;
    if (!reader.Read(bytes, error)) {
      if (reader.Unchanged()) return nullptr;  // a read error, not a change
      continue;
    }
    parsed = std::make_shared<const RegistryFile>(ParseRegistryFile(bytes.data(), bytes.size()));
    g_parses.fetch_add(1, std::memory_order_relaxed);
    // Checked after the parse, not only after the read: a writer's second
    // write that comes while the bytes are parsed is seen too.
    if (!reader.Unchanged()) continue;
    // A file changed moments ago may be in the middle of a rewrite: a
    // moment later it must still hold the same bytes. (The bytes, not only
    // the identity: a write sets the file's times before it copies its data,
    // and two writes close together may get the same times.)
    const int64_t age = NanosecondsSinceChange(reader.identity(), SettingsClockNow());
    if (age >= 0 && age < kFreshNanoseconds) {
      Pause(kSecondLookNanoseconds);
      std::vector<uint8_t> again;
      if (!reader.Read(again, error) || again != bytes || !reader.Unchanged()) continue;
    }
    auto entry = std::make_unique<CachedFile>();
    entry->path = path;
    entry->identity = reader.identity();
    entry->parsed = parsed;
    entry->settled = Settled(reader.identity(), opened);
    g_cache.Put(std::move(entry));
    return parsed;
  }
  if (last != nullptr) {
    parsed = last->parsed;
    g_cache.Put(std::move(last));
  }
  return parsed;
}

}  // namespace

void SetSettingsOverlay(const std::string& text) {
  std::shared_ptr<const RegistryFile> parsed;
  if (!text.empty())
    parsed = std::make_shared<const RegistryFile>(
        ParseRegistryFile(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::lock_guard<std::mutex> hold(g_overlayLock);
  g_overlay = std::move(parsed);
}

uint64_t SettingsFileParses() { return g_parses.load(std::memory_order_relaxed); }

// If the wall clock cannot be read, the epoch: then no file counts as
// settled.
timespec SettingsClockNow() {
  if (SettingsClock clock = g_clock.load(std::memory_order_relaxed)) return clock();
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return timespec{};
  return now;
}

void SetSettingsClock(SettingsClock clock) { g_clock.store(clock, std::memory_order_relaxed); }

}  // namespace rawbmp::platform::posix

namespace rawbmp::platform::native {

SettingsKey* OpenSettingsKey(const char* path) {
  if (path == nullptr) return nullptr;
  // Nothing may escape into the library's callers: running out of memory
  // here means there is no key.
  try {
    std::shared_ptr<const RegistryFile> file = posix::CurrentFile();
    std::shared_ptr<const RegistryFile> overlay = posix::CurrentOverlay();
    const bool inFile = file != nullptr && RegistryKeyExists(*file, path);
    const bool inOverlay = overlay != nullptr && RegistryKeyExists(*overlay, path);
    if (!inFile && !inOverlay) return nullptr;
    auto key = std::make_unique<SettingsKey>();
    if (inFile) key->values = FindRegistryKey(*file, path);
    if (inOverlay) key->overlaid = FindRegistryKey(*overlay, path);
    key->file = std::move(file);
    key->overlay = std::move(overlay);
    return key.release();
  } catch (...) {
    return nullptr;
  }
}

QueryStatus QuerySettingsValue(SettingsKey* key, const char* name, uint8_t* data, uint32_t* size) {
  if (key == nullptr || name == nullptr || size == nullptr) return QueryStatus::kNotFound;
  const RegistryValue* value = nullptr;
  try {
    if (key->overlaid != nullptr) value = FindRegistryValue(*key->overlaid, name);
    if (value == nullptr && key->values != nullptr) value = FindRegistryValue(*key->values, name);
  } catch (...) {
    return QueryStatus::kNotFound;
  }
  if (value == nullptr) return QueryStatus::kNotFound;
  const std::size_t needed = value->data.size();
  if (needed > *size || (needed > 0 && data == nullptr)) {
    *size = static_cast<uint32_t>(needed);  // at most the file's size
    return QueryStatus::kMoreData;
  }
  if (needed > 0) std::memcpy(data, value->data.data(), needed);
  *size = static_cast<uint32_t>(needed);
  return QueryStatus::kOk;
}

void CloseSettingsKey(SettingsKey* key) { delete key; }

}  // namespace rawbmp::platform::native

// The host door's calls that forward to the library's own: the word, the
// frame threads, the lock and the settings file.
#include "interface/host.h"

#include "interface/parameter_word.h"
#include "pipeline/pipeline_mode.h"
#include "platform/platform.h"
#include "platform/posix/registry_file_load.h"
#include "platform/worker_pool.h"

namespace rawbmp::host {

static_assert(kMaxFrameThreads == rawbmp::kMaxFrameThreads, "one limit of frame threads");
static_assert(kMaxSettingsFileBytes == platform::posix::kMaxRegistryFileBytes, "one limit of settings files");

bool TakesOutsidePath(uint32_t word) { return rawbmp::TakesOutsidePath(word); }

bool SelectsRgbProfile(uint32_t word) { return ProfileOf(word) == Profile::kRgb; }

void SetFrameThreads(uint32_t threads) { rawbmp::SetFrameThreads(threads); }

uint32_t FrameThreads() { return rawbmp::FrameThreads(); }

void RunOnFrameThreads(uint32_t count, FrameTask task, void* context) {
  platform::RunParallel(rawbmp::FrameThreads(), count, task, context);
}

LibraryLock::LibraryLock() { platform::LockLibrary(); }

LibraryLock::~LibraryLock() { platform::UnlockLibrary(); }

void SetSettingsFilePath(const char* path) { platform::posix::SetRegistryFilePath(path); }

std::string SettingsFilePath() { return platform::posix::RegistryFilePath(); }

bool CheckSettingsFile(const std::string& path, std::string& why) {
  return platform::posix::CheckRegistryFile(path, why);
}

}  // namespace rawbmp::host

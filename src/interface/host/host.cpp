// The host door's calls that forward to the library's own: the word, the
// frame threads, the lock, the settings file, tuning values by name and the
// picture's rows.
#include "interface/host.h"

#include "interface/parameter_word.h"
#include "pipeline/image_rows.h"
#include "pipeline/pipeline_mode.h"
#include "platform/platform.h"
#include "platform/worker_pool.h"
#include "settings/tuning_assignments.h"
#ifndef _WIN32
#include "platform/posix/registry_file_load.h"
#endif

namespace rawbmp::host {

// The host header repeats this limit because hosts include nothing else of src/; changing one
// number without the other stops the build here.
static_assert(kMaxFrameThreads == rawbmp::kMaxFrameThreads, "one limit of frame threads");
#ifndef _WIN32
static_assert(kMaxSettingsFileBytes == platform::posix::kMaxRegistryFileBytes, "one limit of settings files");
#endif

// The match is exact, so "RGB" or an empty name is refused, and word is then left as the caller
// had it.
bool ProfileWord(const std::string& name, uint32_t& word) {
  if (name != "indoor" && name != "rgb") return false;
  word = name == "rgb" ? kRgbWord : kIndoorWord;
  return true;
}

bool TakesOutsidePath(uint32_t word) { return rawbmp::TakesOutsidePath(word); }

// Whatever ProfileOf does not map to the RGB profile counts as Indoor, so there is no third answer
// for an odd word.
bool SelectsRgbProfile(uint32_t word) { return ProfileOf(word) == Profile::kRgb; }

void SetFrameThreads(uint32_t threads) { rawbmp::SetFrameThreads(threads); }

uint32_t FrameThreads() { return rawbmp::FrameThreads(); }

// The thread count is looked up at each call, so a SetFrameThreads made before it already applies.
// RunParallel takes the threads first and the number of indexes second, the reverse of how easily
// the two counts are read here.
void RunOnFrameThreads(uint32_t count, FrameTask task, void* context) {
  platform::RunParallel(rawbmp::FrameThreads(), count, task, context);
}

LibraryLock::LibraryLock() { platform::LockLibrary(); }

LibraryLock::~LibraryLock() { platform::UnlockLibrary(); }

#ifndef _WIN32
// The settings file of POSIX systems (host_win32.cpp: the registry of Windows).
void SetSettingsFilePath(const char* path) { platform::posix::SetRegistryFilePath(path); }

std::string SettingsFilePath() { return platform::posix::RegistryFilePath(); }

bool CheckSettingsFile(const std::string& path, std::string& why) {
  return platform::posix::CheckRegistryFile(path, why);
}
#endif

// Items are parsed in order and the first bad one ends the call: error then holds its message, and
// text is not touched, since it is assigned only after the whole list has passed.
bool TuningSettingsText(bool rgb, const std::vector<std::string>& assignments, std::string& text,
                        std::string& error, bool emptyKey) {
  const Profile profile = rgb ? Profile::kRgb : Profile::kIndoor;
  std::vector<TuningAssignment> list;
  for (const std::string& item : assignments) {
    TuningAssignment a{};
    if (!ParseTuningAssignment(item, profile, a, error)) return false;
    // Goes through AddTuningAssignment instead of push_back so that a repeated name keeps its last
    // value: NAME=3 followed by NAME=5 yields 5.
    AddTuningAssignment(list, a);
  }
  // Without items the result is "", which as an overlay lays nothing; with emptyKey the text still
  // lists the profile's key, and a listed key exists for the frames even without values.
  text = list.empty() && !emptyKey ? std::string() : rawbmp::TuningSettingsText(profile, list);
  return true;
}

std::vector<std::string> SplitTuningList(const std::string& list) { return rawbmp::SplitTuningList(list); }

#ifndef _WIN32
void SetSettingsOverlay(const std::string& text) { platform::posix::SetSettingsOverlay(text); }
#endif

void WritePicture(const uint8_t* bitmap, uint8_t* destination, std::size_t stride, uint32_t width,
                  uint32_t height, bool rgb) {
  WriteImage(ImageRows{bitmap, destination, stride, width, height, rgb}, rawbmp::FrameThreads());
}

}  // namespace rawbmp::host

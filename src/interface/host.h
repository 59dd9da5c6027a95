// The door for programs that carry the library in their own process: the
// rawbmp command, rawbmp-trace and the GStreamer element. What they need
// beside the two exports of rawbmp.h is here, and they include nothing else
// of src/. Built for them alone (src/interface/host/), not into librawbmp.so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rawbmp.h"

namespace rawbmp::host {

// ---- The parameter word (SetParameters) ----

// The words of the two profiles, as the hosts name them: "indoor" and "rgb".
constexpr uint32_t kIndoorWord = 0;
constexpr uint32_t kRgbWord = PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL;
// The word of the profile named "indoor" or "rgb"; false for any other name.
bool ProfileWord(const std::string& name, uint32_t& word);

// Whether frames with this word go to the outside library's ProcessBMP.
bool TakesOutsidePath(uint32_t word);
// Whether frames with this word run in the RGB profile (else Indoor).
bool SelectsRgbProfile(uint32_t word);

// ---- Frame threads ----

// The most threads a frame runs on, the caller's among them.
constexpr uint32_t kMaxFrameThreads = 64;

// The threads every later frame may run on; 0 asks for the CPUs the process
// may run on. Without a call, $RAWBMP_THREADS decides at the first frame (1
// when it is unset).
void SetFrameThreads(uint32_t threads);
// The count in force.
uint32_t FrameThreads();

// Runs task(context, i) for every i in [0, count) on the frames' threads (the
// library's workers and the caller), and returns when all have finished. For
// a host's own per-frame work around ProcessRawData, under the library lock.
// The task must not throw.
using FrameTask = void (*)(void* context, uint32_t index);
void RunOnFrameThreads(uint32_t count, FrameTask task, void* context);

// ---- The library lock ----

// Holds the lock every call of the library takes, for as long as it lives;
// the library's calls inside take it again. A host that sets the settings
// file, the thread count and the word for its frame holds it around all of
// them and the frame, so that no other thread's frame comes in between.
class LibraryLock {
 public:
  LibraryLock();
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

// ---- The settings file ----

// Files larger than this are taken for no file at all.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// The settings file of the frames that start after the call, without
// touching the environment; nullptr or "" gives the choice back to
// $RAWBMP_REGISTRY and /etc/rawbmp/registry.reg. Safe from any thread.
void SetSettingsFilePath(const char* path);
// The file the next frame reads.
std::string SettingsFilePath();
// Whether the frames would read the file: it opens, it is a regular file of
// at most kMaxSettingsFileBytes. False with the reason when they would take
// it for no file at all (which the library says nowhere: its hosts say it).
bool CheckSettingsFile(const std::string& path, std::string& why);

// ---- Tuning values by name ----

// The settings text (a settings file with the values as dwords in the
// profile's key) of NAME=VALUE items for the profile: names from the
// settings code's table (without regard to case), decimal values within
// their ranges; the last of a name given twice wins. False, with a message
// that names the valid names or the range, for anything else. No items give
// "" (a file with the key alone when emptyKey).
bool TuningSettingsText(bool rgb, const std::vector<std::string>& assignments, std::string& text,
                        std::string& error, bool emptyKey = false);
// "NAME=VALUE,NAME=VALUE" split at the commas, spaces around items and empty
// items left out.
std::vector<std::string> SplitTuningList(const std::string& list);

// Settings text laid over the settings file for the frames that start after
// the call: a key it lists exists, a value it holds wins over the file's.
// "" lays nothing. Safe from any thread.
void SetSettingsOverlay(const std::string& text);

// ---- The picture ----

// Writes the library's bitmap of a width x height frame (bottom-up rows of
// 3·width bytes, B, G, R) to destination top row first, rows `stride` bytes
// apart (the bytes after each row's 3·width set to 0), as R, G, B when rgb,
// in bands on the frames' threads. Under the library lock.
void WritePicture(const uint8_t* bitmap, uint8_t* destination, std::size_t stride, uint32_t width,
                  uint32_t height, bool rgb);

// ---- A traced frame ----

struct BlackLevelsTrace {
  int b = 0, g = 0, r = 0;
};

// What one frame used: its settings, the tuning values, the black levels
// and the white-balance gains.
struct FrameTrace {
  int Brightness = 0, Contrast = 0, Saturation = 0, Hue = 0, Sharpness = 0;
  bool haveTuning = false;  // the values below were prepared
  int threshold = 0, greenNoiseLimit = 0, contrastGain = 0, sharpenDivisor = 0;
  int matrix[3][3] = {};
  int gamma[256] = {};
  BlackLevelsTrace measured;  // estimated on the planes, before the RGB profile sets them to 0
  BlackLevelsTrace used;      // as the stages used them
  bool haveGains = false;
  long long gainR = 256, gainG = 256, gainB = 256;  // white balance, in 1/256
};

// Sees the three planes after every stage, in the order the stages run.
class StageWatcher {
 public:
  virtual ~StageWatcher() = default;
  // stage is the stage's name; after RgbToLumaChroma and up to ApplyGamma g
  // holds luma and b and r the color differences.
  virtual void AfterStage(const char* stage, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                          uint32_t width, uint32_t height) = 0;
};

// Runs one frame as ProcessRawData does, on the plain stages, with the word
// in force, showing every stage to watcher and filling trace. 1 when the
// frame was processed, 0 when it was refused.
int32_t TraceFrame(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height, StageWatcher& watcher,
                   FrameTrace& trace);

// ---- The settings inspection (rawbmp settings) ----

struct SettingsRow {
  std::string name;    // "Brightness", "threshold", "A00", "gamma table", ...
  std::string value;   // "60", "256 entries"
  std::string origin;  // "line 12, Brightness", "profile default", "built-in", ...
};

struct ProfileSettings {
  std::string profile;  // "RGB" or "Indoor"
  std::string keyPath;  // HKEY_LOCAL_MACHINE\...
  bool keyPresent = false;
  uint32_t keyLine = 0;  // the key's line in the settings file; 0 when not known
  std::vector<SettingsRow> rows;
  std::vector<std::string> notes;  // values skipped for their size, or read to no effect
};

struct UnparsedSettingsLine {
  uint32_t line = 0;
  std::string reason;
};

struct SettingsReport {
  std::string path;  // the settings file (on Windows: "the registry")
  bool loaded = false;
  std::string error;  // why it was not read
  std::vector<ProfileSettings> profiles;
  std::vector<UnparsedSettingsLine> unparsed;
  std::size_t unlistedUnparsed = 0;  // unparsed lines beyond the listed ones
};

// Every tuning value the first frame of a new process would use, for the
// profiles asked for (RGB first), each with where it comes from, read from
// the settings file the frames read.
SettingsReport InspectSettings(bool rgb, bool indoor);

}  // namespace rawbmp::host

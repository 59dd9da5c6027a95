// What rawbmp settings shows: the values the first frame of a process would
// use, each with its origin, read through the same code as the frames.
#include <string>
#include <vector>

#include "interface/host.h"
#include "settings/settings_origins.h"
#include "settings/tuning_state.h"

#ifndef _WIN32
#include "platform/posix/registry_file_load.h"
#include "settings/registry_file.h"
#endif

namespace rawbmp::host {

namespace {

const char* ProfileName(Profile p) { return p == Profile::kRgb ? "RGB" : "Indoor"; }

#ifndef _WIN32
namespace posix = rawbmp::platform::posix;

// What the settings file says, if it could be read.
struct FileView {
  std::string path;
  bool loaded = false;
  std::string error;
  // Filled only when loaded is true, which is why the helpers below test loaded before they look
  // in here.
  RegistryFile parsed;
};

// Asks for the path in force, so a path set through SetSettingsFilePath is honoured. A failed load
// is no failure of the report: it leaves loaded false and the reason in error.
FileView ReadSettingsFile() {
  FileView file;
  file.path = posix::RegistryFilePath();
  std::vector<uint8_t> bytes;
  file.loaded = posix::LoadRegistryFile(file.path, bytes, file.error);
  if (file.loaded) file.parsed = ParseRegistryFile(bytes.data(), bytes.size());
  return file;
}

std::vector<UnparsedSettingsLine> UnparsedLines(const FileView& file) {
  std::vector<UnparsedSettingsLine> lines;
  if (file.loaded)
    for (const UnparsedLine& u : file.parsed.unparsed) lines.push_back({u.line, u.reason});
  return lines;
}

// Unparsed lines beyond the listed ones, which the parser only counts.
std::size_t UnlistedUnparsedLines(const FileView& file) {
  return file.loaded ? file.parsed.unlistedUnparsed : 0;
}

// The line of the profile's section, 0 when the file does not list it.
uint32_t KeyLine(const FileView& file, Profile profile) {
  if (!file.loaded) return 0;
  const RegistryKey* key = FindRegistryKey(file.parsed, ProfileKeyPath(profile));
  return key == nullptr ? 0 : key->line;
}

// value is an index into kProfileValues. The result is 0 in three cases: the file was not loaded,
// it lacks the profile's key, or the key lacks this value. Callers take 0 as "no line to show".
uint32_t ValueLine(const FileView& file, Profile profile, int value) {
  if (!file.loaded) return 0;
  const RegistryKey* key = FindRegistryKey(file.parsed, ProfileKeyPath(profile));
  if (key == nullptr) return 0;
  const RegistryValue* v = FindRegistryValue(*key, kProfileValues[value].name);
  return v == nullptr ? 0 : v->line;
}
#else
// The registry itself: there are no lines to point at.
struct FileView {
  // loaded starts true so that the report does not claim a failed read where there is no file to
  // read.
  std::string path = "the registry";
  bool loaded = true;
  std::string error;
};

FileView ReadSettingsFile() { return FileView{}; }
std::vector<UnparsedSettingsLine> UnparsedLines(const FileView&) { return {}; }
std::size_t UnlistedUnparsedLines(const FileView&) { return 0; }
uint32_t KeyLine(const FileView&, Profile) { return 0; }
uint32_t ValueLine(const FileView&, Profile, int) { return 0; }
#endif

std::string FromKey(const FileView& file, Profile profile, int value) {
  const uint32_t line = ValueLine(file, profile, value);
  std::string name = kProfileValues[value].name;
  if (line == 0) return "profile key, " + name;
  return "line " + std::to_string(line) + ", " + name;
}

std::string Describe(const FieldOrigin& origin, const FileView& file, Profile profile) {
  switch (origin.origin) {
    case Origin::kProfileKey: return FromKey(file, profile, origin.value);
    case Origin::kProfileDefault: return "profile default";
    case Origin::kDerived: return "derived";
    // A kept value was written by neither the key nor the profile. InspectSettings starts from the
    // built-in state, so what was kept is the built-in value.
    case Origin::kKept: break;
  }
  return "built-in";
}

// For a persistent value this profile leaves as it is: what a frame of the
// other profile would leave in it.
std::string Carried(const FieldOrigin& mine, const FieldOrigin& theirs, const std::string& value,
                    const FileView& file, Profile other) {
  if (mine.origin != Origin::kKept || theirs.origin != Origin::kProfileKey) return "";
  return "; after an " + std::string(ProfileName(other)) + " frame " + value + " (" +
         FromKey(file, other, theirs.value) + ")";
}

// Called once per reported profile. The values come from in, file adds only line numbers, and
// other serves only the Carried suffixes.
ProfileSettings Inspect(const SettingsInspection& in, const SettingsInspection& other, const FileView& file) {
  const Profile p = in.profile;
  ProfileSettings out;
  out.profile = ProfileName(p);
  out.keyPath = std::string("HKEY_LOCAL_MACHINE\\") + ProfileKeyPath(p);
  // Presence is taken from the frames' own read of the key, not from the parsed file, so a key can
  // be present while its line stays 0.
  out.keyPresent = in.key.opened;
  if (in.key.opened) out.keyLine = KeyLine(file, p);

  auto row = [&out](const char* name, long long value, const std::string& origin) {
    out.rows.push_back({name, std::to_string(value), origin});
  };
  const FrameSettings& s = in.settings;
  row("Brightness", s.Brightness, Describe(in.brightness, file, p));
  row("Contrast", s.Contrast, Describe(in.contrast, file, p));
  row("Saturation", s.Saturation, Describe(in.saturation, file, p));
  row("Hue", s.Hue, Describe(in.hue, file, p));
  row("Sharpness", s.Sharpness, Describe(in.sharpness, file, p));
  row("threshold", in.state.threshold,
      Describe(in.threshold, file, p) +
          Carried(in.threshold, other.threshold, std::to_string(other.state.threshold), file, other.profile));
  // This and the next two rows have no FieldOrigin to describe, so their origin is fixed text and
  // must be edited by hand if the calculation changes. By the last formula Sharpness 50 gives (350
  // - 150) / 50 = 4, and 100 or more gives 50 / 50 = 1.
  row("green noise limit", in.state.greenNoiseLimit, "profile default");
  row("contrast gain", in.state.contrastGain, "Contrast + 50");
  row("sharpen divisor", in.state.sharpenDivisor, "(350 - 3 * min(Sharpness, 100)) / 50");
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The nine matrix entries lie row by row in kProfileValues: r = 1, c = 2 is entry
      // kFirstMatrixValue + 5.
      const char* name = kProfileValues[kFirstMatrixValue + 3 * r + c].name;
      row(name, in.state.matrix.a[r][c],
          Describe(in.matrix[r][c], file, p) + Carried(in.matrix[r][c], other.matrix[r][c],
                                                       std::to_string(other.state.matrix.a[r][c]), file,
                                                       other.profile));
    }
  }
  // Pushed directly because row takes a single number, while the table is summarised as a count of
  // entries.
  out.rows.push_back({"gamma table", "256 entries",
                      Describe(in.gamma, file, p) + Carried(in.gamma, other.gamma, "from the file", file, other.profile)});

  for (int i = 0; i < kProfileValueCount; ++i) {
    const ValueRead& read = in.key.values[i];
    const std::string name = kProfileValues[i].name;
    const uint32_t room = kProfileValues[i].room;
    const uint32_t line = ValueLine(file, p, i);
    const std::string at = line != 0 ? " (line " + std::to_string(line) + ")" : "";
    // A value is taken only at its exact size, so one that is too short is skipped just like one
    // that is too long. The note gives the size found and the size needed, because the rows above
    // show only the fallback.
    if (read.outcome == ValueOutcome::kTooLarge || read.outcome == ValueOutcome::kTooSmall) {
      out.notes.push_back("skipped: " + name + at + " holds " + std::to_string(read.size) +
                          " bytes; it is taken only with exactly " + std::to_string(room));
    } else if (read.outcome == ValueOutcome::kTaken && i >= 5 && i <= 7) {
      // The values at indexes 5 to 7 can be read successfully and still change nothing. The note
      // tells a user who set them that they were found. The range depends on the order of
      // kProfileValues and must follow it if entries move.
      out.notes.push_back("read, with no effect: " + name + at);
    }
  }
  return out;
}

}  // namespace

SettingsReport InspectSettings(bool rgb, bool indoor) {
  const FileView file = ReadSettingsFile();
  SettingsReport report;
  report.path = file.path;
  report.loaded = file.loaded;
  report.error = file.error;
  // The running process's own tuning state is left out on purpose: frames already processed may
  // have changed it, and the report is about a first frame.
  const TuningState builtIn = BuiltInTuningState();
  // Both profiles are inspected even when one is asked for, since each report needs the other for
  // its "after an ... frame" suffixes. Both start from the same constant state, so neither result
  // feeds the other.
  const SettingsInspection rgbInspection = InspectFrameSettings(Profile::kRgb, builtIn);
  const SettingsInspection indoorInspection = InspectFrameSettings(Profile::kIndoor, builtIn);
  if (rgb) report.profiles.push_back(Inspect(rgbInspection, indoorInspection, file));
  if (indoor) report.profiles.push_back(Inspect(indoorInspection, rgbInspection, file));
  // Unparsed lines belong to the whole file, so they are reported once, whichever profiles were
  // asked for.
  report.unparsed = UnparsedLines(file);
  report.unlistedUnparsed = UnlistedUnparsedLines(file);
  return report;
}

}  // namespace rawbmp::host

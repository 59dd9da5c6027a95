#include "settings_command.h"

#include "command_line.h"
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/parameter_word.h"
#include "rawbmp.h"
#include "settings/settings_origins.h"
#include "settings/tuning_state.h"

#ifndef _WIN32
#include <unistd.h>

#include "platform/posix/registry_file_load.h"
#include "settings/registry_file.h"
#endif

namespace rawbmp::tool {

namespace {

using rawbmp::tool::kExitOk;
constexpr int kExitUnparsed = rawbmp::tool::kExitRefused;
using rawbmp::tool::kExitUsage;

const char* ProfileName(Profile p) { return p == Profile::kRgb ? "RGB" : "Indoor"; }

struct Unparsed {
  uint32_t line;
  std::string reason;
};

#ifndef _WIN32
namespace posix = rawbmp::platform::posix;

// What the settings file says, if it could be read.
struct FileView {
  std::string path;
  bool loaded = false;
  std::string error;
  RegistryFile parsed;
};

FileView ReadSettingsFile() {
  FileView file;
  file.path = posix::RegistryFilePath();
  std::vector<uint8_t> bytes;
  file.loaded = posix::LoadRegistryFile(file.path, bytes, file.error);
  if (file.loaded) file.parsed = ParseRegistryFile(bytes.data(), bytes.size());
  return file;
}

std::vector<Unparsed> UnparsedLines(const FileView& file) {
  std::vector<Unparsed> lines;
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
  std::string path = "the registry";
  bool loaded = true;
  std::string error;
};

FileView ReadSettingsFile() { return FileView{}; }
std::vector<Unparsed> UnparsedLines(const FileView&) { return {}; }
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

void Row(const char* name, long long value, const std::string& origin) {
  std::printf("  %-18s %11lld  %s\n", name, value, origin.c_str());
}

void PrintProfile(const SettingsInspection& in, const SettingsInspection* other, const FileView& file) {
  const Profile p = in.profile;
  const std::string keyPath = std::string("HKEY_LOCAL_MACHINE\\") + ProfileKeyPath(p);
  std::printf("profile %s\n  key %s: ", ProfileName(p), keyPath.c_str());
  if (!in.key.opened) {
    std::printf("absent; the profile defaults apply\n");
  } else {
    const uint32_t line = KeyLine(file, p);
    if (line != 0) {
      std::printf("line %u\n", line);
    } else {
      std::printf("present\n");
    }
  }

  const FrameSettings& s = in.settings;
  Row("Brightness", s.Brightness, Describe(in.brightness, file, p));
  Row("Contrast", s.Contrast, Describe(in.contrast, file, p));
  Row("Saturation", s.Saturation, Describe(in.saturation, file, p));
  Row("Hue", s.Hue, Describe(in.hue, file, p));
  Row("Sharpness", s.Sharpness, Describe(in.sharpness, file, p));
  std::string carried;
  if (other != nullptr)
    carried = Carried(in.threshold, other->threshold, std::to_string(other->state.threshold), file,
                      other->profile);
  Row("threshold", in.state.threshold, Describe(in.threshold, file, p) + carried);
  Row("green noise limit", in.state.greenNoiseLimit, "profile default");
  Row("contrast gain", in.state.contrastGain, "Contrast + 50");
  Row("sharpen divisor", in.state.sharpenDivisor, "(350 - 3 * min(Sharpness, 100)) / 50");
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const char* name = kProfileValues[kFirstMatrixValue + 3 * r + c].name;
      carried.clear();
      if (other != nullptr)
        carried = Carried(in.matrix[r][c], other->matrix[r][c],
                          std::to_string(other->state.matrix.a[r][c]), file, other->profile);
      Row(name, in.state.matrix.a[r][c], Describe(in.matrix[r][c], file, p) + carried);
    }
  }
  carried.clear();
  if (other != nullptr) carried = Carried(in.gamma, other->gamma, "from the file", file, other->profile);
  std::printf("  %-18s %11s  %s%s\n", "gamma table", "256 entries",
              Describe(in.gamma, file, p).c_str(), carried.c_str());

  for (int i = 0; i < kProfileValueCount; ++i) {
    const ValueRead& read = in.key.values[i];
    const char* name = kProfileValues[i].name;
    const uint32_t room = kProfileValues[i].room;
    const uint32_t line = ValueLine(file, p, i);
    const std::string at = line != 0 ? " (line " + std::to_string(line) + ")" : "";
    if (read.outcome == ValueOutcome::kTooLarge || read.outcome == ValueOutcome::kTooSmall) {
      std::printf("  skipped: %s%s holds %u bytes; it is taken only with exactly %u\n", name,
                  at.c_str(), read.size, room);
    } else if (read.outcome == ValueOutcome::kTaken && i >= 5 && i <= 7) {
      std::printf("  read, with no effect: %s%s\n", name, at.c_str());
    }
  }
}

}  // namespace

int SettingsCommand(int argc, char** argv) {
  enum Id { kRegistry, kProfile, kParam, kCheck, kHelp };
  static const std::vector<OptionSpec> specs = {
      {kRegistry, 0, "registry", "a file name"},
      {kProfile, 0, "profile", "indoor or rgb"},
      {kParam, 0, "param", "a 32-bit number, decimal or 0x hex"},
      {kCheck, 0, "check", nullptr},
      {kHelp, 'h', "help", nullptr},
  };
  const CommandLine line = ParseCommandLine(argc, argv, specs);
  std::string registry;
  bool haveParam = false;
  uint32_t param = 0;
  bool check = false;
  bool haveProfile = false;
  for (const GivenOption& given : line.options) {
    switch (given.id) {
      case kRegistry: registry = given.value; break;
      case kProfile:
        if (given.value != "indoor" && given.value != "rgb") throw given.BadValue();
        param = given.value == "rgb" ? PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL : 0;
        haveProfile = true;
        break;
      case kParam:
        if (!ParseU32(given.value, param)) throw given.BadValue();
        haveParam = true;
        break;
      case kCheck: check = true; break;
      case kHelp:
        std::printf(
            "usage: rawbmp settings [--registry FILE] [--profile indoor|rgb | --param WORD]\n"
            "                       [--check]\n"
            "Shows the tuning values a frame would use, for the profile given (or the\n"
            "one WORD selects; both without either), each with where it comes from, and\n"
            "the lines of the settings file that could not be parsed. --check exits 1\n"
            "when there are such lines. Without --registry the file is $RAWBMP_REGISTRY\n"
            "or /etc/rawbmp/registry.reg.\n");
        return kExitOk;
    }
  }
  if (!line.operands.empty()) throw UsageError("settings takes no operand ('" + line.operands[0] + "')");
  if (haveProfile && haveParam) throw UsageError("give --profile or --param, not both");
  haveParam = haveParam || haveProfile;
  if (!registry.empty()) {
#ifndef _WIN32
    if (access(registry.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "rawbmp: cannot read settings file '%s': %s\n", registry.c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    setenv("RAWBMP_REGISTRY", registry.c_str(), 1);
#else
    throw UsageError("--registry is for POSIX systems; on Windows the registry is read");
#endif
  }

  const FileView file = ReadSettingsFile();

  std::printf("settings file %s", file.path.c_str());
  if (file.loaded) {
    std::printf("\n");
  } else {
    std::printf(": not read (%s); no profile key exists\n", file.error.c_str());
  }
  if (haveParam && TakesOutsidePath(param))
    std::printf("note: this parameter word hands frames to ProcessBMP, which uses none of these\n");

  const TuningState builtIn = BuiltInTuningState();
  const SettingsInspection rgb = InspectFrameSettings(Profile::kRgb, builtIn);
  const SettingsInspection indoor = InspectFrameSettings(Profile::kIndoor, builtIn);
  std::printf(
      "values as the first frame of a process sees them; threshold, matrix and gamma table\n"
      "keep the last value read, from either profile, for the rest of the process\n\n");
  if (!haveParam || ProfileOf(param) == Profile::kRgb) {
    PrintProfile(rgb, &indoor, file);
    if (!haveParam) std::printf("\n");
  }
  if (!haveParam || ProfileOf(param) == Profile::kIndoor) PrintProfile(indoor, &rgb, file);

  const std::vector<Unparsed> unparsed = UnparsedLines(file);
  if (!unparsed.empty()) {
    std::printf("\nlines not parsed (skipped; the rest of the file counts):\n");
    for (const Unparsed& u : unparsed) std::printf("  line %u: %s\n", u.line, u.reason.c_str());
    if (const std::size_t more = UnlistedUnparsedLines(file); more != 0)
      std::printf("  and %zu more\n", more);
  }
  return check && !unparsed.empty() ? kExitUnparsed : kExitOk;
}

}  // namespace rawbmp::tool

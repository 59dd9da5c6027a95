#include "settings_command.h"

#include "command_line.h"
#include "options.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/host.h"
#include "rawbmp.h"

namespace rawbmp::tool {

namespace {

constexpr int kExitUnparsed = kExitRefused;

void PrintProfile(const host::ProfileSettings& p) {
  std::printf("profile %s\n  key %s: ", p.profile.c_str(), p.keyPath.c_str());
  if (!p.keyPresent) {
    std::printf("absent; the profile defaults apply\n");
  } else if (p.keyLine != 0) {
    std::printf("line %u\n", p.keyLine);
  } else {
    std::printf("present\n");
  }
  for (const host::SettingsRow& row : p.rows)
    std::printf("  %-18s %11s  %s\n", row.name.c_str(), row.value.c_str(), row.origin.c_str());
  for (const std::string& note : p.notes) std::printf("  %s\n", note.c_str());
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
        param = given.value == "rgb" ? host::kRgbWord : host::kIndoorWord;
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
    host::SetSettingsFilePath(registry.c_str());
#else
    throw UsageError("--registry is for POSIX systems; on Windows the registry is read");
#endif
  }

  const bool rgb = !haveParam || host::SelectsRgbProfile(param);
  const host::SettingsReport report = host::InspectSettings(rgb, !haveParam || !rgb);
  std::printf("settings file %s", report.path.c_str());
  if (report.loaded) {
    std::printf("\n");
  } else {
    std::printf(": not read (%s); no profile key exists\n", report.error.c_str());
  }
  if (haveParam && host::TakesOutsidePath(param))
    std::printf("note: this parameter word hands frames to ProcessBMP, which uses none of these\n");
  std::printf(
      "values as the first frame of a process sees them; threshold, matrix and gamma table\n"
      "keep the last value read, from either profile, for the rest of the process\n\n");
  for (std::size_t i = 0; i < report.profiles.size(); ++i) {
    if (i > 0) std::printf("\n");
    PrintProfile(report.profiles[i]);
  }
  if (!report.unparsed.empty()) {
    std::printf("\nlines not parsed (skipped; the rest of the file counts):\n");
    for (const host::UnparsedSettingsLine& u : report.unparsed) std::printf("  line %u: %s\n", u.line, u.reason.c_str());
    if (report.unlistedUnparsed != 0) std::printf("  and %zu more\n", report.unlistedUnparsed);
  }
  return check && !report.unparsed.empty() ? kExitUnparsed : kExitOk;
}

}  // namespace rawbmp::tool

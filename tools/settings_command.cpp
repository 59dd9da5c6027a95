/*
 * Shows the tuning settings of one or both profiles, or writes a new settings file.
 * SettingsCommand gathers the options first and checks their combinations afterwards, so their
 * order on the command line does not matter for those checks. With --write it hands the operands
 * to WriteSettingsFile as assignments; otherwise it prints the report of host::InspectSettings,
 * one PrintProfile call for each profile.
 */
#include "settings_command.h"

#include "command_line.h"
#include "file_system.h"
#include "options.h"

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

// The status of --check when lines could not be parsed.
constexpr int kExitUnparsed = kExitRefused;

void PrintProfile(const host::ProfileSettings& p) {
  std::printf("profile %s\n  key %s: ", p.profile.c_str(), p.keyPath.c_str());
  // A key can be present without a line number; a keyLine of 0 says so.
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

// Writes the settings file of the values (the whole file, replaced by a
// rename so that a frame reading it meanwhile sees the old file or the new).
int WriteSettingsFile(const std::string& path, bool rgb, const std::vector<std::string>& assignments) {
  std::string text, error;
  // The text is made before any file is opened, so a bad assignment ends in a usage error and
  // leaves an existing file as it was.
  if (!host::TuningSettingsText(rgb, assignments, text, error, true)) throw UsageError(error);
  if (path == "-") {
    // The flush is part of the test because fwrite may only fill the buffer, and a full disk or
    // closed pipe shows up when it is emptied.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "rawbmp: cannot write to standard output: %s\n", std::strerror(errno));
      return kExitUsage;
    }
    return kExitOk;
  }
  // The temporary file lies beside the target, since a rename cannot cross file systems.
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Kept for the message about a failed open or write, because fclose may change errno.
  const int error_number = errno;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  // The rename is tried only after the whole text was written and the file closed, so a failure
  // before it leaves the target untouched.
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "rawbmp: cannot write %s: %s\n", Quoted(path).c_str(),
                 std::strerror(ok ? errno : error_number));
    std::remove(temporary.c_str());
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

int SettingsCommand(int argc, char** argv) {
  enum Id { kRegistry, kProfile, kParam, kCheck, kWrite, kHelp };
  static const std::vector<OptionSpec> specs = {
      {kRegistry, 0, "registry", "a file name"},
      {kWrite, 0, "write", "a file name, or - for standard output"},
      {kProfile, 0, "profile", "indoor or rgb"},
      {kParam, 0, "param", "a 32-bit number, decimal or 0x hex"},
      {kCheck, 0, "check", nullptr},
      {kHelp, 'h', "help", nullptr},
  };
  const CommandLine line = ParseCommandLine(argc, argv, specs);
  std::string registry;
  bool haveParam = false;
  // --profile and --param both end up in this word. It stays 0 when neither is given, and --write
  // then takes its profile from 0.
  uint32_t param = 0;
  bool check = false;
  bool haveProfile = false;
  std::string write;
  for (const GivenOption& given : line.options) {
    switch (given.id) {
      case kRegistry: registry = given.value; break;
      case kProfile:
        // ProfileWord turns the profile's name into a parameter word, so the code below has one
        // kind of value to deal with.
        if (!host::ProfileWord(given.value, param)) throw given.BadValue();
        haveProfile = true;
        break;
      case kParam:
        if (!ParseU32(given.value, param)) throw given.BadValue();
        haveParam = true;
        break;
      case kCheck: check = true; break;
      case kWrite:
        // An empty name is refused here because an empty write means below that the option was not
        // given.
        if (given.value.empty()) throw given.BadValue();
        write = given.value;
        break;
      case kHelp:
        std::printf(
            "usage: rawbmp settings [--registry FILE] [--profile indoor|rgb | --param WORD]\n"
            "                       [--check]\n"
            "       rawbmp settings --write FILE [--profile indoor|rgb | --param WORD]\n"
            "                       [NAME=VALUE]...\n"
            "Shows the tuning values a frame would use, for the profile given (or the\n"
            "one WORD selects; both without either), each with where it comes from, and\n"
            "the lines of the settings file that could not be parsed. --check exits 1\n"
            "when there are such lines. Without --registry the file is $RAWBMP_REGISTRY\n"
            "or /etc/rawbmp/registry.reg.\n"
            "--write FILE writes a settings file instead (- for standard output) that\n"
            "sets each NAME=VALUE, in decimal, in the key of the profile (Indoor unless\n"
            "--profile or --param says RGB): for --registry, /etc/rawbmp/registry.reg or\n"
            "reg import on Windows. Names and ranges are those of convert --set.\n");
        // Help ends the command at once, so later options are not looked at and the combinations
        // are not checked.
        return kExitOk;
    }
  }
  // Both set param, so otherwise the later one would silently win.
  if (haveProfile && haveParam) throw UsageError("give --profile or --param, not both");
  if (!write.empty()) {
    if (!registry.empty() || check) throw UsageError("--write takes neither --registry nor --check");
    return WriteSettingsFile(write, host::SelectsRgbProfile(param), line.operands);
  }
  // Operands have a meaning only with --write, where they are the NAME=VALUE assignments.
  if (!line.operands.empty()) throw UsageError("settings takes no operand ('" + line.operands[0] + "')");
  // From here on haveParam means that a profile was chosen, by either option.
  haveParam = haveParam || haveProfile;
  if (!registry.empty()) {
#ifndef _WIN32
    // Tested before the report so that a file named by the user but unreadable is an error; a
    // report that could not load its file is still printed below.
    if (!fs::CanRead(registry)) {
      std::fprintf(stderr, "rawbmp: cannot read settings file '%s': %s\n", registry.c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    // The path has to be set before InspectSettings is called, or the report would not be about
    // this file.
    host::SetSettingsFilePath(registry.c_str());
#else
    throw UsageError("--registry is for POSIX systems; on Windows the registry is read");
#endif
  }

  // The two flags ask for the RGB and the Indoor profile. Without a choice both are true; a word
  // that selects RGB gives true and false, any other word false and true.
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
    // The report may list only some of the lines; this count stands for the rest.
    if (report.unlistedUnparsed != 0) std::printf("  and %zu more\n", report.unlistedUnparsed);
  }
  // Unparsed lines change the status only under --check; without it they are just shown.
  return check && !report.unparsed.empty() ? kExitUnparsed : kExitOk;
}

}  // namespace rawbmp::tool

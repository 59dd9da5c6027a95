// rawbmp settings, run as the user runs it, on a real-looking export.
#ifndef _WIN32  // the POSIX settings store and its command line
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct CliRun {
  // Stays -1 when the command could not be started or did not exit by itself, a value that none of
  // the expected statuses 0, 1 and 2 can match.
  int status = -1;
  std::string out;
};

CliRun RunCli(const std::string& args) {
  CliRun run;
  // The variable is removed so that a settings file named in the tester's own environment cannot
  // change the result. Standard error joins standard output, so a test can search for a message
  // without knowing which stream carries it.
  const std::string command = std::string("env -u RAWBMP_REGISTRY '") + RAWBMP_CLI + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::string kExport = std::string(RAWBMP_SOURCE_DIR) + "/tests/data/settings_export.reg";

// One line of the output for a field, with its value and origin.
bool HasRow(const std::string& out, const std::string& name, const std::string& value,
            const std::string& origin) {
  std::size_t at = 0;
  // The line feed and indent in front, and the space behind, make the name match whole: "Contrast"
  // does not find "contrast gain", and a name inside another column is passed over.
  while ((at = out.find("\n  " + name + " ", at)) != std::string::npos) {
    const std::size_t end = out.find('\n', at + 1);
    const std::string line = out.substr(at + 1, end - at - 1);
    const std::size_t v = line.find_first_not_of(' ', 2 + name.size());
    // The two spaces after the value keep "5" from matching "50". The origin may stand anywhere
    // after the value, so part of it is enough and an empty one matches any row.
    if (v != std::string::npos && line.compare(v, value.size() + 2, value + "  ") == 0 &&
        line.find(origin, v + value.size()) != std::string::npos)
      return true;
    // The search resumes on the line feed itself, because it also begins the next row. With no
    // further line feed this is npos, and the next find ends the loop.
    at = end;
  }
  return false;
}

TEST(SettingsCommand, RgbProfileFromAUtf16Export) {
  const CliRun run = RunCli("settings --registry '" + kExport + "' --param 0x1200000");
  EXPECT_EQ(run.status, 0) << run.out;
  // The derived rows follow from the ones above: Contrast -50 gives a gain of -50 + 50 = 0, and
  // Sharpness 83 a divisor of 2. An empty origin leaves that column unchecked.
  const struct {
    const char *name, *value, *origin;
  } rows[] = {
      {"Brightness", "45", "line 6, Brightness"},
      {"Contrast", "-50", "line 7, Contrast"},
      {"Sharpness", "83", "line 13, Sharpness"},
      {"threshold", "30", "line 5, Threshold"},
      {"green noise limit", "24", "profile default"},
      {"contrast gain", "0", "Contrast + 50"},
      {"sharpen divisor", "2", ""},
      {"A11", "1024", "line 14, A11"},
      {"A00", "961", "built-in"},
      {"gamma table", "256 entries", "built-in; after an Indoor frame from the file (line 20, Gamma)"},
  };
  for (const auto& r : rows) EXPECT_TRUE(HasRow(run.out, r.name, r.value, r.origin)) << r.name << "\n" << run.out;
  EXPECT_EQ(run.out.find("profile Indoor"), std::string::npos);
  EXPECT_NE(run.out.find("read, with no effect: Awb (line 10)"), std::string::npos);
}

TEST(SettingsCommand, IndoorProfileAndUnparsedLines) {
  const CliRun run = RunCli("settings --registry '" + kExport + "' --param 0");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(HasRow(run.out, "Brightness", "50", "profile default")) << run.out;
  // The default Sharpness of 50 would give 4, so 10 shows that the key's own Sharpness was used.
  EXPECT_TRUE(HasRow(run.out, "sharpen divisor", "10", "")) << run.out;
  EXPECT_TRUE(HasRow(run.out, "gamma table", "256 entries", "line 20, Gamma")) << run.out;
  EXPECT_NE(run.out.find("skipped: Brightness (line 18) holds 8 bytes"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  line 31: "), std::string::npos) << run.out;

  // The same file gives status 0 without --check; only the check turns its skipped and unparsed
  // lines into a failure.
  EXPECT_EQ(RunCli("settings --check --registry '" + kExport + "'").status, 1);
}

TEST(SettingsCommand, ManyUnparsedLinesListTheFirstAndCountTheRest) {
  // An array, not a pointer to a literal, since mkstemp writes the real name over the Xs.
  char path[] = "/tmp/rawbmp-settings-junk-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs("REGEDIT4\n", f);
  for (int i = 0; i < 250; ++i) std::fputs("not a registry line\n", f);
  std::fclose(f);
  const CliRun run = RunCli(std::string("settings --check --registry ") + path);
  std::remove(path);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("  line 2: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("  line 251: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  and 150 more\n"), std::string::npos) << run.out;
}

TEST(SettingsCommand, NoFileMeansProfileDefaults) {
  const CliRun run = RunCli("settings --check");  // /etc/rawbmp/registry.reg, if there is none
  if (run.out.find("not read") == std::string::npos) GTEST_SKIP() << "this machine has a settings file";
  EXPECT_EQ(run.status, 0);
  // Without --param both profiles are printed, so Contrast has two rows: 60 for RGB and 50 for
  // Indoor.
  EXPECT_TRUE(HasRow(run.out, "Contrast", "60", "profile default")) << run.out;
  EXPECT_TRUE(HasRow(run.out, "Contrast", "50", "profile default")) << run.out;
  EXPECT_TRUE(HasRow(run.out, "threshold", "16", "built-in")) << run.out;
  // A missing file is an error only when it was named on the command line; a missing default file
  // gave 0 above.
  EXPECT_EQ(RunCli("settings --registry /nonexistent/file.reg").status, 2);
  EXPECT_EQ(RunCli("settings --param x").status, 2);
}

}  // namespace

#endif  // _WIN32

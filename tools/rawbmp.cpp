// rawbmp: converts raw BGGR sensor frames into bitmaps through the library's
// public interface, one frame after another in one process, as a capture
// program would send them.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "command_line.h"
#include "convert_command.h"
#include "interrupt.h"
#include "options.h"
#include "rawbmp.h"
#include "settings_command.h"

namespace {

constexpr const char* kVersion = RAWBMP_VERSION_STRING;

using rawbmp::tool::kExitOk;
using rawbmp::tool::kExitUsage;

int Run(int argc, char** argv) {
  if (argc < 2) {
    rawbmp::tool::PrintHelp(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    rawbmp::tool::PrintHelp(stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("rawbmp %s\n", kVersion);
    return kExitOk;
  }
  if (command == "convert") return rawbmp::tool::ConvertCommand(argc - 2, argv + 2);
  if (command == "settings") return rawbmp::tool::SettingsCommand(argc - 2, argv + 2);
  throw rawbmp::tool::UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  rawbmp::tool::InstallInterruptHandlers();
  // Whatever goes wrong ends in a message and status 2, never in an abort.
  try {
    return Run(argc, argv);
  } catch (const rawbmp::tool::UsageError& e) {
    return rawbmp::tool::ReportUsageError("rawbmp", e);
  } catch (const std::bad_alloc&) {
    std::fputs("rawbmp: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawbmp: unexpected error: %s\n", e.what());
  } catch (...) {
    std::fputs("rawbmp: unexpected error\n", stderr);
  }
  return kExitUsage;
}

// The host door on Windows, for a program that carries the library in its
// own .exe (rawbmp.exe): the library's process-wide state starts at program
// start as the DLL's attach starts it, and the frames' settings are the
// registry's, which has no file to name or check.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "interface/host.h"
#include "interface/library_lifetime.h"

namespace rawbmp::host {

namespace {

struct AttachAtStart {
  AttachAtStart() {
    if (!AttachProcess(GetModuleHandleA(nullptr))) {
      std::fputs("rawbmp: the library cannot start on this system (no user-name service)\n", stderr);
      std::exit(2);
    }
  }
};

}  // namespace

// In this file, so that linking the settings calls brings the start along.
static AttachAtStart gAttach;

void SetSettingsFilePath(const char* /*path*/) {}

std::string SettingsFilePath() { return "the registry"; }

bool CheckSettingsFile(const std::string& /*path*/, std::string& /*why*/) { return true; }

// Nothing is laid over the registry (rawbmp.exe takes no --set).
void SetSettingsOverlay(const std::string& /*text*/) {}

}  // namespace rawbmp::host

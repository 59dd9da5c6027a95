// The loader's notifications. Attach is refused when the platform lacks the
// user-name service or the processing object cannot be made; the loader then
// unloads the DLL and the host's LoadLibrary fails.
#include <windows.h>

#include "interface/library_lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      try {
        return rawbmp::AttachProcess(instance) ? TRUE : FALSE;
      } catch (...) {
        return FALSE;
      }
    case DLL_PROCESS_DETACH:
      rawbmp::DetachProcess();
      return TRUE;
    default:  // thread attach and detach
      return TRUE;
  }
}

/*
 * Hands a frame to ProcessBMP, caching its address in State().outside.
 */
#include "interface/outside_library.h"

#include "interface/process_state.h"

namespace rawbmp {

bool HandFrameToOutside(platform::ModuleHandle module, uint8_t* buffer, uint32_t width,
                        uint32_t height) {
  OutsideLibraryState& outside = State().outside;
  // While the address is null, each frame tries the load again.
  if (outside.processBmp == nullptr) outside.processBmp = platform::Current().LoadProcessBmp(module);
  if (outside.processBmp == nullptr) {
    // Stays set until an attach resets it, so repeated failures give one notice.
    if (!outside.reportedMissing) {
      outside.reportedMissing = true;
      platform::Current().ReportNotice(
          "the outside library (BMPProc) or its ProcessBMP could not be loaded; "
          "frames for it are refused");
    }
    return false;
  }
  outside.processBmp(buffer, width, height);  // its result is not used
  return true;
}

}  // namespace rawbmp

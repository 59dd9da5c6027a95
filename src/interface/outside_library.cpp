#include "interface/outside_library.h"

namespace rawbmp {

namespace {

struct OutsideLibrary {
  platform::ProcessBmpFunction processBmp = nullptr;
  bool reportedMissing = false;
};

OutsideLibrary& Outside() {
  static OutsideLibrary outside;
  return outside;
}

}  // namespace

bool HandFrameToOutside(platform::ModuleHandle module, uint8_t* buffer, uint32_t width,
                        uint32_t height) {
  OutsideLibrary& outside = Outside();
  if (outside.processBmp == nullptr) outside.processBmp = platform::Current().LoadProcessBmp(module);
  if (outside.processBmp == nullptr) {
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

// The two functions the library exports. Nothing else crosses the C ABI, and
// no exception leaves it. Both hold the library lock while they run, so calls
// from several host threads take turns: a frame sees one parameter word and
// one tuning state from its start to its end.
#include "rawbmp.h"

#include "interface/process_state.h"
#include "platform/platform.h"

extern "C" RAWBMP_EXPORT int32_t RAWBMP_CALL ProcessRawData(uint8_t* buffer, uint32_t length,
                                                            uint32_t width, uint32_t height) {
  rawbmp::platform::LibraryLock lock;
  // A refused attach leaves no object on POSIX, where the load itself cannot
  // be refused: the frame is refused instead.
  rawbmp::RawImageProcessor* processor = rawbmp::State().processor;
  if (processor == nullptr) return 0;
  try {
    return processor->ProcessFrame(buffer, length, width, height);
  } catch (...) {
    return 0;
  }
}

extern "C" RAWBMP_EXPORT void RAWBMP_CALL SetParameters(const uint32_t* word) {
  if (word == nullptr) return;
  rawbmp::platform::LibraryLock lock;
  rawbmp::State().parameterWord = *word;
}

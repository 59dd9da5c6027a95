/*
 * Routes a frame by the parameter word. It goes either to the outside library or through RunFrame
 * with the profile and tuning in force. RunFrame's outcome becomes 1 or 0, and the two memory
 * failures also show a warning.
 */
#include "interface/raw_image_processor.h"

#include "interface/library_lifetime.h"
#include "interface/outside_library.h"
#include "interface/parameter_word.h"
#include "interface/process_state.h"
#include "pipeline/frame_driver.h"

namespace rawbmp {

int32_t RawImageProcessor::ProcessFrame(uint8_t* buffer, uint32_t length, uint32_t width,
                                        uint32_t height) {
  return ProcessFrame(buffer, length, width, height, nullptr);
}

int32_t RawImageProcessor::ProcessFrame(uint8_t* buffer, uint32_t length, uint32_t width,
                                        uint32_t height, StageObserver* observer) {
  ProcessState& state = State();
  const uint32_t word = state.parameterWord;

  // The outside path makes no test on the frame.
  if (TakesOutsidePath(word)) {
    // length is not passed on. A 0 here means ProcessBMP could not be loaded, since its own result
    // is ignored.
    return HandFrameToOutside(moduleInstance(), buffer, width, height) ? 1 : 0;
  }

  switch (RunFrame(buffer, length, width, height, ProfileOf(word), state.tuning, observer)) {
    case FrameOutcome::kProcessed:
      return 1;
    case FrameOutcome::kRefused:
      return 0;
    case FrameOutcome::kReserveFailed:
      ShowWarning("Allocate Virtual memory failure\n");
      return 0;
    case FrameOutcome::kCommitFailed:
      ShowWarning("Committing Virtual memory failure\n");
      return 0;
  }
  // Reached only for a value outside the four cases; the frame then counts as refused.
  return 0;
}

}  // namespace rawbmp

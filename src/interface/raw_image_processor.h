// The one processing object. It holds only the module instance handle the
// library was loaded with; every frame goes through ProcessFrame.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace rawbmp {

class StageObserver;

class RawImageProcessor {
 public:
  explicit RawImageProcessor(platform::ModuleHandle moduleInstance)
      : moduleInstance_(moduleInstance) {}
  ~RawImageProcessor() = default;

  RawImageProcessor(const RawImageProcessor&) = delete;
  RawImageProcessor& operator=(const RawImageProcessor&) = delete;

  // Runs one frame: 1 when the frame was
  // processed or handed to the outside library, 0 when it was refused.
  int32_t ProcessFrame(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height);
  // The same, with every stage's planes shown to observer.
  int32_t ProcessFrame(uint8_t* buffer, uint32_t length, uint32_t width, uint32_t height,
                       StageObserver* observer);

  platform::ModuleHandle moduleInstance() const { return moduleInstance_; }

 private:
  platform::ModuleHandle moduleInstance_;
};

}  // namespace rawbmp

// The frame driver behind ProcessRawData.
#pragma once

#include <cstdint>

namespace rawbmp {

// Frames the stages are not defined for, turned away before any work area is
// taken: odd W or H, W or H of 1, a null buffer, and W*H of 2^30 or more
// (where 4N would wrap in 32 bits). A frame with W or H of 0 is not refused
// here: its empty work area fails to reserve, as the driver reports.
bool IsRefusedFrameSize(const uint8_t* buffer, uint32_t width, uint32_t height);

// The stages from the split mosaic to the packed bitmap, steps 5 to 22, over
// the caller's buffer and a ready work area of 4N bytes.
void RunPipeline(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t* workArea,
                 uint32_t parameterWord);

}  // namespace rawbmp

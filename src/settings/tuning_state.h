// The tuning values the stages read, and the per-frame settings they come
// with. The one process-wide TuningState lives in interface/process_state.
#pragma once

#include <cstdint>

namespace rawbmp {

enum class Profile { kIndoor, kRgb };

// Color matrix in units of 1/1024: element [row][column], the row is the
// output channel and the column the input channel, both in the order R, G, B.
struct ColorMatrix {
  int32_t a[3][3];
};

// Per-channel black levels, 0..255.
struct BlackLevels {
  int32_t r;
  int32_t g;
  int32_t b;
};

struct TuningState {
  // Persistent: keep the last value read from either profile for the life
  // of the process.
  int32_t threshold;
  ColorMatrix matrix;
  uint8_t gamma[256];
  // Per frame: set before any stage reads them.
  int32_t greenNoiseLimit;
  int32_t contrastGain;    // hundredths; 100 leaves contrast unchanged
  int32_t sharpenDivisor;  // at least 1
  BlackLevels blackLevels;
};

// One frame's settings, each named after the profile value that overrides it.
struct FrameSettings {
  int32_t Brightness;
  int32_t Contrast;
  int32_t Saturation;
  int32_t Hue;
  int32_t Sharpness;
};

// The state the library starts with when it is loaded.
TuningState BuiltInTuningState();

// Sets a frame's settings to the profile's defaults, and the profile's green
// noise limit.
void ApplyProfileDefaults(Profile profile, FrameSettings& settings, TuningState& state);

// The contrast gain and the sharpen divisor, derived from the settings as they stand.
void DeriveFrameValues(const FrameSettings& settings, TuningState& state);

// The profile keys under HKEY_LOCAL_MACHINE.
const char* ProfileKeyPath(Profile profile);

// Reads the profile key through the platform's settings store into settings
// and the persistent fields of state, over what they hold. Reports nothing.
void ReadTuningSettings(Profile profile, FrameSettings& settings, TuningState& state);

// A frame's settings: the profile's defaults, then the profile key read over
// them, then the values derived from the result.
void PrepareFrameSettings(Profile profile, FrameSettings& settings, TuningState& state);

}  // namespace rawbmp

// What a frame's settings are made of: the values of a profile key in the
// order they are read, what each query found, and where every tuning value a
// frame uses came from. The frames and `rawbmp settings` read the key through
// the same code, so the two cannot disagree.
#pragma once

#include <cstdint>

#include "settings/tuning_state.h"
#include "settings/tuning_values.h"

namespace rawbmp {

enum class ValueOutcome {
  kNotFound,  // absent: the destination keeps its value
  kTaken,     // exactly its room: the data replaced the destination (if it has one)
  kTooLarge,  // more data than its room: skipped
  kTooSmall,  // less data than its room: skipped
};

struct ValueRead {
  ValueOutcome outcome = ValueOutcome::kNotFound;
  uint32_t size = 0;  // the data size the store reported
};

struct KeyRead {
  bool opened = false;
  ValueRead values[kProfileValueCount];
};

// ReadTuningSettings, also reporting into report (when not null) what each
// query found.
void ReadTuningSettings(Profile profile, FrameSettings& settings, TuningState& state,
                        KeyRead* report);

enum class Origin {
  kKept,            // not changed by this frame: as it stood (built-in in a new process)
  kProfileDefault,  // the profile's default
  kProfileKey,      // a value of the profile key
  kDerived,         // computed from other settings
};

struct FieldOrigin {
  Origin origin = Origin::kKept;
  int value = -1;  // the kProfileValues index for kProfileKey, else -1
};

struct SettingsInspection {
  Profile profile = Profile::kIndoor;
  FrameSettings settings{};
  TuningState state{};  // as the frame's stages would see it
  KeyRead key;
  FieldOrigin brightness, contrast, saturation, hue, sharpness;
  FieldOrigin threshold, greenNoiseLimit, contrastGain, sharpenDivisor, gamma;
  FieldOrigin matrix[3][3];
};

// Prepares one frame's settings exactly as a frame does, over a copy of
// state, and tells where each value came from.
SettingsInspection InspectFrameSettings(Profile profile, const TuningState& state);

}  // namespace rawbmp

// Tuning values given by name, as the front ends take them: the command's
// --set NAME=VALUE, the GStreamer element's settings "NAME=VALUE,NAME=VALUE",
// the Python binding's settings={NAME: VALUE}. Names and ranges come from
// kProfileValues; the values are decimal integers. What they give is the
// text of a settings file (the registry editor's export format) that holds
// them in the profile's key: laid over the settings file in force, or written
// out for `reg import` on Windows and for the settings file on Linux.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/tuning_state.h"

namespace rawbmp {

struct TuningAssignment {
  int value;  // index into kProfileValues
  int32_t number;
};

// Parses one NAME=VALUE for the profile: a name the profile's key holds
// (without regard to case) and a decimal integer within its range. False,
// with a message that names the valid names or the range, otherwise. Gamma
// is a table, not a number: it is refused with a word on where it goes.
bool ParseTuningAssignment(const std::string& text, Profile profile, TuningAssignment& out,
                           std::string& error);

// Parses NAME=VALUE items separated by commas (spaces around them and empty
// items ignored). The last of a name given twice wins.
bool ParseTuningAssignments(const std::string& list, Profile profile, std::vector<TuningAssignment>& out,
                            std::string& error);

// The items of a comma-separated list, each trimmed of spaces; empty items
// left out.
std::vector<std::string> SplitTuningList(const std::string& list);

// Adds an assignment, replacing an earlier one of the same value.
void AddTuningAssignment(std::vector<TuningAssignment>& list, const TuningAssignment& assignment);

// A settings file with the assignments as dwords in the profile's key under
// HKEY_LOCAL_MACHINE, in the order given: the header, a blank line, the key,
// CRLF line ends. `reg import` on Windows takes it as it is.
std::string TuningSettingsText(Profile profile, const std::vector<TuningAssignment>& list);

// The names a profile takes by value, for messages: "Threshold, Brightness, ...".
std::string TuningValueNames(Profile profile);

}  // namespace rawbmp

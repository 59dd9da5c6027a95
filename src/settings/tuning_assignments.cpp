/*
 * Turns NAME=VALUE text into indexes into kProfileValues with range-checked numbers, and turns
 * such assignments into registry export text. A list is split at commas, each item is parsed
 * alone, and the results are merged by index. Names, ranges and the messages about them come from
 * kProfileValues, so editing that table changes what is accepted here. A failed parse returns
 * false with error set and leaves out untouched. TuningSettingsText checks nothing itself and
 * needs each value to be a valid index.
 */
#include "settings/tuning_assignments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "settings/tuning_values.h"

namespace rawbmp {

namespace {

const char* ProfileName(Profile profile) { return profile == Profile::kRgb ? "RGB" : "Indoor"; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// A decimal integer, optionally signed, with nothing after it.
bool DecimalNumber(const std::string& text, long long& number) {
  if (text.empty()) return false;
  // Skips one sign; a sign with no digits after it is refused on the next line.
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  // strtoll skips leading blanks and stops quietly at trailing junk, so the digits are checked
  // before it runs.
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise look like a failure here.
  errno = 0;
  number = std::strtoll(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

std::string TuningValueNames(Profile profile) {
  std::string names;
  for (int i = 0; i < kProfileValueCount; ++i) {
    if (i == kGammaValue || (kProfileValues[i].profiles & ProfileBit(profile)) == 0) continue;
    if (!names.empty()) names += ", ";
    names += kProfileValues[i].name;
  }
  return names;
}

bool ParseTuningAssignment(const std::string& text, Profile profile, TuningAssignment& out,
                           std::string& error) {
  // Splits at the first equals sign: "Hue=1=2" gives the number text "1=2", which DecimalNumber
  // refuses.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    error = "\"" + text + "\" is not NAME=VALUE";
    return false;
  }
  const std::string name = Trimmed(text.substr(0, equals));
  const std::string number = Trimmed(text.substr(equals + 1));
  const int value = FindProfileValue(name.c_str(), profile);
  if (value < 0) {
    error = "the " + std::string(ProfileName(profile)) + " profile has no setting \"" + name +
            "\"; its settings are " + TuningValueNames(profile);
    return false;
  }
  const ProfileValue& v = kProfileValues[value];
  // Must come before the number is parsed: Gamma's range of 0 to 255 applies to each entry, so
  // "Gamma=5" would otherwise pass and be written as a 4-byte dword.
  if (value == kGammaValue) {
    error = "Gamma is a table of 256 entries, not a number: give it in a settings file";
    return false;
  }
  long long parsed = 0;
  if (!DecimalNumber(number, parsed)) {
    error = std::string(v.name) + "=" + number + ": the value must be a decimal integer";
    return false;
  }
  if (!InTuningRange(value, parsed)) {
    error = std::string(v.name) + "=" + number + " is out of range: " + v.name + " takes " +
            std::to_string(v.minimum) + " to " + std::to_string(v.maximum);
    return false;
  }
  // The cast loses nothing, as the range limits are themselves int32_t.
  out = TuningAssignment{value, static_cast<int32_t>(parsed)};
  return true;
}

void AddTuningAssignment(std::vector<TuningAssignment>& list, const TuningAssignment& assignment) {
  // A repeated value keeps its first position: Hue=1,Contrast=2,Hue=3 becomes Hue=3, Contrast=2.
  for (TuningAssignment& a : list) {
    if (a.value == assignment.value) {
      a.number = assignment.number;
      return;
    }
  }
  list.push_back(assignment);
}

std::vector<std::string> SplitTuningList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // start may equal the size, after a trailing comma or for an empty list; substr then gives an
  // empty item, which is dropped, and start moves past the end.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = Trimmed(list.substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

bool ParseTuningAssignments(const std::string& list, Profile profile, std::vector<TuningAssignment>& out,
                            std::string& error) {
  // Collected apart from out, so a bad later item does not leave out half filled.
  std::vector<TuningAssignment> parsed;
  for (const std::string& item : SplitTuningList(list)) {
    TuningAssignment a{};
    if (!ParseTuningAssignment(item, profile, a, error)) return false;
    AddTuningAssignment(parsed, a);
  }
  out = std::move(parsed);
  return true;
}

std::string TuningSettingsText(Profile profile, const std::vector<TuningAssignment>& list) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\";
  text += ProfileKeyPath(profile);
  text += "]\r\n";
  for (const TuningAssignment& a : list) {
    char dword[9];
    // Going through uint32_t writes negatives in two's complement: -32 becomes ffffffe0, eight
    // digits that with the NUL fill the buffer.
    std::snprintf(dword, sizeof(dword), "%08x", static_cast<unsigned>(static_cast<uint32_t>(a.number)));
    text += "\"";
    text += kProfileValues[a.value].name;
    text += "\"=dword:";
    text += dword;
    text += "\r\n";
  }
  return text;
}

}  // namespace rawbmp

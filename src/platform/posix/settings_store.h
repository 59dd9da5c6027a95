// The POSIX settings store keeps the last settings file it parsed, with what
// fstat said of it, and parses the file again only when that has changed.
// These let tests and benchmarks see and steer that.
#pragma once

#include <cstdint>

namespace rawbmp::platform::posix {

// A file whose mtime or ctime is less than this before the time a key is
// opened is parsed, but not kept: a change within the same tick of a coarse
// file system clock would leave its identity as it was.
constexpr int64_t kSettledSeconds = 3;

// How many times the store has parsed a settings file in this process.
uint64_t SettingsFileParses();

// Moves the clock the store compares file times with by `seconds`; 0 is the
// real clock. With a day ahead, a file written a moment ago counts as long
// settled; with a day behind, every file counts as just changed.
void SetSettingsClockOffset(int64_t seconds);

}  // namespace rawbmp::platform::posix

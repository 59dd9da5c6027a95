// The POSIX settings store keeps the last settings file it parsed, with what
// fstat said of it, and parses the file again only when that has changed.
// These let tests and benchmarks see and steer that.
#pragma once

#include <time.h>

#include <cstdint>

namespace rawbmp::platform::posix {

// A file whose mtime or ctime is less than this before the time a key is
// opened is parsed, but not kept: a change within the same tick of a coarse
// file system clock would leave its identity as it was.
constexpr int64_t kSettledSeconds = 3;

// How many times the store has parsed a settings file in this process.
uint64_t SettingsFileParses();

// The clock the store compares file times with: the wall clock (file times
// follow it), or the one SetSettingsClock gave.
timespec SettingsClockNow();

// For tests and benchmarks: the clock the store reads from now on; nullptr
// gives back the wall clock.
using SettingsClock = timespec (*)();
void SetSettingsClock(SettingsClock clock);

}  // namespace rawbmp::platform::posix

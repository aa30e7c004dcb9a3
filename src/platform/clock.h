// Wall clock and sleeping.
#pragma once

#include <cstdint>

namespace qf::platform {

// A wall-clock instant with the local zone offset in force at that instant.
struct WallTime {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;               // 0..999'999'999
  int32_t utc_offset_seconds = 0;  // local offset east of UTC
};

WallTime Now();

// Sleeps for the given number of seconds; zero or less returns at once.
void SleepSeconds(int64_t seconds);

}  // namespace qf::platform

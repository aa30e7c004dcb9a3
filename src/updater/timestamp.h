// RFC 3339 date-times for the update-check cache: written in the instant's
// own zone offset, read back with any offset and any number of fraction
// digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"

namespace qf::updater {

// "2025-03-01T09:30:12.5123456+01:00": the local date and time at
// t.utc_offset_seconds, the fraction with trailing zeros dropped (left out
// when zero), and "Z" for a zero offset.
std::string FormatRFC3339(const platform::WallTime& t);

// The instant written as "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)".
// Fraction digits beyond the ninth are dropped. Calendar and clock fields
// out of range (February 30, 24:00:00, a second 60) are refused.
Result<platform::WallTime> ParseRFC3339(std::string_view text);

// 0001-01-01T00:00:00Z: the instant of a cache that never recorded a check.
platform::WallTime ZeroInstant();

// Whole seconds from `earlier` to `later`, rounded down (negative when
// `later` comes first).
int64_t SecondsBetween(const platform::WallTime& earlier, const platform::WallTime& later);

}  // namespace qf::updater

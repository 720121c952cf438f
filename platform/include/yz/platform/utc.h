// The offset of local time from UTC, for code that must turn the local clock
// of time.h (which a test may fake) into a UTC date.
#pragma once

#include <cstdint>

#include "yz/platform/time.h"

namespace yz::plat {

// Local time minus UTC, in seconds, as the OS's time zone rules give it now
// (east of Greenwich is positive).
std::int64_t utc_offset_seconds() noexcept;

// Seconds since 1970-01-01 00:00 of a date and time, read as written (no zone).
inline std::int64_t seconds_from_civil(const LocalTime& t) noexcept {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The UTC date and time of local_time() (the installed clock).
LocalTime utc_time() noexcept;

// The civil date and time of seconds since 1970-01-01 00:00 (no zone applied).
LocalTime civil_from_seconds(std::int64_t seconds) noexcept;

}  // namespace yz::plat

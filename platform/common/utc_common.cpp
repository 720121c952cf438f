/*
 * Turns a second count since the epoch into calendar time, and derives UTC from the local clock by
 * removing the zone offset.
 */
#include "yz/platform/utc.h"

namespace yz::plat {

LocalTime civil_from_seconds(std::int64_t seconds) noexcept {
  // Floored split: seconds = -1 gives days = -1 and rest = 86399, so 23:59:59 on the day before.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  LocalTime t = civil_from_days(days);
  t.hour = static_cast<uint16_t>(rest / 3600);
  t.minute = static_cast<uint16_t>(rest / 60 % 60);
  t.second = static_cast<uint16_t>(rest % 60);
  return t;
}

LocalTime utc_time() noexcept {
  const LocalTime local = local_time();
  LocalTime t = civil_from_seconds(seconds_from_civil(local) - utc_offset_seconds());
  t.milliseconds = local.milliseconds;
  return t;
}

}  // namespace yz::plat

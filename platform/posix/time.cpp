// The real tick count (CLOCK_MONOTONIC, which like GetTickCount does not
// move with the wall clock) and the local clock (localtime_r).
#include <time.h>

#include "yz/platform/time.h"

namespace yz::plat {

uint64_t real_tick_count64() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

namespace detail {
uint32_t real_tick_count32() noexcept { return static_cast<uint32_t>(real_tick_count64()); }
}  // namespace detail

LocalTime real_local_time() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The zone conversion takes the run-time's lock and reads its zone state:
  // each thread converts a second once and keeps it.
  thread_local time_t cachedSecond = -1;
  thread_local tm cachedParts{};
  time_t seconds = now.tv_sec;
  if (seconds != cachedSecond) {
    tm fresh{};
    localtime_r(&seconds, &fresh);
    cachedParts = fresh;
    cachedSecond = seconds;
  }
  const tm& parts = cachedParts;
  LocalTime t;
  t.year = static_cast<uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<uint16_t>(parts.tm_mon + 1);
  t.day_of_week = static_cast<uint16_t>(parts.tm_wday);
  t.day = static_cast<uint16_t>(parts.tm_mday);
  t.hour = static_cast<uint16_t>(parts.tm_hour);
  t.minute = static_cast<uint16_t>(parts.tm_min);
  // A leap second (60) is folded into 59, as SYSTEMTIME cannot hold it.
  t.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  t.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return t;
}

}  // namespace yz::plat

// GetTickCount, GetTickCount64 and GetLocalTime.
#include <windows.h>

#include "yz/platform/time.h"

namespace yz::plat {

// Milliseconds since system start in 64 bits, so it does not wrap in practice.
uint64_t real_tick_count64() noexcept { return GetTickCount64(); }

namespace detail {
// Wraps to zero after about 49.7 days of uptime.
uint32_t real_tick_count32() noexcept { return GetTickCount(); }
}  // namespace detail

// day_of_week counts from 0 for Sunday, as SYSTEMTIME does.
LocalTime real_local_time() noexcept {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day_of_week = st.wDayOfWeek;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  return t;
}

}  // namespace yz::plat

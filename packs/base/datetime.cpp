/*
 * Converts between local calendar fields and seconds since the epoch through the run-time's mktime
 * and localtime, with each call serialised by one mutex. Convert fills a tm and maps results
 * outside [0, max] to -1. LocalToSeconds passes daylight flag 0, NowSeconds reads the platform
 * clock and passes -1, and ParseSeconds feeds six scanned numbers to LocalToSeconds.
 * SecondsToLocal range-checks a value before breaking it down.
 */
#include "yz/base/datetime.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "yz/platform/time.h"

namespace yz::base {

namespace {

// localtime and mktime share the run-time's time-zone state and, on some
// run-times, one result buffer.
std::mutex& TimeLock() {
  // A function-local static is built on first use, so a caller during static initialisation still
  // finds it constructed.
  static std::mutex lock;
  return lock;
}

std::int64_t Convert(int year, int month, int day, int hour, int minute, int second, int dst,
                     std::int64_t max) noexcept {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = dst;
  std::time_t t;
  {
    std::lock_guard<std::mutex> hold(TimeLock());
    // mktime normalises out-of-range fields (month 13 becomes January of the following year) and
    // returns -1 when it fails, which the negative check below rejects.
    t = std::mktime(&tm);
  }
  const auto seconds = static_cast<std::int64_t>(t);
  return seconds < 0 || seconds > max ? -1 : seconds;
}

}  // namespace

std::int64_t LocalToSeconds(int year, int month, int day, int hour, int minute, int second,
                            std::int64_t max) noexcept {
  return Convert(year, month, day, hour, minute, second, 0, max);
}

bool SecondsToLocal(std::int64_t seconds, std::int64_t max, CalendarFields& out) noexcept {
  // Cleared first so that every failure leaves all fields zero.
  out = CalendarFields{};
  if (seconds < 0 || seconds > max) return false;
  const auto t = static_cast<std::time_t>(seconds);
  std::lock_guard<std::mutex> hold(TimeLock());
  const std::tm* tm = std::localtime(&t);
  if (tm == nullptr) return false;
  out.year = tm->tm_year + 1900;
  out.month = tm->tm_mon + 1;
  out.day = tm->tm_mday;
  out.hour = tm->tm_hour;
  out.minute = tm->tm_min;
  out.second = tm->tm_sec;
  out.week_day = tm->tm_wday;
  out.year_day = tm->tm_yday;
  return true;
}

std::int64_t NowSeconds() noexcept {
  const yz::plat::LocalTime now = yz::plat::local_time();
  // The clock reads local wall time; let the run-time decide whether daylight
  // saving is in force, so that "now" is the true number of seconds.
  return Convert(now.year, now.month, now.day, now.hour, now.minute, now.second, -1, kDateTimeMax64);
}

std::int64_t ParseSeconds(const char* text, std::int64_t max) noexcept {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text == nullptr ||
      std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
    return -1;
  }
  return LocalToSeconds(year, month, day, hour, minute, second, max);
}

}  // namespace yz::base

YZ_IMPLEMENT_RUNTIME_CLASS(MDateTime, MObject)

MDateTime::~MDateTime() = default;

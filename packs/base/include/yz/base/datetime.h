// MDateTime: a calendar time as whole seconds since 1970-01-01 00:00:00 UTC,
// with local-time conversions and texts.
//
// The calendar constructors convert local time as standard time (daylight
// flag 0), as the run-time's mktime does with that flag; a date the
// conversion cannot represent gives -1.  Times before 1970 and after the
// run-time's range (3000-12-31 23:59:59 for the 64-bit form, 2038-01-19 for
// the 32-bit one) cannot be broken down: the texts then read "无效时间日期",
// the numbers 0 and GetWeekDay / GetYearDay 0xA0000014.  Both forms behave
// alike on every OS.  "Now" comes from yz::plat::local_time(), which tests
// may fake.
//
// yz::base::BasicDateTime<Derived, TimeT> holds everything; MDateTime is the
// 64-bit form of the base library.  The CTP plug-in's 32-bit form derives its
// own class from BasicDateTime<..., std::int32_t> in its own namespace.
#pragma once

#include <cstdint>

#include "yz/base/error_code.h"
#include "yz/base/mstring.h"
#include "yz/base/object.h"

namespace yz::base {

struct CalendarFields {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int week_day = 0;  // 0 Sunday
  int year_day = 0;  // 0-365
};

// Latest second each form can break down.
inline constexpr std::int64_t kDateTimeMax64 = 32535215999;  // 3000-12-31 23:59:59 UTC
inline constexpr std::int64_t kDateTimeMax32 = 0x7FFFFFFF;

// Local standard time to seconds, -1 when outside [0, max].
std::int64_t LocalToSeconds(int year, int month, int day, int hour, int minute, int second,
                            std::int64_t max) noexcept;
// Seconds to local time; false when outside [0, max].
bool SecondsToLocal(std::int64_t seconds, std::int64_t max, CalendarFields& out) noexcept;
// The current time in seconds, from the (fakeable) platform clock.
std::int64_t NowSeconds() noexcept;
// Reads "%d-%d-%d %d:%d:%d"; -1 when the text does not hold six numbers.
std::int64_t ParseSeconds(const char* text, std::int64_t max) noexcept;

template <class Derived, class TimeT>
class BasicDateTime : public MObject {
 public:
  static constexpr std::int64_t kMax = sizeof(TimeT) == 8 ? kDateTimeMax64 : kDateTimeMax32;

  BasicDateTime() noexcept = default;
  BasicDateTime(const BasicDateTime&) noexcept = default;
  BasicDateTime& operator=(const BasicDateTime&) noexcept = default;
  // A number of seconds, taken as unsigned.
  explicit BasicDateTime(std::uint32_t seconds) noexcept : time_(static_cast<TimeT>(seconds)) {}
  // That day at 00:00:00 local time.
  BasicDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day) noexcept
      : time_(Local(year, month, day, 0, 0, 0)) {}
  BasicDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                std::uint16_t minute, std::uint16_t second) noexcept
      : time_(Local(year, month, day, hour, minute, second)) {}
  // YYYYMMDD and HHMMSS.
  BasicDateTime(int date, int time) noexcept
      : time_(Local(date / 10000, date % 10000 / 100, date % 100, time / 10000, time % 10000 / 100, time % 100)) {}

  // That time of 1970-01-01, local time (a named constructor: the three
  // numbers would not be told apart from a date).
  static Derived FromTimeOfDay(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) noexcept {
    Derived d;
    d.time_ = Local(1970, 1, 1, hour, minute, second);
    return d;
  }
  static Derived Now() noexcept {
    Derived d;
    d.SetNow();
    return d;
  }

  void SetNow() noexcept { time_ = static_cast<TimeT>(Clamp(NowSeconds())); }
  // Reads "y-m-d h:m:s" as local standard time; stores and returns the result.
  TimeT Parse(const char* text) noexcept {
    time_ = static_cast<TimeT>(ParseSeconds(text, kMax));
    return time_;
  }

  MString Format() const {
    CalendarFields f;
    if (!SecondsToLocal(time_, kMax, f)) return MString("无效时间日期");
    MString s;
    s.Format("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
    return s;
  }
  MString FormatDate() const {
    CalendarFields f;
    if (!SecondsToLocal(time_, kMax, f)) return MString("无效时间日期");
    MString s;
    s.Format("%d-%d-%d", f.year, f.month, f.day);
    return s;
  }
  MString FormatTime() const {
    CalendarFields f;
    if (!SecondsToLocal(time_, kMax, f)) return MString("无效时间日期");
    MString s;
    s.Format("%d:%d:%d", f.hour, f.minute, f.second);
    return s;
  }

  int GetDateNumber() const noexcept {
    CalendarFields f;
    return SecondsToLocal(time_, kMax, f) ? f.year * 10000 + f.month * 100 + f.day : 0;
  }
  int GetTimeNumber() const noexcept {
    CalendarFields f;
    return SecondsToLocal(time_, kMax, f) ? f.hour * 10000 + f.minute * 100 + f.second : 0;
  }
  void GetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day) const noexcept {
    CalendarFields f;
    SecondsToLocal(time_, kMax, f);  // all zero on failure
    year = static_cast<std::uint16_t>(f.year);
    month = static_cast<std::uint16_t>(f.month);
    day = static_cast<std::uint16_t>(f.day);
  }
  void GetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second) const noexcept {
    CalendarFields f;
    SecondsToLocal(time_, kMax, f);
    hour = static_cast<std::uint16_t>(f.hour);
    minute = static_cast<std::uint16_t>(f.minute);
    second = static_cast<std::uint16_t>(f.second);
  }
  int GetWeekDay() const noexcept {
    CalendarFields f;
    return SecondsToLocal(time_, kMax, f) ? f.week_day : MErrorCode::kDateTimeInvalid;
  }
  int GetYearDay() const noexcept {
    CalendarFields f;
    return SecondsToLocal(time_, kMax, f) ? f.year_day : MErrorCode::kDateTimeInvalid;
  }

  std::uint32_t GetSeconds() const noexcept { return static_cast<std::uint32_t>(time_); }
  TimeT GetValue() const noexcept { return time_; }
  // Now minus this time, in seconds.
  TimeT SecondsSince() const noexcept { return static_cast<TimeT>(Clamp(NowSeconds()) - time_); }
  MString SinceText() const {
    const std::int64_t d = SecondsSince();
    MString s;
    s.Format("%d:%d:%d", static_cast<int>(d / 3600), static_cast<int>(d / 60 % 60), static_cast<int>(d % 60));
    return s;
  }

  friend bool operator==(const BasicDateTime& a, const BasicDateTime& b) noexcept { return a.time_ == b.time_; }
  friend bool operator!=(const BasicDateTime& a, const BasicDateTime& b) noexcept { return a.time_ != b.time_; }
  // The difference of the low 32 bits, as a number of seconds.
  friend Derived operator-(const BasicDateTime& a, const BasicDateTime& b) noexcept {
    return Derived(static_cast<std::uint32_t>(a.GetSeconds() - b.GetSeconds()));
  }
  // The low 32 bits plus `seconds`.
  friend Derived operator+(const BasicDateTime& a, int seconds) noexcept {
    return Derived(static_cast<std::uint32_t>(a.GetSeconds() + static_cast<std::uint32_t>(seconds)));
  }
  Derived& operator+=(std::uint32_t seconds) noexcept {
    time_ = static_cast<TimeT>(time_ + seconds);
    return static_cast<Derived&>(*this);
  }

 protected:
  ~BasicDateTime() override = default;

 private:
  static TimeT Local(int year, int month, int day, int hour, int minute, int second) noexcept {
    return static_cast<TimeT>(LocalToSeconds(year, month, day, hour, minute, second, kMax));
  }
  static std::int64_t Clamp(std::int64_t t) noexcept { return t > kMax ? -1 : t; }

  TimeT time_ = 0;
};

}  // namespace yz::base

class MDateTime : public yz::base::BasicDateTime<MDateTime, std::int64_t> {
  YZ_DECLARE_RUNTIME_CLASS(MDateTime)

 public:
  using BasicDateTime::BasicDateTime;
  MDateTime() noexcept = default;
  MDateTime(const MDateTime&) noexcept = default;
  MDateTime& operator=(const MDateTime&) noexcept = default;
  ~MDateTime() override;
};

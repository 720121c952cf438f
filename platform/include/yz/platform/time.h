// Tick counts and the local wall clock, both replaceable by a fake in tests.
//
// tick_count() is a millisecond count that wraps at 2^32 like GetTickCount
// (about every 49.7 days): always subtract two readings as uint32_t, never
// compare them, so a wrap between them does no harm (ticks_between()).
//
// The sources behind tick_count()/tick_count64() and local_time() can be
// replaced process-wide (install_tick_source / install_clock_source), so that
// tests of time-outs and watchdogs advance time by hand instead of sleeping.
// Installing and reading are thread-safe; a source is called on whatever
// thread reads the time and must be thread-safe itself (FakeTime is).  Only
// these readings are faked: sleeps and the time-outs of the waits in sync.h
// and thread.h always run on real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace yz::plat {

// Local date and time to the millisecond, shaped like SYSTEMTIME (same
// fields, same order, same 16 bytes).  day_of_week: 0 = Sunday.
struct LocalTime {
  uint16_t year = 0;
  uint16_t month = 0;   // 1..12
  uint16_t day_of_week = 0;
  uint16_t day = 0;     // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};
static_assert(sizeof(LocalTime) == 16, "LocalTime mirrors SYSTEMTIME");

// Milliseconds since an arbitrary start (the system start on both OSes), from
// the installed tick source.  tick_count() is the low 32 bits of
// tick_count64(), so the two agree and wrap together.
uint32_t tick_count() noexcept;
uint64_t tick_count64() noexcept;

// Milliseconds from `from` to `to` across at most one wrap.
constexpr uint32_t ticks_between(uint32_t from, uint32_t to) noexcept { return to - from; }
// Milliseconds since `start` by tick_count().
inline uint32_t ticks_since(uint32_t start) noexcept { return ticks_between(start, tick_count()); }

// The local date and time from the installed clock source.
LocalTime local_time() noexcept;

// The real monotonic tick of the OS and the real local clock, whatever is
// installed (for code that must not be faked, such as a log file's rotation).
uint64_t real_tick_count64() noexcept;
LocalTime real_local_time() noexcept;

class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint64_t tick_count64() noexcept = 0;
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual LocalTime local_time() noexcept = 0;
};

// Installs a source for the whole process; nullptr restores the real one.
// The previous source is returned.  A reader that is inside the old source's
// call when it is replaced finishes on it (the shared_ptr keeps it alive).
std::shared_ptr<TickSource> install_tick_source(std::shared_ptr<TickSource> source);
std::shared_ptr<ClockSource> install_clock_source(std::shared_ptr<ClockSource> source);

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
// Used by FakeTime; exposed because tests and date code need the same sums.
int64_t days_from_civil(int32_t year, uint32_t month, uint32_t day) noexcept;
LocalTime civil_from_days(int64_t days) noexcept;  // time of day left at 0

// A fake tick count and clock that move only when told.  The clock reads the
// start date plus the milliseconds advanced since, so both move together.
class FakeTime final : public TickSource, public ClockSource {
 public:
  // The default start ticks lie a minute before the 32-bit wrap, so that
  // every test that advances time also crosses the wrap.
  static constexpr uint64_t kDefaultStartTicks = 0xFFFFFFFFull - 60'000;

  explicit FakeTime(uint64_t start_ticks = kDefaultStartTicks,
                    LocalTime start_time = {2026, 1, 4, 1, 9, 30, 0, 0});

  uint64_t tick_count64() noexcept override;
  LocalTime local_time() noexcept override;

  void advance(uint64_t ms) noexcept;        // ticks and clock move together
  void set_ticks(uint64_t ticks) noexcept;   // the clock does not move
  void set_local_time(const LocalTime& t) noexcept;  // the ticks do not move

 private:
  std::atomic<uint64_t> ticks_;
  std::mutex clock_lock_;
  int64_t clock_ms_;  // ms since 1970-01-01 00:00 local, under clock_lock_
};

// Installs a FakeTime as both the tick and the clock source for its scope and
// restores the previous sources afterwards.  Not nestable across threads: use
// one per test.
class ScopedFakeTime {
 public:
  explicit ScopedFakeTime(uint64_t start_ticks = FakeTime::kDefaultStartTicks,
                          LocalTime start_time = {2026, 1, 4, 1, 9, 30, 0, 0});
  ~ScopedFakeTime();
  ScopedFakeTime(const ScopedFakeTime&) = delete;
  ScopedFakeTime& operator=(const ScopedFakeTime&) = delete;

  FakeTime& fake() noexcept { return *fake_; }
  void advance(uint64_t ms) noexcept { fake_->advance(ms); }

 private:
  std::shared_ptr<FakeTime> fake_;
  std::shared_ptr<TickSource> previous_ticks_;
  std::shared_ptr<ClockSource> previous_clock_;
};

}  // namespace yz::plat

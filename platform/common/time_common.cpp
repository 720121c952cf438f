// The replaceable tick and clock sources, the fake, and calendar sums.
#include <atomic>
#include <mutex>
#include <utility>

#include "yz/platform/time.h"

namespace yz::plat {

namespace detail {
uint32_t real_tick_count32() noexcept;  // per OS: GetTickCount, or the low bits
}

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Never destroyed: a detached thread may read the time during process exit.
struct Sources {
  // Guards both source pointers. Install holds it for the whole swap; readers take it only after
  // seeing a fake flag set.
  std::mutex lock;
  std::shared_ptr<TickSource> ticks;
  std::shared_ptr<ClockSource> clock;
  // Read without the lock on every tick; the lock is taken only while a fake
  // is installed.
  std::atomic<bool> fake_ticks{false};
  std::atomic<bool> fake_clock{false};
};

Sources& sources() {
  static Sources* s = new Sources;
  return *s;
}

// Null when no fake is installed, so callers fall through to the real counts without locking. The
// acquire load pairs with the release store in install_tick_source, and the copy taken under the
// lock keeps the source alive for the caller's call.
std::shared_ptr<TickSource> tick_source() {
  Sources& s = sources();
  if (!s.fake_ticks.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> hold(s.lock);
  return s.ticks;
}

std::shared_ptr<ClockSource> clock_source() {
  Sources& s = sources();
  if (!s.fake_clock.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> hold(s.lock);
  return s.clock;
}

// Division rounded toward negative infinity: floor_div(-1, 86400000) gives -1 where plain division
// gives 0, so times before the epoch land on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t to_local_ms(const LocalTime& t) {
  return days_from_civil(t.year, t.month, t.day) * kMsPerDay + t.hour * 3'600'000LL +
         t.minute * 60'000LL + t.second * 1'000LL + t.milliseconds;
}

// For ms = -1: days = -1 and rest = 86399999, giving 23:59:59.999 on the day before the epoch.
LocalTime from_local_ms(int64_t ms) {
  int64_t days = floor_div(ms, kMsPerDay);
  int64_t rest = ms - days * kMsPerDay;
  LocalTime t = civil_from_days(days);
  t.hour = static_cast<uint16_t>(rest / 3'600'000);
  t.minute = static_cast<uint16_t>(rest / 60'000 % 60);
  t.second = static_cast<uint16_t>(rest / 1'000 % 60);
  t.milliseconds = static_cast<uint16_t>(rest % 1'000);
  return t;
}

}  // namespace

uint32_t tick_count() noexcept {
  // Only the low 32 bits of the fake's 64-bit count, so it wraps at 2^32.
  if (auto source = tick_source()) return static_cast<uint32_t>(source->tick_count64());
  return detail::real_tick_count32();
}

uint64_t tick_count64() noexcept {
  if (auto source = tick_source()) return source->tick_count64();
  return real_tick_count64();
}

LocalTime local_time() noexcept {
  if (auto source = clock_source()) return source->local_time();
  return real_local_time();
}

// Returns the source it replaces. An empty source clears the flag and brings back the real counts.
std::shared_ptr<TickSource> install_tick_source(std::shared_ptr<TickSource> source) {
  Sources& s = sources();
  std::lock_guard<std::mutex> hold(s.lock);
  s.fake_ticks.store(static_cast<bool>(source), std::memory_order_release);
  return std::exchange(s.ticks, std::move(source));
}

std::shared_ptr<ClockSource> install_clock_source(std::shared_ptr<ClockSource> source) {
  Sources& s = sources();
  std::lock_guard<std::mutex> hold(s.lock);
  s.fake_clock.store(static_cast<bool>(source), std::memory_order_release);
  return std::exchange(s.clock, std::move(source));
}

// Day counts by 400-year eras of 146097 days, with years starting in March
// so that the leap day falls at the end of a year.
int64_t days_from_civil(int32_t year, uint32_t month, uint32_t day) noexcept {
  // Traced for 1970-01-01: y = 1969, era = 4, yoe = 369, mp = 10, doy = 306, doe = 135080, and
  // 4*146097 + 135080 = 719468, so the epoch is day 0.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = (static_cast<int64_t>(month) + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. day_of_week is (days + 4) floored mod 7 with Sunday as 0, so day -1
// gives 3.
LocalTime civil_from_days(int64_t days) noexcept {
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  LocalTime t;
  t.year = static_cast<uint16_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  // 1970-01-01 was a Thursday.
  t.day_of_week = static_cast<uint16_t>(days - floor_div(days + 4, 7) * 7 + 4);
  return t;
}

FakeTime::FakeTime(uint64_t start_ticks, LocalTime start_time)
    : ticks_(start_ticks), clock_ms_(to_local_ms(start_time)) {}

// Atomic read, without clock_lock_. set_ticks likewise moves the ticks alone and leaves the clock
// as it is.
uint64_t FakeTime::tick_count64() noexcept { return ticks_.load(); }

LocalTime FakeTime::local_time() noexcept {
  std::lock_guard<std::mutex> hold(clock_lock_);
  return from_local_ms(clock_ms_);
}

// Both counts move by the same ms under clock_lock_, so local_time never sees the clock halfway
// through one advance.
void FakeTime::advance(uint64_t ms) noexcept {
  std::lock_guard<std::mutex> hold(clock_lock_);
  ticks_.fetch_add(ms);
  clock_ms_ += static_cast<int64_t>(ms);
}

void FakeTime::set_ticks(uint64_t ticks) noexcept { ticks_.store(ticks); }

void FakeTime::set_local_time(const LocalTime& t) noexcept {
  std::lock_guard<std::mutex> hold(clock_lock_);
  clock_ms_ = to_local_ms(t);
}

// One fake serves as both tick and clock source. The replaced sources are kept so the destructor
// can put them back.
ScopedFakeTime::ScopedFakeTime(uint64_t start_ticks, LocalTime start_time)
    : fake_(std::make_shared<FakeTime>(start_ticks, start_time)),
      previous_ticks_(install_tick_source(fake_)),
      previous_clock_(install_clock_source(fake_)) {}

// Restores whatever was installed before, which may be another fake or nothing.
ScopedFakeTime::~ScopedFakeTime() {
  install_tick_source(std::move(previous_ticks_));
  install_clock_source(std::move(previous_clock_));
}

}  // namespace yz::plat

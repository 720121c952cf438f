/*
 * Checks the platform's tick counters and local clock: 32-bit tick differences across the wrap,
 * real readings against one another and against the C run-time, and the fake sources that
 * ScopedFakeTime installs over the real ones. The fake tests move ticks and clock only through
 * advance() and the setters. They then check both sides, date rollover, and the restoring of
 * earlier sources when scopes end, also while other threads read. Calendar conversion is checked
 * against fixed day numbers counted from 1970-01-01.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "yz/platform/thread.h"
#include "yz/platform/time.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::plat;

// ticks_between counts forward modulo 2^32 and never goes negative: from 0xFFFFFFF0 to 0x10 is
// 0x10 up to the wrap plus 0x10 after it, 0x20.
TEST(Ticks, DifferencesSurviveTheWrap) {
  struct Case {
    uint32_t from, to, expected;
  };
  const Case cases[] = {
      {0, 0, 0},
      {10, 25, 15},
      {0xFFFFFFF0u, 0x10u, 0x20u},
      {0xFFFFFFFFu, 0u, 1u},
      {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},  // "to" is a whole cycle minus one later
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticks_between(c.from, c.to), c.expected) << c.from << " -> " << c.to;
  }
}

// Under wine the tick count is read from a page its server updates: a
// starved server leaves it behind for a while, then it catches up.  So each
// check brackets a read between two others, and the advance is waited for.
TEST(Ticks, RealTicksAdvanceWithRealTime) {
  const uint64_t a = tick_count64();
  const uint32_t t32 = tick_count();
  const uint64_t b = tick_count64();
  // The 32-bit read falls between the two 64-bit reads, so its forward distance from a's low half
  // can be at most b - a.
  EXPECT_LE(ticks_between(static_cast<uint32_t>(a), t32), b - a) << "32-bit tick is the low half";
  const auto start = yz::test::Clock::now();
  sleep_ms(120);
  // t1 is captured by the wait so a failure prints the last advance seen; the upper bound below
  // allows the wall time actually spent plus 2000 ms of lag.
  uint64_t t1 = b;
  EXPECT_TRUE(yz::test::WaitUntil([&] {
    t1 = tick_count64();
    return t1 - b >= 100;
  })) << t1 - b;
  EXPECT_LT(t1 - b, static_cast<uint64_t>(yz::test::MsSince(start)) + 2000u);
  // With no fake installed, tick_count64 reads the real source and so must fall between two direct
  // real reads.
  const uint64_t r0 = real_tick_count64();
  const uint64_t t2 = tick_count64();
  const uint64_t r1 = real_tick_count64();
  EXPECT_LE(r0, t2);
  EXPECT_LE(t2, r1);
}

TEST(FakeTime, TicksAndClockMoveOnlyWhenToldAndAcrossTheWrap) {
  // Fields run year, month, day_of_week, day, hour, minute, second, milliseconds: Thursday 1
  // January 2026 at 09:30.
  LocalTime start{2026, 1, 4, 1, 9, 30, 0, 0};
  // Ticks start 60'000 below the 32-bit wrap: advancing 60'001 carries the 64-bit count to
  // 0x100000000 (low half 0), and the clock from 09:30:00.000 to 09:31:00.001 on the same day.
  ScopedFakeTime fake(0xFFFFFFFFull - 60'000, start);
  uint32_t begin = tick_count();
  EXPECT_EQ(begin, 0xFFFFFFFFu - 60'000);
  EXPECT_EQ(local_time(), start);
  sleep_ms(30);
  EXPECT_EQ(tick_count(), begin) << "a fake does not move by itself";

  fake.advance(60'001);
  EXPECT_EQ(tick_count(), 0u);
  EXPECT_EQ(tick_count64(), 0x100000000ull);
  EXPECT_EQ(ticks_since(begin), 60'001u);

  LocalTime later = local_time();
  EXPECT_EQ(later.hour, 9);
  EXPECT_EQ(later.minute, 31);
  EXPECT_EQ(later.second, 0);
  EXPECT_EQ(later.milliseconds, 1);
  EXPECT_EQ(later.day, 1);

  // The real sources stay reachable under the fake.
  EXPECT_GT(real_local_time().year, 2000);
}

TEST(FakeTime, ClockCrossesDaysMonthsYearsAndLeapDays) {
  struct Case {
    LocalTime from;
    uint64_t advance_ms;
    LocalTime to;
  };
  // Rows cross a 2024 leap day, a non-leap 2023 February, a year end, 2100 (a century, not leap)
  // and 2000 (divisible by 400, leap); the last adds 31 days plus 3'723'004 ms (1 h 2 min 3.004 s)
  // to a Thursday, giving Sunday, day_of_week 0.
  const Case cases[] = {
      {{2024, 2, 3, 28, 23, 59, 59, 999}, 1, {2024, 2, 4, 29, 0, 0, 0, 0}},
      {{2023, 2, 2, 28, 12, 0, 0, 0}, 86'400'000, {2023, 3, 3, 1, 12, 0, 0, 0}},
      {{2023, 12, 0, 31, 23, 59, 59, 500}, 500, {2024, 1, 1, 1, 0, 0, 0, 0}},
      {{2100, 2, 0, 28, 6, 0, 0, 0}, 86'400'000, {2100, 3, 1, 1, 6, 0, 0, 0}},
      {{2000, 2, 1, 28, 6, 0, 0, 0}, 86'400'000, {2000, 2, 2, 29, 6, 0, 0, 0}},
      {{2026, 1, 4, 1, 0, 0, 0, 0}, 31ull * 86'400'000 + 3'723'004, {2026, 2, 0, 1, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    ScopedFakeTime fake(1000, c.from);
    EXPECT_EQ(local_time(), c.from);
    fake.advance(c.advance_ms);
    LocalTime got = local_time();
    EXPECT_EQ(got, c.to) << got.year << "-" << got.month << "-" << got.day << " " << got.hour
                         << ":" << got.minute << ":" << got.second << "." << got.milliseconds
                         << " dow " << got.day_of_week;
    EXPECT_EQ(tick_count64(), 1000 + c.advance_ms);
  }
}

TEST(FakeTime, SettersMoveOneSideOnly) {
  // Each setter changes only its own source: the clock read here must survive set_ticks, and the
  // ticks set first must survive set_local_time.
  ScopedFakeTime fake(500);
  LocalTime before = local_time();
  fake.fake().set_ticks(0xFFFFFFFFull);
  EXPECT_EQ(tick_count(), 0xFFFFFFFFu);
  EXPECT_EQ(local_time(), before);
  LocalTime noon{2030, 6, 6, 15, 12, 0, 0, 0};
  fake.fake().set_local_time(noon);
  EXPECT_EQ(local_time(), noon);
  EXPECT_EQ(tick_count64(), 0xFFFFFFFFull);
}

TEST(FakeTime, UninstallRestoresRealSourcesAndPrevious) {
  {
    ScopedFakeTime outer(5);
    {
      ScopedFakeTime inner(9);
      EXPECT_EQ(tick_count64(), 9u);
    }
    // Each scope restores the source it replaced, so once both end no fake remains and the install
    // calls report nullptr as what they replace.
    EXPECT_EQ(tick_count64(), 5u) << "the inner scope restores the outer fake";
  }
  uint64_t real = real_tick_count64();
  EXPECT_LE(tick_count64() - real, 50u);
  EXPECT_EQ(install_tick_source(nullptr), nullptr);
  EXPECT_EQ(install_clock_source(nullptr), nullptr);
}

TEST(FakeTime, InstallAndReadFromManyThreadsAtOnce) {
  // Readers see either the real ticks or the fake's fixed value, never junk,
  // while the fake is swapped in and out underneath them.
  auto fake = std::make_shared<FakeTime>(7);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Read before any reader starts, so every real tick a reader sees is at least this; a value
  // below it that isn't the fake's 7 is a bad read.
  uint64_t real_floor = real_tick_count64();
  std::thread readers[3];
  for (auto& r : readers) {
    r = std::thread([&] {
      while (!done.load()) {
        uint64_t t = tick_count64();
        if (t != 7 && t < real_floor) ++bad;
        (void)local_time();
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    install_tick_source(fake);
    install_clock_source(fake);
    install_tick_source(nullptr);
    install_clock_source(nullptr);
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Calendar, DayCountsAgreeWithKnownDates) {
  // Day numbers and weekdays worked out independently (python3 datetime).
  struct Case {
    int32_t year;
    uint32_t month, day;
    int64_t days;
    uint16_t day_of_week;
  };
  // Day 0 is 1970-01-01, a Thursday (4) with Sunday as 0; negative days reach back through 1900 to
  // 1601.
  const Case cases[] = {
      {1970, 1, 1, 0, 4},       {1969, 12, 31, -1, 3},     {2000, 1, 1, 10957, 6},
      {2000, 3, 1, 11017, 3},   {2024, 2, 29, 19782, 4},   {2100, 3, 1, 47541, 1},
      {1900, 2, 28, -25509, 3}, {2038, 1, 19, 24855, 2},   {1601, 1, 1, -134774, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    LocalTime t = civil_from_days(c.days);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.day_of_week, c.day_of_week) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(Clock, RealLocalTimeMatchesTheCRuntime) {
  // The C run-time's localtime is an independent reading of the same clock;
  // retry when a minute boundary falls between the two reads.
  for (int attempt = 0; attempt < 3; ++attempt) {
    LocalTime ours = real_local_time();
    std::time_t now = std::time(nullptr);
    std::tm theirs = *std::localtime(&now);
    // Only the minute is compared before retrying; std::tm counts years from 1900 and months from
    // 0, and tm_wday also puts Sunday at 0.
    if (ours.minute != theirs.tm_min) continue;
    EXPECT_EQ(ours.year, theirs.tm_year + 1900);
    EXPECT_EQ(ours.month, theirs.tm_mon + 1);
    EXPECT_EQ(ours.day, theirs.tm_mday);
    EXPECT_EQ(ours.day_of_week, theirs.tm_wday);
    EXPECT_EQ(ours.hour, theirs.tm_hour);
    EXPECT_LT(ours.milliseconds, 1000);
    return;
  }
  FAIL() << "minute kept changing between reads";
}

}  // namespace

/*
 * Exercises MDateTime and a 32-bit instantiation of the BasicDateTime template. It covers building
 * values from date and time numbers or from parts, the padded and unpadded text forms, parsing,
 * arithmetic in seconds, and how invalid values behave. The clock test installs a fake time
 * source, so Now and the elapsed-time queries give fixed results.
 */
#include "yz/base/datetime.h"

#include <gtest/gtest.h>

#include "yz/platform/time.h"

namespace YZ_TEST_UNIT {

// The CTP plug-in's form, as it will declare it.
class DateTime32 : public yz::base::BasicDateTime<DateTime32, std::int32_t> {
 public:
  using BasicDateTime::BasicDateTime;
  DateTime32() = default;
};

TEST(DateTime, NumbersTextsAndParts) {
  const MDateTime t(20240105, 93005);
  EXPECT_STREQ(t.Format().GetBuffer(), "2024-01-05 09:30:05");
  EXPECT_STREQ(t.FormatDate().GetBuffer(), "2024-1-5");
  EXPECT_STREQ(t.FormatTime().GetBuffer(), "9:30:5");
  EXPECT_EQ(t.GetDateNumber(), 20240105);
  EXPECT_EQ(t.GetTimeNumber(), 93005);
  EXPECT_EQ(t.GetWeekDay(), 5);  // a Friday
  // The year day counts from zero, so January 5 gives 4.
  EXPECT_EQ(t.GetYearDay(), 4);
  std::uint16_t y, m, d;
  t.GetDate(y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240105);
  EXPECT_EQ(MDateTime(2024, 1, 5, 9, 30, 5), t);
  // The difference is a span in seconds: 9*3600 + 30*60 + 5 = 34205 seconds since midnight of the
  // same day.
  EXPECT_EQ((t - MDateTime(2024, 1, 5)).GetSeconds(), 9u * 3600 + 30 * 60 + 5);
  EXPECT_STREQ((t + 60).FormatTime().GetBuffer(), "9:31:5");
  MDateTime u = t;
  u += 86400;
  EXPECT_EQ(u.GetDateNumber(), 20240106);
  MDateTime p;
  // Parse returns the value it stores, and -1 when the text does not parse.
  EXPECT_EQ(p.Parse("2024-01-05 09:30:05"), t.GetValue());
  EXPECT_EQ(p, t);
  EXPECT_STREQ(MDateTime::FromTimeOfDay(1, 2, 3).FormatTime().GetBuffer(), "1:2:3");
}

TEST(DateTime, TimesThatCannotBeBrokenDown) {
  MDateTime bad;
  EXPECT_EQ(bad.Parse("not a date"), -1);
  EXPECT_STREQ(bad.Format().GetBuffer(), "无效时间日期");
  EXPECT_EQ(bad.GetDateNumber(), 0);
  EXPECT_EQ(bad.GetWeekDay(), MErrorCode::kDateTimeInvalid);
  EXPECT_EQ(bad.GetYearDay(), MErrorCode::kDateTimeInvalid);
  std::uint16_t h = 9, m = 9, s = 9;
  bad.GetTime(h, m, s);
  EXPECT_EQ(h + m + s, 0);
  EXPECT_EQ(MDateTime(1969, 6, 1).GetValue(), -1);
  // The 32-bit form ends in January 2038, the 64-bit one does not.
  EXPECT_EQ(DateTime32(2040, 1, 1).GetValue(), -1);
  EXPECT_STREQ(MDateTime(2040, 1, 1).FormatDate().GetBuffer(), "2040-1-1");
  EXPECT_STREQ(DateTime32(20300101, 0).FormatDate().GetBuffer(), "2030-1-1");
}

TEST(DateTime, NowFollowsTheClock) {
  yz::plat::ScopedFakeTime fake(1000, {2024, 1, 5, 5, 9, 30, 5, 0});
  const MDateTime now = MDateTime::Now();
  EXPECT_STREQ(now.Format().GetBuffer(), "2024-01-05 09:30:05");
  // advance takes milliseconds: 3725000 ms is 3725 s, which is 1 h 2 min 5 s, shown by SinceText
  // in the unpadded form 1:2:5.
  fake.advance(3725000);
  EXPECT_EQ(now.SecondsSince(), 3725);
  EXPECT_STREQ(now.SinceText().GetBuffer(), "1:2:5");
}

}  // namespace

/*
 * Checks MCounter against a faked tick clock: Elapsed subtracts modulo 2^32, so the 500 + 1 + 699
 * ticks across the wrap give 1200.
 */
#include "yz/base/counter.h"

#include <gtest/gtest.h>

#include "yz/platform/time.h"

namespace YZ_TEST_UNIT {

TEST(Counter, ElapsedAcrossTheWrapAndText) {
  yz::plat::ScopedFakeTime fake(0xFFFFFFFFull - 500);  // half a second before the wrap
  MCounter c;
  EXPECT_TRUE(c.IsZero());
  EXPECT_EQ(c.Start(), 0xFFFFFFFFu - 500);
  EXPECT_FALSE(c.IsZero());
  fake.advance(1200);  // the 32-bit tick count has wrapped to 699
  EXPECT_EQ(yz::plat::tick_count(), 699u);
  EXPECT_EQ(c.Elapsed(), 1200u);
  struct Case {
    std::uint64_t ms;
    const char* text;
  } const cases[] = {{0, "0:0:0"}, {999, "0:0:0"}, {3725000, "1:2:5"}, {59 * 60000 + 59999, "0:59:59"}, {90000000, "25:0:0"}};
  for (const Case& k : cases) {
    c.Start();
    fake.advance(k.ms);
    EXPECT_STREQ(c.ElapsedText().GetBuffer(), k.text) << k.ms;
  }
}

}  // namespace

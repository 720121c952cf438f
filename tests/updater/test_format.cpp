/*
 * Checks the printf-style Format over char16_t strings as the log uses it: widths and padding,
 * signs, hex case, a 32-bit long, 64-bit ll, fixed decimals, wide characters and strings, and a
 * null string printed as (null).
 */
#include <gtest/gtest.h>

#include "upd_test.h"
#include "yz/upd/format.h"

using yz::upd::Format;
using yz::test::U8;

TEST(UpdFormat, ConversionsAsTheLogUsesThem) {
  struct Case {
    std::u16string got, want;
  };
  const Case cases[] = {
      {Format(u"[%s %d%02d%02d %02d%02d%02d.%03d %lu]: ", u"信息", 2026, 3, 9, 7, 5, 4, 12, 4321u),
       u"[信息 20260309 070504.012 4321]: "},
      {Format(u"%d|%d|%i", 0, -2147483647 - 1, 42), u"0|-2147483648|42"},
      // long is 32 bits on every build, as on Windows.
      {Format(u"%ld|%lu|%lu", 4294967296LL + 5, 4294967295u, -1), u"5|4294967295|4294967295"},
      {Format(u"%lld|%llu", -9000000000LL, 18000000000ULL), u"-9000000000|18000000000"},
      {Format(u"%x|%X|%08X|%08lx", 255, 0xBEEFu, 0x1Fu, 0x080404B0u), u"ff|BEEF|0000001F|080404b0"},
      {Format(u"%.2f|%.2f|%f", 2.005, -0.5, 1.5), u"2.00|-0.50|1.500000"},
      {Format(u"%03d|%05d|%-4d|%4s|%-3s|", -7, 42, 3, u"ab", u"c"), u"-07|00042|3   |  ab|c  |"},
      {Format(u"100%%|%c|%s", u'中', std::u16string(u"串")), u"100%|中|串"},
      {Format(u"%u,%u,%u,%u", 1u, 0u, 65535u, 7u), u"1,0,65535,7"},
      {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << U8(c.got);
}

TEST(UpdFormat, MismatchesAndMissingArgumentsAreVisibleNotUndefined) {
  // A type mismatch or a missing argument prints (?), while an unknown or incomplete conversion is
  // copied unchanged.
  EXPECT_EQ(Format(u"%s|%d", 5, u"x"), u"(?)|(?)");
  EXPECT_EQ(Format(u"%d %d", 1), u"1 (?)");
  EXPECT_EQ(Format(u"%q %d", 3), u"%q 3");
  EXPECT_EQ(Format(u"tail %0"), u"tail %0");
}

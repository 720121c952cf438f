// Number lists of YZTradeUtil: parsing and formatting tables, the bounds of
// the output array and text, and the round trip the cancel path relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "YZTradeUtil.h"

namespace YZ_TEST_UNIT {

using Numbers = std::vector<int>;
// Every output slot is filled with this before a call; a slot still holding it afterwards was not
// written.
constexpr int kGuard = 0x5A5A5A5A;

// Capacity is the array length passed, result the expected return, and numbers the expected
// leading slots.
struct ParseCase {
  const char* name;
  std::string text;
  char separator;
  int capacity;
  int result;
  Numbers numbers;
};

// Joins the numbers from to to, inclusive, with sep between them; for example, Join(1, 4, " ")
// gives "1 2 3 4".
std::string Join(int from, int to, const char* sep) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i > from ? sep : "") + std::to_string(i);
  return s;
}

TEST(UtilString2Numbers, ParsesTheTable) {
  // 255 characters: 1000000001 .. 1000000023 and blanks padding the end.
  std::string long_list;
  // After i numbers the length is 11i - 1; the loop stops at 23 numbers (252 characters) because
  // 252 + 11 exceeds 255.
  for (int i = 1; long_list.size() + 11 <= 255; ++i)
    long_list += (i > 1 ? " " : "") + std::to_string(1000000000 + i);
  // Blanks pad the text to exactly 255 characters, so trailing separators sit at the limit.
  long_list.resize(255, ' ');
  ASSERT_EQ(long_list.size(), 255u);
  // Only 16 of the 23 numbers fit the capacity of 16 used in the 255-character row.
  Numbers first16;
  for (int i = 1; i <= 16; ++i) first16.push_back(1000000000 + i);

  // The rows allow blanks around an item but not inside one: under ',' the item "1 2" is skipped
  // while " 5 " reads as 5; with a NUL separator the whole text is one item.
  const ParseCase cases[] = {
      {"two numbers", "17 18", ' ', 16, 2, {17, 18}},
      {"one number", "40", ' ', 16, 1, {40}},
      {"empty text", "", ' ', 16, 0, {}},
      {"only separators", "    ", ' ', 16, 0, {}},
      {"extra separators", "  17   18 ", ' ', 16, 2, {17, 18}},
      {"comma", "5,7,9", ',', 16, 3, {5, 7, 9}},
      {"comma with blanks", " 5 , 7,9 ", ',', 16, 3, {5, 7, 9}},
      {"bar, empty items", "|5||7|", '|', 16, 2, {5, 7}},
      {"tab", "1\t2", '\t', 16, 2, {1, 2}},
      {"space is text under comma", "1 2,3", ',', 16, 1, {3}},
      {"signs", "+5 -7 -0 +0", ' ', 16, 4, {5, -7, 0, 0}},
      {"leading zeros", "007 0010 0", ' ', 16, 3, {7, 10, 0}},
      {"int32 limits", "2147483647 -2147483648", ' ', 16, 2, {2147483647, -2147483647 - 1}},
      {"overflow skipped", "2147483648 1 -2147483649 2", ' ', 16, 2, {1, 2}},
      {"far overflow skipped", "99999999999999999999999 3", ' ', 16, 1, {3}},
      {"non-numbers skipped", "abc 4 12x 0x10 - + 1.5 5", ' ', 16, 2, {4, 5}},
      {"double sign", "--4 +-4 4", ' ', 16, 1, {4}},
      {"no numbers at all", "x y z", ' ', 16, 0, {}},
      {"capacity 16 of 20", Join(1, 20, " "), ' ', 16, 16,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"capacity 3", "1 2 3 4", ' ', 3, 3, {1, 2, 3}},
      {"capacity 1", "9 8", ' ', 1, 1, {9}},
      {"bad items do not use capacity", "x 1 y 2", ' ', 2, 2, {1, 2}},
      {"255 characters", long_list, ' ', 16, 16, first16},
      {"255 digits", std::string(255, '7'), ' ', 16, 0, {}},
      {"NUL separator: one item", "42", '\0', 16, 1, {42}},
      {"NUL separator: blanks inside", "4 2", '\0', 16, 0, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards after the capacity catch a write past it.
    std::vector<int> out(static_cast<std::size_t>(c.capacity) + 4, kGuard);
    const int n = YZUTIL_String2Numbers(c.text.c_str(), c.separator, out.data(), c.capacity);
    EXPECT_EQ(n, c.result);
    // A negative return is clamped to 0, so the slot and guard checks below never use a negative
    // count.
    const int got = n > 0 ? n : 0;
    EXPECT_EQ(Numbers(out.begin(), out.begin() + got), c.numbers);
    // Every slot from the returned count on must still hold kGuard; this catches writes from
    // skipped items and past the capacity.
    for (std::size_t i = static_cast<std::size_t>(got); i < out.size(); ++i)
      EXPECT_EQ(out[i], kGuard) << "slot " << i << " written";
  }
}

// A null text, a null array, or a capacity of zero or less must each give -1 and leave all four
// slots untouched.
TEST(UtilString2Numbers, RefusesBadArguments) {
  int out[4] = {kGuard, kGuard, kGuard, kGuard};
  EXPECT_EQ(YZUTIL_String2Numbers(nullptr, ' ', out, 4), -1);
  EXPECT_EQ(YZUTIL_String2Numbers("1 2", ' ', nullptr, 4), -1);
  EXPECT_EQ(YZUTIL_String2Numbers("1 2", ' ', out, 0), -1);
  EXPECT_EQ(YZUTIL_String2Numbers("1 2", ' ', out, -5), -1);
  for (int v : out) EXPECT_EQ(v, kGuard);
}

// Size is the byte length passed for the text, result the expected count of numbers written.
struct FormatCase {
  const char* name;
  Numbers numbers;
  char separator;
  int size;
  int result;
  std::string text;
};

// Only whole numbers are written: "1 2 3" needs 6 bytes with its NUL, so size 5 stops after "1 2".
TEST(UtilNumbers2String, FormatsWholeNumbersWithinTheSize) {
  // 23 ten-digit numbers take 23 * 11 - 1 = 252 bytes; a 24th would need 263.
  Numbers thirty(30, 1000000000);
  std::string twenty_three = std::string("1000000000");
  for (int i = 1; i < 23; ++i) twenty_three += " 1000000000";
  // Sixteen 11-character numbers with 15 separators take 191 bytes plus the NUL, so all 16 must
  // fit in 256.
  Numbers sixteen_min(16, -2147483647 - 1);
  std::string sixteen_min_text = "-2147483648";
  for (int i = 1; i < 16; ++i) sixteen_min_text += " -2147483648";

  const FormatCase cases[] = {
      {"two numbers", {17, 18}, ' ', 256, 2, "17 18"},
      {"one number", {40}, ' ', 256, 1, "40"},
      {"no numbers", {}, ' ', 256, 0, ""},
      {"signs and limits", {-5, 0, 2147483647, -2147483647 - 1}, ',', 256, 4,
       "-5,0,2147483647,-2147483648"},
      {"sixteen widest", sixteen_min, ' ', 256, 16, sixteen_min_text},
      {"256-byte limit", thirty, ' ', 256, 23, twenty_three},
      {"exact fit", {1, 2, 3}, ' ', 6, 3, "1 2 3"},
      {"one byte short", {1, 2, 3}, ' ', 5, 2, "1 2"},
      {"first fits exactly", {123, 456}, ' ', 4, 1, "123"},
      {"first does not fit", {123, 456}, ' ', 3, 0, ""},
      {"size 1", {1}, ' ', 1, 0, ""},
      {"size 2", {1, 2}, ' ', 2, 1, "1"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes after the size must stay untouched.
    std::string buf(static_cast<std::size_t>(c.size) + 8, 'Z');
    const int n = YZUTIL_Numbers2String(c.numbers.data(), static_cast<int>(c.numbers.size()),
                                        c.separator, buf.data(), c.size);
    EXPECT_EQ(n, c.result);
    // The text must be terminated inside the size even when no number is written.
    const std::size_t nul = buf.find('\0');
    ASSERT_LT(nul, static_cast<std::size_t>(c.size)) << "not terminated within the size";
    EXPECT_EQ(buf.substr(0, nul), c.text);
    // The 'Z' bytes after the size show nothing was written past it.
    EXPECT_EQ(buf.substr(static_cast<std::size_t>(c.size)), std::string(8, 'Z'));
  }
}

// A size of zero or less returns -1 and leaves the buffer alone; a null array or a NUL separator
// returns -1 after writing an empty string; a negative count is not refused and writes an empty
// string.
TEST(UtilNumbers2String, RefusesBadArgumentsSafely) {
  const int nums[] = {1, 2};
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(YZUTIL_Numbers2String(nums, 2, ' ', buf, 0), -1);
  EXPECT_EQ(YZUTIL_Numbers2String(nums, 2, ' ', buf, -1), -1);
  EXPECT_EQ(buf[0], 'Z') << "size 0 must leave the text alone";
  EXPECT_EQ(YZUTIL_Numbers2String(nums, 2, ' ', nullptr, 8), -1);

  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(YZUTIL_Numbers2String(nullptr, 2, ' ', buf, 8), -1);
  EXPECT_EQ(buf[0], '\0');
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(YZUTIL_Numbers2String(nums, 2, '\0', buf, 8), -1);
  EXPECT_EQ(buf[0], '\0');
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(YZUTIL_Numbers2String(nums, -3, ' ', buf, 8), 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST(UtilNumberLists, RoundTripThroughTheCancelSizes) {
  // The cancel path formats at most 16 numbers into 256 bytes, and the other
  // side reads them back with capacity 16: every such list must survive.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> count_of(1, 16);
  std::uniform_int_distribution<int> value_of(-2147483647 - 1, 2147483647);
  // Each round draws 1 to 16 values over the full int range.
  for (int round = 0; round < 500; ++round) {
    Numbers in(static_cast<std::size_t>(count_of(rng)));
    for (int& v : in) v = value_of(rng);
    // 256 bytes is the text size the cancel path uses.
    char text[256];
    ASSERT_EQ(YZUTIL_Numbers2String(in.data(), static_cast<int>(in.size()), ' ', text, 256),
              static_cast<int>(in.size()));
    // The host reads at most 255 characters before parsing.
    ASSERT_LE(std::strlen(text), 255u);
    int out[16];
    const int n = YZUTIL_String2Numbers(text, ' ', out, 16);
    // A non-positive return compares as an empty list, which fails because every list holds at
    // least one number.
    ASSERT_EQ(Numbers(out, out + (n > 0 ? n : 0)), in) << text;
  }
}

}  // namespace

/*
 * Tests MString's capacity rule, its growth when appending or assigning from its own buffer,
 * number and character constructors, comparison and concatenation operators, Find, GetAt and SetAt
 * bounds, Format overflow, trimming, and case changes that skip GBK trail bytes.
 */
#include "yz/base/mstring.h"

#include <gtest/gtest.h>

#include <string>

#include "yz/base/error_code.h"

namespace YZ_TEST_UNIT {

TEST(MString, CapacityRule) {
  struct Case {
    std::size_t length;
    int capacity;
  } const cases[] = {{0, 256}, {254, 256}, {255, 512}, {510, 512}, {511, 768}, {766, 768}, {767, 1024}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    MString s(text.c_str());
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.length;
    EXPECT_EQ(s.GetLength(), static_cast<int>(c.length));
    // The fill constructor takes its length as uint16_t and must follow the same rule.
    MString fill('y', static_cast<std::uint16_t>(c.length));
    EXPECT_EQ(fill.GetCapacity(), c.capacity) << c.length;
    EXPECT_EQ(std::string(fill.GetBuffer()), std::string(c.length, 'y'));
  }
  MString s(std::string(254, 'a').c_str());
  s += "b";
  EXPECT_EQ(s.GetCapacity(), 512);
  EXPECT_EQ(std::string(s.GetBuffer()), std::string(254, 'a') + "b");
  // Appending a text from our own buffer while it moves to the heap.
  s = std::string(200, 'c').c_str();
  s += s;
  EXPECT_EQ(std::string(s.GetBuffer()), std::string(400, 'c'));
  s = s.GetBuffer() + 390;  // assignment from inside the own buffer
  EXPECT_STREQ(s.GetBuffer(), "cccccccccc");
  EXPECT_EQ(s.GetCapacity(), 512);  // never shrinks
}

TEST(MString, NumbersCharactersAndOperators) {
  EXPECT_STREQ(MString(static_cast<short>(-5)).GetBuffer(), "-5");
  EXPECT_STREQ(MString(static_cast<unsigned short>(65535)).GetBuffer(), "65535");
  // Writing -2147483647 - 1 gives INT_MIN without a literal that overflows int.
  EXPECT_STREQ(MString(-2147483647 - 1).GetBuffer(), "-2147483648");
  EXPECT_STREQ(MString(4000000000u).GetBuffer(), "4000000000");
  EXPECT_STREQ(MString(-7L).GetBuffer(), "-7");
  EXPECT_STREQ(MString(7UL).GetBuffer(), "7");
  EXPECT_STREQ(MString('A').GetBuffer(), "A");
  EXPECT_STREQ(MString(static_cast<unsigned char>(0xB0)).GetBuffer(), "\xB0");
  MString a("abc"), b("abd");
  EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b && a == "abc" && "abc" == a);
  EXPECT_TRUE(MString("\x81") > MString("z")) << "bytes compare unsigned";
  EXPECT_STREQ(("x" + a + "y" + b).GetBuffer(), "xabcyabd");
}

TEST(MString, FindAtFormatTrimCase) {
  MString s("hello world");
  EXPECT_EQ(s.Find("hello"), 0);
  EXPECT_EQ(s.Find("world"), 6);
  EXPECT_EQ(s.Find("xyz"), MErrorCode::kStringNoMatch);
  EXPECT_EQ(s.GetAt(4), 'o');
  // GetAt returns '\0' past the text, both at the buffer's last byte and beyond it, instead of
  // failing.
  EXPECT_EQ(s.GetAt(255), '\0');
  EXPECT_EQ(s.GetAt(256), '\0');
  EXPECT_EQ(s.SetAt(0, 'H'), 1);
  EXPECT_EQ(s.SetAt(255, 'x'), MErrorCode::kStringBadOffset) << "the last byte stays the terminator";
  EXPECT_EQ(s.SetAt(256, 'x'), MErrorCode::kStringBadOffset);
  EXPECT_STREQ(s.GetBuffer(), "Hello world");
  // Format returns the new length, 4 for "42-x"; in the 256-byte buffer a 300-character result
  // returns -1 and keeps the first 255 characters.
  EXPECT_EQ(s.Format("%d-%s", 42, "x"), 4);
  EXPECT_STREQ(s.GetBuffer(), "42-x");
  EXPECT_EQ(s.Format("%s", std::string(300, 'z').c_str()), -1);
  EXPECT_EQ(s.GetLength(), 255);
  struct Trim {
    const char* in;
    const char* left;
    const char* right;
  } const trims[] = {{"  \t", "", ""}, {"  ab ", "ab ", "  ab"}, {"\r\nx\n", "x\n", "\r\nx"}, {"", "", ""}};
  for (const Trim& t : trims) {
    MString l(t.in), r(t.in);
    l.TrimLeft();
    r.TrimRight();
    EXPECT_STREQ(l.GetBuffer(), t.left);
    EXPECT_STREQ(r.GetBuffer(), t.right);
  }
  // GBK: 中 is D6 D0, 北 is B1 B1; a trail byte in the ASCII letter range
  // ("\x81\x41") must not be case-changed.
  MString g("Ab\x81\x41z");
  g.MakeLower();
  EXPECT_STREQ(g.GetBuffer(), "ab\x81\x41z");
  g.MakeUpper();
  EXPECT_STREQ(g.GetBuffer(), "AB\x81\x41Z");
}

}  // namespace

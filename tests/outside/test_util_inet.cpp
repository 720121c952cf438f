// Address texts of YZUTIL_inet_ntop: Windows family numbers, IPv4 and the
// RFC 5952 form of IPv6, worked out by hand per case; too-small texts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "YZTradeUtil.h"

namespace YZ_TEST_UNIT {

using Bytes16 = std::array<std::uint8_t, 16>;

struct Case {
  int family;
  Bytes16 bytes;  // the first 4 for IPv4
  const char* text;
};

// Groups of eight 16-bit values, as one would write them, to network bytes.
constexpr Bytes16 V6(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
                     std::uint16_t e, std::uint16_t f, std::uint16_t g, std::uint16_t h) {
  const std::uint16_t w[8] = {a, b, c, d, e, f, g, h};
  Bytes16 out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(w[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(w[i] & 0xFF);
  }
  return out;
}

constexpr Bytes16 V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Bytes16{a, b, c, d};
}

const Case kCases[] = {
    {2, V4(127, 0, 0, 1), "127.0.0.1"},
    {2, V4(0, 0, 0, 0), "0.0.0.0"},
    {2, V4(255, 255, 255, 255), "255.255.255.255"},
    {2, V4(192, 168, 10, 200), "192.168.10.200"},
    {2, V4(10, 0, 100, 9), "10.0.100.9"},
    {23, V6(0, 0, 0, 0, 0, 0, 0, 0), "::"},
    {23, V6(0, 0, 0, 0, 0, 0, 0, 1), "::1"},
    {23, V6(1, 0, 0, 0, 0, 0, 0, 0), "1::"},
    {23, V6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1), "2001:db8::1"},
    // Equal runs: the first is shortened.
    {23, V6(0x2001, 0xdb8, 0, 0, 1, 0, 0, 1), "2001:db8::1:0:0:1"},
    // The longer run wins even when it comes later.
    {23, V6(0x2001, 0, 0, 1, 0, 0, 0, 1), "2001:0:0:1::1"},
    // A single zero group is not shortened.
    {23, V6(0x2001, 0xdb8, 0, 1, 1, 1, 1, 1), "2001:db8:0:1:1:1:1:1"},
    {23, V6(1, 2, 3, 4, 5, 6, 7, 0), "1:2:3:4:5:6:7:0"},
    {23, V6(0, 1, 2, 3, 4, 5, 6, 7), "0:1:2:3:4:5:6:7"},
    {23, V6(0, 0, 1, 2, 3, 4, 5, 6), "::1:2:3:4:5:6"},
    {23, V6(0, 0, 1, 0, 0, 0, 0, 0), "0:0:1::"},
    {23, V6(0xfe80, 0, 0, 0, 0xABCD, 0xEF01, 0x2345, 0x6789), "fe80::abcd:ef01:2345:6789"},
    {23, V6(0x2001, 0xdb8, 0x0aaa, 0x00bb, 0x000c, 0xdddd, 0xeeee, 0xffff),
     "2001:db8:aaa:bb:c:dddd:eeee:ffff"},
    {23, V6(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff),
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    // IPv4-mapped addresses keep the dotted tail.
    {23, V6(0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0280), "::ffff:192.0.2.128"},
    {23, V6(0, 0, 0, 0, 0, 0xffff, 0, 0), "::ffff:0.0.0.0"},
    {23, V6(0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff), "::ffff:255.255.255.255"},
    // Other embedded forms stay hexadecimal.
    {23, V6(0, 0, 0, 0, 0, 0, 0xc000, 0x0280), "::c000:280"},
    {23, V6(0, 0, 0, 0, 0xffff, 0, 0xc000, 0x0280), "::ffff:0:c000:280"},
    {23, V6(0, 0, 0, 0, 0, 0xfffe, 0xc000, 0x0280), "::fffe:c000:280"},
};

TEST(UtilInetNtop, WritesTheUsualTextForms) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(YZUTIL_inet_ntop(c.family, c.bytes.data(), buf, 46),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(std::string(buf + 46, 18), std::string(18, 'Z'));
  }
}

TEST(UtilInetNtop, NeedsRoomForTheWholeTextAndItsNul) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const int len = static_cast<int>(std::strlen(c.text));
    for (int size : {len + 1, len, len - 1, 1}) {
      SCOPED_TRACE(size);
      std::string buf(static_cast<std::size_t>(len) + 8, 'Z');
      const int n = YZUTIL_inet_ntop(c.family, c.bytes.data(), buf.data(), size);
      const bool fits = size > len;
      EXPECT_EQ(n, fits ? len : -1);
      EXPECT_EQ(buf.c_str(), std::string(fits ? c.text : ""));
      EXPECT_EQ(buf.substr(static_cast<std::size_t>(size)),
                std::string(buf.size() - static_cast<std::size_t>(size), 'Z'))
          << "written past the size";
    }
  }
}

TEST(UtilInetNtop, RefusesUnknownFamiliesAndBadArguments) {
  const Bytes16 any = V6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
  // 10 is Linux's AF_INET6, 28 and 30 those of other systems; 0, 1 and -1
  // are no family at all.
  for (int family : {0, 1, 10, 24, 28, 30, -1}) {
    SCOPED_TRACE(family);
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(YZUTIL_inet_ntop(family, any.data(), buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], '\0');
  }
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(YZUTIL_inet_ntop(2, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(buf[0], '\0');
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(YZUTIL_inet_ntop(2, any.data(), buf, 0), -1);
  EXPECT_EQ(YZUTIL_inet_ntop(2, any.data(), buf, -4), -1);
  EXPECT_EQ(buf[0], 'Z') << "size 0 must leave the text alone";
  EXPECT_EQ(YZUTIL_inet_ntop(2, any.data(), nullptr, 16), -1);
}

}  // namespace

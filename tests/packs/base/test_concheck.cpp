// The ones'-complement check code: the RFC 1071 worked example and the
// properties a receiver relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "yz/base/concheck.h"

namespace YZ_TEST_UNIT {

uint16_t Code(const std::vector<unsigned char>& v) {
  return static_cast<uint16_t>(MConCheckCode::GetCheckCode(v.data(), static_cast<uint16_t>(v.size())) & 0xFFFF);
}

TEST(ConCheckCode, KnownValues) {
  struct Case {
    std::vector<unsigned char> bytes;
    uint16_t code;
  } cases[] = {
      // RFC 1071's example sums to 0xDDF2 as big-endian words, so its
      // checksum is 0x220D; read as little-endian words both are byte-swapped.
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x0D22},
      {{0xFF, 0xFF}, 0x0000},
      {{}, 0xFFFF},
      {{0x01}, 0xFFFE},          // an odd last byte is the low byte of a word
      {{0x00, 0x01}, 0xFEFF},
      {{0x34, 0x12, 0x01}, 0xEDCA},
      // 0xFFFF + 0xFFFF + 0x0002 = 0x20000: folding twice is needed.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 0xFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.bytes), c.code) << c.bytes.size();
  // The whole result is the complemented sum: its high bits are ones.
  EXPECT_EQ(MConCheckCode::GetCheckCode(nullptr, 0), 0xFFFFFFFFu);
}

TEST(ConCheckCode, DataFollowedByItsCodeVerifies) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> v(2 * (rng() % 300));
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    const uint16_t code = Code(v);
    v.push_back(static_cast<unsigned char>(code));
    v.push_back(static_cast<unsigned char>(code >> 8));
    const uint16_t check = Code(v);
    EXPECT_TRUE(check == 0 || check == 0xFFFF) << round;  // +0 and -0
  }
}

TEST(ConCheckCode, LengthIsSixteenBits) {
  // Summed over the length modulo 65536; the bytes behind are 0x01, so a sum
  // that took them would differ.  Expected: the complement of the prefix's
  // little-endian words (0x1234 -> 0xEDCB, 0x0034 -> 0xFFCB, none -> 0xFFFF).
  struct Case {
    std::size_t length;
    std::vector<unsigned char> prefix;
    uint16_t code;
  } const cases[] = {
      {65536, {}, 0xFFFF},
      {65537, {0x34}, 0xFFCB},
      {65538, {0x34, 0x12}, 0xEDCB},
      {65539, {0x34, 0x12, 0x01}, 0xEDCA},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> big(c.length, 0x01);
    std::copy(c.prefix.begin(), c.prefix.end(), big.begin());
    EXPECT_EQ(MConCheckCode::GetCheckCode(big.data(), big.size()) & 0xFFFF, c.code) << c.length;
  }
}

}  // namespace

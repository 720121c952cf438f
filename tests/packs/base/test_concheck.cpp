// The ones'-complement check code: the RFC 1071 worked example and the
// properties a receiver relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "yz/base/concheck.h"

namespace {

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
  std::vector<unsigned char> big(65536 + 2, 0);
  big[0] = 0x34;
  big[1] = 0x12;
  const uint32_t length = static_cast<uint32_t>(big.size());
  EXPECT_EQ(MConCheckCode::GetCheckCode(big.data(), static_cast<uint16_t>(length)) & 0xFFFF, 0xEDCBu);
}

}  // namespace

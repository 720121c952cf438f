// CRC-16/XMODEM against fixed values worked out with Python's binascii.crc_hqx.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "yz/base/concheck.h"
#include "yz/base/crc16.h"
#include "yz/base/md5.h"

namespace YZ_TEST_UNIT {

uint16_t Crc(const std::string& s, uint16_t start = 0) {
  return MCRC16::GetCRC(s.data(), static_cast<uint16_t>(s.size()), start);
}

TEST(Crc16, KnownValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  struct Case {
    std::string data;
    uint16_t start;
    uint16_t crc;
  } cases[] = {
      {"123456789", 0, 0x31C3},  // the XMODEM check value
      {"123456789", 0xFFFF, 0x29B1},
      {"123456789", 0x1D0F, 0xE5CC},
      {"A", 0, 0x58E5},
      {"A", 0xFFFF, 0xB915},
      {"The quick brown fox jumps over the lazy dog", 0, 0xF0C8},
      {all, 0, 0x7E55},
      {all, 0xFFFF, 0x3FBD},
      {"", 0, 0},
      {"", 0xFFFF, 0xFFFF},
      {"", 0x1234, 0x1234},
      {std::string(1, '\x01'), 0, 0x1021},  // table entries 1 and 2
      {std::string(1, '\x02'), 0, 0x2042},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc(c.data, c.start), c.crc) << c.data.size() << " " << c.start;
  EXPECT_EQ(MCRC16::GetCRC(nullptr, 0), 0);
}

TEST(Crc16, StartValueChainsPieces) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(Crc(text.substr(cut), Crc(text.substr(0, cut))), 0xF0C8) << cut;
}

TEST(Crc16, LengthIsSixteenBits) {
  // A buffer longer than 65535 bytes is checked over its length modulo
  // 65536; the bytes behind that are not zero, so a checker that took them
  // would give another value.  Expected values: binascii.crc_hqx of the
  // prefix alone.
  struct Case {
    std::size_t length;
    std::string prefix;
    uint16_t start;
    uint16_t crc;
  } const cases[] = {
      {65536, "", 0, 0},
      {65536, "", 0x1234, 0x1234},
      {65537, "A", 0, 0x58E5},
      {65536 + 9, "123456789", 0, 0x31C3},
      {65536 + 9, "123456789", 0xFFFF, 0x29B1},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> big(c.length, 0x5A);
    std::memcpy(big.data(), c.prefix.data(), c.prefix.size());
    EXPECT_EQ(MCRC16::GetCRC(big.data(), big.size(), c.start), c.crc) << c.length << " " << c.prefix;
  }
}

TEST(Crc16, ChecksumClassesAreRegistered) {
  for (const char* name : {"MCRC16", "MConCheckCode", "MMD5"}) {
    const MRuntimeClass* rc = MRuntimeClass::Find(name);
    ASSERT_NE(rc, nullptr) << name;
    ASSERT_NE(rc->GetBase(), nullptr);
    EXPECT_STREQ(rc->GetBase()->GetName(), "MObject");
    MObject* obj = rc->CreateObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetRuntimeClass(), rc);
    delete obj;
  }
  MCRC16 crc;
  EXPECT_EQ(crc.GetRuntimeClass(), &MCRC16::kRuntimeClass);
  // Keep the other two classes' records linked into this program.
  EXPECT_EQ(MConCheckCode().GetRuntimeClass(), &MConCheckCode::kRuntimeClass);
  EXPECT_EQ(MMD5().GetRuntimeClass(), &MMD5::kRuntimeClass);
}

}  // namespace

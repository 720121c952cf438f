// MD5: the RFC 1321 test suite and inputs around the padding boundaries
// (fixed digests from md5sum).
#include <gtest/gtest.h>

#include <string>

#include "yz/base/md5.h"

namespace YZ_TEST_UNIT {

// Hashes s with MMD5::GetDigest, expecting a return of 1, and spells the 16 digest bytes as 32
// lowercase hex characters, high nibble first, so a byte 0x9f becomes "9f".
std::string Md5Hex(const std::string& s) {
  unsigned char d[16];
  EXPECT_EQ(MMD5::GetDigest(s.data(), s.size(), d), 1);
  static const char x[] = "0123456789abcdef";
  std::string h;
  for (unsigned char b : d) h += {x[b >> 4], x[b & 15]};
  return h;
}

TEST(Md5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The input text follows the check so that a failing case shows which string it was.
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

TEST(Md5, PaddingBoundaries) {
  struct Case {
    size_t count;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
      {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  // Each input is count letters 'a'; MD5 appends a 0x80 byte and 8 length bytes, so 55 bytes still
  // fit one 64-byte block while 56 spill into a second, and 119 and 120 test the same edge one
  // block later.
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(std::string(c.count, 'a')), c.digest) << c.count;
}

}  // namespace

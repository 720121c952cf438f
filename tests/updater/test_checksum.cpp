// Base64, MD5 and CRC-16 of the updater against real peers (coreutils
// base64 and md5sum, Python's binascii) and the RFC 1321 suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/upd/checksum.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::upd;
using yz::test::ScratchFolder;
using yz::test::U8;

// Bytes that cover every value and no simple pattern.
std::string Sample(std::size_t n) {
  // A 32-bit xorshift (shifts 13, 17, 5) from a fixed seed, so equal n always gives equal bytes;
  // each output byte is the top byte of the state.
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string Md5Hex(std::string_view data) {
  unsigned char d[16];
  // Md5Digest takes an int length and returns 1 on success; Hex spaces its bytes, so callers strip
  // them with NoSpaces before comparing with a plain 32-digit digest.
  EXPECT_EQ(Md5Digest(data.data(), static_cast<int>(data.size()), d), 1);
  return yz::test::Hex(d, 16);
}

std::string NoSpaces(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

TEST(UpdChecksum, Base64PaddingAndEmpty) {
  const CBase64Coding b64;
  EXPECT_EQ(b64.Encode(""), "");
  // A null pointer with a nonzero length gives an empty string.
  EXPECT_EQ(b64.Encode(nullptr, 5), "");
  EXPECT_EQ(b64.Encode("f"), "Zg==");
  EXPECT_EQ(b64.Encode("fo"), "Zm8=");
  EXPECT_EQ(b64.Encode("foo"), "Zm9v");
  EXPECT_EQ(b64.Encode("user:pa ss"), "dXNlcjpwYSBzcw==");
  // No line break, also where the base library's encoder adds one (54 bytes).
  EXPECT_EQ(b64.Encode(Sample(54)).find_first_of("\r\n"), std::string::npos);
}

TEST(UpdChecksum, Rfc1321Suite) {
  const std::pair<std::string, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each RFC 1321 case is compared as lowercase hex with no separators.
  for (const auto& [text, want] : suite) EXPECT_EQ(NoSpaces(Md5Hex(text)), want) << text;

  unsigned char d[16];
  // A null buffer or a negative length is refused with -1.
  EXPECT_EQ(Md5Digest(nullptr, 3, d), -1);
  EXPECT_EQ(Md5Digest("abc", -1, d), -1);
  // After the refusals d must hold sixteen zero bytes, so a refused call clears the output.
  EXPECT_EQ(yz::test::Hex(d, 16), yz::test::Hex(std::string(16, '\0')));
}

TEST(UpdChecksum, PathMd5HexAndRefusals) {
  char16_t out[40];
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_FALSE(PathMd5("abc", 3, out, 32));  // no room for the zero
  // A refused call leaves the output untouched.
  EXPECT_EQ(out[0], u'#');
  EXPECT_FALSE(PathMd5(nullptr, 3, out, 40));
  EXPECT_FALSE(PathMd5("abc", 0, out, 40));
  ASSERT_TRUE(PathMd5("abc", 3, out, 33));
  EXPECT_EQ(std::u16string(out), u"900150983cd24fb0d6963f7d28e17f72");
  // Exactly 33 units are written, the 32 digits and the terminating zero, so out[33] keeps its
  // filler.
  EXPECT_EQ(out[33], u'#');
}

TEST(UpdChecksum, MutexNameOfAPath) {
  // hashlib.md5("c:\\app\\upd.exe\0".encode("utf-16-le")).hexdigest()
  std::u16string path = u"c:\\app\\upd.exe";
  std::string bytes;
  // Builds the UTF-16LE bytes by hand: low byte, then high byte, of each unit.
  for (char16_t c : path) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  // The two zero bytes of the terminator are part of the hashed input.
  bytes.append(2, '\0');
  char16_t out[33];
  ASSERT_TRUE(PathMd5(bytes.data(), bytes.size(), out, 33));
  EXPECT_EQ(std::u16string(out), u"5a488465fafa45f3dd58661da879cb2f");
}

TEST(UpdChecksum, Crc16CheckValueAndLongBuffers) {
  EXPECT_EQ(Crc16("123456789", 9, 0), 0x31C3);
  EXPECT_EQ(Crc16("", 0, 0), 0);
  // With no input the start value comes back unchanged.
  EXPECT_EQ(Crc16("", 0, 0x1D0F), 0x1D0F);
  // Past 65535 bytes the pieces chain: equal to one bytewise pass.
  const std::string big = Sample(200000);
  std::uint16_t crc = 0;
  for (unsigned char c : big) {
    // Bitwise reference CRC: the byte goes into the high half, then eight left shifts, each xoring
    // 0x1021 when the top bit was set.
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  // 200000 bytes span more than three 65535-byte pieces.
  EXPECT_EQ(Crc16(big.data(), big.size(), 0), crc);
}

#if !defined(YZ_TEST_UNDER_WINE)

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every prefix 0..300 of one sample through the peers in one run each.
class UpdChecksumPeers : public ::testing::Test {
 protected:
  // The shell peers read the 300-byte sample from this file.
  void SetUp() override { path_ = folder_.Write(u"sample.bin", sample_); }
  std::string Peer(const std::string& perPrefix) {
    std::string out;
    // head -c n feeds each prefix, n from 0 to 300, to the peer command, so a correct run prints
    // 301 results.
    const std::string cmd = "f='" + U8(path_) + "'; for n in $(seq 0 300); do head -c $n \"$f\" | " + perPrefix + "; done";
    EXPECT_TRUE(yz::test::RunCommand(cmd, &out)) << out;
    return out;
  }
  const std::string sample_ = Sample(300);
  ScratchFolder folder_;
  std::u16string path_;
};

TEST_F(UpdChecksumPeers, Base64AgainstCoreutils) {
  // base64 -w0 prints no newline, so echo adds one; the empty prefix then still gives its own
  // empty line.
  const auto want = Lines(Peer("base64 -w0; echo"));
  ASSERT_EQ(want.size(), 301u);
  const CBase64Coding b64;
  for (std::size_t n = 0; n <= 300; ++n) EXPECT_EQ(b64.Encode(sample_.data(), n), want[n]) << n;
}

TEST_F(UpdChecksumPeers, Md5AgainstMd5sum) {
  // cut keeps the 32 digits and drops the file name that md5sum appends.
  const auto want = Lines(Peer("md5sum | cut -c1-32"));
  ASSERT_EQ(want.size(), 301u);
  for (std::size_t n = 0; n <= 300; ++n) EXPECT_EQ(NoSpaces(Md5Hex(sample_.substr(0, n))), want[n]) << n;
}

TEST_F(UpdChecksumPeers, Crc16AgainstBinascii) {
  // The case is skipped where python3 is not available.
  YZ_REQUIRE_PEER(yz::test::HavePython(), "python3");
  std::string out;
  const std::string cmd = "python3 -c \"import binascii,sys; d=open(sys.argv[1],'rb').read(); "
                          "[print(binascii.crc_hqx(d[:n], 0)) for n in range(301)]; "
                          "print(binascii.crc_hqx(d*300, 0))\" '" + U8(path_) + "'";
  ASSERT_TRUE(yz::test::RunCommand(cmd, &out)) << out;
  const auto want = Lines(out);
  // 301 prefix results plus one line for the sample repeated 300 times.
  ASSERT_EQ(want.size(), 302u);
  for (std::size_t n = 0; n <= 300; ++n) EXPECT_EQ(std::to_string(Crc16(sample_.data(), n, 0)), want[n]) << n;
  std::string big;
  for (int i = 0; i < 300; ++i) big += sample_;
  EXPECT_EQ(std::to_string(Crc16(big.data(), big.size(), 0)), want[301]);  // 90000 bytes
}

#endif

}  // namespace

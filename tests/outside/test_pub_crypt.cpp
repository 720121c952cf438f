// CCrypt::Decrypt over fixed srl.yz bytes worked out by hand from the file
// form, and every way a file or a call is refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <YZTradePub.h>

namespace YZ_TEST_UNIT {

// Text "A=1\r\n" under the key "AB": byte i is text[i] ^ key[i % 2] ^ i.
//   'A' 41^41^00=00  '=' 3D^42^01=7E  '1' 31^41^02=72  CR 0D^42^03=4C
//   LF 0A^41^04=4F
// CRC-32 of the text 0xD122BE6C (python3: hex(binascii.crc32(b"A=1\r\n"))).
const std::string kSmall("YZSL\x01\x00\x05\x00\x00\x00\x6C\xBE\x22\xD1\x00\x7E\x72\x4C\x4F", 19);
const char kSmallText[] = "A=1\r\n";

std::string Decrypt(CCrypt& c, const std::string& file, int capacity, int* result) {
  // Guard bytes after the capacity must stay as they are.
  std::vector<char> out(static_cast<size_t>(capacity) + 16, '\x5A');
  std::memset(out.data(), 0, static_cast<size_t>(capacity));
  *result = c.Decrypt(file.data(), static_cast<int>(file.size()), out.data(), capacity);
  for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i)
    EXPECT_EQ(out[i], '\x5A') << "written past the capacity at " << i;
  return std::string(out.data(), static_cast<size_t>(capacity));
}

TEST(PubCrypt, HandWorkedFileDeciphers) {
  CCrypt c;
  ASSERT_EQ(c.SetKey("AB", 2), 0);
  int result = 0;
  const std::string out = Decrypt(c, kSmall, static_cast<int>(kSmall.size()) + 100, &result);
  EXPECT_EQ(result, 5);
  EXPECT_STREQ(out.c_str(), kSmallText);
  // The exact fit: the text and its NUL.
  const std::string tight = Decrypt(c, kSmall, 6, &result);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(tight, std::string(kSmallText, 6));
}

TEST(PubCrypt, RefusedFilesLeaveAnEmptyText) {
  struct Case {
    const char* what;
    std::string file;
    int capacity;
  };
  auto with = [](size_t at, char byte) {
    std::string s = kSmall;
    s[at] = byte;
    return s;
  };
  const Case cases[] = {
      {"wrong magic", with(0, 'X'), 100},
      {"other version", with(4, '\x02'), 100},
      {"length one more than the body", with(6, '\x06'), 100},
      {"length one less than the body", with(6, '\x04'), 100},
      {"huge length", with(9, '\x80'), 100},
      {"body cut short", kSmall.substr(0, kSmall.size() - 1), 100},
      {"trailing byte", kSmall + "x", 100},
      {"header only", kSmall.substr(0, 14), 100},
      {"shorter than a header", kSmall.substr(0, 9), 100},
      {"empty file", std::string(), 100},
      {"CRC changed", with(10, '\x6D'), 100},
      {"body byte changed", with(16, '\x73'), 100},
      {"no room for the NUL", kSmall, 5},
      {"one byte of room", kSmall, 1},
  };
  CCrypt c;
  ASSERT_EQ(c.SetKey("AB", 2), 0);
  for (const Case& k : cases) {
    int result = 0;
    const std::string out = Decrypt(c, k.file, k.capacity, &result);
    EXPECT_LT(result, 0) << k.what;
    EXPECT_EQ(out, std::string(static_cast<size_t>(k.capacity), '\0')) << k.what;
  }
}

TEST(PubCrypt, WrongKeyIsRefusedAndKeysAreChecked) {
  CCrypt c;  // built-in key, not "AB"
  int result = 0;
  std::string out = Decrypt(c, kSmall, 200, &result);
  EXPECT_LT(result, 0);
  EXPECT_EQ(out, std::string(200, '\0'));
  // "BA" gives other bytes at every position.
  ASSERT_EQ(c.SetKey("BA", 2), 0);
  out = Decrypt(c, kSmall, 200, &result);
  EXPECT_LT(result, 0);
  // Refused keys leave the key as it was.
  ASSERT_EQ(c.SetKey("AB", 2), 0);
  EXPECT_EQ(c.SetKey(nullptr, 2), -1);
  EXPECT_EQ(c.SetKey("", 0), -1);
  EXPECT_EQ(c.SetKey(std::string(65, 'k').c_str(), 65), -1);
  out = Decrypt(c, kSmall, 200, &result);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(c.SetKey(std::string(64, 'k').c_str(), 64), 0);
}

TEST(PubCrypt, BadArgumentsWriteNothingOutside) {
  CCrypt c;
  char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_LT(c.Decrypt(nullptr, 19, out, 8), 0);
  EXPECT_EQ(out[0], '\0');
  out[0] = 'x';
  EXPECT_LT(c.Decrypt(kSmall.data(), -1, out, 8), 0);
  EXPECT_EQ(out[0], '\0');
  out[0] = 'x';
  EXPECT_LT(c.Decrypt(kSmall.data(), 19, out, 0), 0);
  EXPECT_EQ(out[0], 'x');
  EXPECT_LT(c.Decrypt(kSmall.data(), 19, nullptr, 8), 0);
}

TEST(PubCrypt, EmptyTextIsAFile) {
  // magic, version 1, length 0, CRC-32 of nothing is 0.
  const std::string empty("YZSL\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
  CCrypt c;
  int result = -9;
  const std::string out = Decrypt(c, empty, 4, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, std::string(4, '\0'));
}

}  // namespace

// Base64 against fixed vectors and its own limits: the CR LF rule, line breaks
// in the input, short final groups and the bound on what the decoder writes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "yz/base/base64.h"

namespace YZ_TEST_UNIT {

std::string Encode(const std::string& in) {
  std::string out(static_cast<size_t>(Base64EncodedLength(static_cast<int>(in.size()))), '\0');
  int n = Base64Encode(in.data(), static_cast<int>(in.size()), out.data());
  EXPECT_EQ(n, static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Decodes from a heap copy of exactly the text's length (so a read past the
// input is caught by the sanitizers) into a buffer with guard bytes behind the
// declared bound.
std::string Decode(const std::string& text) {
  const int len = static_cast<int>(text.size());
  std::unique_ptr<char[]> in(new char[text.size() + 1]);
  std::memcpy(in.get(), text.data(), text.size());
  const int bound = Base64DecodedMaxLength(len);
  std::vector<unsigned char> out(static_cast<size_t>(bound) + 16, 0xEE);
  int n = Base64Decode(in.get(), len, out.data());
  EXPECT_GE(n, 0);
  EXPECT_LE(n, bound) << text;
  for (size_t i = static_cast<size_t>(bound); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << text;
  return std::string(out.begin(), out.begin() + n);
}

TEST(Base64, StandardVectors) {
  struct Case {
    const char* plain;
    const char* text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.plain), c.text);
    EXPECT_EQ(Decode(c.text), c.plain);
  }
  const std::string all_bytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  EXPECT_EQ(Encode(all_bytes.substr(250)), "+vv8/f7/");
  EXPECT_EQ(Decode("+vv8/f7/"), all_bytes.substr(250));
}

TEST(Base64, WholeLinesEndWithCrLf) {
  struct Case {
    int length;
    int chars;
    bool crlf;
  } cases[] = {{0, 0, false},    {1, 4, false},    {53, 72, false}, {54, 74, true},
               {55, 76, false},  {108, 146, true}, {136, 184, false}, {162, 218, true}};
  for (const auto& c : cases) {
    std::string in(static_cast<size_t>(c.length), 'x');
    std::string out = Encode(in);
    ASSERT_EQ(static_cast<int>(out.size()), c.chars) << c.length;
    EXPECT_EQ(out.find('\r') != std::string::npos, c.crlf) << c.length;
    if (c.crlf) {
      EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << c.length;
    }
    EXPECT_EQ(out.find('\n'), c.crlf ? out.size() - 1 : std::string::npos) << c.length;
    EXPECT_EQ(Decode(out), in) << c.length;
  }
}

TEST(Base64, RoundTripEveryLengthWithAndWithoutLineBreaks) {
  std::mt19937 rng(1234);
  for (int len = 0; len <= 300; ++len) {
    std::string in(static_cast<size_t>(len), '\0');
    for (char& ch : in) ch = static_cast<char>(rng());
    std::string text = Encode(in);
    ASSERT_EQ(Decode(text), in) << len;
    // Line breaks between groups, as mail and PEM writers put them, are skipped.
    std::string broken;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i % 8 == 0 && i != 0) broken += (i % 16 == 0) ? "\r\n" : "\n";
      broken += text[i];
    }
    ASSERT_EQ(Decode("\r\n" + broken), in) << len;
  }
}

TEST(Base64, DecoderRules) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      // Padding in the third place ends the text; in the fourth it does not.
      {"QQ==QUJD", "A"},
      {"QUI=QUJD", "ABABC"},
      // Characters outside the alphabet read as 0, without an error.
      {"Q!==", "@"},
      {"*AAA", std::string(3, '\0')},
      // Groups cut short by the end of the input read as padded with '='.
      {"Q", "@"},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUJDQQ", "ABCA"},
      {"QUJD\r\n", "ABC"},
      {"\r\n\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, RandomTextNeverOverrunsEitherSide) {
  static const char kChars[] = "ABCXYZabcxyz0189+/=\r\n!~ ";
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 40, '\0');
    for (char& ch : text) ch = kChars[rng() % (sizeof kChars - 1)];
    Decode(text);  // the bounds are checked inside
  }
  EXPECT_EQ(Base64Decode("QUJD", 0, nullptr), 0);
  EXPECT_EQ(Base64Encode("ABC", -1, nullptr), 0);
}

}  // namespace

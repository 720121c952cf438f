// Base64 against coreutils' base64 for every input length from 0 to 300:
// the same text (plus the CR LF that whole 72-character lines get), and
// decoding of coreutils' wrapped output, with LF and with CR LF line ends.
#include <random>
#include <string>
#include <vector>

#include "peer.h"
#include "yz/base/base64.h"

namespace YZ_TEST_UNIT {

TEST(Base64Peer, MatchesCoreutilsForEveryLength) {
  REQUIRE_PEER("base64 -w 0", "coreutils base64");
  std::mt19937 rng(77);
  for (int len = 0; len <= 300; ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    std::string in(static_cast<size_t>(len), '\0');
    for (char& c : in) c = static_cast<char>(rng());

    peer::Result plain = peer::Run("base64 -w 0", in);
    ASSERT_EQ(plain.status, 0);
    std::string ours(static_cast<size_t>(Base64EncodedLength(len)), '\0');
    ours.resize(static_cast<size_t>(Base64Encode(in.data(), len, ours.data())));
    const std::string expect = plain.out + (len > 0 && len % 54 == 0 ? "\r\n" : "");
    EXPECT_EQ(ours, expect);

    // Wrapped at 76 (LF), and the same with CR LF line ends.
    peer::Result wrapped = peer::Run("base64", in);
    ASSERT_EQ(wrapped.status, 0);
    std::string crlf;
    for (char c : wrapped.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {plain.out, wrapped.out, crlf}) {
      std::vector<unsigned char> out(static_cast<size_t>(Base64DecodedMaxLength(static_cast<int>(text.size()))) + 1);
      int n = Base64Decode(text.data(), static_cast<int>(text.size()), out.data());
      ASSERT_EQ(std::string(out.begin(), out.begin() + n), in);
    }
  }
}

TEST(Base64Peer, CoreutilsDecodesOurText) {
  REQUIRE_PEER("base64 -d", "coreutils base64");
  std::mt19937 rng(78);
  for (int len : {1, 2, 3, 53, 54, 55, 108, 136, 299}) {
    std::string in(static_cast<size_t>(len), '\0');
    for (char& c : in) c = static_cast<char>(rng());
    std::string ours(static_cast<size_t>(Base64EncodedLength(len)), '\0');
    ours.resize(static_cast<size_t>(Base64Encode(in.data(), len, ours.data())));
    // coreutils takes LF but not CR as a line break.
    if (!ours.empty() && ours.back() == '\n') ours.erase(ours.size() - 2);
    peer::Result r = peer::Run("base64 -d", ours);
    ASSERT_EQ(r.status, 0) << len;
    EXPECT_EQ(r.out, in) << len;
  }
}

}  // namespace

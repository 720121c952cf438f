// Blowfish against OpenSSL's on random keys and data.  OpenSSL reads the block
// halves big-endian, so every 32-bit word is byte-swapped on the way in and
// out.  `openssl enc` pads a short key to 16 bytes with zeros, which changes
// the schedule unless the key length divides 16: keys of 1, 2, 4, 8 and 16
// bytes are given to it repeated to 16 bytes, the same cyclic expansion the
// key schedule makes.
#include <random>
#include <string>

#include "peer.h"
#include "yz/base/blowfish.h"

namespace YZ_TEST_UNIT {

std::string SwapWords(std::string s) {
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    std::swap(s[i], s[i + 3]);
    std::swap(s[i + 1], s[i + 2]);
  }
  return s;
}

constexpr char kOpenSsl[] = "openssl enc -bf-ecb -provider legacy -provider default -nopad";

TEST(BlowfishPeer, MatchesOpenSslOnRandomKeysAndData) {
  REQUIRE_PEER(std::string(kOpenSsl) + " -K 00000000000000000000000000000000", "openssl bf-ecb");
  std::mt19937 rng(20261215);
  int compared = 0;
  for (size_t key_len : {1u, 2u, 4u, 8u, 16u}) {
    for (int round = 0; round < 4; ++round) {
      std::string key(key_len, '\0'), data(8 * (1 + rng() % 17), '\0');
      for (char& c : key) c = static_cast<char>(rng());
      for (char& c : data) c = static_cast<char>(rng());
      std::string key16;
      while (key16.size() < 16) key16 += key;
      const std::string k = " -K " + peer::HexDigits(key16);

      std::string ours = data;
      CBlowfish bf(key.data(), key.size());
      ASSERT_TRUE(bf.Encrypt(ours.data(), ours.size()));
      peer::Result enc = peer::Run(kOpenSsl + k, SwapWords(data));
      ASSERT_EQ(enc.status, 0);
      EXPECT_EQ(peer::HexDigits(ours), peer::HexDigits(SwapWords(enc.out))) << "key " << peer::HexDigits(key);

      peer::Result dec = peer::Run(kOpenSsl + std::string(" -d") + k, SwapWords(data));
      ASSERT_EQ(dec.status, 0);
      std::string back = data;
      ASSERT_TRUE(bf.Decrypt(back.data(), back.size()));
      EXPECT_EQ(peer::HexDigits(back), peer::HexDigits(SwapWords(dec.out))) << "key " << peer::HexDigits(key);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 20);
}

}  // namespace

// MD5 against coreutils' md5sum on random data of many lengths.
#include <random>
#include <string>

#include "peer.h"
#include "yz/base/md5.h"

namespace YZ_TEST_UNIT {

TEST(Md5Peer, MatchesMd5sum) {
  REQUIRE_PEER("md5sum", "coreutils md5sum");
  std::mt19937 rng(41);
  std::vector<size_t> lengths;
  // Every length from 0 to 130 covers MD5's padding edges around one and two 64-byte blocks, such
  // as 55/56 and 119/120.
  for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4095u, 65536u, 1000003u}) lengths.push_back(n);
  for (size_t n : lengths) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    unsigned char d[16];
    ASSERT_EQ(MMD5::GetDigest(data.data(), data.size(), d), 1);
    peer::Result r = peer::Run("md5sum", data);
    ASSERT_EQ(r.status, 0);
    // md5sum's output starts with the 32 hex digits of the digest, so only that prefix is
    // compared.
    EXPECT_EQ(peer::HexDigits(std::string(reinterpret_cast<char*>(d), 16)), r.out.substr(0, 32)) << n;
  }
}

}  // namespace

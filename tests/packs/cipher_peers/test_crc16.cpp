// CRC-16 against Python's binascii.crc_hqx on random data and start values:
// one Python run reads "start hex-data" lines and prints one CRC a line.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "peer.h"
#include "yz/base/crc16.h"

namespace YZ_TEST_UNIT {

TEST(Crc16Peer, MatchesBinasciiCrcHqx) {
  // Each line carries an 'x' before the hex digits, which the script drops with h[1:], so an empty
  // data string still yields two tokens for split().
  const std::string python =
      "python3 -c \"import sys, binascii\n"
      "for line in sys.stdin:\n"
      "    s, h = line.split()\n"
      "    print(binascii.crc_hqx(bytes.fromhex(h[1:]), int(s)))\"";
  REQUIRE_PEER("python3 -c \"import binascii\"", "python3 binascii");
  std::mt19937 rng(31);
  std::string input;
  std::vector<uint16_t> ours;
  for (int round = 0; round < 400; ++round) {
    // Lengths run from 0 to 699, so the uint16_t cast of the size below never truncates.
    std::string data(rng() % 700, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // Every fourth round starts from 0, and the rest start from a random 16-bit value.
    const uint16_t start = round % 4 == 0 ? 0 : static_cast<uint16_t>(rng());
    input += std::to_string(start) + " x" + peer::HexDigits(data) + "\n";
    ours.push_back(MCRC16::GetCRC(data.data(), static_cast<uint16_t>(data.size()), start));
  }
  // All 400 lines go through one Python run, and the answers come back in input order.
  peer::Result r = peer::Run(python, input);
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  for (size_t i = 0; i < ours.size(); ++i) {
    unsigned theirs = 0;
    // A failed read means Python printed fewer lines than were sent.
    ASSERT_TRUE(lines >> theirs) << "line " << i;
    EXPECT_EQ(ours[i], theirs) << "line " << i;
  }
}

}  // namespace

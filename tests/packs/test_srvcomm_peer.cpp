// Dispatcher packets exchanged with a peer written in Python from the packet
// format alone (tests/packs/srvcomm_peer.py: struct for the header,
// binascii.crc_hqx for the CRC, its own LZW coder), so that a mistake made
// the same way in our sender and receiver cannot pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "peer_echo.h"
#include "peer_process.h"
#include "yz/base/srvcomm_packet.h"
#include "yz_test_paths.h"

namespace {

namespace plat = yz::plat;
using namespace yz::base;

class SrvCommPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string python = yz::test::FindProgram("python3");
    YZ_REQUIRE_PEER(!python.empty(), "python3");
    ASSERT_TRUE(listener_.ok());
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(peer_.Start({python, yz::test::SourceDir() + "/packs/srvcomm_peer.py",
                             std::to_string(listener_.port()), std::to_string(yz::test::Scaled(3 * yz::test::kPeerStartMs) / 1000),
                             std::to_string(yz::test::Scaled(yz::test::kWaitMs) / 1000)},
                            folder_.File("peer.log")));
  }
  void TearDown() override {
    if (peer_.Running()) Exchange(0, "", nullptr, nullptr);
    peer_.Stop();
  }

  // One connection: sends a request with `command` and `body`, then receives
  // the answer (unless `reply` is null).  The SrvCommRecv result.
  int Exchange(std::uint8_t command, const std::string& body, _tagSrvCommHead* reply_head, std::string* reply) {
    // The peer connects once it is up, which takes a while on a loaded
    // machine: wait for it as long as it runs, within the peer start bound.
    plat::SOCKET s = plat::INVALID_SOCKET;
    yz::test::WaitUntil(
        [&] {
          s = listener_.Accept(50);
          return s != plat::INVALID_SOCKET || !peer_.Running();
        },
        yz::test::kPeerStartMs);
    if (s == plat::INVALID_SOCKET) {
      ADD_FAILURE() << "the peer did not connect; its log: " << folder_.Read("peer.log");
      return 0;
    }
    _tagSrvCommHead h{};
    h.mark = kSrvCommMark;
    h.command = command;
    h.has_body = body.empty() ? 0 : 1;
    sent_ = h;
    const int n = SrvCommSend(s, &h, body.data(), body.size());
    sent_ = h;
    EXPECT_EQ(n, 20 + +h.length);
    int r = 0;
    if (reply != nullptr) {
      char out[4096];
      r = SrvCommRecv(s, reply_head, out, sizeof out, yz::test::Scaled(yz::test::kWaitMs));
      reply->assign(out, r > 0 ? static_cast<std::size_t>(r) : 0);
    }
    plat::closesocket(s);
    return r;
  }

  yz::test::LoopbackListener listener_;
  yz::test::TempFolder folder_;
  yz::test::PeerProcess peer_;
  _tagSrvCommHead sent_{};
};

std::string Varied(std::size_t n, unsigned seed) {
  // Words from a small vocabulary: compressible, yet enough distinct strings
  // to take the codes past 512 and 1024, so the widen code is exercised.
  static const char* words[] = {"StockCode", "=", "600", "Entrust", "|", "Price", "1", "2", "3", "Amount", ";"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 11];
    s += static_cast<char>('0' + rng() % 10);
  }
  s.resize(n);
  return s;
}

std::string Random(std::size_t n) {
  std::mt19937 rng(99);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST_F(SrvCommPeer, PeerReadsOurPlainAndCompressedBodies) {
  struct Case {
    const char* what;
    std::string body;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"short plain", "dispatcher query", 0x40},
      {"exactly 100", std::string(100, 'B'), 0x40},
      {"1000 compressible", std::string(1000, 'C'), 0x48},
      {"widening codes", Varied(4076, 1), 0x48},
      {"random does not shrink", Random(1000), 0x40},
  };
  for (const Case& c : cases) {
    _tagSrvCommHead head{};
    std::string reply;
    const int r = Exchange(1, c.body, &head, &reply);
    ASSERT_EQ(r, static_cast<int>(4 + c.body.size())) << c.what;
    const auto flags = static_cast<std::uint8_t>(reply[0]);
    const auto length = static_cast<std::uint16_t>(static_cast<std::uint8_t>(reply[1]) |
                                                   (static_cast<std::uint8_t>(reply[2]) << 8));
    EXPECT_EQ(flags, c.flags) << c.what;
    EXPECT_EQ(length, +sent_.length) << c.what;
    EXPECT_EQ(reply[3], 1) << c.what << ": the peer's CRC differs";
    EXPECT_EQ(reply.substr(4), c.body) << c.what;
    EXPECT_EQ(+head.mark, 0xF0);
    EXPECT_EQ(+head.command, 1);
  }
}

TEST_F(SrvCommPeer, WeReadThePeersPackets) {
  struct Case {
    const char* what;
    std::uint8_t command;
    std::string body;
    int result;
  };
  const Case cases[] = {
      {"plain", 2, "plain answer", 12},
      {"compressed by the peer", 3, std::string(1000, 'D'), 1000},
      {"compressed with widening", 3, Varied(4000, 2), 4000},
      {"bad CRC", 4, "checked body", MErrorCode::kSrvCommRecvBadCheck},
      {"bad magic", 5, "no dollar", MErrorCode::kSrvCommBadHeader},
      {"five segments", 6, Varied(300, 3), 300},
      {"peer closes mid-packet", 7, Varied(300, 4), MErrorCode::kSrvCommRecvTimeout},
  };
  for (const Case& c : cases) {
    _tagSrvCommHead head{};
    std::string reply;
    const int r = Exchange(c.command, c.body, &head, &reply);
    EXPECT_EQ(r, c.result) << c.what;
    if (r >= 0) {
      EXPECT_EQ(reply, c.body) << c.what;
      EXPECT_EQ(+head.command, c.command) << c.what;
    }
  }
}

}  // namespace

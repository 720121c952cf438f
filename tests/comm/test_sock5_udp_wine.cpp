// CSock5Udp against scripted SOCKS5 proxies on loopback: the greeting, the
// user/password sub-negotiation, UDP ASSOCIATE and the SOCKS UDP header as
// worked out from RFC 1928/1929, replies in pieces, and every malformed
// reply.  Runs natively and under wine64.

#include <gtest/gtest.h>

#include <string>

#include "peer_echo.h"
#include "yz/comm/sock5_udp.h"
#include "yz/platform/thread.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::comm;
namespace plat = yz::plat;
using yz::test::Hex;
using yz::test::ScriptedPeer;
using yz::test::Unhex;

using yz::test::LoopbackUdp;

std::string Be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// The ASSOCIATE reply naming 127.0.0.1:port.
std::string RelayReply(uint16_t port) { return Unhex("05 00 00 01 7f 00 00 01") + Be16(port); }

class Sock5Udp : public ::testing::Test {
 protected:
  void SetUp() override { yz::test::StartSockets(); }
  plat::sockaddr_in Local() const { return client.addr; }
  LoopbackUdp client;  // the caller's UDP socket
  LoopbackUdp relay;   // stands for the proxy's relay
};

TEST_F(Sock5Udp, AssociateWithUserAndPasswordThenDatagramsBothWays) {
  const std::string local = Unhex("7f 00 00 01") + Be16(client.port());
  ScriptedPeer proxy([&](plat::SOCKET c, ScriptedPeer& p) {
    if (!p.Expect(c, Unhex("05 02 00 02"), "greeting")) return;
    // Every reply in pieces: the client must read until each is complete.
    yz::test::SendText(c, Unhex("05"));
    plat::sleep_ms(30);
    yz::test::SendText(c, Unhex("02"));
    if (!p.Expect(c, Unhex("01 04") + "user" + Unhex("06") + "secret", "sub-negotiation")) return;
    yz::test::SendText(c, Unhex("01 00"));
    if (!p.Expect(c, Unhex("05 03 00 01") + local, "associate")) return;
    const std::string reply = RelayReply(relay.port());
    yz::test::SendText(c, reply.substr(0, 6));
    plat::sleep_ms(30);
    yz::test::SendText(c, reply.substr(6));
    // The association lasts as long as the control connection.
    std::string rest = yz::test::ReadExactly(c, 1, 5000);
    if (!rest.empty()) p.Fail("unexpected bytes after the association");
  });
  ASSERT_TRUE(proxy.ok());
  {
    CSock5Udp udp;
    udp.SetUser("user", 4);
    udp.SetPassword("secret", 6);
    ASSERT_EQ(udp.Associate("127.0.0.1", proxy.port(), Local()), 0);
    EXPECT_STREQ(udp.RelayHost(), "127.0.0.1");
    EXPECT_EQ(udp.RelayPort(), relay.port());
    EXPECT_EQ(udp.RelayType(), 1);

    // Out: 00 00 00 01, the target 10.1.2.3:0x1F41, then the data.
    plat::sockaddr_in target{};
    target.sin_family = plat::af_inet;
    plat::inet_pton(plat::af_inet, "10.1.2.3", &target.sin_addr);
    target.sin_port = plat::htons(8001);
    ASSERT_EQ(udp.SendTo(client.s, "hello", 5, target), 15) << plat::WSAGetLastError();
    plat::sockaddr_in from{};
    EXPECT_EQ(Hex(relay.Receive(&from)), Hex(Unhex("00 00 00 01 0a 01 02 03 1f 41") + "hello"));

    // In: the relay's header names the source; the payload follows it.
    relay.SendTo(Unhex("00 00 00 01 0a 01 02 03 1f 41") + "answer", client.addr);
    ASSERT_TRUE(yz::test::WaitReadable(client.s, 3000));
    char buf[64];
    plat::sockaddr_in src{};
    ASSERT_EQ(udp.RecvFrom(client.s, buf, sizeof buf, &src), 6);
    EXPECT_EQ(std::string(buf, 6), "answer");
    EXPECT_EQ(plat::ntohs(src.sin_port), 8001);
    EXPECT_EQ(Hex(&src.sin_addr, 4), "0a 01 02 03");
    // At most the capacity is copied.
    relay.SendTo(Unhex("00 00 00 01 0a 01 02 03 1f 41") + "answer", client.addr);
    ASSERT_TRUE(yz::test::WaitReadable(client.s, 3000));
    EXPECT_EQ(udp.RecvFrom(client.s, buf, 3, &src), 3);

    // Datagrams that are not taken: from another port than the relay's, too
    // short for their header, of address type 4, and an empty one.
    LoopbackUdp stranger;
    stranger.SendTo(Unhex("00 00 00 01 0a 01 02 03 1f 41") + "forged", client.addr);
    ASSERT_TRUE(yz::test::WaitReadable(client.s, 3000));
    EXPECT_EQ(udp.RecvFrom(client.s, buf, sizeof buf, &src), kSock5Ignored);
    for (const std::string& bad : {Unhex("00 00 00 01 0a 01 02 03 1f"), Unhex("00 00 00 03 05 61 62"),
                                   Unhex("00 00 00 04") + std::string(20, '\0')}) {
      relay.SendTo(bad, client.addr);
      ASSERT_TRUE(yz::test::WaitReadable(client.s, 3000));
      EXPECT_EQ(udp.RecvFrom(client.s, buf, sizeof buf, &src), kSock5Ignored) << Hex(bad);
    }
    relay.SendTo(std::string(), client.addr);
    ASSERT_TRUE(yz::test::WaitReadable(client.s, 3000));
    EXPECT_EQ(udp.RecvFrom(client.s, buf, sizeof buf, &src), -1) << "a receive of 0 bytes fails";

    // The largest payload is 8182 bytes.
    std::string big(kSock5MaxData + 1, 'x');
    EXPECT_EQ(udp.SendTo(client.s, big.data(), kSock5MaxData + 1, target), -1);
    EXPECT_EQ(udp.SendTo(client.s, big.data(), kSock5MaxData, target), kSock5MaxData + 10);
    EXPECT_EQ(relay.Receive().size(), 8192u);
  }
  EXPECT_EQ(proxy.Finish(), "") << "the control connection closes with the object";
}

// The proxy's answers that end the association with -1, each closing the
// control connection.
TEST_F(Sock5Udp, RefusedAndMalformedRepliesFail) {
  struct Case {
    const char* name;
    std::string method;  // reply to the greeting
    std::string auth;    // reply to the sub-negotiation (when asked)
    std::string reply;   // reply to ASSOCIATE (sent when not empty)
    int result;
  } cases[] = {
      {"no acceptable method", Unhex("05 ff"), "", "", -1},
      {"wrong version", Unhex("04 00"), "", "", -1},
      {"GSSAPI chosen", Unhex("05 01"), "", "", -1},
      {"password refused", Unhex("05 02"), Unhex("01 01"), "", -1},
      {"ASSOCIATE refused", Unhex("05 00"), "", Unhex("05 07 00 01 00 00 00 00 00 00"), -1},
      {"IPv6 relay", Unhex("05 00"), "", Unhex("05 00 00 04") + std::string(18, '\0'), -1},
      {"reply cut short", Unhex("05 00"), "", Unhex("05 00 00 01 7f 00"), -1},
      {"name cut short", Unhex("05 00"), "", Unhex("05 00 00 03 09") + "local", -1},
      {"no authentication: straight to ASSOCIATE", Unhex("05 00"), "", RelayReply(4000), 0},
      {"relay by name", Unhex("05 00"), "", Unhex("05 00 00 03 09") + "localhost" + Be16(4001), 0},
      {"relay 0.0.0.0 kept as it is", Unhex("05 00"), "", Unhex("05 00 00 01 00 00 00 00 0f a2"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    ScriptedPeer proxy([&](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, Unhex("05 02 00 02"), "greeting")) return;
      yz::test::SendText(s, c.method);
      if (c.method == Unhex("05 02")) {
        if (!p.Expect(s, Unhex("01 01 75 01 70"), "sub-negotiation")) return;
        yz::test::SendText(s, c.auth);
      } else if (c.method == Unhex("05 00")) {
        if (!p.Expect(s, Unhex("05 03 00 01 7f 00 00 01"), "associate")) return;
        yz::test::ReadExactly(s, 2);
        if (!c.reply.empty()) yz::test::SendText(s, c.reply);
      }
      // The client closes (or, when associated, closes with its object).
      closed = yz::test::ReadExactly(s, 1, 5000).empty();
    });
    ASSERT_TRUE(proxy.ok());
    {
      CSock5Udp udp;
      udp.SetUser("u", 1);
      udp.SetPassword("p", 1);
      udp.SetWaitLimit(yz::test::Scaled(1000));
      EXPECT_EQ(udp.Associate("127.0.0.1", proxy.port(), Local()), c.result);
      EXPECT_EQ(udp.Associated(), c.result == 0);
      if (c.result == 0) {
        EXPECT_NE(udp.RelayPort(), 0);
        if (std::string(c.name) == "relay by name") {
          EXPECT_STREQ(udp.RelayHost(), "localhost");
          EXPECT_EQ(udp.RelayType(), 3);
        }
        if (std::string(c.name) == "relay 0.0.0.0 kept as it is") {
          EXPECT_STREQ(udp.RelayHost(), "0.0.0.0");
        }
      }
    }
    EXPECT_EQ(proxy.Finish(), "");
    EXPECT_TRUE(closed);
  }
}

TEST_F(Sock5Udp, OverlongCredentialsAndSilentProxiesFail) {
  // A password of 256 characters does not fit its length byte: nothing is sent.
  ScriptedPeer longPassword([&](plat::SOCKET s, ScriptedPeer& p) {
    if (!p.Expect(s, Unhex("05 02 00 02"), "greeting")) return;
    yz::test::SendText(s, Unhex("05 02"));
    if (!yz::test::ReadExactly(s, 1, 5000).empty()) p.Fail("a sub-negotiation went out");
  });
  ASSERT_TRUE(longPassword.ok());
  {
    CSock5Udp udp;
    udp.SetUser("u", 1);
    const std::string pw(256, 'p');
    udp.SetPassword(pw.data(), pw.size());
    EXPECT_EQ(udp.Associate("127.0.0.1", longPassword.port(), Local()), -1);
  }
  EXPECT_EQ(longPassword.Finish(), "");

  // A proxy that accepts and stays silent: the receive is bounded.
  ScriptedPeer silent([&](plat::SOCKET s, ScriptedPeer&) { yz::test::ReadExactly(s, 100, 5000); });
  ASSERT_TRUE(silent.ok());
  {
    CSock5Udp udp;
    udp.SetWaitLimit(300);
    auto start = yz::test::Clock::now();
    EXPECT_EQ(udp.Associate("127.0.0.1", silent.port(), Local()), -1);
    EXPECT_LT(yz::test::MsSince(start), yz::test::Scaled(3000));
  }
  silent.Finish();

  // Nothing listens: the connect fails.
  CSock5Udp udp;
  EXPECT_EQ(udp.Associate("127.0.0.1", yz::test::UnusedLoopbackPort(), Local()), -1);
  EXPECT_EQ(udp.Associate("name.invalid", 1080, Local()), -1);
}

TEST(Sock5UdpParse, HeadersAndReplies) {
  struct Header {
    std::string bytes;
    bool ok;
    std::size_t payload;
  } headers[] = {
      {Unhex("00 00 00 01 0a 01 02 03 1f 41"), true, 10},
      {Unhex("00 00 00 01 0a 01 02 03 1f"), false, 0},
      {Unhex("00 00 00 03 0c") + "abcdefghijkl" + Unhex("00 50") + "data", true, 19},
      {Unhex("00 00 00 03 0c") + "abcdefghijkl" + Unhex("00"), false, 0},
      {Unhex("00 00 00 03 00 00 50"), true, 7},
      {Unhex("00 00 00 03"), false, 0},
      {Unhex("00 00 00 04") + std::string(22, '\0'), false, 0},
      {"", false, 0},
  };
  for (const Header& h : headers) {
    Socks5UdpSource src;
    EXPECT_EQ(ParseSocksUdpHeader(reinterpret_cast<const uint8_t*>(h.bytes.data()), h.bytes.size(), &src), h.ok)
        << Hex(h.bytes);
    if (h.ok) {
      EXPECT_EQ(src.payload, h.payload) << Hex(h.bytes);
    }
  }
  // A 12-character name: the payload starts at byte 19.
  Socks5UdpSource src;
  const std::string named = Unhex("00 00 00 03 0c") + "abcdefghijkl" + Unhex("00 50");
  ASSERT_TRUE(ParseSocksUdpHeader(reinterpret_cast<const uint8_t*>(named.data()), named.size(), &src));
  EXPECT_EQ(src.name, "abcdefghijkl");
  EXPECT_EQ(plat::ntohs(src.port), 80);

  // ASSOCIATE replies: the length they need as the bytes come in.
  const std::string byName = Unhex("05 00 00 03 03") + "abc" + Unhex("12 34");
  const int needs[] = {4, 4, 4, 4, 5, 10, 10, 10, 10, 10, 10};
  for (std::size_t n = 0; n <= byName.size(); ++n) {
    Socks5Relay r;
    EXPECT_EQ(ParseUdpAssociateReply(reinterpret_cast<const uint8_t*>(byName.data()), n, &r), needs[n]) << n;
    if (n == byName.size()) {
      EXPECT_EQ(r.host, "abc");
      EXPECT_EQ(r.port, 0x1234);
    }
  }
}

}  // namespace

// The update-server connection against the update server simulator and
// scripted sockets: packets cut from the stream, failures and their codes,
// time-outs, IPv6, and Close from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "sync_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::upd;
namespace R = sync_result;
namespace plat = yz::plat;
using yz::test::ScriptedPeer;
using yz::test::Scaled;

// Encodes one packet with count 1, index 0 and status 1, the framing Send uses, into an 8192-byte
// scratch buffer, and keeps only the n bytes EncodePacket reports. A compress of 1 lets payloads
// of 100 bytes or more travel compressed.
std::string Packet(std::uint8_t cls, std::uint8_t id, std::uint16_t function, const std::string& payload,
                   std::uint8_t compress = 0) {
  std::string out(8192, '\0');
  const int n = EncodePacket(cls, id, function, 1, 0, 1, payload.data(), static_cast<std::uint16_t>(payload.size()),
                             out.data(), 8192, compress);
  return out.substr(0, static_cast<std::size_t>(n));
}

// Each test gets a fresh YZSyncNet whose network layer is started in SetUp. h and payload receive
// the header and body of every packet a test reads, and payload's 8192 bytes are the room passed
// to the receive calls.
class SyncNet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net.InitNetwork()); }
  YZSyncNet net;
  SyncPacketHeader h;
  char payload[8192];
};

TEST_F(SyncNet, RequestsAndKeepAliveAgainstTheSimulator) {
  yz::test::SimServer sim;
  const std::string why = sim.Start();
  ASSERT_EQ(why, "");
  net.SetConnectTimeout(yz::test::Scaled(5000));
  ASSERT_EQ(net.Connect("127.0.0.1", sim.port()), 1);
  EXPECT_TRUE(net.connected());
  EXPECT_EQ(net.family(), plat::af_inet);
  // KeepAliveRoundTrip gives "" on success, and the simulator counts exactly one keep-alive from
  // the client.
  EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
  EXPECT_EQ(sim.server().KeepAlives(), 1u);
  // A version list request: 16 bytes out, one page with two entries back.
  const std::string body("YZMain 1.0.0.1\0\0", 16);
  // Class 9, request id 2, function 902 and a 16-byte body. Send adds the 11-byte header, so it
  // reports 16 + 11 = 27 bytes written.
  SyncRequest request{9, 2, 902, body.data(), 16};
  EXPECT_EQ(net.Send(request), 27);
  // The reply payload starts with the 16 request bytes echoed back, followed by two 6-byte
  // entries: 16 + 12 = 28 bytes.
  ASSERT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), 16 + 2 * 6);
  EXPECT_EQ(std::string(payload, 16), body.substr(0, 16));
  EXPECT_EQ(yz::test::Hex(payload + 16, 12), "01 00 11 27 00 00 07 00 22 4e 00 00");
  EXPECT_EQ(h.requestId(), 2);
  EXPECT_EQ(h.function(), 902);
  // Page code 100 is count 1 times 100 plus index 0, a single-page reply.
  EXPECT_EQ(h.pageCode(), 100);
  EXPECT_EQ(sim.server().LastBody(902), body.substr(0, 16));
  // A request that does not fit the encoder.
  std::string huge(8182, 'x');
  // 8182 bytes is one more than the 8181 that fit beside the 11-byte header in an 8192-byte
  // packet, so Send refuses the request.
  SyncRequest tooLarge{9, 1, 901, huge.data(), static_cast<std::uint16_t>(huge.size())};
  EXPECT_EQ(net.Send(tooLarge), R::kRequestTooLarge);
  EXPECT_EQ(net.SendAll("abc", 3, 0), R::kShortSend);
  // Close leaves neither a connection nor a socket behind.
  net.Close();
  EXPECT_FALSE(net.connected());
  EXPECT_FALSE(net.hasSocket());
}

TEST_F(SyncNet, PacketsCutFromTheStream) {
  // "first" makes a 16-byte packet (an 11-byte header plus 5 bytes), so the cut loop below tries
  // offsets 1 to 15.
  const std::string first = Packet(9, 2, 902, "first");
  // 300 bytes with compress 1 travel compressed, and the receive must restore all 300.
  const std::string second = Packet(9, 0, 900, std::string(300, 'z'), 1);
  const std::string bad = [] {
    std::string p = Packet(9, 1, 901, "bad crc");
    // Byte 12 lies in the payload, which starts after the 11-byte header, so only the CRC check
    // can catch the flip.
    p[12] ^= 1;
    return p;
  }();
  // A 200-byte payload is one byte more than the 199 bytes of room the client offers for it later.
  const std::string big = Packet(9, 1, 901, std::string(200, 'b'));
  // step hands control between the threads. The client stores the cut once it has buffered that
  // many bytes, and stores -1 when it is done, which lets the peer return.
  std::atomic<int> step{0};
  ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
    // Two packets in one send.
    yz::test::SendText(s, first + second);
    // The first packet cut at every offset: the client says when it has
    // taken the first part in.
    for (std::size_t cut = 1; cut < first.size(); ++cut) {
      yz::test::SendText(s, first.substr(0, cut));
      // The peer waits for the client to confirm it holds exactly cut bytes before it sends the
      // rest, so each read really sees a partial packet.
      if (!yz::test::WaitUntil([&] { return step.load() == static_cast<int>(cut); })) {
        p.Fail("client did not take the part in");
        return;
      }
      yz::test::SendText(s, first.substr(cut));
    }
    // A bad CRC, then a good packet; a reply larger than the caller's room,
    // then a good one.
    yz::test::SendText(s, bad + first);
    yz::test::SendText(s, big + first);
    yz::test::WaitUntil([&] { return step.load() == -1; });
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(net.Connect("127.0.0.1", peer.port()), 1);
  // Both packets arrived in one write. The first is handed out, and the second stays buffered.
  ASSERT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), 5);
  EXPECT_EQ(std::string(payload, 5), "first");
  // The second comes from the buffer: nothing more is read.
  ASSERT_EQ(net.TakePacket(&h, payload, sizeof payload), 300);
  EXPECT_EQ(std::string(payload, 300), std::string(300, 'z'));
  for (std::size_t cut = 1; cut < first.size(); ++cut) {
    SCOPED_TRACE(cut);
    while (net.fill() < cut) ASSERT_EQ(net.Receive(&h, payload, sizeof payload), R::kWouldBlock);
    // Exactly cut bytes are held, because the peer sends nothing more until step is set.
    EXPECT_EQ(net.fill(), cut);
    step = static_cast<int>(cut);
    ASSERT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), 5);
  }
  // The packet with the bad CRC is reported as kBadPacket, yet the good packet written with it
  // still comes out next.
  EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), R::kBadPacket);
  EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), 5);
  // The 200-byte payload does not fit in 199 bytes, so the result is kReplyTooLarge, and the
  // packet after it is still delivered.
  EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, 199), R::kReplyTooLarge);
  EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, 199), 5);
  // Releases the peer's last wait; once Finish returns, the peer has closed its end.
  step = -1;
  EXPECT_EQ(peer.Finish(), "");
  // The peer has gone.
  EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), R::kServerClosed);
}

TEST_F(SyncNet, BadHeaderDropsTheBufferAtOnce) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each header is rejected from its 11 bytes alone: one claims a length over the 8181 bound, and
  // the other has a wrong leading marker.
  const Case cases[] = {
      {"length 8182", yz::test::Unhex("23 f6 1f 00 00 09 00 84 03 64 00")},
      {"marker", yz::test::Unhex("24 05 00 00 00 09 00 84 03 64 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // done holds the good packet back until the check below has run, so that packet is not in the
    // buffer when the bad bytes are dropped.
    std::atomic<bool> done{false};
    const std::string good = Packet(9, 2, 902, "after");
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer&) {
      yz::test::SendText(s, c.bytes);
      yz::test::WaitUntil([&] { return done.load(); });
      yz::test::SendText(s, good);
    });
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(net.Connect("127.0.0.1", peer.port()), 1);
    EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), R::kBadPacket);
    // A fill() of 0 shows the whole buffer went with the bad header at once, without waiting for
    // the payload bytes the header announced.
    EXPECT_EQ(net.fill(), 0u);
    done = true;
    // The connection stays usable: the good packet sent afterwards is read whole.
    EXPECT_EQ(yz::test::ReceiveWhole(net, &h, payload, sizeof payload), 5);
    // Closing here lets the next case connect to its own peer.
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST_F(SyncNet, ConnectFailures) {
  // Nothing listens: refused, with and without a connect time-out.
  const std::uint16_t unused = yz::test::UnusedLoopbackPort();
  EXPECT_EQ(net.Connect("127.0.0.1", unused), R::kConnectFailed);
  net.SetConnectTimeout(Scaled(5000));
  // The same refusal with a connect time-out set still gives kConnectFailed and leaves no socket.
  EXPECT_EQ(net.Connect("127.0.0.1", unused), R::kConnectFailed);
  EXPECT_FALSE(net.hasSocket());
  // A null or empty host is rejected as kNoHost. A name under the reserved .invalid domain never
  // resolves and gives kNetError.
  EXPECT_EQ(net.Connect(nullptr, 80), R::kNoHost);
  EXPECT_EQ(net.Connect("", 80), R::kNoHost);
  EXPECT_EQ(net.Connect("no-such-host.invalid", 80), R::kNetError);
  // Kind 7 is no proxy kind: no attempt is made.
  yz::test::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  net.SetProxy(yz::test::ProxyBlock(7, "127.0.0.1", listener.port()));
  EXPECT_EQ(net.Connect("127.0.0.1", listener.port()), R::kNetError);
  EXPECT_FALSE(net.hasSocket());
  // Accept finds no connection within its wait, so the client never dialled the listener.
  EXPECT_EQ(listener.Accept(200), plat::INVALID_SOCKET);
  // Kind 5 without a channel started by this process: no socket either.
  net.SetProxy(yz::test::ProxyBlock(5, "127.0.0.1", 80));
  EXPECT_EQ(net.Connect("127.0.0.1", listener.port()), R::kProxyFailed);
  EXPECT_FALSE(net.hasSocket());
}

TEST_F(SyncNet, ConnectTimesOutOnAFullBacklog) {
  // A listener that never accepts, its backlog filled by connections of our own.
  yz::test::LoopbackListener listener(false, 1);
  ASSERT_TRUE(listener.ok());
  std::vector<plat::SOCKET> fillers;
  // Eight non-blocking connects, their results ignored, fill the queue that the listener never
  // drains.
  for (int i = 0; i < 8; ++i) {
    plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    std::uint32_t on = 1;
    plat::ioctlsocket(s, plat::fionbio, &on);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
    a.sin_port = plat::htons(listener.port());
    plat::connect(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  net.SetConnectTimeout(300);
  const auto start = yz::test::Clock::now();
  const int r = net.Connect("127.0.0.1", listener.port());
  const long long spent = yz::test::MsSince(start);
  // The fillers are closed only after Connect has returned, so the queue stays full for the whole
  // attempt.
  for (plat::SOCKET s : fillers) plat::closesocket(s);
  // A full queue drops the SYN (the wait runs out) or refuses (Windows).
  EXPECT_EQ(r, R::kConnectFailed);
  EXPECT_LT(spent, Scaled(5000));
  EXPECT_FALSE(net.hasSocket());
}

TEST_F(SyncNet, Ipv6Loopback) {
  std::atomic<bool> done{false};
  ScriptedPeer peer(
      [&](plat::SOCKET s, ScriptedPeer& p) {
        // The peer requires the 11-byte keep-alive from the client before it echoes the same bytes
        // back.
        if (!p.Expect(s, std::string(reinterpret_cast<const char*>(kKeepAlivePacket), 11), "keep-alive")) return;
        yz::test::SendText(s, std::string(reinterpret_cast<const char*>(kKeepAlivePacket), 11));
        yz::test::WaitUntil([&] { return done.load(); });
      },
      true);
  YZ_REQUIRE_PEER(peer.ok(), "an IPv6 loopback listener");
  net.SetConnectTimeout(Scaled(5000));
  ASSERT_EQ(net.Connect("::1", peer.port()), 1);
  // Connecting to "::1" must produce an IPv6 socket.
  EXPECT_EQ(net.family(), plat::af_inet6);
  EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
  done = true;
  EXPECT_EQ(peer.Finish(), "");
}

TEST_F(SyncNet, SilentServerTimesOut) {
  std::atomic<bool> done{false};
  // The peer only holds the connection open and never writes, so a receive can end only by
  // time-out.
  ScriptedPeer peer([&](plat::SOCKET, ScriptedPeer&) { yz::test::WaitUntil([&] { return done.load(); }); });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(net.Connect("127.0.0.1", peer.port()), 1);
  net.SetRecvTimeout(200);
  // No bytes come and the peer has not closed, so Receive reports kRecvTimeout rather than
  // kServerClosed.
  EXPECT_EQ(net.Receive(&h, payload, sizeof payload), R::kRecvTimeout);
  done = true;
  EXPECT_EQ(peer.Finish(), "");
}

TEST_F(SyncNet, CloseFromAnotherThreadWakesReceive) {
  std::atomic<bool> done{false};
  ScriptedPeer peer([&](plat::SOCKET, ScriptedPeer&) { yz::test::WaitUntil([&] { return done.load(); }); });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(net.Connect("127.0.0.1", peer.port()), 1);
  // This receive time-out is far longer than the bound checked below, so only Close can make the
  // reader return in time.
  net.SetRecvTimeout(30000);
  std::atomic<int> result{1};
  std::atomic<long long> spent{0};
  std::thread reader([&] {
    const auto start = yz::test::Clock::now();
    result = net.Receive(&h, payload, sizeof payload);
    spent = yz::test::MsSince(start);
  });
  // Give the reader time to block in its receive (the result is the same
  // when it has not: a call after the close finds the connection shut down).
  plat::sleep_ms(100);
  const auto closed = yz::test::Clock::now();
  net.Close();
  reader.join();
  EXPECT_EQ(result.load(), R::kShutDown);
  // Close must wake the blocked reader within the scaled 1000 bound.
  EXPECT_LT(yz::test::MsSince(closed), Scaled(1000));
  // The owner's call closed the socket on its way out.
  EXPECT_FALSE(net.hasSocket());
  EXPECT_FALSE(net.connected());
  // Close is called again on a net that has no socket left.
  net.Close();
  done = true;
  EXPECT_EQ(peer.Finish(), "");
}

TEST_F(SyncNet, CloseFromAnotherThreadEndsAHandshake) {
  // A SOCKS5 proxy that takes the greeting and never answers.
  std::atomic<bool> done{false}, greeted{false};
  ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
    // greeted records whether the client's first bytes matched the three-byte greeting; after that
    // the peer sends nothing.
    greeted = p.Expect(s, yz::test::Unhex("05 01 00"), "greeting");
    yz::test::WaitUntil([&] { return done.load(); });
  });
  ASSERT_TRUE(peer.ok());
  net.SetProxy(yz::test::ProxyBlock(2, "127.0.0.1", peer.port()));
  std::atomic<int> result{1};
  // Connect runs on its own thread because it blocks waiting for the proxy's reply.
  std::thread owner([&] { result = net.Connect("update.example", 7711); });
  // The owner now waits for the proxy's answer.
  EXPECT_TRUE(yz::test::WaitUntil([&] { return greeted.load(); }));
  const auto closed = yz::test::Clock::now();
  net.Close();
  owner.join();
  // Close from this thread ends the handshake quickly. Connect returns kProxyFailed and leaves no
  // socket.
  EXPECT_EQ(result.load(), R::kProxyFailed);
  EXPECT_LT(yz::test::MsSince(closed), Scaled(1000));
  EXPECT_FALSE(net.hasSocket());
  done = true;
  EXPECT_EQ(peer.Finish(), "");
}

TEST_F(SyncNet, InitNetworkClosesAnOpenSocket) {
  std::atomic<bool> done{false};
  ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
    // The client's InitNetwork closes the connection: this side sees the end.
    if (!yz::test::WaitReadable(s, Scaled(yz::test::kWaitMs))) p.Fail("connection not closed");
    char c;
    if (plat::recv(s, &c, 1, 0) != 0) p.Fail("bytes or an error instead of the end");
    done = true;
  });
  ASSERT_TRUE(peer.ok());
  // A non-zero time-out makes the reset to 0 by InitNetwork below visible.
  net.SetConnectTimeout(1234);
  ASSERT_EQ(net.Connect("127.0.0.1", peer.port()), 1);
  // InitNetwork on an open connection closes its socket and sets the connect time-out back to 0.
  ASSERT_TRUE(net.InitNetwork());
  EXPECT_FALSE(net.hasSocket());
  EXPECT_EQ(net.connectTimeout(), 0u);
  EXPECT_EQ(peer.Finish(), "");
}

TEST(SyncNetAddress, ResolveAddressAndDecodeRoutine) {
  // The free functions below need the platform network started, and no fixture does that here.
  ASSERT_TRUE(StartNetwork());
  plat::sockaddr_storage a{};
  int found = 0;
  EXPECT_EQ(ResolveAddress("127.0.0.1", 7711, reinterpret_cast<plat::sockaddr*>(&a), sizeof a, &found), 1);
  EXPECT_EQ(found, 1);
  const auto* a4 = reinterpret_cast<const plat::sockaddr_in*>(&a);
  EXPECT_EQ(a4->sin_family, plat::af_inet);
  EXPECT_EQ(a4->sin_port, plat::htons(7711));
  EXPECT_EQ(a4->sin_addr.s_addr, plat::htonl(plat::inaddr_loopback));
  EXPECT_EQ(ResolveAddress("::1", 80, reinterpret_cast<plat::sockaddr*>(&a), sizeof a, &found), 1);
  EXPECT_EQ(a.ss_family, plat::af_inet6);
  // 16 bytes are too small for an IPv6 socket address (a sockaddr_in6 takes 28), so the same name
  // fails with kNetError.
  EXPECT_EQ(ResolveAddress("::1", 80, reinterpret_cast<plat::sockaddr*>(&a), 16, &found), R::kNetError);
  EXPECT_EQ(ResolveAddress("", 80, reinterpret_cast<plat::sockaddr*>(&a), sizeof a, &found), R::kNoHost);
  // For a name that cannot resolve, only the sign of the result is checked.
  EXPECT_GT(ResolveAddress("no-such-host.invalid", 80, reinterpret_cast<plat::sockaddr*>(&a), sizeof a, &found), 0);

  const std::string good = Packet(9, 2, 902, "abc");
  std::string bad = good;
  bad[0] = '$';
  std::uint8_t buffer[8192];
  const std::uint8_t* packet = nullptr;
  // A complete packet with a 3-byte payload gives 11 + 3 = 14. Five bytes, fewer than a header,
  // give 0. A wrong first byte gives kBadPacket.
  EXPECT_EQ(DecodeSyncPacket(good.data(), static_cast<std::uint16_t>(good.size()), &packet, buffer, 8192), 14);
  EXPECT_EQ(DecodeSyncPacket(good.data(), 5, &packet, buffer, 8192), 0);
  EXPECT_EQ(DecodeSyncPacket(bad.data(), static_cast<std::uint16_t>(bad.size()), &packet, buffer, 8192),
            R::kBadPacket);
}

}  // namespace

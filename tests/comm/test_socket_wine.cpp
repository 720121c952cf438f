// CYZSocket against loopback peers: Winsock-shaped results on Linux and, in
// the Windows build, under wine64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "peer_echo.h"
#include "yz/comm/socket.h"
#include "yz_test.h"
#include <yz/platform/sync.h>

namespace YZ_TEST_UNIT {

using yz::comm::CYZSocket;
using yz::test::LogCapture;
using yz::test::LoopbackListener;
namespace plat = yz::plat;

// The library's result numbers are read by the trade manager: pinned here so
// that no renaming changes one.
static_assert(yz::comm::kOk == 0 && yz::comm::kGeneral == -1 && yz::comm::kBadArgument == -7 &&
              yz::comm::kNoServer == -7 && yz::comm::kConnectFailed == -8 && yz::comm::kProxyFailed == -9 &&
              yz::comm::kBlockingMode == -16 && yz::comm::kSendFailed == -17 && yz::comm::kTimeOut == -18 &&
              yz::comm::kTlsContext == -19 && yz::comm::kTlsObject == -22 && yz::comm::kUnregistered == -25 &&
              yz::comm::kNoSocket == 256);

using yz::test::Clock;
using yz::test::MsSince;

std::string PeerText(const plat::sockaddr_storage& a) {
  char text[plat::inet6_addrstrlen] = {};
  const void* bytes = a.ss_family == plat::af_inet6
                          ? static_cast<const void*>(&reinterpret_cast<const plat::sockaddr_in6*>(&a)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const plat::sockaddr_in*>(&a)->sin_addr);
  return plat::inet_ntop(a.ss_family, bytes, text, sizeof text) ? text : "";
}

bool HasLine(const LogCapture& log, const char* level, const std::string& text) {
  for (const auto& t : log.Texts("YZTradeMng", level))
    if (t == text) return true;
  return false;
}

class ComSocket : public ::testing::Test {
 protected:
  void SetUp() override { yz::test::StartSockets(); }
  LogCapture log;
};

TEST_F(ComSocket, ResolveAddressFillsWinsockLayout) {
  struct Case {
    const char* host;
    uint16_t port;
    int outLen;
    int result;
    std::vector<uint8_t> bytes;  // expected prefix of the output
  };
  // family (LE, 2 / 23), port 8080 = 0x1F90 in network order, address,
  // zero padding / flow information / scope id.
  const std::vector<Case> cases = {
      {"127.0.0.1", 8080, 16, 0, {0x02, 0x00, 0x1F, 0x90, 0x7F, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"::1", 8080, 28, 0, {0x17, 0x00, 0x1F, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
      {"::1", 8080, 16, -1, {}},        // an IPv6 address does not fit 16 bytes
      {"127.0.0.1", 8080, 15, -1, {}},  // nor IPv4 in 15
      {"", 8080, 28, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " len " + std::to_string(c.outLen));
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(yz::comm::ResolveAddress(c.host, c.port, out.data(), c.outLen), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.bytes.size())), c.bytes);
      EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the socket address";
    }
  }
  EXPECT_EQ(yz::comm::ResolveAddress(nullptr, 1, nullptr, 0), yz::comm::kGeneral);
}

TEST_F(ComSocket, RefusedConnectFailsAtOnce) {
  const uint16_t port = yz::test::UnusedLoopbackPort();
  CYZSocket sock;
  auto t0 = Clock::now();
  EXPECT_EQ(sock.Connect("127.0.0.1", port, yz::test::Scaled(3000)), yz::comm::kTimeOut);
  EXPECT_LT(MsSince(t0), yz::test::Scaled(2000)) << "a refused connect waited for the whole time-out";
  EXPECT_TRUE(HasLine(log, "ERROR", "[CYZSocket::Connect] 连接超时或发生异常！"));
  EXPECT_EQ(sock.GetBlocking(), 0) << "blocking mode not restored";
}

TEST_F(ComSocket, ConnectWithoutTimeoutLeavesConnectPendingInPreviousMode) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  CYZSocket sock;
  ASSERT_EQ(sock.Connect("127.0.0.1", listener.port(), 0), 0);
  EXPECT_EQ(sock.GetBlocking(), 0);
  // The caller waits for the connection itself.
  EXPECT_NE(sock.Select(yz::comm::kWaitReadOrWrite, 2000) & yz::comm::SelectWritable, 0);
  int keepAlive = 0;
  ASSERT_EQ(plat::getsockopt(sock.GetHandle(), plat::SockOpt::keepalive, &keepAlive), 0);
  EXPECT_NE(keepAlive, 0);
  EXPECT_NE(listener.Accept(2000), plat::INVALID_SOCKET);

  // A socket made non-blocking before the call stays so.
  CYZSocket nb;
  ASSERT_EQ(nb.Create("127.0.0.1"), 0);
  ASSERT_EQ(nb.SetBlocking(1), 0);
  ASSERT_EQ(nb.Connect("127.0.0.1", listener.port(), 2000), 0);
  EXPECT_EQ(nb.GetBlocking(), 1);
}

TEST_F(ComSocket, ConnectTimesOutWhenThePeerNeverAnswers) {
  // A listener that never accepts: once its queue is full the kernel drops
  // further connection requests, and the connect stays pending.
  LoopbackListener listener(false, 1);
  ASSERT_TRUE(listener.ok());
  std::vector<std::unique_ptr<CYZSocket>> fillers;
  int result = 0;
  long long took = 0;
  for (int i = 0; i < 16 && result == 0; ++i) {
    fillers.push_back(std::make_unique<CYZSocket>());
    auto t0 = Clock::now();
    result = fillers.back()->Connect("127.0.0.1", listener.port(), 300);
    took = MsSince(t0);
  }
  ASSERT_EQ(result, yz::comm::kTimeOut) << "the listener's queue never filled";
  EXPECT_GE(took, 250);
  EXPECT_LT(took, yz::test::Scaled(2000));
  EXPECT_TRUE(HasLine(log, "ERROR", "[CYZSocket::Connect] 连接超时或发生异常！"));
}

TEST_F(ComSocket, PeerClosingMidReceive) {
  struct Case {
    uint8_t waitAll;
    int first;         // result of the first Recv(10)
    std::string data;  // bytes it delivered
  };
  // Three bytes, then the peer closes: the first chunk comes back without
  // the wait-all flag; with it the read fails (0, no error pending) and the
  // partial bytes are not reported as a whole message.
  for (const Case& c : {Case{0, 3, "abc"}, Case{1, 0, ""}}) {
    SCOPED_TRACE(static_cast<int>(c.waitAll));
    yz::test::ScriptedPeer peer([](plat::SOCKET s, yz::test::ScriptedPeer&) { yz::test::SendText(s, "abc"); });
    ASSERT_TRUE(peer.ok());
    CYZSocket sock;
    ASSERT_EQ(sock.Connect("127.0.0.1", peer.port(), 2000), 0);
    char buf[10] = {};
    ASSERT_EQ(sock.Recv(buf, 10, c.waitAll), c.first);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(c.first)), c.data);
    EXPECT_EQ(peer.Finish(), "");
    if (c.first > 0) {
      EXPECT_EQ(sock.Recv(buf, 10, 0), 0) << "close not seen";
    }
  }
}

TEST_F(ComSocket, ReceiveTimeoutReportsTimedOut) {
  struct Case {
    int blocking;
    std::string sent;  // what the peer sends before it falls silent
  };
  for (const Case& c : {Case{0, ""}, Case{1, ""}, Case{0, "xy"}, Case{1, "xy"}}) {
    SCOPED_TRACE("blocking mode " + std::to_string(c.blocking) + ", sent " + c.sent);
    plat::Event release(plat::Event::Reset::manual);
    yz::test::ScriptedPeer peer([&](plat::SOCKET s, yz::test::ScriptedPeer&) {
      yz::test::SendText(s, c.sent);
      release.wait(5000);
    });
    ASSERT_TRUE(peer.ok());
    CYZSocket sock;
    sock.SetStallLimit(300);
    ASSERT_EQ(sock.Connect("127.0.0.1", peer.port(), 2000), 0);
    ASSERT_EQ(sock.SetBlocking(c.blocking), 0);
    char buf[16] = {};
    plat::WSASetLastError(0);
    auto t0 = Clock::now();
    int n = sock.Recv(buf, sizeof buf, 1);
    long long took = MsSince(t0);
    int err = plat::WSAGetLastError();
    release.set();
    EXPECT_EQ(n, static_cast<int>(c.sent.size()));
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), c.sent);
    EXPECT_EQ(err, plat::wsa::timed_out);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, yz::test::Scaled(3000));
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST_F(ComSocket, SendDeliversEveryByteOrFails) {
  // Both blocking modes: the non-blocking one rides out "would block" in
  // Send's own loop, the blocking one (the mode Connect leaves) is bounded by
  // the OS send time-out.
  std::string payload(4 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + (i >> 12));
  const std::string big(64 << 20, 'z');
  constexpr uint32_t kStallMs = 300;
  for (int blocking : {1, 0}) {
    SCOPED_TRACE("blocking mode " + std::to_string(blocking));
    // A peer that reads slowly: Send keeps going until all of the 4 MiB are
    // out, and the peer receives them unchanged.
    std::string received;
    yz::test::ScriptedPeer reader([&](plat::SOCKET s, yz::test::ScriptedPeer&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      received = yz::test::ReadExactly(s, payload.size(), yz::test::Scaled(10000));
    });
    ASSERT_TRUE(reader.ok());
    CYZSocket sock;
    ASSERT_EQ(sock.Connect("127.0.0.1", reader.port(), 2000), 0);
    ASSERT_EQ(sock.SetBlocking(blocking), 0);
    EXPECT_EQ(sock.Send(payload.data(), static_cast<int>(payload.size())), static_cast<int>(payload.size()));
    EXPECT_EQ(reader.Finish(), "");
    EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";

    // A peer that never reads: the write stalls and fails with the time-out
    // soon after the stall limit, never reporting the bytes that did fit as
    // success.
    plat::Event release(plat::Event::Reset::manual);
    // Small buffers on both ends: once they are full no further byte trickles
    // through (the kernel compacting a large receive queue would otherwise
    // keep making a little progress), so the stall comes at once.
    yz::test::ScriptedPeer sink([&](plat::SOCKET s, yz::test::ScriptedPeer&) {
      plat::setsockopt(s, plat::SockOpt::rcvbuf, 16 << 10);
      release.wait(yz::test::Scaled(30000));
    });
    ASSERT_TRUE(sink.ok());
    CYZSocket stalled;
    stalled.SetStallLimit(kStallMs);
    ASSERT_EQ(stalled.Connect("127.0.0.1", sink.port(), 2000), 0);
    ASSERT_EQ(plat::setsockopt(stalled.GetHandle(), plat::SockOpt::sndbuf, 64 << 10), 0);
    ASSERT_EQ(stalled.SetBlocking(blocking), 0);
    plat::WSASetLastError(0);
    auto t0 = Clock::now();
    int n = stalled.Send(big.data(), static_cast<int>(big.size()));
    long long took = MsSince(t0);
    int err = plat::WSAGetLastError();
    release.set();
    EXPECT_EQ(n, yz::comm::kGeneral);
    EXPECT_EQ(err, plat::wsa::timed_out);
    EXPECT_GE(took, kStallMs - 50) << "gave up before the stall limit";
    // Filling the buffers takes a moment; the failure comes one stall limit
    // after the last byte that fit.
    EXPECT_LT(took, kStallMs + yz::test::Scaled(3000));
    stalled.Close();
    EXPECT_EQ(sink.Finish(), "");
  }
}

TEST_F(ComSocket, LocalAddressIsWhatThePeerSees) {
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    LoopbackListener listener(ipv6);
    ASSERT_TRUE(listener.ok());
    CYZSocket sock;
    ASSERT_EQ(sock.Connect(ipv6 ? "::1" : "127.0.0.1", listener.port(), 2000), 0);
    EXPECT_EQ(sock.GetAddress().ss_family, ipv6 ? plat::af_inet6 : plat::af_inet);
    plat::sockaddr_storage seen{};
    plat::SOCKET c = listener.Accept(2000, &seen);
    ASSERT_NE(c, plat::INVALID_SOCKET);
    char text[64];
    std::memset(text, 'q', sizeof text);
    sock.GetLocalAddress(text, sizeof text);
    EXPECT_EQ(std::string(text), PeerText(seen));
    EXPECT_EQ(std::string(text), ipv6 ? "::1" : "127.0.0.1");
    // Bytes go through the connection.
    ASSERT_EQ(sock.Send("ping", 4), 4);
    EXPECT_EQ(yz::test::ReadExactly(c, 4), "ping");
    plat::closesocket(c);
  }
  // Without a socket the buffer is left alone.
  CYZSocket none;
  char text[8] = "keep";
  none.GetLocalAddress(text, sizeof text);
  EXPECT_STREQ(text, "keep");
}

TEST_F(ComSocket, CreateKeepsTheSocketForTheSameHostIgnoringCase) {
  // "localhost" may resolve to ::1 first (a machine without an /etc/hosts
  // entry for it): listen on the loopback of the family the socket will use.
  unsigned char first[yz::comm::kAddressStorageSize] = {};
  ASSERT_EQ(yz::comm::ResolveAddress("localhost", 1, first, sizeof first), 0);
  yz::test::EchoServer echo(first[0] == 23);
  ASSERT_TRUE(echo.ok());
  CYZSocket sock;
  ASSERT_EQ(sock.Connect("LocalHost", echo.port(), 2000), 0);
  ASSERT_EQ(sock.Create("localhost"), 0);
  // Still the connected socket: the echo comes back.
  ASSERT_EQ(sock.Send("same", 4), 4);
  char buf[4] = {};
  ASSERT_EQ(sock.Recv(buf, 4, 1), 4);
  EXPECT_EQ(std::string(buf, 4), "same");
  EXPECT_TRUE(log.Texts("YZTradeMng", "WARNING").empty());

  ASSERT_EQ(sock.Create("127.0.0.1"), 0);
  EXPECT_TRUE(HasLine(log, "WARNING", "[CYZSocket::Create] IP地址发生变化(LocalHost -> 127.0.0.1)，关闭原来的套接字！"));
  EXPECT_EQ(sock.GetHost(), "127.0.0.1");
  // A fresh, unconnected socket now.
  EXPECT_LT(sock.Send("x", 1), 0);
}

TEST_F(ComSocket, ArgumentAndStateFailures) {
  CYZSocket fresh;
  EXPECT_EQ(fresh.Create(""), 0);
  EXPECT_EQ(fresh.Create(nullptr), 0);
  EXPECT_TRUE(log.Lines().empty()) << "an empty host on a fresh socket logs nothing";
  EXPECT_EQ(fresh.SetBlocking(1), yz::comm::kNoSocket);
  EXPECT_EQ(fresh.Select(1, 0), yz::comm::kNoSocket);
  EXPECT_TRUE(HasLine(log, "ERROR", "[CYZSocket::Select] 套接字未创建！"));
  EXPECT_EQ(fresh.Connect("", 1, 100), yz::comm::kBadArgument);
  EXPECT_TRUE(HasLine(log, "ERROR", "[CYZSocket::Connect] 参数错误，IP地址为空！"));

  CYZSocket made;
  ASSERT_EQ(made.Create("127.0.0.1"), 0);
  EXPECT_EQ(made.GetState(), 1);
  EXPECT_EQ(made.Create(""), yz::comm::kGeneral);
  EXPECT_TRUE(HasLine(log, "ERROR", "[CYZSocket::Create] 参数错误：IP地址为空！"));
  EXPECT_EQ(made.Close(), 0);
  EXPECT_EQ(made.GetState(), -1);
  EXPECT_EQ(made.GetHandle(), plat::INVALID_SOCKET);

  // A name that does not resolve.
  CYZSocket bad;
  EXPECT_EQ(bad.Create("no-such-host.invalid"), yz::comm::kGeneral);
  bool logged = false;
  for (const auto& t : log.Texts("YZTradeMng", "ERROR"))
    logged |= t.rfind("[CYZSocket::Create] 创建套接字出错！(ip=no-such-host.invalid, err=", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(bad.Connect("no-such-host.invalid", 1, 100), yz::comm::kConnectFailed);
}

TEST_F(ComSocket, SelectWaitsInSlices) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  CYZSocket sock;
  ASSERT_EQ(sock.Connect("127.0.0.1", listener.port(), 2000), 0);
  plat::SOCKET c = listener.Accept(2000);
  ASSERT_NE(c, plat::INVALID_SOCKET);
  struct Case {
    int timeoutMs;
    long long atLeast, below;
  };
  // Nothing to read: 0 polls once, 1..150 ms wait one slice, 151 two.  The
  // upper bounds hold for the quickest of three tries, so that a test thread
  // kept off the CPU by a loaded machine does not fail them.
  for (const Case& k : {Case{0, 0, 100}, Case{-5, 0, 100}, Case{1, 140, 1000}, Case{151, 290, 1200}}) {
    SCOPED_TRACE(k.timeoutMs);
    long long quickest = -1;
    for (int attempt = 0; attempt < 3 && (quickest < 0 || quickest >= k.below); ++attempt) {
      auto t0 = Clock::now();
      EXPECT_EQ(sock.Select(yz::comm::kWaitReadable, k.timeoutMs), 0);
      long long took = MsSince(t0);
      EXPECT_GE(took, k.atLeast);
      if (quickest < 0 || took < quickest) quickest = took;
    }
    EXPECT_LT(quickest, k.below);
  }
  ASSERT_TRUE(yz::test::SendText(c, "r"));
  EXPECT_EQ(sock.Select(yz::comm::kWaitReadable, 2000), yz::comm::SelectReadable);
  EXPECT_EQ(sock.Select(yz::comm::kWaitReadOrWrite, 2000), yz::comm::SelectReadable | yz::comm::SelectWritable);
  EXPECT_EQ(sock.Select(yz::comm::kWaitWritable, 2000), yz::comm::SelectWritable);
  plat::closesocket(c);
}

TEST_F(ComSocket, CloseFromAnotherThreadEndsASelect) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  CYZSocket sock;
  ASSERT_EQ(sock.Connect("127.0.0.1", listener.port(), 2000), 0);
  plat::SOCKET c = listener.Accept(2000);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sock.Close();
  });
  auto t0 = Clock::now();
  int r = sock.Select(yz::comm::kWaitReadable, 5000);
  long long took = MsSince(t0);
  closer.join();
  EXPECT_EQ(r, yz::comm::kNoSocket);
  EXPECT_LT(took, yz::test::PromptMs(1500, 5000));
  EXPECT_TRUE(HasLine(log, "ERROR", "[CYZSocket::Select] 套接字未创建或已被关闭！"));
  if (c != plat::INVALID_SOCKET) plat::closesocket(c);
}

}  // namespace

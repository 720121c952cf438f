// CYzProxySock against scripted proxies on loopback: the request bytes are
// compared with vectors worked out by hand from the wire formats, and the
// replies come whole, in two segments, wrong, or never.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_proxy_entry.h"
#include "yz_test.h"
#include "yz/comm/proxy_sock.h"
#include <yz/platform/sync.h>

namespace YZ_TEST_UNIT {

using yz::comm::CYzProxySock;
using yz::comm::ProxyResult;
// These aliases let the case tables below name the handshake results, so a table row reads as the
// outcome it expects.
constexpr int kBadKind = ProxyResult::kBadKind;
constexpr int kBadTarget = ProxyResult::kBadTarget;
constexpr int kFailed = ProxyResult::kFailed;
constexpr int kUnauthorized = ProxyResult::kUnauthorized;
// Pins the numeric results, so a renumbered constant breaks the build instead of quietly changing
// what callers receive; it also shows that every result is zero or negative, which keeps the 1000
// and 1001 codes from Handshake apart from them.
static_assert(ProxyResult::kOk == 0 && kBadTarget == -7 && kBadKind == -8 && kFailed == -9 && kUnauthorized == -14,
              "the handshakes' results are numbers the callers pass on");
using yz::test::Bytes;
using yz::test::ScriptedPeer;
namespace plat = yz::plat;

using yz::test::Clock;
using yz::test::MsSince;
using yz::test::Unhex;

// How long a handshake waits for each reply: far beyond the pauses between a
// scripted reply's segments, so only a reply that never comes runs into it.
const int kReplyMs = yz::test::Scaled(1000);
// The most a handshake may take beyond that.
const int kSlackMs = yz::test::Scaled(2000);
// Builds the NUL padding that fills the unused tail of each fixed-width field in a gateway
// request.
std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// The gap between reply segments, so the handshake must read a reply that arrives over more than
// one receive.
void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Secrets used below: none may ever reach the log.
const char* const kSecrets[] = {"secret99", "Pw-s5-secret", "cGFzcw==", "dXNlcjpwYXNz", "pass", "p1p2p3p4"};

// Each test gets a fresh log capture and a fresh proxy socket; the cases in a loop reuse that
// socket and close it at the end of each case.
class ProxyScripted : public ::testing::Test {
 protected:
  void SetUp() override { yz::test::StartSockets(); }
  // Checks every captured line against every secret, so a password that reaches the log fails
  // whichever test logged it.
  void TearDown() override {
    for (const std::string& line : log.Lines())
      for (const char* secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  // Connects a proxy socket of `kind` with the entry to the peer and runs
  // the handshake for host:port.
  int Handshake(ScriptedPeer& peer, int kind, const std::vector<uint8_t>& entry, const char* host, uint16_t port,
                uint16_t port2 = 0, int timeoutMs = kReplyMs) {
    // 1000 and 1001 lie outside the handshake results, so a peer that did not start or a refused
    // connection cannot pass as any expected result.
    if (!peer.ok()) return 1000;
    // SetProxy answers 1 for any non-null entry, including kinds the handshake later refuses.
    EXPECT_EQ(sock.SetProxy(entry.data(), kind), 1);
    // The entry's own address is never used to connect: the socket always goes to the scripted
    // peer.
    if (sock.Connect("127.0.0.1", peer.port(), yz::test::Scaled(2000)) != 0) return 1001;
    return sock.ProxyHandshake(host, port, port2, timeoutMs);
  }

  // Reads what follows the handshake reply; a Recv result of zero or below gives an empty string,
  // so a missing tunnel byte shows up as a plain string mismatch.
  std::string ReadTunnel(std::size_t n) {
    std::string got(n, '\0');
    int r = sock.Recv(got.data(), static_cast<int>(n), 1);
    got.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return got;
  }

  yz::test::LogCapture log;
  CYzProxySock sock;
};

// Only an HTTP/1.x status line whose code is three digits from 200 to 299 is accepted; 401 in the
// status line gives kUnauthorized, and every other reply, 407 included, gives kFailed.
TEST(ProxyHttpReply, CheckHttpReplyTable) {
  struct Case {
    const char* reply;
    int result;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 0},
      {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", 0},
      {"HTTP/1.0 200 whatever the reason", 0},  // no line end: the whole text
      {"HTTP/1.1 299 Odd\r\n\r\n", 0},
      {"HTTP/1.1 300 Multiple Choices\r\n\r\n", kFailed},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", kFailed},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", kUnauthorized},
      {"HTTP/1.0 401 Unauthorized\r\nServer: x\r\n\r\n", kUnauthorized},
      {"HTTP/1.1 403 Forbidden\r\nX: Unauthorized\r\n\r\n", kFailed},  // only the status line counts
      {"HTTP/2 200\r\n\r\n", kFailed},
      {"HTTP/1.1 2x0 OK\r\n\r\n", kFailed},
      {"HTTP/1.1\r\n\r\n", kFailed},
      {"SSH-2.0-OpenSSH_9.2\r\n", kFailed},
      {"", kFailed},
      {"\x05\x00", kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(CYzProxySock::CheckHttpReply(c.reply, static_cast<int>(std::strlen(c.reply))), c.result);
  }
  // A null reply fails even when a positive length comes with it.
  EXPECT_EQ(CYzProxySock::CheckHttpReply(nullptr, 5), kFailed);
  // A status line is cut to 100 characters before it is searched.
  std::string longLine = "HTTP/1.1 403 " + std::string(100, 'x') + " Unauthorized\r\n\r\n";
  // "HTTP/1.1 403 " is 13 characters, and with 100 x's the word "Unauthorized" starts past the
  // 100-character cut, so only the 403 is seen.
  EXPECT_EQ(CYzProxySock::CheckHttpReply(longLine.data(), static_cast<int>(longLine.size())), kFailed);
}

TEST_F(ProxyScripted, GatewayRequestBytes) {
  struct Case {
    const char* name;
    bool auth;
    std::string user, password, host;
    uint16_t port, port2;
    // 8 header bytes, 32 for the user, 16 for the password, 32 for the host, 2 for the port and 1
    // closing byte: 91 in all.
    std::string request;  // the 91 bytes, by hand
  };
  // The port goes out low byte first: 7001 is 0x1B59, so 59 1b; 8002 is 42 1f; 443 is bb 01.
  // Longer fields are cut to their width with no NUL kept: 40 user characters become 32, 20
  // password characters become 16.
  const Case cases[] = {
      {"credentials, first port", true, "trader01", "secret99", "10.1.2.3", 7001, 0,
       Unhex("59 5a 46 53  54 00  01  04") + "trader01" + Zeros(24) + "secret99" + Zeros(8) + "10.1.2.3" +
           Zeros(24) + Unhex("59 1b  21")},
      // Without the authentication flag both fields stay zero; a second port
      // makes request kind 2 and goes into the port field.
      {"no authentication, second port", false, "trader01", "secret99", "10.1.2.3", 7001, 8002,
       Unhex("59 5a 46 53  54 00  02  04") + Zeros(32) + Zeros(16) + "10.1.2.3" + Zeros(24) + Unhex("42 1f  21")},
      {"long fields cut", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "p1p2p3p4p5p6p7p8p9p0",
       "gw.example-long-host-name-for-tests.test", 443, 0,
       Unhex("59 5a 46 53  54 00  01  04") + "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" + "p1p2p3p4p5p6p7p8" +
           "gw.example-long-host-name-for-te" + Unhex("bb 01  21")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Catches a slip in the hand-built vector before any peer runs.
    ASSERT_EQ(c.request.size(), 91u);
    // The peer answers only a request that matches byte for byte; on a mismatch it stays silent,
    // so the handshake fails as well.
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      if (p.Expect(s, c.request, "gateway request")) yz::test::SendText(s, Unhex("59 5a 46 53 02 00 01 00 21"));
    });
    CYzProxySock fresh;
    EXPECT_EQ(Handshake(peer, yz::comm::kProxyGateway,
                        yz::test::MakeProxyEntry("127.0.0.1", peer.port(), c.auth, c.user, c.password, 5),
                        c.host.c_str(), c.port, c.port2),
              0);
    // Finish returns the peer's recorded failures, so an empty string means every expectation in
    // its script held.
    EXPECT_EQ(peer.Finish(), "");
    // The fixture socket is reused by the next case, so it must be closed before the next Connect.
    sock.Close();
  }
}

TEST_F(ProxyScripted, GatewayReplies) {
  // The address and port in this entry are never dialled, because Handshake always connects to the
  // scripted peer.
  const auto entry = yz::test::MakeProxyEntry("127.0.0.1", 1, true, "trader01", "secret99", 5);
  struct Case {
    const char* name;
    std::vector<std::string> segments;  // sent with a pause between them
    bool closeAfter;
    int result;
  };
  const Case cases[] = {
      {"whole", {Unhex("59 5a 46 53 02 00 01 00 21") + "TUNNEL"}, false, 0},
      {"two segments", {Unhex("59 5a 46 53 02"), Unhex("00 01 00 21") + "TUNNEL"}, false, 0},
      {"refused", {Unhex("59 5a 46 53 02 00 01 01 21")}, false, kFailed},
      {"short, then closed", {Unhex("59 5a 46 53")}, true, kFailed},
      {"never", {}, false, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer keeps its end open until the test sets this event, so "never" sees silence rather
    // than a closed connection.
    plat::Event done(plat::Event::Reset::manual);
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer&) {
      yz::test::ReadExactly(s, 91);
      for (std::size_t i = 0; i < c.segments.size(); ++i) {
        if (i) Pause(150);
        yz::test::SendText(s, c.segments[i]);
      }
      // With closeAfter set, the peer returns at once and its socket closes, cutting the reply
      // short.
      if (!c.closeAfter) done.wait(yz::test::Scaled(yz::test::kWaitMs));
    });
    auto t0 = Clock::now();
    EXPECT_EQ(Handshake(peer, yz::comm::kProxyGateway, entry, "10.1.2.3", 7001, 0, kReplyMs), c.result);
    // A reply that never comes must end the handshake near kReplyMs, not hang.
    EXPECT_LT(MsSince(t0), kReplyMs + kSlackMs);
    // The tunnel's first bytes are left for the caller.
    if (c.result == 0) {
      // The 9-byte reply is consumed exactly; the six bytes sent with it stay in the socket for
      // the caller.
      EXPECT_EQ(ReadTunnel(6), "TUNNEL");
    }
    // Releases the peer before Finish waits for it, or Finish would stall until the peer's own
    // timeout.
    done.set();
    EXPECT_EQ(peer.Finish(), "");
    sock.Close();
  }
}

// A SOCKS4 reply is 8 bytes: 5a in the second byte grants and 5b rejects. The bound port and
// address are not checked, since the two granted cases carry different ones.
TEST_F(ProxyScripted, Socks4) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    int result;
  };
  const Case cases[] = {
      {"granted", {Unhex("00 5a 00 00 00 00 00 00") + "ECHO"}, 0},
      {"granted in two segments", {Unhex("00 5a 12"), Unhex("34 7f 00 00 01") + "ECHO"}, 0},
      {"rejected", {Unhex("00 5b 00 00 00 00 00 00")}, kFailed},
      {"never", {}, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Event done(plat::Event::Reset::manual);
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      // Version 4, CONNECT, port 0x1234, 127.0.0.1, empty user id.
      if (!p.Expect(s, Unhex("04 01 12 34 7f 00 00 01 00"), "SOCKS4 request")) return;
      for (std::size_t i = 0; i < c.segments.size(); ++i) {
        if (i) Pause(150);
        yz::test::SendText(s, c.segments[i]);
      }
      done.wait(yz::test::Scaled(yz::test::kWaitMs));
    });
    // An empty entry still works for SOCKS4, because the proxy address comes from Connect and no
    // user id is sent.
    EXPECT_EQ(Handshake(peer, yz::comm::kProxySocks4, yz::test::MakeProxyEntry("", 0, false, "", "", 1), "127.0.0.1",
                        0x1234, 0, kReplyMs),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(ReadTunnel(4), "ECHO");
    }
    done.set();
    EXPECT_EQ(peer.Finish(), "");
    sock.Close();
  }
}

TEST_F(ProxyScripted, Socks5) {
  const std::string connect = Unhex("05 01 00 01 7f 00 00 01 12 34");
  // A success reply whose bound address is IPv4, 10 bytes long, so the bytes after it belong to
  // the tunnel.
  const std::string granted = Unhex("05 00 00 01 7f 00 00 01 00 50");
  struct Step {
    std::string expect;  // what the proxy must receive next (empty: nothing more)
    std::vector<std::string> reply;
  };
  struct Case {
    const char* name;
    bool auth;
    std::vector<Step> steps;
    int result;
  };
  // A reply whose bound address is a name (type 03) is refused, even with a success code.
  const Case cases[] = {
      {"user and password",
       true,
       {{Unhex("05 01 02"), {Unhex("05 02")}},
        {Unhex("01 04") + "u5-1" + Unhex("0c") + "Pw-s5-secret", {Unhex("01 00")}},
        {connect, {granted.substr(0, 3), granted.substr(3) + "ECHO"}}},
       0},
      {"no authentication", false, {{Unhex("05 01 00"), {Unhex("05 00")}}, {connect, {granted + "ECHO"}}}, 0},
      // The proxy picks user/password although none was asked for: empty fields.
      {"picked while the flag is clear",
       false,
       {{Unhex("05 01 00"), {Unhex("05 02")}}, {Unhex("01 00 00"), {Unhex("01 00")}}, {connect, {granted + "ECHO"}}},
       0},
      {"no acceptable method", true, {{Unhex("05 01 02"), {Unhex("05 ff")}}, {"", {}}}, kFailed},
      {"wrong password",
       true,
       {{Unhex("05 01 02"), {Unhex("05 02")}}, {Unhex("01 04") + "u5-1" + Unhex("0c") + "Pw-s5-secret", {Unhex("01 01")}}},
       kFailed},
      {"connect refused", false, {{Unhex("05 01 00"), {Unhex("05 00")}}, {connect, {Unhex("05 05 00 01 00 00 00 00 00 00")}}}, kFailed},
      {"bound address as a name",
       false,
       {{Unhex("05 01 00"), {Unhex("05 00")}}, {connect, {Unhex("05 00 00 03 04") + "host" + Unhex("00 50")}}},
       kFailed},
      {"never answers the connect", false, {{Unhex("05 01 00"), {Unhex("05 00")}}, {connect, {}}}, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Event done(plat::Event::Reset::manual);
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      for (const Step& step : c.steps) {
        // An empty expectation checks that the client sends nothing more within 300 ms, here after
        // the proxy offers no acceptable method.
        if (step.expect.empty()) {
          std::string more = yz::test::ReadExactly(s, 1, 300);
          if (!more.empty()) p.Fail("sent more after the refusal: " + yz::test::Hex(more));
          continue;
        }
        // A mismatch ends the script without replying, and the client then times out with kFailed.
        if (!p.Expect(s, step.expect, "SOCKS5 step")) return;
        for (std::size_t i = 0; i < step.reply.size(); ++i) {
          if (i) Pause(150);
          yz::test::SendText(s, step.reply[i]);
        }
      }
      done.wait(yz::test::Scaled(yz::test::kWaitMs));
    });
    // The user is 4 bytes and the password 12 (0c), which matches the length bytes in the
    // authentication step.
    EXPECT_EQ(Handshake(peer, yz::comm::kProxySocks5,
                        yz::test::MakeProxyEntry("", 0, c.auth, "u5-1", "Pw-s5-secret", 2), "127.0.0.1", 0x1234, 0, kReplyMs),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(ReadTunnel(4), "ECHO");
    }
    done.set();
    EXPECT_EQ(peer.Finish(), "");
    sock.Close();
  }
}

// The second reply segment completes the blank line that ends the header, so "DATA" after it stays
// unread for the tunnel.
TEST_F(ProxyScripted, HttpConnect) {
  struct Case {
    const char* name;
    bool auth;
    std::string request;
    std::vector<std::string> reply;
    int result;
  };
  // The target name goes out unresolved; "user:pass" is dXNlcjpwYXNz in
  // Base64.  The credentials travel in Proxy-Authorization only.
  const Case cases[] = {
      {"authorised, reply in two segments",
       true,
       "CONNECT trade.example.test:443 HTTP/1.1\r\nHost: trade.example.test:443\r\n"
       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
       {"HTTP/1.1 200 Connection established\r\n", "\r\nDATA"},
       0},
      {"no credentials", false, "CONNECT trade.example.test:443 HTTP/1.1\r\nHost: trade.example.test:443\r\n\r\n",
       {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}, kFailed},
      {"unauthorised", true,
       "CONNECT trade.example.test:443 HTTP/1.1\r\nHost: trade.example.test:443\r\n"
       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
       {"HTTP/1.0 401 Unauthorized\r\n\r\n"}, kUnauthorized},
      {"never answers", false, "CONNECT trade.example.test:443 HTTP/1.1\r\nHost: trade.example.test:443\r\n\r\n", {},
       kFailed},
      {"header never ends", false, "CONNECT trade.example.test:443 HTTP/1.1\r\nHost: trade.example.test:443\r\n\r\n",
       {"HTTP/1.1 200 OK\r\n"}, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Event done(plat::Event::Reset::manual);
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, c.request, "CONNECT request")) return;
      for (std::size_t i = 0; i < c.reply.size(); ++i) {
        if (i) Pause(150);
        yz::test::SendText(s, c.reply[i]);
      }
      done.wait(yz::test::Scaled(yz::test::kWaitMs));
    });
    auto t0 = Clock::now();
    EXPECT_EQ(Handshake(peer, yz::comm::kProxyHttp, yz::test::MakeProxyEntry("", 0, c.auth, "user", "pass", 3),
                        "trade.example.test", 443, 0, kReplyMs),
              c.result);
    // Both silent cases, no reply and a header that never ends, must give up within the reply
    // bound.
    EXPECT_LT(MsSince(t0), kReplyMs + kSlackMs);
    if (c.result == 0) {
      EXPECT_EQ(ReadTunnel(4), "DATA");
    }
    done.set();
    EXPECT_EQ(peer.Finish(), "");
    sock.Close();
  }
}

// Only kinds 1, 2, 3 and 5 are used for handshakes in these tests; these four must return kBadKind
// before a single byte reaches the peer.
TEST_F(ProxyScripted, KindsNotSpokenSendNothing) {
  for (int kind : {0, 4, 6, -1}) {
    SCOPED_TRACE(kind);
    ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
      // Waits 300 ms for any stray byte; any byte at all counts as a failure.
      std::string got = yz::test::ReadExactly(s, 1, 300);
      if (!got.empty()) p.Fail("received " + yz::test::Hex(got));
    });
    EXPECT_EQ(Handshake(peer, kind, yz::test::MakeProxyEntry("", 0, true, "u", "secret99", 0), "127.0.0.1", 1), kBadKind);
    sock.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
}

// SOCKS4 and SOCKS5 targets must be IPv4: an IPv6 literal fails with one fixed error line, while a
// name that does not resolve, or an empty name, gives kBadTarget and logs no error line.
TEST_F(ProxyScripted, SocksTargetsMustBeIpv4) {
  struct Case {
    int kind;
    const char* host;
    int result;
    const char* logged;  // error text, or null
  };
  const Case cases[] = {
      {1, "::1", kFailed, "SOCK4代理暂只支持IPv4"},
      {2, "::1", kFailed, "SOCK5代理暂只支持IPv4"},
      {1, "no-such-host.invalid", kBadTarget, nullptr},
      {2, "", kBadTarget, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.host);
    // Clears the capture so that each case checks only its own error lines.
    log.Clear();
    ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
      std::string got = yz::test::ReadExactly(s, 1, 300);
      if (!got.empty()) p.Fail("received " + yz::test::Hex(got));
    });
    EXPECT_EQ(Handshake(peer, c.kind, yz::test::MakeProxyEntry("", 0, false, "", "", 0), c.host, 80), c.result);
    std::vector<std::string> expected;
    if (c.logged) expected.push_back(c.logged);
    // Compares the whole list of error texts, so an extra error line fails the case just as a
    // missing one does.
    EXPECT_EQ(log.Texts("YZTradeMng", "ERROR"), expected);
    sock.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
}

TEST_F(ProxyScripted, SetAndClearProxy) {
  // A null entry is refused with 0 and leaves the socket with no proxy kind.
  EXPECT_EQ(sock.SetProxy(nullptr, 2), 0);
  EXPECT_EQ(sock.GetProxyKind(), 0);
  auto entry = yz::test::MakeProxyEntry("proxy.test", 1080, true, "u", "secret99", 2);
  EXPECT_EQ(sock.SetProxy(entry.data(), 2), 1);
  EXPECT_EQ(sock.GetProxyKind(), 2);
  // The entry is kept byte for byte; its Port and Type are then read back from those bytes.
  EXPECT_EQ(std::memcmp(sock.GetProxyEntry().bytes, entry.data(), entry.size()), 0);
  EXPECT_EQ(sock.GetProxyEntry().Port(), 1080);
  EXPECT_EQ(sock.GetProxyEntry().Type(), 2);
  // ClearProxy resets the kind and zeroes all 591 bytes that the next check compares.
  sock.ClearProxy();
  EXPECT_EQ(sock.GetProxyKind(), 0);
  EXPECT_EQ(std::vector<uint8_t>(sock.GetProxyEntry().bytes, sock.GetProxyEntry().bytes + 591),
            std::vector<uint8_t>(591, 0));
}

}  // namespace

// CYzProxySock through real proxy servers: dante-server for SOCKS4 and SOCKS5
// with user and password, tinyproxy for HTTP CONNECT with Basic
// authorisation, each in front of a loopback echo target.  Native only.
// Under CI=true a peer that cannot run is a failure, otherwise a skip.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_proxy_entry.h"
#include "peer_socks.h"
#include "yz/comm/proxy_sock.h"

namespace YZ_TEST_UNIT {

using yz::comm::CYzProxySock;
using yz::comm::ProxyResult;
constexpr int kFailed = ProxyResult::kFailed;
constexpr int kUnauthorized = ProxyResult::kUnauthorized;
namespace plat = yz::plat;

// `why` is empty when the peer runs, else the reason it cannot.
#define PEER_OR_SKIP(why)                             \
  do {                                                \
    const std::string reason_ = (why);                \
    YZ_REQUIRE_PEER(reason_.empty(), reason_);        \
  } while (0)

// Connects through the proxy to the echo target and checks the echo.
void ExpectEcho(CYzProxySock& sock, const std::string& text) {
  ASSERT_EQ(sock.Send(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  std::string back(text.size(), '\0');
  ASSERT_EQ(sock.Recv(back.data(), static_cast<int>(back.size()), 1), static_cast<int>(text.size()));
  EXPECT_EQ(back, text);
}

class ProxyPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    yz::test::StartSockets();
    ASSERT_TRUE(echo.ok());
  }
  void TearDown() override {
    // No password or credential may reach the log.
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find(yz::test::kSocksPassword), std::string::npos) << line;
      EXPECT_EQ(line.find("dXNlcjpwYXNz"), std::string::npos) << line;
    }
  }
  int Through(CYzProxySock& sock, uint16_t proxyPort, int kind, const std::vector<uint8_t>& entry,
              const char* host = "127.0.0.1") {
    sock.SetProxy(entry.data(), kind);
    // A real proxy answers late on a loaded machine; the refusals tested
    // here come at once, so a generous bound costs nothing.
    if (sock.Connect("127.0.0.1", proxyPort, yz::test::Scaled(yz::test::kWaitMs)) != 0) return 1000;
    return sock.ProxyHandshake(host, echo.port(), 0, yz::test::Scaled(yz::test::kWaitMs));
  }

  yz::test::LogCapture log;
  yz::test::EchoServer echo;
};

TEST_F(ProxyPeers, DanteSocks4AndSocks5) {
  yz::test::DantePeer dante;
  PEER_OR_SKIP(dante.Start());
  const std::string user = yz::test::kSocksUser;
  struct Case {
    const char* name;
    int kind;
    bool auth;
    std::string password;
    int result;
  };
  const Case cases[] = {
      {"SOCKS4", 1, false, "", 0},
      {"SOCKS5 without authentication", 2, false, "", 0},
      {"SOCKS5 right password", 2, true, yz::test::kSocksPassword, 0},
      {"SOCKS5 wrong password", 2, true, std::string(yz::test::kSocksPassword) + "x", kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CYzProxySock sock;
    EXPECT_EQ(Through(sock, dante.port(), c.kind,
                      yz::test::MakeProxyEntry("127.0.0.1", dante.port(), c.auth, user, c.password, c.kind)),
              c.result)
        << "dante's log: " << dante.log_path();
    if (c.result == 0) ExpectEcho(sock, std::string("through ") + c.name);
  }
  EXPECT_GE(echo.connections(), 3);
}

TEST_F(ProxyPeers, TinyproxyBasicAuthorisation) {
  yz::test::TinyproxyPeer proxy;
  PEER_OR_SKIP(proxy.Start("user", "pass"));
  struct Case {
    const char* name;
    bool auth;
    const char* user;
    const char* password;
    int result;
  };
  // Tinyproxy answers wrong credentials with "401 Unauthorized" and missing
  // ones with "407 Proxy Authentication Required".
  const Case cases[] = {
      {"right credentials", true, "user", "pass", 0},
      {"wrong password", true, "user", "wrong", kUnauthorized},
      {"no credentials", false, "user", "pass", kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CYzProxySock sock;
    EXPECT_EQ(Through(sock, proxy.port(), 3, yz::test::MakeProxyEntry("127.0.0.1", proxy.port(), c.auth, c.user,
                                                                      c.password, 3)),
              c.result)
        << "tinyproxy's log: " << proxy.log_path();
    if (c.result == 0) ExpectEcho(sock, "through tinyproxy");
  }
}

TEST_F(ProxyPeers, BasicCredentialIsCoreutilsBase64) {
  struct Case {
    std::string user, password;
  };
  // 54 bytes of "user:password" is where the pack encoder would end a line.
  const std::string user54(40, 'u');
  const std::string pwd54(13, 'p');
  const Case cases[] = {
      {"user", "pass"},
      {user54, pwd54},
  };
  const std::string base64 = yz::test::FindProgram("base64");
  YZ_REQUIRE_PEER(!base64.empty(), "coreutils base64");
  yz::test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + ":" + c.password);
    const std::string input = folder.Write("credential", c.user + ":" + c.password);
    std::string expected = yz::test::RunProgram(base64, {"-w", "0", input}).output;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    ASSERT_FALSE(expected.empty()) << "coreutils base64 did not run";
    std::string header;
    yz::test::ScriptedPeer peer([&](plat::SOCKET s, yz::test::ScriptedPeer&) {
      header = yz::test::ReadUntil(s, "\r\n\r\n");
      yz::test::SendText(s, "HTTP/1.1 200 Connection established\r\n\r\n");
    });
    ASSERT_TRUE(peer.ok());
    CYzProxySock sock;
    sock.SetProxy(yz::test::MakeProxyEntry("127.0.0.1", peer.port(), true, c.user, c.password, 3).data(), 3);
    ASSERT_EQ(sock.Connect("127.0.0.1", peer.port(), 2000), 0);
    EXPECT_EQ(sock.ProxyHandshake("10.0.0.1", 443, 0, 2000), 0);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_NE(header.find("\r\nProxy-Authorization: Basic " + expected + "\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nAuthorization:"), std::string::npos) << "credentials sent on to the target";
  }
}

}  // namespace

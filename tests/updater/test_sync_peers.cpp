// The update-server connection through real proxies the test starts on
// 127.0.0.1 (dante: SOCKS4 and SOCKS5 with and without user and password;
// Twisted's SOCKS v4a server; tinyproxy with BasicAuth), tunnel and gateway
// first hops written in Python from the formats, and CRC and Base64 values
// from binascii and coreutils.  Each ends in a keep-alive round trip with
// the update server simulator.  Native only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "peer_socks.h"
#include "sync_test.h"
#include "yz_test_paths.h"

namespace {

using namespace yz::upd;
namespace R = sync_result;
namespace plat = yz::plat;
using yz::test::TempFolder;

// Evaluates the reason once. An empty string lets the test go on, and any other text goes to
// YZ_REQUIRE_PEER as the reason the peer is unavailable. The do/while(0) makes the macro a single
// statement.
#define PEER_OR_SKIP(why)                      \
  do {                                         \
    const std::string reason_ = (why);         \
    YZ_REQUIRE_PEER(reason_.empty(), reason_); \
  } while (0)

// A python3 that imports the modules: the one on PATH, else the system's
// (Debian's python3 packages, such as python3-twisted, install there).
std::string PythonWith(const std::string& modules) {
  // Returns "" when no usable python3 is found. With no modules asked for, the system python3 only
  // has to import sys, that is, to run at all.
  std::string python = yz::test::FindPython(modules);
  const std::string system = "/usr/bin/python3";
  if (python.empty() && plat::is_regular_file(system) &&
      yz::test::RunProgram(system, {"-c", "import " + (modules.empty() ? std::string("sys") : modules)}).ok())
    python = system;
  return python;
}

// sync_peer.py in one of its server modes.
class PythonPeer {
 public:
  // Runs sync_peer.py with each "@record" replaced by the record file's path and its output logged
  // to peer.log. It then polls the log for "port " and a following newline, so the whole number
  // has been written. A process that exits ends the wait early, and a port still at 0 returns the
  // log text as the error.
  std::string Start(const std::vector<std::string>& args, const std::string& modules = {}) {
    const std::string python = PythonWith(modules);
    if (python.empty()) return "python3" + (modules.empty() ? std::string() : " with " + modules) + " is missing";
    std::vector<std::string> argv{python, yz::test::SourceDir() + "/updater/sync_peer.py"};
    for (const std::string& a : args) argv.push_back(a == "@record" ? record() : a);
    log_ = folder_.File("peer.log");
    if (!process_.Start(argv, log_)) return "cannot start python3";
    yz::test::WaitUntil([&] {
      const std::string text = TempFolder::ReadText(log_);
      const std::size_t at = text.find("port ");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return !process_.Running();
      port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 5));
      return true;
    }, yz::test::kPeerStartMs);
    return port_ != 0 ? std::string() : "sync_peer.py did not listen: " + TempFolder::ReadText(log_);
  }
  std::uint16_t port() const { return port_; }
  std::string record() const { return folder_.File("record.txt"); }
  std::string Recorded() const { return TempFolder::ReadText(record()); }
  // Waits for the record to hold `text`.
  bool WaitRecorded(const std::string& text) {
    return yz::test::WaitUntil([&] { return Recorded().find(text) != std::string::npos; });
  }

 private:
  // folder_ holds peer.log and record.txt for this peer.
  TempFolder folder_;
  yz::test::PeerProcess process_;
  std::string log_;
  std::uint16_t port_ = 0;
};

class SyncPeers : public ::testing::Test {
 protected:
  // Each test gets a fresh connection object and its own simulator.
  void SetUp() override {
    ASSERT_TRUE(net.InitNetwork());
    ASSERT_EQ(sim.Start(), "");
  }
  // Through the proxy to the simulator, then a keep-alive each way: "" or why not.
  std::string Through(std::uint8_t kind, std::uint16_t proxyPort, bool auth = false, const std::string& user = {},
                      const std::string& password = {}, const char* host = "127.0.0.1") {
    net.SetProxy(yz::test::ProxyBlock(kind, "127.0.0.1", proxyPort, auth, user, password));
    net.SetConnectTimeout(yz::test::Scaled(5000));
    const int r = net.Connect(host, sim.port());
    if (r != 1) return "Connect gave " + std::to_string(r);
    std::string why = yz::test::KeepAliveRoundTrip(net);
    net.Close();
    return why;
  }

  YZSyncNet net;
  yz::test::SimServer sim;
};

TEST_F(SyncPeers, Dante) {
  yz::test::DantePeer dante;
  PEER_OR_SKIP(dante.Start());
  // The messages mark kind 1 as SOCKS4 and kind 2 as SOCKS5.
  EXPECT_EQ(Through(1, dante.port()), "") << "SOCKS4; dante's log: " << dante.log_path();
  EXPECT_EQ(Through(2, dante.port()), "") << "SOCKS5 without user";
  EXPECT_EQ(Through(2, dante.port(), true, yz::test::kSocksUser, yz::test::kSocksPassword), "")
      << "SOCKS5 with user and password";
  // A password with one extra character must be refused with kProxyFailed.
  EXPECT_EQ(Through(2, dante.port(), true, yz::test::kSocksUser, std::string(yz::test::kSocksPassword) + "x"),
            "Connect gave " + std::to_string(R::kProxyFailed))
      << "wrong password";
  EXPECT_FALSE(net.hasSocket());
  // Three keep-alives arrive, one for each successful connection; the refused connection never
  // reached the simulator.
  EXPECT_EQ(sim.server().KeepAlives(), 3u);
}

TEST_F(SyncPeers, TwistedSocks4a) {
  PythonPeer twisted;
  PEER_OR_SKIP(twisted.Start({"socks4a"}, "twisted.protocols.socks"));
  // A host name the proxy resolves itself.
  EXPECT_EQ(Through(4, twisted.port(), false, {}, {}, "localhost"), "");
  EXPECT_EQ(sim.server().KeepAlives(), 1u);
}

TEST_F(SyncPeers, TinyproxyBasicAuth) {
  yz::test::TinyproxyPeer proxy;
  PEER_OR_SKIP(proxy.Start("user", "pass"));
  // Kind 3 carries BasicAuth to tinyproxy. Wrong or missing credentials end in kProxyFailed, so
  // only the first call adds a keep-alive.
  EXPECT_EQ(Through(3, proxy.port(), true, "user", "pass"), "") << "tinyproxy's log: " << proxy.log_path();
  EXPECT_EQ(Through(3, proxy.port(), true, "user", "wrong"), "Connect gave " + std::to_string(R::kProxyFailed));
  EXPECT_EQ(Through(3, proxy.port()), "Connect gave " + std::to_string(R::kProxyFailed)) << "no credentials";
  EXPECT_EQ(sim.server().KeepAlives(), 1u);
}

TEST_F(SyncPeers, BasicCredentialIsCoreutilsBase64) {
  const std::string base64 = yz::test::FindProgram("base64");
  PEER_OR_SKIP(base64.empty() ? "coreutils base64" : "");
  TempFolder folder;
  // There are two credential pairs: a short plain one, and a 40-byte user with a password that is
  // not plain ASCII text.
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"user", "pass"},
                                       {std::string(40, 'u'), "p\xb2\xe2\xca\xd4:x"}}) {
    const std::string input = folder.Write("credential", user + ":" + password);
    // base64 -w 0 writes one unwrapped line, and the trailing newline characters are stripped
    // below.
    std::string expected = yz::test::RunProgram(base64, {"-w", "0", input}).output;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    ASSERT_FALSE(expected.empty());
    std::string header;
    yz::test::ScriptedPeer peer([&](plat::SOCKET s, yz::test::ScriptedPeer&) {
      header = yz::test::ReadUntil(s, "\r\n\r\n");
      yz::test::SendText(s, "HTTP/1.1 200 Connection established\r\n\r\n");
    });
    ASSERT_TRUE(peer.ok());
    net.SetProxy(yz::test::ProxyBlock(3, "127.0.0.1", peer.port(), true, user, password));
    EXPECT_EQ(net.Connect("10.0.0.1", 443), 1);
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
    // The request must carry Proxy-Authorization with exactly the encoding coreutils produced, and
    // no Authorization line.
    EXPECT_NE(header.find("\r\nProxy-Authorization: Basic " + expected + "\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nAuthorization:"), std::string::npos) << header;
  }
}

TEST_F(SyncPeers, TunnelAgainstPython) {
  PythonPeer ok;
  // Kind 6 goes through the Python tunnel, which relays to the simulator, and the record holds one
  // line for each message the peer received.
  PEER_OR_SKIP(ok.Start({"tunnel", "accept", "--relay", std::to_string(sim.port()), "--record", "@record"}));
  EXPECT_EQ(Through(6, ok.port(), false, {}, {}, "update.example"), "");
  EXPECT_EQ(ok.Recorded(),
            "check magic=0223 token=00000000 type=0 length=4 zero=0 body=00000000\n"
            "connect magic=0223 token=00000000 type=7 length=67 host=update.example port=" +
                std::to_string(sim.port()) + " end=0\n");
  // A refused check: the connection ends without a UC_CONNECT.
  PythonPeer refuse;
  PEER_OR_SKIP(refuse.Start({"tunnel", "refuse", "--relay", "1", "--record", "@record"}));
  EXPECT_EQ(Through(6, refuse.port()), "Connect gave " + std::to_string(R::kProxyFailed));
  // In refuse mode, the record shows the check line ended with "check after -" and holds no
  // connect line.
  EXPECT_TRUE(refuse.WaitRecorded("check after -\n")) << refuse.Recorded();
  EXPECT_EQ(refuse.Recorded().find("connect "), std::string::npos);
}

TEST_F(SyncPeers, GatewayRequestAgainstPython) {
  for (const char* mode : {"ok", "short"}) {
    SCOPED_TRACE(mode);
    PythonPeer peer;
    PEER_OR_SKIP(peer.Start({"gateway", mode, "--relay", std::to_string(sim.port()), "--record", "@record"}));
    YZSyncNet direct;
    ASSERT_TRUE(direct.InitNetwork());
    // The credentials go into the gateway slot of the block. The main kind stays 0, so Connect
    // goes straight to the peer.
    UpdateProxyConfig block;
    const std::size_t g = UpdateProxyConfig::kGateway;
    block.setType(3, g);
    block.setAddress("http.example", g);
    block.setPort(8080, g);
    block.setAuthenticate(true, g);
    block.setUser("gwuser", g);
    block.setPassword("gwpass", g);
    direct.SetProxy(block);  // kind 0: the handshake runs on a direct connection
    ASSERT_EQ(direct.Connect("127.0.0.1", peer.port()), 1);
    // GatewayProxy sends the gateway request on the open connection and names the simulator's
    // address as the target.
    const int r = direct.GatewayProxy("127.0.0.1", sim.port());
    EXPECT_TRUE(peer.WaitRecorded("gateway magic")) << peer.Recorded();
    // The first record line holds the fields the peer parsed from the request.
    EXPECT_EQ(peer.Recorded().substr(0, peer.Recorded().find('\n') + 1),
              "gateway magic=YZFS count=655 kind=1 tag=KWGTLINK type=3 auth=1 user=gwuser password-length=6 "
              "addr=http.example gport=8080 host=127.0.0.1 port=" + std::to_string(sim.port()) + " end=33\n");
    if (std::string(mode) == "ok") {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(yz::test::KeepAliveRoundTrip(direct), "");
    } else {
      EXPECT_EQ(r, proxy_result::kNetError);  // 8 bytes are no reply
      // A gateway reply that fails also drops the socket.
      EXPECT_FALSE(direct.hasSocket());
    }
    direct.Close();
  }
}

TEST(SyncPeerValues, CrcFromBinascii) {
  const std::string python = yz::test::FindPython("binascii");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with binascii");
  std::string payload;
  while (payload.size() < 100) payload += "StockCode=600000|";
  payload.resize(100);
  std::string packets[3];
  std::string out(8192, '\0');
  auto encode = [&](const std::string& p, std::uint8_t compress) {
    const int n = EncodePacket(9, 2, 902, 1, 0, 1, p.data(), static_cast<std::uint16_t>(p.size()), out.data(), 8192,
                               compress);
    return out.substr(0, static_cast<std::size_t>(n));
  };
  packets[0] = encode("", 0);
  packets[1] = encode(std::string("123456789"), 0);
  packets[2] = encode(payload, 1);
  ASSERT_EQ(static_cast<std::uint8_t>(packets[2][2]) >> 5, 1) << "100 bytes travel compressed";
  std::vector<std::string> args{yz::test::SourceDir() + "/updater/sync_peer.py", "crc"};
  // The script gets each packet's payload as hex, then the plain payload, and prints one CRC per
  // line.
  for (const std::string& p : packets) args.push_back(yz::test::Hex(p.substr(11)));
  args.push_back(yz::test::Hex(payload));
  const yz::test::RunResult r = yz::test::RunProgram(python, args);
  ASSERT_TRUE(r.ok()) << r.output;
  // Reads the little-endian 16-bit value at offset at and returns it as a decimal string.
  auto crcOf = [](const std::string& p, std::size_t at) {
    return std::to_string(static_cast<std::uint8_t>(p[at]) | static_cast<std::uint8_t>(p[at + 1]) << 8);
  };
  // Bytes 3-4 of each packet, then the plain data's CRC in front of the
  // compressed payload.
  EXPECT_EQ(r.output, crcOf(packets[0], 3) + "\n" + crcOf(packets[1], 3) + "\n" + crcOf(packets[2], 3) + "\n" +
                          crcOf(packets[2], 11) + "\n");
  EXPECT_EQ(crcOf(packets[0], 3), "0");
  EXPECT_EQ(crcOf(packets[1], 3), std::to_string(0x31C3));
}

}  // namespace

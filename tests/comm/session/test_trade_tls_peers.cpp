// The session connect and the YZTradeSSL stand-in against independent
// peers: a Python trade server written from the wire format alone (socket,
// struct, ssl), openssl s_server and s_client, and dante as SOCKS5 proxy.
// Certificates are made at test time.  Native only.
#include <gtest/gtest.h>

#include <YZTradeSSL.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_process.h"
#include "peer_proxy_entry.h"
#include "peer_socks.h"
#include "tls_certs.h"
#include "trade_fixture.h"
#include "traffic_fixture.h"
#include "yz/pack/package_hub.h"
#include "yz/comm/result.h"
#include "yz/comm/trade_comm.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace {

namespace plat = yz::plat;
namespace hub = yz::pack::hub;
using yz::comm::_tagServerItem;
using yz::comm::CYZTradeComm;
using yz::test::LogCapture;
using yz::test::ScriptedTls;
using yz::test::ServerEntry;

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// tests/comm/tunnel_peer.py as a child process; its port is read from what it prints.
class TunnelPeer {
 public:
  std::string Start(const std::vector<std::string>& args) {
    // A python3 without ssl shows as a peer that exits at once.
    const std::string python = yz::test::FindProgram("python3");
    if (python.empty()) return "python3 is not installed";
    if (!folder_.ok()) return "no temporary folder";
    std::vector<std::string> argv = {python, yz::test::SourceDir() + "/comm/tunnel_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (args.front() == "server") argv.insert(argv.end(), {"--record", Record()});
    if (!process_.Start(argv, Log())) return "cannot start the python peer";
    const bool up = yz::test::WaitUntil([&] {
      const std::string out = folder_.Read("peer.log");
      std::size_t at = out.find("port ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos) return !process_.Running();
      port_ = static_cast<uint16_t>(std::stoi(out.substr(at + 5)));
      return true;
    }, 60000);
    if (!up || port_ == 0) return "the python peer did not come up: " + folder_.Read("peer.log");
    return {};
  }
  uint16_t port() const { return port_; }
  std::string Output() const { return folder_.Read("peer.log"); }
  // The hex of every message of a kind the peer received ("check", "connect").
  std::vector<std::string> Received(const std::string& kind) const {
    std::vector<std::string> out;
    const std::string text = folder_.Read("record.txt");
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (line.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(line.substr(kind.size() + 1));
      pos = end + 1;
    }
    return out;
  }
  void Stop() { process_.Stop(); }

 private:
  std::string Log() const { return folder_.File("peer.log"); }
  std::string Record() const { return folder_.File("record.txt"); }

  yz::test::TempFolder folder_{"yz-tunnel-"};
  yz::test::PeerProcess process_;
  uint16_t port_ = 0;
};

class TradeTlsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { yz::test::StartSockets(); }
  static void TearDownTestSuite() {
    delete certs_;
    delete why_;
    certs_ = nullptr;
    why_ = nullptr;
  }
  // Certificates are made once per program, and only for tests that use them.
  virtual bool NeedsCerts() const { return true; }
  void SetUp() override {
    yz::comm::SetTlsContext(nullptr);
    if (!NeedsCerts()) return;
    if (!certs_) {
      certs_ = new yz::test::TlsCerts;
      why_ = new std::string(certs_->Make());
    }
    YZ_REQUIRE_PEER(why_->empty(), *why_);
  }
  void TearDown() override { yz::comm::SetTlsContext(nullptr); }

  // A context of the stand-in trusting caFile, put in place for sessions.
  static void* UseContext(const std::string& caFile, bool clientCert = false) {
    void* ctx = SSL_CTX_initialize(caFile.c_str(), clientCert ? certs_->ClientBundle().c_str() : "",
                                   yz::test::TlsCerts::kClientPass, clientCert ? 1 : 0, 0);
    yz::comm::SetTlsContext(ctx);
    return ctx;
  }

  static int Connect(CYZTradeComm& comm, uint16_t port, int timeoutMs = 5000) {
    _tagServerItem item = ServerEntry(port);
    comm.SetServerList(&item, 1);
    comm.SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(timeoutMs)));
    return comm.ComConnect();
  }

  // Writes text over the session's TLS object and reads the echo back.
  // The session's receive thread is stopped first: it would read the echo.
  static std::string EchoOverTls(CYZTradeComm& comm, const std::string& text) {
    comm.StopRecvThread();
    if (SSL_api_write(comm.GetSsl(), text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
      return "<write failed>";
    std::string back;
    char buf[256];
    while (back.size() < text.size()) {
      int n = SSL_api_read(comm.GetSsl(), buf, sizeof buf);
      if (n <= 0) return back + "<read " + std::to_string(n) + ">";
      back.append(buf, static_cast<std::size_t>(n));
    }
    return back;
  }

  static yz::test::TlsCerts* certs_;
  static std::string* why_;
  LogCapture log;
};

yz::test::TlsCerts* TradeTlsPeers::certs_ = nullptr;
std::string* TradeTlsPeers::why_ = nullptr;

// The Python peer records what it receives: the bytes against the vectors
// worked out by hand from the format.
TEST_F(TradeTlsPeers, PythonPeerSeesTheExchangeBytes) {
  ScriptedTls tls(1);
  TunnelPeer peer;
  const std::string why = peer.Start({"server", yz::test::ScriptPath("accept.txt")});
  YZ_REQUIRE_PEER(why.empty(), why);
  CYZTradeComm comm;
  ASSERT_EQ(Connect(comm, peer.port()), 0);
  EXPECT_EQ(peer.Received("check"), std::vector<std::string>{"23 02 00 00 00 00 00 04 00 00 00 00 00 00"});
  EXPECT_EQ(peer.Received("connect"),
            std::vector<std::string>{"23 02 11 22 33 44 02 07 00 07 7f 00 00 01 20 fb 00"});
  comm.StopRecvThread();
}

// Traffic with the Python peer, which builds its packages with struct and
// checks ours with its own checksum: function 0 of a fixed block against the
// vector worked out by hand, then an ordinary request under the ConID its
// answer gave.
TEST_F(TradeTlsPeers, PythonPeerAnswersAndChecksOurPackages) {
  TunnelPeer peer;
  const std::string why = peer.Start({"server", yz::test::ScriptPath("accept.txt"), "--cert", certs_->ServerCert(),
                                      "--key", certs_->ServerKey(), "--packs", "1"});
  YZ_REQUIRE_PEER(why.empty(), why);
  ASSERT_NE(UseContext(certs_->Ca()), nullptr);
  yz::test::RecordingCallBack cb;
  CYZTradeComm comm;
  comm.SetHandleNo(3);
  comm.SetCallBack(&cb);
  ASSERT_EQ(Connect(comm, peer.port()), 0);

  // Byte j of the block is j mod 256.  Checksum: the even bytes 0..566 sum to
  // 2 * 16256 + 756, with byte 568 (56) 33324; the odd bytes 1..567 to
  // 2 * 16384 + 784 = 33552; 33324 + 256 * 33552 = 8622636 = 0x83922C, kept
  // to 16 bits 0x922C.  Length 569 = 0x239, plain; ConID 0; request 1.
  unsigned char block[CYZTradeComm::kConnectRequestSize];
  for (std::size_t j = 0; j < sizeof block; ++j) block[j] = static_cast<unsigned char>(j % 256);
  ASSERT_EQ(comm.ComSend(3, 0, 0, 0, 0, block, 0), 1);
  ASSERT_TRUE(cb.WaitCount(1)) << peer.Output();
  EXPECT_EQ(comm.GetConID(), 0x00C0FFEEu);
  char key[9];
  EXPECT_EQ(comm.GetPackKey(key), 8);
  EXPECT_STREQ(key, "PYKEY678");
  EXPECT_EQ(comm.GetToday(), 20261216);

  hub::CPackage pack;
  pack.AddField("Code");
  pack.NewRecord();
  pack.SetFieldValue("Code", "600000");
  pack.AddRecord();
  ASSERT_EQ(comm.ComSend(3, 1, 5, 6, 120, &pack, 0), 2);
  ASSERT_TRUE(cb.WaitCount(2)) << peer.Output();
  const auto calls = cb.Calls();
  EXPECT_EQ(calls[0].what, 'L');
  EXPECT_EQ(calls[0].funcId, 0);
  EXPECT_EQ(calls[1].what, 'L');
  EXPECT_EQ(calls[1].funcId, 120);
  EXPECT_EQ(calls[1].reqNum, 2);
  comm.StopRecvThread();

  const auto heads = peer.Received("head");
  const auto bodies = peer.Received("body");
  ASSERT_EQ(heads.size(), 2u);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(peer.Received("sum"), (std::vector<std::string>{"01", "01"}));
  EXPECT_EQ(heads[0], "21 81 2c 92 00 00 39 02 00 00 00 00 01 00 00 00");
  EXPECT_EQ(bodies[0], yz::test::Hex(block, sizeof block));
  // 120 = 0x78; the text below is 39 = 0x27 bytes; the peer's ConID; request 2.
  const std::string text = "TotalRECN=1|CurrRECN=1|\nCode|\n600000|\n\n";
  EXPECT_EQ(bodies[1], yz::test::Hex(text));
  ASSERT_EQ(heads[1].size(), 47u);
  EXPECT_EQ(heads[1].substr(0, 6), "21 81 ");
  EXPECT_EQ(heads[1].substr(12), "78 00 27 00 ee ff c0 00 02 00 00 00");
}

enum class Tls { Scripted, RightCa, ForeignCa };

struct PeerCase {
  const char* script;
  Tls tls;
  int handshake;  // for Tls::Scripted
  int expected;
  const char* mngError;  // part of a YZTradeMng ERROR text, or ""
  const char* sslError;  // part of a YZTradeSSL ERROR text, or ""
  bool stall;
};

std::string CaseName(const PeerCase& c) {
  std::string name = c.script;
  name = name.substr(0, name.find('.'));
  if (c.tls == Tls::RightCa) return name + "_ca";
  if (c.tls == Tls::ForeignCa) return name + "_foreign_ca";
  return name + "_tls" + (c.handshake < 0 ? "m" + std::to_string(-c.handshake) : std::to_string(c.handshake));
}
void PrintTo(const PeerCase& c, std::ostream* os) { *os << CaseName(c); }

class PeerTable : public TradeTlsPeers, public ::testing::WithParamInterface<PeerCase> {
 protected:
  bool NeedsCerts() const override { return GetParam().tls != Tls::Scripted; }
};

TEST_P(PeerTable, ResultAndText) {
  const PeerCase& c = GetParam();
  std::vector<std::string> args = {"server", yz::test::ScriptPath(c.script)};
  if (c.tls == Tls::RightCa) args.insert(args.end(), {"--cert", certs_->ServerCert(), "--key", certs_->ServerKey()});
  if (c.tls == Tls::ForeignCa)
    args.insert(args.end(), {"--cert", certs_->ForeignServerCert(), "--key", certs_->ForeignServerKey()});
  TunnelPeer peer;
  const std::string why = peer.Start(args);
  YZ_REQUIRE_PEER(why.empty(), why);

  std::unique_ptr<ScriptedTls> scripted;
  if (c.tls == Tls::Scripted)
    scripted = std::make_unique<ScriptedTls>(c.handshake);
  else
    ASSERT_NE(UseContext(certs_->Ca()), nullptr);

  CYZTradeComm comm;
  const int timeout = c.stall ? 800 : 5000;
  const auto start = yz::test::Clock::now();
  EXPECT_EQ(Connect(comm, peer.port(), timeout), c.expected) << c.script << "\n" << peer.Output();
  const long long took = yz::test::MsSince(start);
  if (c.stall) {
    EXPECT_GE(took, yz::test::Scaled(timeout) - 50);
    EXPECT_LT(took, yz::test::Scaled(timeout) + yz::test::Scaled(2500));
  }
  if (*c.mngError) {
    EXPECT_TRUE(AnyContains(log.Texts("YZTradeMng", "ERROR"), c.mngError)) << c.mngError;
  }
  if (*c.sslError) {
    EXPECT_TRUE(AnyContains(log.Texts("YZTradeSSL", "ERROR"), c.sslError)) << c.sslError;
  }
  if (c.expected == 0 && c.tls == Tls::RightCa) {
    EXPECT_EQ(EchoOverTls(comm, "echo through python ssl"), "echo through python ssl");
  }
  comm.StopRecvThread();
}

INSTANTIATE_TEST_SUITE_P(
    Python, PeerTable,
    ::testing::Values(
        PeerCase{"split.txt", Tls::Scripted, 1, 0, "", "", false},
        PeerCase{"check_refused.txt", Tls::Scripted, 1, -8, "收到连接回应：认证失败！(Reply=3)", "", false},
        PeerCase{"connect_refused.txt", Tls::Scripted, 1, -8, "收到连接回应：连接失败！(Reply=3)", "", false},
        PeerCase{"close_check.txt", Tls::Scripted, 1, -8, "CU_CHECKREPLY 失败！(连接已被关闭)", "", false},
        PeerCase{"close_connect.txt", Tls::Scripted, 1, -8, "CU_CONNECTREPLY 失败！(连接已被关闭)", "", false},
        PeerCase{"close_tls.txt", Tls::RightCa, 0, -8, "SSL握手失败！ERROR(0)", "握手中连接被对方关闭", false},
        PeerCase{"stall_check.txt", Tls::Scripted, 1, -18, "CU_CHECKREPLY 失败！ERROR(10060)", "", true},
        PeerCase{"stall_connect.txt", Tls::Scripted, 1, -18, "CU_CONNECTREPLY 失败！ERROR(10060)", "", true},
        PeerCase{"stall_tls.txt", Tls::RightCa, 0, -18, "SSL握手失败！ERROR(-18)", "ERROR(10060)", true},
        PeerCase{"accept.txt", Tls::RightCa, 0, 0, "", "", false},
        PeerCase{"accept.txt", Tls::ForeignCa, 0, -8, "SSL握手失败！ERROR(0)", "certificate verify failed", false},
        PeerCase{"accept.txt", Tls::Scripted, 0, -8, "SSL握手失败！ERROR(0)", "", false},
        PeerCase{"accept.txt", Tls::Scripted, -5, -5, "SSL握手失败！ERROR(-5)", "", false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return CaseName(info.param); });

// The Python peer runs the exchange and relays to openssl s_server, with and
// without a required client certificate.
TEST_F(TradeTlsPeers, PythonExchangeThenOpensslServer) {
  for (bool requireClient : {false, true}) {
    SCOPED_TRACE(requireClient ? "client certificate required" : "no client certificate");
    yz::test::TempFolder folder("yz-sserver-");
    const uint16_t port = yz::test::UnusedLoopbackPort();
    // -rev: s_server sends every line back reversed, reading nothing from its stdin.
    // No session tickets, as the trade server sim (a ticket after the
    // handshake keeps the stopping receive thread in its read).
    std::vector<std::string> args = {"s_server", "-accept", std::to_string(port), "-cert", certs_->ServerCert(),
                                     "-key", certs_->ServerKey(), "-naccept", "1", "-rev", "-num_tickets", "0"};
    if (requireClient) args.insert(args.end(), {"-Verify", "1", "-CAfile", certs_->Ca()});
    args.insert(args.begin(), certs_->openssl());
    yz::test::PeerProcess server;
    ASSERT_TRUE(server.Start(args, folder.File("s_server.log")));
    // s_server serves one connection (-naccept 1): wait for its banner, not with a probe connect.
    ASSERT_TRUE(yz::test::WaitUntil([&] { return folder.Read("s_server.log").find("ACCEPT") != std::string::npos; }))
        << folder.Read("s_server.log");

    TunnelPeer peer;
    const std::string why = peer.Start({"server", yz::test::ScriptPath("accept.txt"), "--relay", std::to_string(port)});
    YZ_REQUIRE_PEER(why.empty(), why);
    ASSERT_NE(UseContext(certs_->Ca(), requireClient), nullptr);
    CYZTradeComm comm;
    EXPECT_EQ(Connect(comm, peer.port()), 0) << folder.Read("s_server.log");
    comm.StopRecvThread();
    EXPECT_EQ(EchoOverTls(comm, "hello s_server\n").substr(0, 14), "revres_s olleh") << folder.Read("s_server.log");
    if (requireClient) {
      EXPECT_NE(folder.Read("s_server.log").find("yz-client"), std::string::npos) << folder.Read("s_server.log");
    }
    comm.StopRecvThread();
    comm.ComDisConnect();
  }
}

// The other way round: openssl s_client reaches the scripted trade server
// through the Python peer acting as the exchange's client.
TEST_F(TradeTlsPeers, OpensslClientThroughPythonReachesTradesrv) {
  yz::sim::TradeScript sc = yz::test::Script("accept.txt");
  sc.certFile = certs_->ServerCert();
  sc.keyFile = certs_->ServerKey();
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(sc), 0);
  TunnelPeer peer;
  const std::string why =
      peer.Start({"client", "--target", std::to_string(server.port()), "--port2", "8443"});
  YZ_REQUIRE_PEER(why.empty(), why);
  yz::test::RunResult r = yz::test::RunProgram(
      certs_->openssl(), {"s_client", "-connect", "127.0.0.1:" + std::to_string(peer.port()), "-CAfile",
                          certs_->Ca(), "-verify_return_error", "-brief"},
      {}, 20000);
  EXPECT_TRUE(r.ended) << r.output;
  EXPECT_NE(r.output.find("Verification: OK"), std::string::npos) << r.output;
  EXPECT_TRUE(yz::test::WaitUntil([&] { return server.TlsDone() == 1; })) << r.output;
  EXPECT_EQ(yz::test::Hex(server.LastConnect()), "23 02 11 22 33 44 02 07 00 07 7f 00 00 01 20 fb 00");
  EXPECT_NE(peer.Output().find("exchange done"), std::string::npos);
}

// With a SOCKS5 proxy the parallel connect takes the one-after-another path
// and still completes exchange and TLS.
TEST_F(TradeTlsPeers, AllConnectThroughDanteIsSequentialAndCompletes) {
  yz::test::DantePeer dante;
  const std::string why = dante.Start();
  YZ_REQUIRE_PEER(why.empty(), why);
  yz::sim::TradeScript sc = yz::test::Script("accept.txt");
  sc.certFile = certs_->ServerCert();
  sc.keyFile = certs_->ServerKey();
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(sc), 0);
  ASSERT_NE(UseContext(certs_->Ca()), nullptr);

  CYZTradeComm comm;
  auto entry = yz::test::MakeProxyEntry("127.0.0.1", dante.port(), false, "", "", yz::comm::kProxySocks5);
  comm.SetProxyInfo(entry.data());
  _tagServerItem items[2] = {ServerEntry(yz::test::UnusedLoopbackPort()), ServerEntry(server.port())};
  comm.SetServerList(items, 2);
  comm.SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(5000)));
  ASSERT_EQ(comm.ComALLConnect(), 0);
  EXPECT_EQ(comm.GetCurrentIndex(), 1);
  // The first server was tried through the proxy too: the sequential path.
  const std::string viaProxy = "CYZTradeComm::ConnectUSB 连接代理服务器\"127.0.0.1:" + std::to_string(dante.port()) + "\"...";
  int proxied = 0;
  for (const auto& t : log.Texts("YZTradeMng", "INFO")) proxied += t == viaProxy;
  EXPECT_EQ(proxied, 2);
  EXPECT_TRUE(AnyContains(log.Texts("YZTradeMng", "ERROR"), "CYZTradeComm::ConnectUSB 执行代理协议失败！"));
  EXPECT_EQ(EchoOverTls(comm, "through dante"), "through dante");
  // The echo came back, so the server's side of the handshake is done too.
  EXPECT_EQ(server.TlsDone(), 1);
  comm.StopRecvThread();
}

// The stand-in's reads and writes: echo, a reader and writers at once, the
// time-out, a client certificate, and the two ways a peer can close.
TEST_F(TradeTlsPeers, StandInReadsWritesAndCloses) {
  yz::sim::TradeScript sc = yz::test::Script("accept.txt");
  sc.certFile = certs_->ServerCert();
  sc.keyFile = certs_->ServerKey();
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(sc), 0);
  ASSERT_NE(UseContext(certs_->Ca()), nullptr);
  CYZTradeComm comm;
  ASSERT_EQ(Connect(comm, server.port(), 1500), 0);
  comm.StopRecvThread();
  void* ssl = comm.GetSsl();

  // Nothing comes: the read ends after the socket's time-out with 10060,
  // in the result and, through the hub's table, in the hub's last error.
  char buf[512];
  EXPECT_EQ(SSL_api_read(ssl, buf, sizeof buf), -plat::wsa::timed_out);
  plat::WSASetLastError(0);
  EXPECT_LT(yz::comm::YZTradeSslApi().api_read(ssl, buf, sizeof buf), 0);
  EXPECT_EQ(plat::WSAGetLastError(), plat::wsa::timed_out);

  // One thread reads while two others write: every byte comes back once.
  const int kMessages = 200;
  const std::string msg(100, 'x');
  std::atomic<std::size_t> got{0};
  std::atomic<bool> readFailed{false};
  std::thread reader([&] {
    char rb[4096];
    while (got < 2u * kMessages * msg.size()) {
      int n = SSL_api_read(ssl, rb, sizeof rb);
      if (n <= 0) {
        readFailed = true;
        return;
      }
      got += static_cast<std::size_t>(n);
    }
  });
  auto writer = [&] {
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(SSL_api_write(ssl, msg.data(), static_cast<int>(msg.size())), 100);
  };
  std::thread w1(writer), w2(writer);
  w1.join();
  w2.join();
  reader.join();
  EXPECT_FALSE(readFailed);
  EXPECT_EQ(got.load(), 2u * kMessages * msg.size());

  // Several records at once: what the first read leaves is reported pending.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SSL_api_write(ssl, "abcd", 4), 4);
  ASSERT_TRUE(yz::test::WaitReadable(comm.GetHandle(), yz::test::Scaled(3000)));
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    char peekBuf[256];
    return plat::recv(comm.GetHandle(), peekBuf, sizeof peekBuf, plat::msg_peek) >= 3 * 26;
  }));
  EXPECT_EQ(SSL_api_read(ssl, buf, 4), 4);
  EXPECT_GT(SSL_api_pending(ssl), 0);
  int rest = 0;
  while (rest < 8) {
    int n = SSL_api_read(ssl, buf, sizeof buf);
    ASSERT_GT(n, 0);
    rest += n;
  }
  EXPECT_EQ(SSL_api_pending(ssl), 0);

  // The server closes with close_notify: the read gives 0.
  server.Stop();
  EXPECT_EQ(SSL_api_read(ssl, buf, sizeof buf), 0);
}

TEST_F(TradeTlsPeers, CloseWithoutCloseNotifyReadsZero) {
  TunnelPeer peer;
  const std::string why = peer.Start(
      {"server", yz::test::ScriptPath("accept.txt"), "--cert", certs_->ServerCert(), "--key", certs_->ServerKey()});
  YZ_REQUIRE_PEER(why.empty(), why);
  ASSERT_NE(UseContext(certs_->Ca()), nullptr);
  CYZTradeComm comm;
  ASSERT_EQ(Connect(comm, peer.port()), 0);
  comm.StopRecvThread();
  EXPECT_EQ(EchoOverTls(comm, "before the kill"), "before the kill");
  // Killed, the peer's connection ends with a bare FIN.
  peer.Stop();
  char buf[64];
  EXPECT_EQ(SSL_api_read(comm.GetSsl(), buf, sizeof buf), 0);
}

TEST_F(TradeTlsPeers, ClientCertificateWhenTheServerRequiresOne) {
  yz::sim::TradeScript sc = yz::test::Script("accept.txt");
  sc.certFile = certs_->ServerCert();
  sc.keyFile = certs_->ServerKey();
  sc.clientCaFile = certs_->Ca();
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(sc), 0);

  ASSERT_NE(UseContext(certs_->Ca(), true), nullptr);
  CYZTradeComm with;
  ASSERT_EQ(Connect(with, server.port()), 0);
  with.StopRecvThread();
  EXPECT_EQ(EchoOverTls(with, "with a certificate"), "with a certificate");

  // Without one the server refuses; with TLS 1.3 the client may learn it
  // only at its first read.
  ASSERT_NE(UseContext(certs_->Ca(), false), nullptr);
  CYZTradeComm without;
  int rc = Connect(without, server.port());
  without.StopRecvThread();
  if (rc == 0) {
    EXPECT_NE(EchoOverTls(without, "no certificate"), "no certificate");
  }
  EXPECT_EQ(server.TlsDone(), 1);
}

TEST_F(TradeTlsPeers, ContextAndCertificateChecks) {
  // No CA, no context; an unreadable CA, no context.
  EXPECT_EQ(SSL_CTX_initialize("", "", "", 0, 0), nullptr);
  EXPECT_EQ(SSL_CTX_initialize(certs_->Path("missing.pem").c_str(), "", "", 0, 0), nullptr);
  // The flag asks for the client certificate; a wrong pass phrase fails the context.
  EXPECT_EQ(SSL_CTX_initialize(certs_->Ca().c_str(), certs_->ClientBundle().c_str(), "wrong", 1, 0), nullptr);
  EXPECT_TRUE(AnyContains(log.Texts("YZTradeSSL", "ERROR"), "读取客户端证书"));

  ASSERT_NE(UseContext(certs_->Ca()), nullptr);
  struct Check {
    std::string file;
    const char* pass;
    int expected;
  };
  const Check checks[] = {
      {"", "", 0},
      {certs_->ClientBundle(), yz::test::TlsCerts::kClientPass, 1},
      {certs_->ClientBundle(), "wrong", kSslVerifyBadKey},
      {certs_->ClientCert(), yz::test::TlsCerts::kClientPass, kSslVerifyBadKey},
      {certs_->Path("missing.pem"), "", kSslVerifyNoFile},
  };
  for (const Check& c : checks) EXPECT_EQ(SSL_verify_cert(c.file.c_str(), c.pass), c.expected) << c.file;

  // A certificate of another CA does not chain to the context's.
  yz::test::TempFolder folder("yz-foreign-");
  const std::string foreign = folder.Write(
      "foreign.pem", yz::test::TempFolder::ReadText(certs_->ForeignServerCert()) +
                         yz::test::TempFolder::ReadText(certs_->ForeignServerKey()));
  EXPECT_EQ(SSL_verify_cert(foreign.c_str(), ""), kSslVerifyUntrusted);
  // Keys that belong to other certificates.
  const std::string mismatch = folder.Write(
      "mismatch.pem", yz::test::TempFolder::ReadText(certs_->ServerCert()) +
                          yz::test::TempFolder::ReadText(certs_->ForeignServerKey()));
  EXPECT_EQ(SSL_verify_cert(mismatch.c_str(), ""), kSslVerifyKeyMismatch);
}

// Only the stand-in's own setting turns verification off, and it says so.
TEST_F(TradeTlsPeers, InsecureSettingIsExplicitAndLogged) {
  TunnelPeer peer;
  const std::string why = peer.Start({"server", yz::test::ScriptPath("accept.txt"), "--cert",
                                      certs_->ForeignServerCert(), "--key", certs_->ForeignServerKey()});
  YZ_REQUIRE_PEER(why.empty(), why);
  {
    // The caller's flag byte does not turn it off.
    void* ctx = SSL_CTX_initialize(certs_->Ca().c_str(), "", "", 0xFF, 0);
    EXPECT_EQ(ctx, nullptr);  // flag set without a certificate file
  }
  {
    yz::test::ScopedEnv insecure("YZTRADESSL_INSECURE_NO_VERIFY", "1");
    ASSERT_NE(UseContext(certs_->Ca()), nullptr);
  }
  EXPECT_TRUE(AnyContains(log.Texts("YZTradeSSL", "WARNING"), "YZTRADESSL_INSECURE_NO_VERIFY=1"));
  CYZTradeComm comm;
  EXPECT_EQ(Connect(comm, peer.port()), 0);
  comm.StopRecvThread();
}

}  // namespace

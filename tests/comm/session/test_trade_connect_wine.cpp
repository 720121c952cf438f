// CYZTradeComm connecting to loopback servers: the connect exchange against
// the scripted in-process trade server (sim/tradesrv), the plain gateway
// connect, the parallel connect and the settings.  Runs natively and, in the
// Windows build, under wine64, where the TLS stand-in has no TLS.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "peer_echo.h"
#include "peer_proxy_entry.h"
#include "trade_fixture.h"
#include "yz/comm/result.h"
#include "yz/comm/trade_comm.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

namespace plat = yz::plat;
using yz::comm::_tagServerItem;
using yz::comm::CYZTradeComm;
using yz::test::Hex;
using yz::test::LogCapture;
using yz::test::ScriptedTls;
using yz::test::ServerEntry;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t == text) return true;
  return false;
}

class TradeConnect : public ::testing::Test {
 protected:
  void SetUp() override { yz::test::StartSockets(); }

  // One session against one server; the connect result.
  int ConnectOnce(CYZTradeComm& comm, uint16_t port, uint16_t timeoutMs) {
    _tagServerItem item = ServerEntry(port);
    comm.SetServerKind(CYZTradeComm::kTradeServer);
    comm.SetServerList(&item, 1);
    comm.SetTimeOut(timeoutMs);
    return comm.ComConnect();
  }

  LogCapture log;
};

// The bytes the session writes, checked against vectors worked out by hand.
TEST_F(TradeConnect, ExchangeBytesCopyTheReplyHeaderAndNameTheTunnelTarget) {
  ScriptedTls tls(1);
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(yz::test::Script("accept.txt")), 0);
  CYZTradeComm comm;
  ASSERT_EQ(ConnectOnce(comm, server.port(), static_cast<uint16_t>(yz::test::Scaled(3000))), 0);
  EXPECT_EQ(Hex(server.LastCheck()), "23 02 00 00 00 00 00 04 00 00 00 00 00 00");
  EXPECT_EQ(Hex(server.LastConnect()), "23 02 11 22 33 44 02 07 00 07 7f 00 00 01 20 fb 00");
  EXPECT_EQ(comm.GetCurrentIndex(), 0);
  EXPECT_EQ(comm.IsConnected(), 1);
  EXPECT_EQ(comm.GetConID(), 0u);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "WARNING"), "设置会话号：[OLD]ConID=0,[NEW]ConID=0"));
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "INFO"), "YzTradeComm::ConnectUSB 发送连接协议 UC_CHECK..."));
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "INFO"), "YzTradeComm::ConnectUSB 连接协议已完成"));
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "INFO"), "YzTradeComm::ConnectUSB SSL握手完成！"));
  comm.StopRecvThread();
}

struct ExchangeCase {
  const char* script;
  int handshake;  // the scripted TLS result
  int expected;
  const char* errorText;  // a YZTradeMng ERROR text that must be written, or ""
  bool stall;
};

// Readable case names and values for the test list.
std::string CaseName(const char* script, int handshake) {
  std::string name = script;
  return name.substr(0, name.find('.')) + "_tls" +
         (handshake < 0 ? "m" + std::to_string(-handshake) : std::to_string(handshake));
}
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << CaseName(c.script, c.handshake); }

class ExchangeTable : public TradeConnect, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTable, ResultAndText) {
  const ExchangeCase& c = GetParam();
  ScriptedTls tls(c.handshake);
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(yz::test::Script(c.script)), 0);
  CYZTradeComm comm;
  const int timeout = yz::test::Scaled(c.stall ? 800 : 3000);
  const auto start = yz::test::Clock::now();
  EXPECT_EQ(ConnectOnce(comm, server.port(), static_cast<uint16_t>(timeout)), c.expected) << c.script;
  const long long took = yz::test::MsSince(start);
  if (c.stall) {
    // Bounded by the session time-out, plus a margin for a loaded machine.
    EXPECT_GE(took, timeout - 50);
    EXPECT_LT(took, timeout + yz::test::Scaled(2500));
  }
  if (*c.errorText) {
    EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"), c.errorText)) << c.script << " wants " << c.errorText;
  }
  EXPECT_EQ(comm.IsConnected(), c.expected == 0 ? 1 : 0);
  comm.StopRecvThread();
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ExchangeTable,
    ::testing::Values(
        ExchangeCase{"accept.txt", 1, 0, "", false},
        ExchangeCase{"split.txt", 1, 0, "", false},
        ExchangeCase{"check_refused.txt", 1, -8, "YzTradeComm::ConnectUSB 收到连接回应：认证失败！(Reply=3)", false},
        ExchangeCase{"connect_refused.txt", 1, -8, "YzTradeComm::ConnectUSB 收到连接回应：连接失败！(Reply=3)",
                     false},
        ExchangeCase{"close_check.txt", 1, -8,
                     "YzTradeComm::ConnectUSB 接收连接回应 CU_CHECKREPLY 失败！(连接已被关闭)", false},
        ExchangeCase{"close_connect.txt", 1, -8,
                     "YzTradeComm::ConnectUSB 接收连接回应 CU_CONNECTREPLY 失败！(连接已被关闭)", false},
        ExchangeCase{"stall_check.txt", 1, -18, "YzTradeComm::ConnectUSB 接收连接回应 CU_CHECKREPLY 失败！ERROR(10060)",
                     true},
        ExchangeCase{"stall_connect.txt", 1, -18,
                     "YzTradeComm::ConnectUSB 接收连接回应 CU_CONNECTREPLY 失败！ERROR(10060)", true},
        ExchangeCase{"accept.txt", 0, -8, "YzTradeComm::ConnectUSB SSL握手失败！ERROR(0)", false},
        ExchangeCase{"accept.txt", -5, -5, "YzTradeComm::ConnectUSB SSL握手失败！ERROR(-5)", false}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return CaseName(info.param.script, info.param.handshake); });

// With the real TLS layer and no context (COM_InitSSL not called, or the
// Windows stand-in, which never makes one) no TLS object comes: -22, and
// nothing goes over the connection after the exchange.
TEST_F(TradeConnect, NoTlsObjectGivesMinus22) {
  yz::comm::SetTlsContext(nullptr);
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(yz::test::Script("accept.txt")), 0);
  CYZTradeComm comm;
  EXPECT_EQ(ConnectOnce(comm, server.port(), static_cast<uint16_t>(yz::test::Scaled(3000))), yz::comm::kTlsObject);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"), "YzTradeComm::ConnectUSB 创建SSL失败！"));
  EXPECT_EQ(comm.GetSsl(), nullptr);
  EXPECT_EQ(comm.IsConnected(), 0);
}

// Without connecting first there must already be a socket.
TEST_F(TradeConnect, ExchangeWithoutSocketGivesMinus17) {
  CYZTradeComm comm;
  EXPECT_EQ(comm.ConnectUSB("127.0.0.1", 1, "127.0.0.1", 8443, 1000, false), yz::comm::kSendFailed);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"), "CYZTradeComm::ConnectUSB 连接委托服务器失败！(套接字未创建)"));
}

TEST_F(TradeConnect, RefusedServerGivesMinus8AndTheNextServerIsTried) {
  ScriptedTls tls(1);
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(yz::test::Script("accept.txt")), 0);
  const uint16_t refused = yz::test::UnusedLoopbackPort();
  CYZTradeComm comm;
  EXPECT_EQ(ConnectOnce(comm, refused, static_cast<uint16_t>(yz::test::Scaled(3000))), yz::comm::kConnectFailed);
  const std::string failed = "CYZTradeComm::ConnectUSB 连接委托服务器\"127.0.0.1:" + std::to_string(refused) + "\"失败！";
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "ERROR"), failed));

  _tagServerItem items[2] = {ServerEntry(refused), ServerEntry(server.port())};
  comm.SetServerList(items, 2);
  EXPECT_EQ(comm.ComConnect(), 0);
  EXPECT_EQ(comm.GetCurrentIndex(), 1);
  comm.StopRecvThread();
}

TEST_F(TradeConnect, GatewayIsPlainAndSaysSo) {
  yz::sim::TradeServer gateway;
  ASSERT_NE(gateway.Start(yz::test::Script("gateway.txt")), 0);
  CYZTradeComm comm;
  const int timeout = yz::test::Scaled(3000);
  EXPECT_EQ(comm.ConnectDirect("127.0.0.1", yz::test::UnusedLoopbackPort(), timeout), yz::comm::kConnectFailed);
  EXPECT_EQ(comm.GetHandle(), plat::INVALID_SOCKET);

  ASSERT_EQ(comm.ConnectDirect("127.0.0.1", gateway.port(), timeout), 0);
  EXPECT_EQ(comm.GetSsl(), nullptr);
  const std::string warning = "CYZTradeComm::ConnectDirect 已连接网关服务器\"127.0.0.1:" +
                              std::to_string(gateway.port()) + "\"：明文连接，数据(含包密钥)未加密！";
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "WARNING"), warning));
  // The link carries bytes as they are.
  ASSERT_EQ(comm.Send("ping", 4), 4);
  char back[4] = {};
  ASSERT_EQ(comm.Recv(back, 4, 1), 4);
  EXPECT_EQ(std::string(back, 4), "ping");
  // The exchange leaves the ConID alone on a gateway.
  EXPECT_EQ(comm.GetConID(), 0u);
}

// Three servers of which only the third listens: the parallel connect gets
// the third, and the handle the session took over stays open (the probes
// close only their own).
TEST_F(TradeConnect, AllConnectTakesTheServerThatAnswers) {
  ScriptedTls tls(1);
  yz::sim::TradeServer server;
  ASSERT_NE(server.Start(yz::test::Script("accept.txt")), 0);
  _tagServerItem items[3] = {ServerEntry(yz::test::UnusedLoopbackPort()), ServerEntry(yz::test::UnusedLoopbackPort()),
                             ServerEntry(server.port())};
  CYZTradeComm comm;
  comm.SetServerList(items, 3);
  comm.SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(3000)));
  ASSERT_EQ(comm.ComALLConnect(), 0);
  EXPECT_EQ(comm.GetCurrentIndex(), 2);
  EXPECT_EQ(comm.IsConnected(), 1);
  EXPECT_EQ(Hex(server.LastConnect()), "23 02 11 22 33 44 02 07 00 07 7f 00 00 01 20 fb 00");

  // Fresh sockets made now must not reuse the session's handle number: it is
  // still its own, open and connected to the third server.
  std::vector<plat::SOCKET> fresh;
  for (int i = 0; i < 4; ++i) fresh.push_back(plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp));
  for (plat::SOCKET s : fresh) EXPECT_NE(s, comm.GetHandle());
  plat::sockaddr_in peer{};
  int len = sizeof peer;
  ASSERT_EQ(plat::getpeername(comm.GetHandle(), reinterpret_cast<plat::sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(plat::ntohs(peer.sin_port), server.port());
  for (plat::SOCKET s : fresh) plat::closesocket(s);

  // The index now equals the number of servers: a reconnect has none.
  comm.SetServerList(items, 2);
  EXPECT_EQ(comm.ComReConnect(), yz::comm::kNoServer);
  EXPECT_EQ(comm.IsConnected(), 0);
  EXPECT_TRUE(Contains(log.Texts("YZTradeMng", "WARNING"), "CYZTradeComm::ComReConnect 委托重连..."));

  // With the list back the reconnect reaches the same server again.
  comm.SetServerList(items, 3);
  EXPECT_EQ(comm.ComReConnect(), 0);
  EXPECT_EQ(comm.GetCurrentIndex(), 2);
  comm.StopRecvThread();
}

TEST_F(TradeConnect, AllConnectWithNobodyListeningEndsWithinTheTimeOut) {
  _tagServerItem items[2] = {ServerEntry(yz::test::UnusedLoopbackPort()),
                             ServerEntry(yz::test::UnusedLoopbackPort())};
  CYZTradeComm comm;
  comm.SetServerList(items, 2);
  comm.SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(500)));
  EXPECT_EQ(comm.ComALLConnect(), yz::comm::kSendFailed);
  EXPECT_EQ(comm.GetHandle(), plat::INVALID_SOCKET);
  EXPECT_EQ(comm.IsConnected(), 0);
}

TEST_F(TradeConnect, AllConnectOnGatewaysConnectsPlain) {
  yz::sim::TradeServer gateway;
  ASSERT_NE(gateway.Start(yz::test::Script("gateway.txt")), 0);
  _tagServerItem items[2] = {ServerEntry(yz::test::UnusedLoopbackPort()), ServerEntry(gateway.port())};
  CYZTradeComm comm;
  comm.SetServerKind(CYZTradeComm::kGatewayServer);
  comm.SetServerList(items, 2);
  comm.SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(3000)));
  ASSERT_EQ(comm.ComALLConnect(), 0);
  EXPECT_EQ(comm.GetCurrentIndex(), 1);
  comm.StopRecvThread();  // it would read the echo
  ASSERT_EQ(comm.Send("ab", 2), 2);
  char back[2] = {};
  ASSERT_EQ(comm.Recv(back, 2, 1), 2);
  EXPECT_EQ(std::string(back, 2), "ab");
}

TEST(TradeSettings, ServerListKeepsAtMost200AndEmptyIsRefused) {
  std::vector<_tagServerItem> many(250);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = ServerEntry(static_cast<uint16_t>(1000 + i));
  CYZTradeComm comm;
  EXPECT_EQ(comm.SetServerList(many.data(), 250), 0);
  EXPECT_EQ(comm.GetServerCount(), 200);
  EXPECT_EQ(comm.GetServer(199)->Port(), 1199);
  EXPECT_EQ(comm.SetServerList(many.data(), 0), -1);
  EXPECT_EQ(comm.GetServerCount(), 0);
  EXPECT_EQ(comm.ComConnect(), yz::comm::kNoServer);
  EXPECT_EQ(comm.ComALLConnect(), yz::comm::kNoServer);
  EXPECT_EQ(comm.ComReConnect(), yz::comm::kNoServer);
}

TEST(TradeSettings, ProxyOfTypeZeroKeepsTheEarlierProxy) {
  CYZTradeComm comm;
  EXPECT_EQ(comm.GetProxyKind(), yz::comm::kProxyNone);
  auto socks5 = yz::test::MakeProxyEntry("127.0.0.1", 1080, false, "", "", yz::comm::kProxySocks5);
  comm.SetProxyInfo(socks5.data());
  EXPECT_EQ(comm.GetProxyKind(), yz::comm::kProxySocks5);
  auto none = yz::test::MakeProxyEntry("10.0.0.9", 3128, false, "", "", yz::comm::kProxyNone);
  comm.SetProxyInfo(none.data());
  EXPECT_EQ(comm.GetProxyKind(), yz::comm::kProxySocks5);
  EXPECT_EQ(comm.GetProxyEntry().Port(), 1080);
}

TEST(TradeSettings, FreshSessionDefaults) {
  CYZTradeComm comm;
  EXPECT_EQ(comm.GetServerKind(), 1);
  EXPECT_EQ(comm.GetCurrentIndex(), -1);
  EXPECT_EQ(comm.GetTimeOut(), 15000);
  EXPECT_EQ(comm.GetHandleNo(), -1);
  for (std::size_t i = 0; i < CYZTradeComm::kConnectAnswerSize; ++i) ASSERT_EQ(comm.GetConnectAnswer()[i], 0);
}

}  // namespace

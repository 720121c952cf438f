// The handle registry and the per-handle settings: handles, references,
// plug-in handles, and the tool's connects and dispatcher queries against
// sim/tradesrv (gateway mode) and sim/dispatcher.  Runs natively and under
// wine64.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peer_echo.h"
#include "yz/comm/com_mng.h"
#include "yz/comm/result.h"
#include "yz/comm/server_list.h"
#include "yz/sim/dispatcher_sim.h"
#include "yz/sim/tradesrv.h"
#include "yz_test.h"

namespace {

using namespace yz::comm;
namespace plat = yz::plat;

_tagServerItem Entry(uint8_t kind, uint16_t port, const char* host = "127.0.0.1") {
  _tagServerItem e;
  e.Clear();
  e.SetName("srv");
  e.SetAddress(host);
  e.SetPort(port);
  e.SetKind(kind);
  return e;
}

struct Block {
  _tagConnectInfo info;
  Block() { info.Clear(); }
  void Int(std::size_t off, int32_t v) { plat::store_le32(info.bytes + off, static_cast<uint32_t>(v)); }
};

// Every CleanupAll ends one use of the socket library, as COM_Cleanup ends
// the one COM_Startup began, and a registry's destructor runs one: on Windows
// a test begins as many uses as its registry will end.
void BeginSocketUses(int n) {
  for (int i = 0; i < n; ++i) plat::WSAStartup(0x0202);
}

TEST(ComMng, HandlesReferencesAndPluginHandles) {
  BeginSocketUses(2);  // the CleanupAll below and the destructor's
  CComMng mng;
  EXPECT_EQ(mng.CreateCom(), 1);
  EXPECT_EQ(mng.CreateCom(), 2);
  mng.DeleteCom(1);
  EXPECT_EQ(mng.CreateCom(), 3);
  EXPECT_EQ(mng.GetComm(1), nullptr);
  ASSERT_NE(mng.GetComm(3), nullptr);
  EXPECT_EQ(mng.GetComm(3)->GetHandleNo(), 3);

  // A reference taken before the delete keeps the session alive.
  std::shared_ptr<CYZTradeComm> held = mng.GetComm(2);
  mng.DeleteCom(2);
  EXPECT_EQ(mng.GetComm(2), nullptr);
  EXPECT_EQ(held->GetHandleNo(), 2);
  EXPECT_EQ(held.use_count(), 1);

  EXPECT_FALSE(mng.CreateTool(1));  // deleted
  EXPECT_TRUE(mng.CreateTool(3));
  EXPECT_FALSE(mng.CreateTool(3));  // has one
  EXPECT_NE(mng.GetTool(3), nullptr);
  EXPECT_EQ(mng.GetTool(2), nullptr);

  // Equal plug-in handles of two libraries map to different sessions.
  int libA = 0, libB = 0;
  mng.SetPluginHandle(&libA, 7, 1);
  mng.SetPluginHandle(&libB, 7, 3);
  EXPECT_EQ(mng.LookupPluginHandle(&libA, 7), 1);
  EXPECT_EQ(mng.LookupPluginHandle(&libB, 7), 3);
  mng.SetPluginHandle(&libA, 7, 4);
  EXPECT_EQ(mng.LookupPluginHandle(&libA, 7), 4);
  EXPECT_EQ(mng.LookupPluginHandle(&libA, 8), -1);

  mng.CleanupAll();
  EXPECT_EQ(mng.GetComm(3), nullptr);
  EXPECT_EQ(mng.GetTool(3), nullptr);
  EXPECT_EQ(mng.LookupPluginHandle(&libB, 7), -1);
}

class ComTool : public ::testing::Test {
 protected:
  void SetUp() override {
    yz::test::StartSockets();
    BeginSocketUses(1);  // mng_'s destructor
    handle_ = mng_.CreateCom();
    ASSERT_TRUE(mng_.CreateTool(handle_));
    tool_ = mng_.GetTool(handle_);
    block_.Int(_tagConnectInfo::kTimeOutOffset, yz::test::Scaled(3000));
    std::memcpy(block_.info.bytes + _tagConnectInfo::kOwnCodeOffset, "8888", 4);
    Apply();
  }
  void Apply() { ASSERT_EQ(tool_->SetConnectInfo(block_.info.bytes, handle_, "."), 0); }
  std::unique_ptr<yz::sim::DispatcherSim> Sim(const std::string& script) {
    yz::sim::DispatcherScript parsed;
    std::string error;
    EXPECT_TRUE(yz::sim::ParseDispatcherScript(script, &parsed, &error)) << error;
    auto sim = std::make_unique<yz::sim::DispatcherSim>(std::move(parsed));
    EXPECT_TRUE(sim->Start());
    return sim;
  }

  CComMng mng_;
  int handle_ = 0;
  std::shared_ptr<CComTool> tool_;
  Block block_;
};

TEST_F(ComTool, NullsAndCounts) {
  EXPECT_EQ(tool_->SetConnectInfo(nullptr, handle_, "."), -1);
  EXPECT_EQ(tool_->SetServerTable(nullptr, 2), -1);
  const _tagServerItem e = Entry(1, 1);
  EXPECT_EQ(tool_->SetServerTable(&e, -1), -1);
  EXPECT_EQ(tool_->SetServerTable(&e, 1), 0);
  EXPECT_EQ(tool_->ServerTable().size(), 1u);
  int udp = 0;
  EXPECT_EQ(tool_->ConnectPoise(nullptr), -1);
  EXPECT_EQ(tool_->ConnectPoise(&udp), kNoServer);  // no dispatcher
  EXPECT_EQ(tool_->GetGroup(nullptr), -1);
  EXPECT_EQ(tool_->GetCurServer(1, nullptr), -1);
  EXPECT_EQ(tool_->GetConnectInfo(nullptr), 0);
  uint8_t copy[_tagConnectInfo::kSize];
  EXPECT_EQ(tool_->GetConnectInfo(copy), 0);
  EXPECT_EQ(std::memcmp(copy, block_.info.bytes, sizeof copy), 0);
}

TEST_F(ComTool, TradeAndGatewayEntriesAndTheCurrentServer) {
  yz::sim::TradeScript gatewayScript;
  gatewayScript.gateway = true;
  yz::sim::TradeServer gw1, gw2;
  ASSERT_NE(gw1.Start(gatewayScript), 0);
  ASSERT_NE(gw2.Start(gatewayScript), 0);
  const uint16_t refused[3] = {yz::test::UnusedLoopbackPort(), yz::test::UnusedLoopbackPort(),
                               yz::test::UnusedLoopbackPort()};
  std::vector<_tagServerItem> table = {Entry(2, gw1.port()), Entry(1, refused[0]), Entry(1, refused[1]),
                                       Entry(2, gw2.port()), Entry(1, refused[2])};
  ASSERT_EQ(tool_->SetServerTable(table.data(), static_cast<int>(table.size())), 0);

  EXPECT_LT(tool_->ConnectTradeSrv(), 0);
  EXPECT_EQ(gw1.Accepted() + gw2.Accepted(), 0);  // only the three kind-1 entries
  auto session = mng_.GetComm(handle_);
  ASSERT_EQ(session->GetServerCount(), 3);
  EXPECT_EQ(session->GetServer(2)->Port(), refused[2]);
  EXPECT_EQ(session->GetTimeOut(), static_cast<uint16_t>(yz::test::Scaled(3000)));
  // After every connect failed: entry 0, state -1.
  _tagServerItem cur;
  ASSERT_EQ(tool_->GetCurServer(1, &cur), 0);
  EXPECT_EQ(cur.Port(), refused[0]);
  EXPECT_EQ(cur.State(), -1);

  ASSERT_EQ(tool_->ConnectGateway(), 0);
  EXPECT_TRUE(yz::test::WaitUntil([&] { return gw1.Accepted() == 1; }));
  EXPECT_EQ(gw2.Accepted(), 0);
  EXPECT_EQ(session->GetServerCount(), 2);
  ASSERT_EQ(tool_->GetCurServer(1, &cur), 0);
  EXPECT_EQ(cur.Port(), gw1.port());
  EXPECT_EQ(cur.State(), 1);
  session->ComDisConnect();
}

TEST_F(ComTool, CurrentIndexOutsideAShorterList) {
  yz::sim::TradeScript gatewayScript;
  gatewayScript.gateway = true;
  yz::sim::TradeServer gw;
  ASSERT_NE(gw.Start(gatewayScript), 0);
  std::vector<_tagServerItem> table = {Entry(2, yz::test::UnusedLoopbackPort()), Entry(2, gw.port()),
                                       Entry(1, yz::test::UnusedLoopbackPort())};
  ASSERT_EQ(tool_->SetServerTable(table.data(), 3), 0);
  ASSERT_EQ(tool_->ConnectGateway(), 0);
  auto session = mng_.GetComm(handle_);
  ASSERT_EQ(session->GetCurrentIndex(), 1);
  // The failed trade connect installs a list of one; index 1 is past it.
  EXPECT_LT(tool_->ConnectTradeSrv(), 0);
  ASSERT_EQ(session->GetServerCount(), 1);
  _tagServerItem cur;
  std::memset(cur.bytes, 0x5A, sizeof cur.bytes);
  ASSERT_EQ(tool_->GetCurServer(1, &cur), 0);
  EXPECT_EQ(cur.State(), -1);
  EXPECT_EQ(cur.Address(), "");
  EXPECT_EQ(cur.Port(), 0);
}

// A UDP socket on a port that only counts the datagrams it gets.
class UdpSink {
 public:
  explicit UdpSink(uint16_t port) {
    s_ = plat::socket(plat::af_inet, plat::sock_dgram, 0);
    plat::sockaddr_in a{};
    a.sin_family = plat::af_inet;
    a.sin_port = plat::htons(port);
    plat::inet_pton(plat::af_inet, "127.0.0.1", &a.sin_addr);
    bound_ = plat::bind(s_, reinterpret_cast<const plat::sockaddr*>(&a), sizeof a) == 0;
  }
  ~UdpSink() { plat::closesocket(s_); }
  bool bound() const { return bound_; }
  // Datagrams waiting now, read away.
  int Drain() {
    int n = 0;
    for (;;) {
      plat::fd_set set;
      plat::fd_zero(&set);
      plat::fd_add(s_, &set);
      const plat::timeval none{0, 0};
      if (plat::select(0, &set, nullptr, nullptr, &none) <= 0) return n;
      char buf[512];
      if (plat::recvfrom(s_, buf, sizeof buf, 0, nullptr, nullptr) < 0) return n;
      ++n;
    }
  }

 private:
  plat::SOCKET s_;
  bool bound_ = false;
};

TEST_F(ComTool, DispatcherQueries) {
  auto sim = Sim("answer 5\nrow 0 1 10.0.0.1 7001 8888\nrow 0 1 10.0.0.2 7002 8888\n");
  // The entry's port takes TCP at the dispatcher; UDP datagrams to the same
  // port number reach a sink that never answers.
  UdpSink sink(sim->tcpPort());
  ASSERT_TRUE(sink.bound());
  block_.Int(_tagConnectInfo::kUdpOffset, 1);
  block_.Int(_tagConnectInfo::kUdpThreshold1Offset, 5);
  block_.Int(_tagConnectInfo::kUdpThreshold2Offset, 3);
  block_.Int(_tagConnectInfo::kTimeOutOffset, yz::test::Scaled(300));
  block_.Int(_tagConnectInfo::kPort2Offset, 0x12345);
  Apply();
  const std::vector<_tagServerItem> table = {Entry(0, sim->tcpPort())};
  ASSERT_EQ(tool_->SetServerTable(table.data(), 1), 0);

  int flag = 77;
  EXPECT_EQ(tool_->ConnectPoise(&flag), 0);  // threshold 1 above 2: TCP only
  EXPECT_EQ(flag, 77);
  EXPECT_EQ(sink.Drain(), 0);
  EXPECT_EQ(sim->RequestCount(), 1u);

  block_.Int(_tagConnectInfo::kUdpThreshold1Offset, 3);
  Apply();
  EXPECT_EQ(tool_->ConnectPoise(&flag), 0);  // UDP unanswered, then TCP
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(sink.Drain(), 1);
  EXPECT_EQ(sim->RequestCount(), 2u);

  // Trade rows with a null buffer give their count; entries carry the
  // second port and kind 1.
  EXPECT_EQ(tool_->GetTradeSrv(nullptr), 2);
  _tagServerItem out[kServerRowsOut];
  ASSERT_EQ(tool_->GetTradeSrv(out), 2);
  EXPECT_EQ(out[0].Port2(), 0x2345);
  EXPECT_EQ(plat::load_le32(out[0].bytes + 130), 0x12345u);
  EXPECT_EQ(out[1].Kind(), _tagServerItem::kKindTrade);

  // A failed group query clears exactly 3400 bytes, over UDP and over TCP.
  for (int udp : {1, 0}) {
    block_.Int(_tagConnectInfo::kUdpOffset, udp);
    Apply();
    std::vector<uint8_t> rows(kGroupRows * kGroupRowSize + 16, 0xEE);
    EXPECT_LE(tool_->GetGroup(rows.data()), 0) << udp;
    for (std::size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(rows[i], i < 3400 ? 0 : 0xEE) << "udp " << udp << " byte " << i;
  }
}

TEST_F(ComTool, GoesWithTheSession) {
  const _tagServerItem e = Entry(1, 1);
  ASSERT_EQ(tool_->SetServerTable(&e, 1), 0);
  mng_.DeleteCom(handle_);
  EXPECT_EQ(mng_.GetTool(handle_), nullptr);
  EXPECT_FALSE(mng_.CreateTool(handle_));
  // A caller that still holds it gets answers; those that need the session
  // say it is gone.
  EXPECT_EQ(tool_.use_count(), 1);
  _tagServerItem out[kServerRowsOut];
  EXPECT_EQ(tool_->ConnectTradeSrv(), kUnregistered);
  EXPECT_EQ(tool_->GetCurServer(1, out), kUnregistered);
}

// Handles are never reused, so nothing of a deleted one may stay: many
// rounds of create, settings, connect (a gateway of sim/tradesrv), a
// plug-in entry and delete leave the registry empty.
TEST(ComMngRounds, DeletedHandlesLeaveNothingBehind) {
  yz::test::StartSockets();
  BeginSocketUses(1);  // the destructor's CleanupAll
  yz::sim::TradeScript gatewayScript;
  gatewayScript.gateway = true;
  yz::sim::TradeServer gw;
  ASSERT_NE(gw.Start(gatewayScript), 0);
  CComMng mng;
  int library = 0;
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    const int h = mng.CreateCom();
    ASSERT_GT(h, 0);
    ASSERT_TRUE(mng.CreateTool(h));
    std::shared_ptr<CComTool> tool = mng.GetTool(h);
    Block block;
    block.Int(_tagConnectInfo::kTimeOutOffset, yz::test::Scaled(3000));
    ASSERT_EQ(tool->SetConnectInfo(block.info.bytes, h, "."), 0);
    const _tagServerItem table[] = {Entry(0, 1), Entry(2, gw.port())};
    ASSERT_EQ(tool->SetServerTable(table, 2), 0);
    ASSERT_EQ(tool->ConnectGateway(), 0);
    mng.SetPluginHandle(&library, 1000 + i, h);
    tool.reset();
    EXPECT_EQ(mng.GetCounts().tools, 1u);
    mng.DeleteCom(h);
    EXPECT_EQ(mng.GetTool(h), nullptr);
    EXPECT_EQ(mng.LookupPluginHandle(&library, 1000 + i), -1);
  }
  EXPECT_TRUE(yz::test::WaitUntil([&] { return gw.Accepted() == kRounds; }));
  const CComMng::Counts left = mng.GetCounts();
  EXPECT_EQ(left.sessions, 0u);
  EXPECT_EQ(left.tools, 0u);
  EXPECT_EQ(left.pluginHandles, 0u);
  // Another handle's entries stay.
  const int kept = mng.CreateCom();
  mng.SetPluginHandle(&library, 1, kept);
  const int gone = mng.CreateCom();
  ASSERT_TRUE(mng.CreateTool(kept));
  ASSERT_TRUE(mng.CreateTool(gone));
  mng.DeleteCom(gone);
  EXPECT_NE(mng.GetTool(kept), nullptr);
  EXPECT_EQ(mng.LookupPluginHandle(&library, 1), kept);
  EXPECT_EQ(mng.GetCounts().tools, 1u);
}

}  // namespace

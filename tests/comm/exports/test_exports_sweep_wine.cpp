// YZTradeCOM loaded by name and driven through its exports, as the trade
// manager drives it: every export given an unknown handle, null arguments,
// and one plain gateway session against an in-process scripted server.  Also
// built for Windows and run under wine64 against YZTradeCOM.dll.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>

#include "peer_echo.h"
#include "exports_api.h"
#include "yz/sim/com_api.h"
#include "yz/sim/dispatcher_sim.h"
#include "yz/sim/tradesrv.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::sim::ComApi;

using yz::test::Com;
using yz::test::Recorder;

_tagServerItem Entry(uint8_t kind, uint16_t port, const char* host = "127.0.0.1") {
  _tagServerItem e;
  e.Clear();
  e.SetName("srv");
  e.SetAddress(host);
  e.SetPort(port);
  e.SetPort2(port);
  e.SetKind(kind);
  return e;
}

_tagConnectInfo Info(const char* account, int timeoutMs = 15000) {
  _tagConnectInfo info;
  info.Clear();
  std::memcpy(info.bytes + _tagConnectInfo::kAccountOffset, account, std::strlen(account));
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kTimeOutOffset, static_cast<uint32_t>(timeoutMs));
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 1);
  return info;
}

class ExportsSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Com().COM_Startup, nullptr);
    ASSERT_EQ(Com().COM_Startup(), 1);
  }
  void TearDown() override { EXPECT_EQ(Com().COM_Cleanup(), 1); }
};

// What an export is given besides the handle: buffers filled with a marker,
// so that a refused call can be seen to leave them alone.
struct Buffers {
  static constexpr unsigned char kMark = 0xA5;
  std::vector<unsigned char> rows = std::vector<unsigned char>(kComChannelBuffer, kMark);
  std::vector<unsigned char> bin = std::vector<unsigned char>(kComAnsBinPerPiece, kMark);
  std::vector<_tagServerItem> servers = std::vector<_tagServerItem>(kComServerRows);
  _tagConnectInfo info{};
  _tagServerItem item{};
  _tagReqAtt att{};
  char text[64];
  int udpFailed = 0x5A5A;
  CYZPack pack;
  CYZList<_tagAnsNode*> list;
  _tagConnectInfo block = Info("other");
  Buffers() {
    std::memset(&info, kMark, sizeof info);
    std::memset(&item, kMark, sizeof item);
    std::memset(&att, kMark, sizeof att);
    std::memset(text, kMark, sizeof text);
    for (_tagServerItem& s : servers) std::memset(&s, kMark, sizeof s);
  }
  bool Untouched() const {
    auto all = [](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      for (std::size_t i = 0; i < n; ++i)
        if (b[i] != kMark) return false;
      return true;
    };
    bool ok = all(rows.data(), rows.size()) && all(bin.data(), bin.size()) && all(&info, sizeof info) &&
              all(&item, sizeof item) && all(&att, sizeof att) && all(text, sizeof text) && udpFailed == 0x5A5A &&
              pack.GetRecordCount() == 0 && list.GetCount() == 0;
    for (const _tagServerItem& s : servers) ok = ok && all(&s, sizeof s);
    return ok;
  }
};

// What an export needs of a handle.
enum class Needs { Session, Tool, Nothing };  // Nothing: returns nothing

struct Row {
  const char* name;
  Needs needs;
  std::function<int(int, Buffers&)> call;
};

std::vector<Row> HandleExports() {
  const ComApi& c = Com();
  auto v = [](auto&& fn) { return [fn](int h, Buffers& b) { fn(h, b); return 0; }; };
  return {
      {"COM_Delete", Needs::Nothing, v([&c](int h, Buffers&) { c.COM_Delete(h); })},
      {"COM_SetCallBack", Needs::Session, [&c](int h, Buffers&) { return c.COM_SetCallBack(h, nullptr); }},
      {"COM_SetConnectInfo", Needs::Session,
       [&c](int h, Buffers& b) { return c.COM_SetConnectInfo(h, &b.block, "."); }},
      {"COM_SetServerInfo", Needs::Session,
       [&c](int h, Buffers& b) { return c.COM_SetServerInfo(h, b.servers.data(), 0); }},
      {"COM_GetConnectInfo", Needs::Session, [&c](int h, Buffers& b) { return c.COM_GetConnectInfo(h, &b.info); }},
      {"COM_SetPackKey", Needs::Session, [&c](int h, Buffers& b) { return c.COM_SetPackKey(h, &b.pack); }},
      {"COM_SetSSLSendBufLen", Needs::Nothing, v([&c](int h, Buffers&) { c.COM_SetSSLSendBufLen(h, 4096); })},
      {"COM_GetToday", Needs::Session, [&c](int h, Buffers&) { return c.COM_GetToday(h); }},
      {"COM_GetState", Needs::Session, [&c](int h, Buffers&) { return c.COM_GetState(h); }},
      {"COM_GetLocalIP", Needs::Nothing,
       v([&c](int h, Buffers& b) { c.COM_GetLocalIP(h, b.text, sizeof b.text); })},
      {"COM_GetCurServer", Needs::Session, [&c](int h, Buffers& b) { return c.COM_GetCurServer(h, 1, &b.item); }},
      {"COM_Connect", Needs::Session, [&c](int h, Buffers&) { return c.COM_Connect(h); }},
      {"COM_ConnectTradeSrv", Needs::Session, [&c](int h, Buffers&) { return c.COM_ConnectTradeSrv(h); }},
      {"COM_ConnectGateway", Needs::Session, [&c](int h, Buffers&) { return c.COM_ConnectGateway(h); }},
      {"COM_ConnectPoise", Needs::Session, [&c](int h, Buffers& b) { return c.COM_ConnectPoise(h, &b.udpFailed); }},
      {"COM_ReConnect", Needs::Session, [&c](int h, Buffers&) { return c.COM_ReConnect(h); }},
      {"COM_DisConnect", Needs::Session, [&c](int h, Buffers&) { return c.COM_DisConnect(h); }},
      {"COM_StopAllThreadBeforeExit", Needs::Session,
       [&c](int h, Buffers&) { return c.COM_StopAllThreadBeforeExit(h); }},
      {"COM_Send", Needs::Session, [&c](int h, Buffers& b) { return c.COM_Send(h, 0, 1, 2, 140, &b.pack); }},
      {"COM_SendSync", Needs::Session, [&c](int h, Buffers& b) { return c.COM_SendSync(h, 0, 1, 2, 140, &b.pack); }},
      {"COM_GetAnsPack", Needs::Session, [&c](int h, Buffers& b) { return c.COM_GetAnsPack(h, 1, &b.pack); }},
      {"COM_GetAnsBin", Needs::Session,
       [&c](int h, Buffers& b) { return c.COM_GetAnsBin(h, 1, reinterpret_cast<char*>(b.bin.data())); }},
      {"COM_GetAnsError", Needs::Session,
       [&c](int h, Buffers& b) { return c.COM_GetAnsError(h, 1, b.text, sizeof b.text); }},
      {"COM_GetAnsList", Needs::Session, [&c](int h, Buffers& b) { return c.COM_GetAnsList(h, 1, &b.list); }},
      {"COM_GetReqAtt", Needs::Session, [&c](int h, Buffers& b) { return c.COM_GetReqAtt(h, 1, &b.att); }},
      {"COM_SetAnsError", Needs::Session,
       [&c](int h, Buffers&) { return c.COM_SetAnsError(h, 0, 1, 2, 140, 3, -9, "refused", 7); }},
      {"COM_GetChannel", Needs::Tool, [&c](int h, Buffers& b) { return c.COM_GetChannel(h, b.rows.data()); }},
      {"COM_GetGroup", Needs::Tool, [&c](int h, Buffers& b) { return c.COM_GetGroup(h, b.rows.data()); }},
      {"COM_GetTestSpeedAddrList", Needs::Tool,
       [&c](int h, Buffers& b) { return c.COM_GetTestSpeedAddrList(h, b.rows.data()); }},
      {"COM_GetTradeSrv", Needs::Session, [&c](int h, Buffers& b) { return c.COM_GetTradeSrv(h, b.servers.data()); }},
      {"COM_GetUpdateSrv", Needs::Tool, [&c](int h, Buffers& b) { return c.COM_GetUpdateSrv(h, b.servers.data()); }},
  };
}

// Handle 0, a deleted handle and one never handed out: every export that
// needs a session or its settings gives -25 and touches nothing given to it
// (the settings go with the deleted handle); those that return nothing do
// nothing.  A live session is not disturbed.
TEST_F(ExportsSweep, UnknownHandlesGiveMinus25AndChangeNothing) {
  const ComApi& c = Com();
  const std::vector<Row> rows = HandleExports();
  // With the four process-wide exports (COM_Startup, COM_Cleanup,
  // COM_InitSSL, COM_Create) the table covers all 35.
  ASSERT_EQ(rows.size() + 4, 35u);

  std::string why;
  yz::sim::DispatcherScript script;
  ASSERT_TRUE(yz::sim::ParseDispatcherScript("answer 8\ngroup 1 GroupOne\ngroup 2 GroupTwo\n", &script, &why)) << why;
  yz::sim::DispatcherSim dispatcher(script);
  ASSERT_TRUE(dispatcher.Start());

  const int live = c.COM_Create();
  ASSERT_GT(live, 0);
  const _tagConnectInfo liveInfo = Info("live");
  ASSERT_EQ(c.COM_SetConnectInfo(live, &liveInfo, "."), 0);
  const _tagServerItem liveTable[] = {Entry(_tagServerItem::kKindGateway, 1)};
  ASSERT_EQ(c.COM_SetServerInfo(live, liveTable, 1), 0);

  const int gone = c.COM_Create();
  ASSERT_EQ(gone, live + 1);
  const _tagConnectInfo goneInfo = Info("gone", yz::test::Scaled(5000));
  ASSERT_EQ(c.COM_SetConnectInfo(gone, &goneInfo, "."), 0);
  const _tagServerItem goneTable[] = {Entry(_tagServerItem::kKindDispatcher, dispatcher.tcpPort())};
  ASSERT_EQ(c.COM_SetServerInfo(gone, goneTable, 1), 0);
  std::vector<unsigned char> groupsBefore(kComGroupBuffer);
  const int groups = c.COM_GetGroup(gone, groupsBefore.data());
  ASSERT_EQ(groups, 2);
  c.COM_Delete(gone);

  for (const int h : {0, gone, gone + 1000}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " handle " + std::to_string(h));
      Buffers b;
      const int r = row.call(h, b);
      if (row.needs != Needs::Nothing) {
        EXPECT_EQ(r, -25);
      }
      EXPECT_TRUE(b.Untouched());
    }
  }

  // The live session kept everything.
  EXPECT_EQ(c.COM_GetState(live), 0);
  _tagConnectInfo now;
  ASSERT_EQ(c.COM_GetConnectInfo(live, &now), 0);
  EXPECT_EQ(std::memcmp(now.bytes, liveInfo.bytes, sizeof now.bytes), 0);
  // No handle was used up by the sweep's COM_Delete calls or taken back.
  EXPECT_EQ(c.COM_Create(), gone + 1);
}

// Null blocks, buffers, packs and texts are refused with the export's
// failure result and never read; where the interface defines a null
// argument it is honoured.
TEST_F(ExportsSweep, NullArgumentsAreRefused) {
  const ComApi& c = Com();
  const int h = c.COM_Create();
  ASSERT_GT(h, 0);
  const _tagConnectInfo info = Info("nulls");
  EXPECT_EQ(c.COM_SetConnectInfo(h, nullptr, "."), -1);
  EXPECT_EQ(c.COM_SetConnectInfo(h, &info, nullptr), -1);
  ASSERT_EQ(c.COM_SetConnectInfo(h, &info, "."), 0);
  EXPECT_EQ(c.COM_SetServerInfo(h, nullptr, 1), -1);
  EXPECT_EQ(c.COM_SetServerInfo(h, nullptr, 0), 0);
  EXPECT_EQ(c.COM_InitSSL(nullptr, 0), -1);
  EXPECT_EQ(c.COM_GetCurServer(h, 1, nullptr), -1);
  EXPECT_EQ(c.COM_ConnectPoise(h, nullptr), -1);
  EXPECT_EQ(c.COM_Send(h, 0, 0, 0, 140, nullptr), -1);
  EXPECT_EQ(c.COM_SendSync(h, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(c.COM_GetAnsPack(h, 1, nullptr), -1);
  EXPECT_EQ(c.COM_GetAnsError(h, 1, nullptr, 10), -1);
  EXPECT_EQ(c.COM_GetAnsList(h, 1, nullptr), -1);
  EXPECT_EQ(c.COM_GetReqAtt(h, 1, nullptr), -1);
  EXPECT_EQ(c.COM_GetChannel(h, nullptr), -1);
  EXPECT_EQ(c.COM_GetGroup(h, nullptr), -1);
  EXPECT_EQ(c.COM_GetTestSpeedAddrList(h, nullptr), -1);
  c.COM_GetLocalIP(h, nullptr, 16);
  // Defined for null: nothing copied, 0 or the count.
  EXPECT_EQ(c.COM_GetConnectInfo(h, nullptr), 0);
  EXPECT_EQ(c.COM_SetPackKey(h, nullptr), 0);

  // A null error text is an empty text.
  const int pos = c.COM_SetAnsError(h, 0, 1, 2, 140, 9, -3, nullptr, 5);
  ASSERT_GT(pos, 0);
  _tagReqAtt att;
  ASSERT_EQ(c.COM_GetReqAtt(h, static_cast<POSITION>(pos), &att), 0);
  const int isLast = att.IsLast, at33 = att.nPluginReqNum;  // packed fields
  EXPECT_EQ(isLast, 1);
  EXPECT_EQ(at33, -3);
  char text[16];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(c.COM_GetAnsError(h, static_cast<POSITION>(pos), text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // The answer is gone: its attributes read as zeros.
  ASSERT_EQ(c.COM_GetReqAtt(h, static_cast<POSITION>(pos), &att), 0);
  const int reqNum = att.ReqNum;
  EXPECT_EQ(reqNum, 0);

  // A text is taken to its NUL, the length is not used.  COM_GetAnsList
  // hands out the node and frees nothing.
  const int pos2 = c.COM_SetAnsError(h, 0, 1, 2, 140, 9, -3, "no money", 2);
  CYZList<_tagAnsNode*> list;
  ASSERT_EQ(c.COM_GetAnsList(h, static_cast<POSITION>(pos2), &list), 0);
  ASSERT_EQ(list.GetCount(), 1);
  const _tagAnsNode* node = *list.Lookup(list.GetHeadPosition());
  const int listedFunc = node->ReqAtt.lFuncID, listedReq = node->ReqAtt.ReqNum;
  EXPECT_EQ(listedFunc, 140);
  EXPECT_EQ(listedReq, 9);
  ASSERT_EQ(c.COM_GetAnsError(h, static_cast<POSITION>(pos2), text, sizeof text), 0);
  EXPECT_STREQ(text, "no money");
}

// A plain gateway session: the trade server refuses, COM_Connect falls back
// to the gateway, the connection request gives the ConID, trade date and
// pack key, an asynchronous request is answered into the callback object
// and a synchronous one into the caller.
TEST_F(ExportsSweep, GatewaySessionAfterTheTradeServerRefuses) {
  const ComApi& c = Com();
  yz::sim::TradeScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\nserve packs\nconid 4660\npack-key GWKEY\n"
                                   "trade-date 20261214\non 140 records=3 pieces=2\non 151 records=2\n",
                                   &script, &why))
      << why;
  yz::sim::TradeServer gateway;
  const uint16_t port = gateway.Start(script);
  ASSERT_NE(port, 0);
  const uint16_t closed = yz::test::UnusedLoopbackPort();

  const int h = c.COM_Create();
  ASSERT_GT(h, 0);
  Recorder recorder;
  ASSERT_EQ(c.COM_SetCallBack(h, &recorder), 0);
  const _tagConnectInfo info = Info("gw", yz::test::Scaled(5000));
  ASSERT_EQ(c.COM_SetConnectInfo(h, &info, "."), 0);
  const _tagServerItem table[] = {Entry(_tagServerItem::kKindTrade, closed),
                                  Entry(_tagServerItem::kKindGateway, port)};
  ASSERT_EQ(c.COM_SetServerInfo(h, table, 2), 0);
  EXPECT_EQ(c.COM_GetState(h), 0);

  ASSERT_EQ(c.COM_Connect(h), 0);
  EXPECT_EQ(c.COM_GetState(h), 1);
  _tagServerItem cur;
  ASSERT_EQ(c.COM_GetCurServer(h, 1, &cur), 0);
  EXPECT_EQ(cur.Port(), port);
  EXPECT_EQ(cur.Kind(), _tagServerItem::kKindGateway);
  EXPECT_EQ(cur.State(), 1);
  char local[64] = {};
  c.COM_GetLocalIP(h, local, sizeof local);
  EXPECT_STREQ(local, "127.0.0.1");

  // A request before the connection answer has no ConID.
  CYZPack pack;
  EXPECT_EQ(c.COM_Send(h, 0, 1, 2, 140, &pack), -17);

  unsigned char request[kComConnectRequestSize] = {'g', 'w'};
  const int login = c.COM_SendSync(h, 0, 0, 0, 0, request);
  ASSERT_GT(login, 0);
  std::vector<char> body(kComAnsBinPerPiece);
  ASSERT_EQ(c.COM_GetAnsBin(h, static_cast<POSITION>(login), body.data()), 0);
  EXPECT_EQ(yz::plat::load_le32(reinterpret_cast<uint8_t*>(body.data()) + 10), 20261214u);
  EXPECT_EQ(c.COM_GetToday(h), 20261214);
  CYZPack keyed;
  ASSERT_EQ(c.COM_SetPackKey(h, &keyed), 0);
  EXPECT_STREQ(keyed.GetKey(), "GWKEY");

  pack.NewRecord();
  pack.SetFieldValue("StockCode", "600000");
  pack.AddRecord();
  const int req = c.COM_Send(h, 0, 1, 2, 140, &pack);
  ASSERT_GT(req, 0);
  ASSERT_TRUE(recorder.WaitCount(2));
  EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"part func=140", "last func=140 push=0 records=3"}));

  const int pos = c.COM_SendSync(h, 0, 0, 0, 151, &pack);
  ASSERT_GT(pos, 0);
  CYZPack answer;
  ASSERT_EQ(c.COM_GetAnsPack(h, static_cast<POSITION>(pos), &answer), 0);
  EXPECT_EQ(answer.GetRecordCount(), 2);
  EXPECT_EQ(recorder.Calls().size(), 2u);  // the awaited answer reaches no callback

  const std::vector<yz::sim::ReceivedPackage> got = gateway.Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].funcId, 0);
  EXPECT_EQ(got[0].conId, 0u);
  EXPECT_EQ(got[1].funcId, 140);
  EXPECT_EQ(got[1].conId, 4660u);
  EXPECT_EQ(got[1].reqNum, req);
  EXPECT_EQ(got[2].conId, 4660u);

  EXPECT_EQ(c.COM_DisConnect(h), 0);
  EXPECT_EQ(c.COM_GetState(h), 0);
  EXPECT_EQ(c.COM_StopAllThreadBeforeExit(h), 0);
  c.COM_Delete(h);
  EXPECT_EQ(c.COM_GetState(h), -25);
  gateway.Stop();
}

// A callback object built by hand: a table of four plain functions whose
// first argument is the object, behind the prefix every table has (offset
// to top, type information).  The library must call the four in slot order,
// OnAnsLast, OnAnsPart, OnReqTimeout, OnDisConnect, with nothing before them.
struct HandBuilt {
  const void* const* table;
  yz::test::CallLog* calls;
};
int Slot0(HandBuilt* self, int, POSITION pos, int push, _tagAnsNode* node) {
  self->calls->Add("0 func=" + std::to_string(node->ReqAtt.lFuncID) + " push=" + std::to_string(push) +
                   (pos ? "" : " nopos"));
  return 0;
}
int Slot1(HandBuilt* self, int, POSITION pos, int push, _tagAnsNode* node) {
  self->calls->Add("1 func=" + std::to_string(node->ReqAtt.lFuncID) + " push=" + std::to_string(push) +
                   (pos ? "" : " nopos"));
  return 0;
}
int Slot2(HandBuilt* self, int, _tagReqAtt* att) {
  self->calls->Add("2 func=" + std::to_string(att->lFuncID));
  return 0;
}
int Slot3(HandBuilt* self, int hCom) {
  self->calls->Add("3 h=" + std::to_string(hCom));
  return 0;
}

TEST_F(ExportsSweep, CallbackObjectIsCalledInSlotOrder) {
  const ComApi& c = Com();
  yz::sim::TradeScript script;
  std::string why;
  ASSERT_TRUE(yz::sim::ParseScript("mode gateway\nserve packs\nconid 77\non 120 records=2 pieces=2\non 140\n"
                                   "on 180 silent\non 170 close-after=25\n",
                                   &script, &why))
      << why;
  yz::sim::TradeServer gateway;
  const uint16_t port = gateway.Start(script);
  ASSERT_NE(port, 0);

  static const void* const table[] = {
      nullptr, &typeid(CComCallBack), reinterpret_cast<const void*>(&Slot0), reinterpret_cast<const void*>(&Slot1),
      reinterpret_cast<const void*>(&Slot2), reinterpret_cast<const void*>(&Slot3)};
  yz::test::CallLog calls;
  HandBuilt object{&table[2], &calls};

  const int h = c.COM_Create();
  ASSERT_EQ(c.COM_SetCallBack(h, reinterpret_cast<CComCallBack*>(&object)), 0);
  // The failed trade-server connect leaves the block's short time-out with
  // the session: a request without answer is reported after 100ths of it
  // in seconds.
  const _tagConnectInfo info = Info("slots", yz::test::Scaled(200));
  ASSERT_EQ(c.COM_SetConnectInfo(h, &info, "."), 0);
  const _tagServerItem servers[] = {Entry(_tagServerItem::kKindTrade, yz::test::UnusedLoopbackPort()),
                                    Entry(_tagServerItem::kKindGateway, port)};
  ASSERT_EQ(c.COM_SetServerInfo(h, servers, 2), 0);
  ASSERT_EQ(c.COM_Connect(h), 0);
  unsigned char request[kComConnectRequestSize] = {};
  ASSERT_GT(c.COM_SendSync(h, 0, 0, 0, 0, request), 0);

  CYZPack pack;
  ASSERT_GT(c.COM_Send(h, 0, 1, 2, 120, &pack), 0);
  ASSERT_TRUE(calls.WaitCount(2));
  ASSERT_GT(c.COM_Send(h, 0, 1, 2, 140, &pack), 0);
  ASSERT_TRUE(calls.WaitCount(3));
  ASSERT_GT(c.COM_Send(h, 0, 1, 2, 180, &pack), 0);
  ASSERT_TRUE(calls.WaitCount(4, 4 * yz::test::kWaitMs));
  ASSERT_GT(c.COM_Send(h, 0, 1, 2, 170, &pack), 0);
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    const std::vector<std::string> now = calls.Calls();
    return !now.empty() && now.back().rfind("3 ", 0) == 0;
  }));

  std::vector<std::string> got = calls.Calls();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (std::vector<std::string>{"1 func=120 push=0", "0 func=120 push=0", "0 func=140 push=0", "2 func=180"}));
  // Later reports of the silent request may come before the loss.
  for (std::size_t i = 4; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], "2 func=180");
  EXPECT_EQ(got.back(), "3 h=" + std::to_string(h));
  EXPECT_EQ(c.COM_GetState(h), 0);
  // Deleting the session calls nothing of the object.
  const std::size_t before = calls.Calls().size();
  c.COM_Delete(h);
  EXPECT_EQ(calls.Calls().size(), before);
  gateway.Stop();
}

}  // namespace

// Host requests through the XSpeed connection: chains, pending requests,
// refusals and vendor errors as replies, 4230 answered by the worker, the
// completion step's paging and delivery, and a front lost with a request
// in flight; against the DFITC stand-in and the simulated broker.
#include <yz/gateway/common/reply_bytes.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "../fault_life.h"
#include "cipher_field.h"
#include "gbk_iconv.h"
#include "xspeed_world.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using DFITCSEC::CTradeAsyncRsp;
using DFITCSEC::PendingRequest;
using DFITCSEC::SendPack;

class XSpeedFlow : public XSpeedWorld {
 protected:
  void TearDown() override {
    YZDFITC_TestRefuseNext(0, 0);
    YZDFITC_TestErrorFor(0, 0, 0);
    YZDFITC_TestSetThreadMode(YZDFITC_THREADS_ONE);
    XSpeedWorld::TearDown();
  }

  // A logged-in stock connection; its login reply has come.
  int LoggedIn() {
    const int h = Connected();
    const std::string pwd = Password();
    EXPECT_EQ(SendTo(h, 256, {{{"Account", "s1"}, {"TradePwd", pwd}}}, 1), 1);
    EXPECT_TRUE(WaitReplies(h, 1));
    const std::vector<Report> r = Replies(h);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r.at(0).func, 256);
    EXPECT_EQ(r.at(0).err, 0) << r.at(0).msg;
    // The customer information went after the login's answer.
    EXPECT_EQ(OfKind(5).size(), 1u);
    EXPECT_EQ(OfKind(15).size(), 1u);
    return h;
  }
  static Fields Order(int amount) {
    return {{"ExchangeNum", "1"}, {"StockCode", "600000"}, {"EntrustPrice", "10.0"},
            {"EntrustAmount", std::to_string(amount)}, {"BSType", "1"}, {"MarketOrderType", "0"}};
  }
};

TEST_F(XSpeedFlow, ThreeRecordsGiveThreeOrdersAndThreeReplies) {
  const int h = LoggedIn();
  YZDFITC_TestClearRequests();
  ASSERT_EQ(SendTo(h, 768, {Order(100), Order(200), Order(300)}, 77), 1);
  ASSERT_TRUE(WaitReplies(h, 4));
  const std::vector<YZDFITC_RequestRecord> orders = OfKind(8);
  ASSERT_EQ(orders.size(), 3u);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    // Serial 1 was the login's.
    EXPECT_EQ(DFITCSEC::ReadInt32(orders[i].data, 0), static_cast<int>(i) + 2);
    EXPECT_EQ(DFITCSEC::ReadInt32(orders[i].data, 44), 100 * (static_cast<int>(i) + 1));
  }
  const std::vector<Report> r = Replies(h);
  ASSERT_EQ(r.size(), 4u);
  for (std::size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].func, 768);
    EXPECT_EQ(r[i].req, 77);
    EXPECT_EQ(r[i].err, 0) << r[i].msg;
  }
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
}

TEST_F(XSpeedFlow, NoChainQueuesNothing) {
  struct Case {
    const char* accAtt;
    int funcNo;
    bool records;
  };
  const Case cases[] = {
      {"0", 9999, true},   // not served
      {"6", 768, true},    // a stock order on an option account
      {"3", 256, true},    // an attribute without tables
      {"3", 768, true},
      {"0", 768, false},   // a pack without records
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accAtt) + "/" + std::to_string(c.funcNo));
    const int h = NewConnection("s1", c.accAtt);
    const std::vector<Fields> records = c.records ? std::vector<Fields>{Order(100)} : std::vector<Fields>{};
    EXPECT_EQ(SendTo(h, c.funcNo, records), -1);
    EXPECT_EQ(Conn(h).PendingCount(), 0u);
    EXPECT_EQ(Conn(h).RequestSide().PendingRequests(), 0u);
    EXPECT_EQ(App().Delete(h), 1);
  }
  // Bytes that are no pack.
  const int h = NewConnection();
  EXPECT_EQ(App().Send(h, 0, 768, "garbage", 7), -1);
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
}

TEST_F(XSpeedFlow, RefusedLoginGivesOneErrorReplyAndNoCustomerRequest) {
  const std::string wrong = CipherField("999999");
  if (wrong.empty()) GTEST_SKIP() << "base64 missing";
  const int h = Connected();
  YZDFITC_TestClearRequests();
  ASSERT_EQ(SendTo(h, 256, {{{"Account", "s1"}, {"TradePwd", wrong}}}, 3), 1);
  ASSERT_TRUE(WaitReplies(h, 1));
  const std::vector<Report> r = Replies(h);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].func, 256);
  EXPECT_EQ(r[0].req, 3);
  EXPECT_LT(r[0].err, 0);
  EXPECT_FALSE(r[0].msg.empty());
  EXPECT_EQ(OfKind(5).size(), 1u);
  EXPECT_TRUE(OfKind(15).empty());
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
}

TEST_F(XSpeedFlow, RequestRefusedAtSendingBecomesAnErrorReply) {
  const std::string notLoggedIn = Gbk(u8"未登录");
  if (notLoggedIn.empty()) GTEST_SKIP() << "iconv missing";
  {
    // The stand-in's own refusal before a login.
    const int h = Connected();
    ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 9), 1);
    ASSERT_TRUE(WaitReplies(h, 1));
    const Report r = Replies(h).at(0);
    EXPECT_EQ(r.func, 1282);
    EXPECT_EQ(r.req, 9);
    EXPECT_EQ(r.err, -31);
    EXPECT_EQ(r.msg, notLoggedIn);
    EXPECT_EQ(App().DisConnect(h), 1);
  }
  struct Case {
    int code;
    const char8_t* text;
  };
  const Case cases[] = {{-1, u8"请求发送失败"}, {-31, u8"未登录"}, {-301, u8"输入信息过长"}, {-5, u8"未知请求错误"}};
  const int h = LoggedIn();
  std::size_t seen = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    YZDFITC_TestRefuseNext(1, c.code);
    ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 10), 1);
    ASSERT_TRUE(WaitReplies(h, ++seen));
    const Report r = Replies(h).back();
    EXPECT_EQ(r.func, 1282);
    EXPECT_EQ(r.err, c.code);
    EXPECT_EQ(r.msg, Gbk(c.text));
  }
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
}

TEST_F(XSpeedFlow, OverlongCodeIsAnsweredWithoutSending) {
  if (Gbk(u8"输入信息过长").empty()) GTEST_SKIP() << "iconv missing";
  const int h = LoggedIn();
  YZDFITC_TestClearRequests();
  Fields order = Order(100);
  order[1].second = std::string(40, '6');
  ASSERT_EQ(SendTo(h, 768, {order}, 4), 1);
  ASSERT_TRUE(WaitReplies(h, 2));
  const Report r = Replies(h).back();
  EXPECT_EQ(r.err, -301);
  EXPECT_EQ(r.msg, Gbk(u8"输入信息过长"));
  EXPECT_TRUE(OfKind(8).empty());
}

// A 4230 request whose header carries errCode.
std::string EchoRequest(int reqNum, short errCode) {
  yz::pack::gw::CSendPackage pack;
  pack.SetReqNum(static_cast<unsigned short>(reqNum));
  pack.SetErrCode(errCode);
  int length = 0;
  const char* bytes = pack.GetPackages(length);
  return std::string(bytes, static_cast<std::size_t>(length));
}

TEST_F(XSpeedFlow, LocalEchoAnswersWithTheHeader) {
  const std::string forbidden = Gbk(u8"此操作已被禁止");
  if (forbidden.empty()) GTEST_SKIP() << "iconv missing";
  struct Case {
    short err;
    std::string text;
  };
  const Case cases[] = {{-9999, forbidden}, {0, ""}, {-7, ""}};
  const int h = Connected();
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const std::string p = EchoRequest(41, c.err);
    ASSERT_EQ(App().Send(h, 0, 4230, p.data(), static_cast<int>(p.size())), 0);
    ASSERT_TRUE(WaitReplies(h, ++seen));
    const Report r = Replies(h).back();
    EXPECT_EQ(r.func, 4230);
    EXPECT_EQ(r.req, 41);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.msg, c.text);
  }
  // Bytes that are no pack still get their answer.
  ASSERT_EQ(App().Send(h, 0, 4230, "x", 1), 0);
  ASSERT_TRUE(WaitReplies(h, ++seen));
  EXPECT_EQ(Replies(h).back().func, 4230);
}

TEST_F(XSpeedFlow, WaitingEchoOutlivesDisconnectAndIsAnsweredOnce) {
  const int h = NewConnection();
  const std::string p = EchoRequest(42, -9999);
  // No worker yet: the item waits across the disconnect.
  ASSERT_EQ(App().Send(h, 0, 4230, p.data(), static_cast<int>(p.size())), 0);
  EXPECT_EQ(App().DisConnect(h), 1);
  EXPECT_EQ(Conn(h).DirectCount(), 1u);
  ASSERT_EQ(App().Connect(h), 1);
  ASSERT_TRUE(WaitReplies(h, 1));
  EXPECT_EQ(App().DisConnect(h), 1);
  ASSERT_EQ(App().Connect(h), 1);
  // A second echo marks the end of everything queued before it.
  const std::string q = EchoRequest(43, 0);
  ASSERT_EQ(App().Send(h, 0, 4230, q.data(), static_cast<int>(q.size())), 0);
  ASSERT_TRUE(WaitReplies(h, 2));
  const std::vector<Report> r = Replies(h);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].req, 42);
  EXPECT_EQ(r[1].req, 43);
}

TEST_F(XSpeedFlow, VendorErrorNumbersReachTheHostAsErrors) {
  struct Case {
    int number;
    int unterminated;
    int err;
    std::string prefix;
    std::size_t length;  // of the whole message; 0: not checked
  };
  // The message is cut to 255 bytes, on a character boundary: a
  // double-byte text keeps whole characters only.
  const Case cases[] = {
      {65536, 0, -1, "[65536] ", 0},
      {70000, 0, -1, "[70000] ", 0},
      {5, 0, -1, "[5] ", 0},
      {-7, 0, -7, "", 0},
      {65536, 1, -1, "[65536] ", 255},  // a text without its end stays within its field
      {-7, 1, -7, "", 255},
      {-7, 2, -7, "", 254},
      {65536, 2, -1, "[65536] ", 254},
      {5, 2, -1, "[5] ", 254},
  };
  const int h = LoggedIn();
  std::size_t seen = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    YZDFITC_TestErrorFor(14, c.number, c.unterminated);
    ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 12), 1);
    ASSERT_TRUE(WaitReplies(h, ++seen));
    const Report r = Replies(h).back();
    EXPECT_EQ(r.func, 1282);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.msg.rfind(c.prefix, 0), 0u) << r.msg;
    EXPECT_GT(r.msg.size(), c.prefix.size());
    EXPECT_LE(r.msg.size(), 255u);
    if (c.length != 0) {
      EXPECT_EQ(r.msg.size(), c.length);
    }
    if (c.unterminated == 2) {
      for (std::size_t i = c.prefix.size(); i < r.msg.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(r.msg[i]), (i - c.prefix.size()) % 2 == 0 ? 0xB2 : 0xE2) << i;
    }
  }
}

TEST_F(XSpeedFlow, LostFrontAnswersTheRequestInFlight) {
  const int h = LoggedIn();
  yz::sim::broker::Fault late;
  late.type = yz::sim::broker::FaultType::delay;
  late.delay_ms = static_cast<std::uint32_t>(Scaled(60000));
  broker_->add_fault(late);
  broker_->clear_requests();
  ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 13), 1);
  ASSERT_TRUE(WaitUntil([&] { return !broker_->requests().empty(); }));
  // The request has reached the broker; its answer is held there.
  for (std::int64_t s : broker_->sessions()) broker_->drop(s);
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 2));
  const std::vector<Report> r = Replies(h);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].func, 1282);
  EXPECT_EQ(r[1].req, 13);
  EXPECT_EQ(r[1].err, -1);
  EXPECT_NE(r[1].msg.find(Gbk(u8"前置断开，请求未应答")), std::string::npos) << r[1].msg;
  EXPECT_NE(r[1].msg.find("1282"), std::string::npos);
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
  broker_->clear_faults();
}

// A host callback that throws, with a query still queued: the life after
// the fault through the exports (fault_life.h), with the reconnect made
// inside the loss report and after it.
TEST_F(XSpeedFlow, LifeAfterAThrowingHostCallback) {
  using Exports = yz::gateway::PluginExports<CYZTradeXSpeedStockApp, CYZTradeXSpeedStockTraits>;
  for (AfterFault how : {AfterFault::kInsideReport, AfterFault::kAfterReport}) {
    SCOPED_TRACE(how == AfterFault::kInsideReport ? "inside the report" : "after the report");
    HostLog::Get().Clear();
    YZDFITC_TestClearRequests();
    const int h = LoggedIn();
    FaultDrive d;
    d.handle = h;
    d.queryFunc = 1282;
    d.query = [h](int req) { return SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, req); };
    const std::string pwd = Password();
    d.login = [h, pwd](int req) { return SendTo(h, 256, {{{"Account", "s1"}, {"TradePwd", pwd}}}, req); };
    d.connect = [h] { return Exports::Connect(h); };
    d.disconnect = [h] { return Exports::DisConnect(h); };
    CheckLifeAfterFault(d, how);
    EXPECT_EQ(Exports::Delete(h), 1);
  }
}

TEST_F(XSpeedFlow, ThrowingHostCallbackEndsTheConnectionAsAFrontLoss) {
  const int h = LoggedIn();
  // A request the broker holds, then a 4230 (answered by the worker itself)
  // whose answer the host throws on.
  yz::sim::broker::Fault late;
  late.type = yz::sim::broker::FaultType::delay;
  late.delay_ms = static_cast<std::uint32_t>(Scaled(60000));
  HostLog::Get().SetHook([](const Report& r, const char*, int) {
    if (r.kind == 5 && r.req == 16) throw std::runtime_error("host");
  });
  broker_->add_fault(late);
  YZDFITC_TestClearRequests();
  ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 15), 1);
  ASSERT_TRUE(WaitUntil([] { return !DfitcRequests().empty(); }));
  EXPECT_EQ(SendTo(h, 4230, {{{"a", "1"}}}, 16), 0);
  // The loss is reported, the held request answered once before it, and
  // the worker has ended: nothing is parked for ever.
  ASSERT_TRUE(HostLog::Get().WaitFor(h, 2));
  ASSERT_TRUE(WaitUntil([&] { return !Conn(h).IsWorking(); }));
  std::vector<Report> held;
  for (const Report& r : Replies(h)) {
    if (r.req == 15) held.push_back(r);
  }
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].err, -1);
  EXPECT_NE(held[0].msg.find(Gbk(u8"前置断开，请求未应答")), std::string::npos) << held[0].msg;
  EXPECT_EQ(HostLog::Get().Of(h, 2).size(), 1u);
  EXPECT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 17), -1);
  HostLog::Get().SetHook(nullptr);
  broker_->clear_faults();
  EXPECT_EQ(App().Delete(h), 1);
  EXPECT_EQ(App().ReapParked(), 0u);
}

// The host answers a report with COM_DisConnect and then COM_Connect from
// inside its callback, on the worker: the connect works (1, a kind-1 report
// after it), the same worker goes on making every report (no second one
// beside it), the link ends up connected, and a later login and query are
// sent and answered.
TEST_F(XSpeedFlow, DisConnectAndConnectInsideTheCallbackConnectsAgain) {
  enum class Trigger { kFrontLost, kAnswer, kLostAnswer };
  struct Case {
    const char* what;
    Trigger trigger;
  };
  const Case cases[] = {
      {"the front-lost report", Trigger::kFrontLost},
      {"an answer", Trigger::kAnswer},
      // Answered by the worker at the loss, before the kind-2 report.
      {"the answer of a request lost with the front", Trigger::kLostAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostLog::Get().Clear();
    YZDFITC_TestClearRequests();
    const int h = LoggedIn();
    std::atomic<int> disconnected{-5};
    std::atomic<int> connected{-5};
    std::atomic<std::size_t> reportsBefore{0};
    std::atomic<std::uint32_t> worker{0};
    const auto triggers = [&](const Report& r) {
      switch (c.trigger) {
        case Trigger::kFrontLost: return r.kind == 2;
        case Trigger::kAnswer: return r.kind == 5 && r.req == 20;
        case Trigger::kLostAnswer: return r.kind == 5 && r.req == 20 && r.err == -1;
      }
      return false;
    };
    HostLog::Get().SetHook([&](const Report& r, const char*, int) {
      if (r.handle != h || !triggers(r) || connected.load() != -5) return;
      worker = r.thread;
      reportsBefore = HostLog::Get().All(h).size();
      disconnected = App().DisConnect(h);
      connected = App().Connect(h);
    });
    switch (c.trigger) {
      case Trigger::kFrontLost:
        for (std::int64_t s : broker_->sessions()) broker_->drop(s);
        break;
      case Trigger::kAnswer:
        ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 20), 1);
        break;
      case Trigger::kLostAnswer: {
        yz::sim::broker::Fault late;
        late.type = yz::sim::broker::FaultType::delay;
        late.delay_ms = static_cast<std::uint32_t>(Scaled(60000));
        broker_->add_fault(late);
        broker_->clear_requests();
        ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 20), 1);
        ASSERT_TRUE(WaitUntil([&] { return !broker_->requests().empty(); }));
        for (std::int64_t s : broker_->sessions()) broker_->drop(s);
        break;
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return connected.load() != -5; }));
    HostLog::Get().SetHook(nullptr);
    broker_->clear_faults();
    EXPECT_EQ(disconnected.load(), 1);
    ASSERT_EQ(connected.load(), 1);
    EXPECT_TRUE(Conn(h).IsWorking());
    ASSERT_TRUE(WaitUntil([&] { return Conn(h).IsConnected(); }));
    const auto answered = [&](int req) {
      for (const Report& r : Replies(h)) {
        if (r.req == req) return true;
      }
      return false;
    };
    ASSERT_EQ(SendTo(h, 256, {{{"Account", "s1"}, {"TradePwd", Password()}}}, 21), 1);
    ASSERT_TRUE(WaitUntil([&] { return answered(21); }));
    ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 22), 1);
    ASSERT_TRUE(WaitUntil([&] { return answered(22); }));
    for (const Report& r : Replies(h)) {
      if (r.req == 21 || r.req == 22) {
        EXPECT_EQ(r.err, 0) << r.req << " " << r.msg;
      }
    }
    // Every report after the reconnect came from the worker that made it,
    // and the last link report is the connect's.
    const std::vector<Report> all = HostLog::Get().All(h);
    ASSERT_GT(all.size(), reportsBefore.load());
    int lastLink = 0;
    std::size_t otherThread = 0;
    for (std::size_t i = reportsBefore.load(); i < all.size(); ++i) {
      if (all[i].thread != worker.load()) ++otherThread;
      if (all[i].kind == 1 || all[i].kind == 2) lastLink = all[i].kind;
    }
    EXPECT_EQ(otherThread, 0u);
    EXPECT_EQ(lastLink, 1);
    EXPECT_EQ(App().Delete(h), 1);
  }
}

// The worker is held in the host callback of one push while the vendor
// queues more pushes, the answer of the session's own request, and more
// pushes: the answer keeps its place, after every push posted before it and
// before every one posted after it.  A front loss queued behind pushes is
// reported after them.
TEST_F(XSpeedFlow, AnswerKeepsItsPlaceAmongQueuedPushes) {
  const int h = LoggedIn();
  DFITCSECTraderSpi& vendor = Conn(h).Receiver();
  std::atomic<int> holds{0};
  std::atomic<bool> release{false};
  std::atomic<long long> dataAtLoss{-1};
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.handle == h && r.kind == 2) dataAtLoss = static_cast<long long>(HostLog::Get().Of(h, 5).size());
    if (r.handle != h || r.kind != 5 || !IsPush(r) || release.load()) return;
    if (holds.fetch_add(1) == 0) WaitUntil([&] { return release.load(); });
  });
  DFITCSecStockOrderRtn rtn{};
  const auto hold = [&] {
    holds = 0;
    release = false;
    vendor.OnRtnStockOrder(&rtn);
    return WaitUntil([&] { return holds.load() == 1; });
  };
  // The reports from the held push on: whether each is a push, and the
  // request number of each reply.
  const auto after = [&](std::size_t from) {
    std::vector<Report> all = HostLog::Get().Of(h, 5);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(from));
    return all;
  };
  constexpr int kPushes = 64;

  const std::size_t before = HostLog::Get().Of(h, 5).size();
  ASSERT_TRUE(hold());
  // Sent to the vendor once the worker is free; its answer comes here first.
  ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 30), 1);
  std::int32_t serial = 0;
  {
    YZLocalSection lock(&Conn(h).Lock());
    for (std::int32_t s = 1; s < 16 && serial == 0; ++s) {
      const PendingRequest* p = Conn(h).FindPending(s);
      if (p != nullptr && p->FuncNo == 1282) serial = s;
    }
  }
  ASSERT_GT(serial, 0);
  for (int i = 0; i < kPushes; ++i) vendor.OnRtnStockOrder(&rtn);
  DFITCSecStockFunds funds{};
  funds.RequestID = serial;
  vendor.OnRspStockFunds(&funds, nullptr, true);
  constexpr int kAfter = 8;
  for (int i = 0; i < kAfter; ++i) vendor.OnRtnStockOrder(&rtn);
  EXPECT_EQ(Conn(h).Receiver().PendingResponses(), static_cast<std::size_t>(kPushes + 1 + kAfter));
  release = true;
  ASSERT_TRUE(WaitUntil([&] {
    int pushes = 0;
    for (const Report& r : after(before)) pushes += IsPush(r) ? 1 : 0;
    return pushes == kPushes + 1 + kAfter;
  }));
  std::vector<Report> seen = after(before);
  ASSERT_TRUE(IsPush(seen.at(0)));
  std::size_t answer = 0;
  while (answer < seen.size() && (seen[answer].bytes.empty() || seen[answer].req != 30)) ++answer;
  ASSERT_LT(answer, seen.size());
  EXPECT_EQ(answer, static_cast<std::size_t>(kPushes) + 1) << "pushes handed over before the answer: " << answer - 1;
  int pushesAfter = 0;
  for (std::size_t i = answer + 1; i < seen.size(); ++i) pushesAfter += IsPush(seen[i]) ? 1 : 0;
  EXPECT_EQ(pushesAfter, kAfter);
  EXPECT_EQ(seen[answer].func, 1282);

  // A front loss behind pushes: reported after every one of them.
  const std::size_t pushesBefore = HostLog::Get().Of(h, 5).size();
  ASSERT_TRUE(hold());
  for (int i = 0; i < kPushes; ++i) vendor.OnRtnStockOrder(&rtn);
  vendor.OnFrontDisconnected(0x1001);
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return dataAtLoss.load() >= 0; }));
  HostLog::Get().SetHook(nullptr);
  EXPECT_GE(dataAtLoss.load(), static_cast<long long>(pushesBefore) + kPushes + 1);
}

TEST_F(XSpeedFlow, RequestWithoutFrontIsSentAndRefusedAtOnce) {
  // A connection whose front never answers: the request is not held, it
  // goes to the vendor, which refuses it at once.
  const int h = App().Create();
  const std::string a = MakePack({{{"Account", "s1"}, {"AccAtt", "0"}}});
  ASSERT_EQ(App().SetData(h, 4, a.data(), static_cast<int>(a.size())), 1);
  const std::string s = MakePack({{{"ServerName", "x"}, {"ServerIP", "127.0.0.1"}, {"ServerPort", "1"}}});
  ASSERT_EQ(App().SetData(h, 1, s.data(), static_cast<int>(s.size())), 1);
  ASSERT_EQ(App().Connect(h), 1);
  YZDFITC_TestClearRequests();
  ASSERT_EQ(SendTo(h, 1282, {{{"ExchangeNum", "1"}}}, 14), 1);
  // Well within the host's own wait for an answer.
  ASSERT_TRUE(WaitUntil([&] { return Replies(h).size() >= 1; }, 3000));
  const Report r = Replies(h).at(0);
  EXPECT_EQ(r.req, 14);
  EXPECT_EQ(r.err, -1);
  EXPECT_NE(r.msg.find(Gbk(u8"请求发送失败")), std::string::npos) << r.msg;
  EXPECT_FALSE(OfKind(14).empty());
  EXPECT_TRUE(WaitUntil([&] { return Conn(h).PendingCount() == 0; }));
}

// The completion step of a paged query, driven with its event records.
TEST_F(XSpeedFlow, PagedQueryCompletion) {
  struct Case {
    const char* name;
    std::int64_t key;
    std::int64_t asked;
    int pages;
    int rows;
    bool asksAgain;
  };
  const Case cases[] = {
      {"key advances", 50, 0, 0, 1, true},
      {"key negative", -1, 0, 0, 1, false},
      {"key not advancing", 50, 50, 0, 1, false},
      {"key behind", 10, 50, 0, 1, false},
      {"page cap", 60, 50, DFITCSEC::kMaxPages - 1, 1, false},
      {"reply too large", 60, 50, 0, 30000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int h = NewConnection("o1", "6");
    DFITCSEC::CYZXSpeedStock& conn = Conn(h);
    ASSERT_EQ(SendTo(h, 4106, {{{"ExchangeNum", "1"}}}, 21), 1);
    conn.RequestSide().ClearRequests();
    {
      YZLocalSection hold(&conn.Lock());
      PendingRequest* e = conn.FindPending(1);
      ASSERT_NE(e, nullptr);
      SendPack& reply = conn.GetReplyPack(*e);
      const std::string text(60, 'x');
      for (int i = 0; i < c.rows; ++i) {
        reply.NewRecord();
        reply.SetFieldInt("Row", i);
        reply.SetFieldValue("Text", text.c_str());
        reply.AddRecord();
      }
      e->ContinuationKey = c.key;
      e->AskedKey = c.asked;
      e->Pages = c.pages;
    }
    CTradeAsyncRsp page(DFITCSEC::OptOrders, nullptr, nullptr, false);
    page.RequestID = 1;
    int kind = 0;
    std::unique_ptr<SendPack> pack;
    EXPECT_FALSE(conn.FinishEvent(page, kind, pack));  // not the last event
    page.IsLast = true;
    const bool delivered = conn.FinishEvent(page, kind, pack);
    EXPECT_EQ(delivered, !c.asksAgain);
    EXPECT_EQ(conn.RequestSide().PendingRequests(), c.asksAgain ? 1u : 0u);
    EXPECT_EQ(conn.PendingCount(), c.asksAgain ? 1u : 0u);
    if (c.asksAgain) {
      DFITCSEC::CTradeAsyncReq again;
      ASSERT_TRUE(conn.RequestSide().PopRequest(again));
      EXPECT_EQ(again.Kind, DFITCSEC::OptOrders);
      EXPECT_EQ(again.RequestID, 1);
      YZLocalSection hold(&conn.Lock());
      EXPECT_EQ(conn.FindPending(1)->AskedKey, c.key);
    } else {
      ASSERT_TRUE(pack);
      EXPECT_EQ(kind, 5);
      EXPECT_EQ(pack->GetFuncID(), 4106);
      EXPECT_EQ(pack->GetReqNum(), 21);
      std::vector<char> bytes;
      // Too large a reply goes as the error package.
      EXPECT_EQ(yz::gateway::ReplyBytes(*pack, bytes), c.rows < 30000);
      EXPECT_FALSE(bytes.empty());
    }
    EXPECT_EQ(App().Delete(h), 1);
  }
}

TEST_F(XSpeedFlow, LinkEventsAndUnknownAnswersFinish) {
  const int h = NewConnection();
  DFITCSEC::CYZXSpeedStock& conn = Conn(h);
  struct Case {
    int kind;
    bool last;
    bool finished;
    int kindOut;
  };
  const Case cases[] = {{1, true, true, 1}, {2, true, true, 2}, {3, true, true, 5},
                        {29, true, true, 5}, {14, true, true, 5}, {14, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CTradeAsyncRsp e(c.kind, nullptr, nullptr, c.last);
    e.RequestID = 99;  // no such request
    int kind = 0;
    std::unique_ptr<SendPack> pack;
    EXPECT_EQ(conn.FinishEvent(e, kind, pack), c.finished);
    if (c.finished) {
      EXPECT_EQ(kind, c.kindOut);
    }
    EXPECT_FALSE(pack);
  }
  // A return's push pack goes with its last event.
  CTradeAsyncRsp ret(DFITCSEC::OptTradeReturn, nullptr, nullptr, true);
  {
    YZLocalSection hold(&conn.Lock());
    SendPack* push = conn.GetPushPack(ret);
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->GetFuncID(), 4108);
    EXPECT_EQ(push->GetHeadInt("PushDataFlag"), 1);
    EXPECT_EQ(push->GetHeadInt("PushDataType"), 4);
    EXPECT_EQ(conn.GetPushPack(CTradeAsyncRsp(DFITCSEC::OptOrders, nullptr, nullptr, true)), nullptr);
  }
  int kind = 0;
  std::unique_ptr<SendPack> pack;
  EXPECT_TRUE(conn.FinishEvent(ret, kind, pack));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->GetFuncID(), 4108);
}

TEST_F(XSpeedFlow, ManyOrdersOverSeveralVendorThreads) {
  YZDFITC_TestSetThreadMode(YZDFITC_THREADS_SPREAD);
  const int h = LoggedIn();
  constexpr int kOrders = 1000;
  for (int i = 0; i < kOrders; ++i) ASSERT_EQ(SendTo(h, 768, {Order(100)}, i), 1);
  ASSERT_TRUE(WaitReplies(h, kOrders + 1)) << Replies(h).size();
  const std::vector<Report> r = Replies(h);
  EXPECT_EQ(r.size(), static_cast<std::size_t>(kOrders) + 1);
  // One reply per order, whatever the broker made of it (the account's
  // cash runs out on the way).
  std::vector<int> answered(kOrders, 0);
  for (std::size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].func, 768);
    if (r[i].req >= 0 && r[i].req < kOrders) ++answered[static_cast<std::size_t>(r[i].req)];
  }
  for (int i = 0; i < kOrders; ++i) EXPECT_EQ(answered[static_cast<std::size_t>(i)], 1) << i;
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
}

}  // namespace YZ_TEST_UNIT

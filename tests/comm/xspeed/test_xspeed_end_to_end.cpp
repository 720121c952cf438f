// XSpeed stock and stock-option accounts end to end: the trade manager's
// session code (yz/sim/plugin_session.h) drives YZTradeCOM loaded by name,
// which loads the XSpeed plug-in YZTradeXSpeedStock (a copy in a temporary
// folder, with the DFITC stand-in beside it), whose stand-in reaches the
// simulated broker's securities world hosted here on loopback.  The fields
// of the answers are checked against the broker core's own figures; faults
// come from the broker, the stand-in, the plug-in and the hub: a dropped
// front with a query in flight, vendor errors, a request before the login,
// the plug-in's own answer to 4230, the hub's cancel of queued requests; a
// stock and an option account trade side by side in the one loaded plug-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/platform/dynlib.h>
#include <yz/platform/path.h>

#include "../plugin_e2e.h"
#include "dfitc/test_control.h"
#include "peer_process.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace {

namespace sb = yz::sim::broker;
using yz::sim::PluginEvent;
using yz::sim::PluginFields;
using yz::sim::PluginSession;
using yz::sim::XSpeedScript;
using yz::test::Money;
using yz::test::Scaled;

constexpr int kLogin = 256;
constexpr int kStockOrder = 768;
constexpr int kStockFunds = 1282;
constexpr int kStockOrders = 1296;
constexpr int kOptionContracts = 4096;
constexpr int kOptionOrder = 4099;
constexpr int kOptionFunds = 4160;
constexpr int kLocalEcho = 4230;
constexpr int kCancelQueued = 65535;
// Request kinds of the stand-in's record: the paged option orders and
// trades.
constexpr int kKindOptOrders = 40;
constexpr int kKindOptTrades = 41;
constexpr int kKindStockFunds = 14;

const PluginFields kStockBuyAtAsk = {{"ExchangeNum", "1"},      {"StockCode", "600000"},
                                  {"EntrustPrice", "10.01"}, {"EntrustAmount", "100"},
                                  {"BSType", "1"},           {"MarketOrderType", "0"}};
const PluginFields kOptionBuyAtAsk = {{"ExchangeNum", "1"},
                                   {"ContractCode", "10000001"},
                                   {"EntrustPrice", "0.1001"},
                                   {"EntrustAmount", "2"},
                                   {"BSType", "1"},
                                   {"OCType", "1"},
                                   {"CoveredType", "0"},
                                   {"MarketOrderType", "0"}};

// The broker's order number of an EntrustNo.
std::string Sys(const std::string& entrustNo) {
  char sys[24];
  std::snprintf(sys, sizeof sys, "%08lld", std::atoll(entrustNo.c_str()));
  return sys;
}

struct XSpeedRoad {
  static yz::sim::PluginSetup Plugin() { return yz::sim::XSpeedPlugin(); }
  static std::string Scenario() { return sb::Core::default_securities_scenario(); }
  static void SetFrontTiming() { YZDFITC_TestSetFrontTiming(50, 100, Scaled(1500)); }
};

class XSpeedEndToEnd : public yz::test::PluginEndToEnd<XSpeedRoad> {
 protected:
  void TearDown() override {
    PluginEndToEnd::TearDown();
    YZDFITC_TestSetPageSize(50);
    YZDFITC_TestErrorFor(0, 0, 0);
    YZDFITC_TestRefuseNext(0, 0);
  }

  static PluginFields LoginFields(const PluginSession& s) {
    return {{"Account", s.Account().account}, {"TradePwd", s.Account().password}};
  }
  // Logged in: the customer row of the account.
  PluginEvent LoggedIn(PluginSession& s) {
    PluginEvent login = Answered(s, kLogin, LoginFields(s));
    EXPECT_EQ(login.err, 0) << login.text;
    EXPECT_EQ(login.Get("CAccount"), s.Account().account);
    return login;
  }
  sb::Core::SecFundsView SecFunds(const std::string& account) {
    sb::Core::SecFundsView v{};
    broker_->with_core([&](sb::Core& c) {
      if (auto f = c.sec_funds(account)) v = *f;
    });
    return v;
  }
  // The broker's order of an EntrustNo (a copy; empty sys_id for none).
  sb::Order BrokerOrder(const std::string& entrustNo) {
    sb::Order o;
    broker_->with_core([&](sb::Core& c) {
      if (const sb::Order* found = c.order(Sys(entrustNo))) o = *found;
    });
    return o;
  }
  // The stand-in's requests of a kind since its record was cleared.
  static int Asked(int kind) {
    int n = 0;
    const int count = YZDFITC_TestRequestCount();
    for (int i = 0; i < count; ++i) {
      YZDFITC_RequestRecord r;
      if (YZDFITC_TestRequestAt(i, &r) == 0 && r.kind == kind) ++n;
    }
    return n;
  }
  // Waits until the broker has a request of kind.
  bool BrokerHas(yz::broker::Kind kind) {
    return yz::test::WaitUntil([&] {
      for (const sb::RequestRecord& r : broker_->requests())
        if (r.kind == kind) return true;
      return false;
    });
  }
};

// The EntrustNo of every record, as a set.
std::set<std::string> EntrustNumbers(const PluginEvent& e) {
  std::set<std::string> out;
  for (const auto& rec : e.records) out.insert(rec.Get("EntrustNo"));
  return out;
}

// The first record of e whose EntrustNo is no; null for none.
const yz::sim::PluginRecord* RowOf(const PluginEvent& e, const std::string& no) {
  for (const auto& rec : e.records)
    if (rec.Get("EntrustNo") == no) return &rec;
  return nullptr;
}

void ExpectScriptOk(bool ok, const XSpeedScript& r) { EXPECT_TRUE(ok) << yz::test::FailedSteps(r.failed); }

// The stock script of the built-in broker mode, field by field.
TEST_F(XSpeedEndToEnd, StockScript) {
  PluginSession& s = Connected(yz::sim::XSpeedAccount(0));
  const sb::Core::SecFundsView before = SecFunds("1001");
  sb::Core::HoldingView held0;
  broker_->with_core([&](sb::Core& c) { held0 = c.holding("1001", "600000"); });
  XSpeedScript r;
  const bool ok = yz::sim::RunXSpeedScript(s, Scaled(yz::test::kWaitMs), &r);
  ExpectScriptOk(ok, r);
  ASSERT_TRUE(ok);

  ASSERT_EQ(r.login.records.size(), 1u);
  EXPECT_EQ(r.login.Get("CAccount"), "1001");
  EXPECT_EQ(r.login.Get("ClientName"), "证券客户");
  std::set<std::string> holders;
  for (const auto& rec : r.shareholders.records) holders.insert(rec.Get("SAccount"));
  EXPECT_EQ(holders, (std::set<std::string>{"A100000001", "0100000001"}));

  // The filled order: the broker's, filled, its pushes in the filled
  // state and with its trade.
  const std::string filled = r.order.Get("EntrustNo");
  const sb::Order f = BrokerOrder(filled);
  ASSERT_FALSE(f.sys_id.empty()) << filled;
  EXPECT_EQ(f.status, sb::OrderStatus::filled);
  EXPECT_EQ(f.traded, 100);
  EXPECT_EQ(r.orderPush.Get("EntrustState"), "8");
  EXPECT_EQ(r.tradePush.Get("EntrustNo"), filled);
  std::vector<sb::Trade> trades;
  broker_->with_core([&](sb::Core& c) { trades = c.trades("1001"); });
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(r.tradePush.Get("BargNo"), trades[0].trade_id);
  EXPECT_EQ(r.tradePush.Get("Volume"), std::to_string(trades[0].volume));

  // The resting order: cancelled at the broker, its cancel push.
  const std::string resting = r.resting.Get("EntrustNo");
  EXPECT_EQ(BrokerOrder(resting).status, sb::OrderStatus::cancelled);
  EXPECT_EQ(r.cancel.Get("EntrustNo"), resting);
  EXPECT_EQ(r.cancelPush.Get("EntrustState"), "3");
  EXPECT_EQ(r.cancelPush.Get("DisEntrustAmount"), "100");

  // The day's orders are the broker's, in their states; the fill among
  // the trades with the broker's volume.
  std::vector<sb::Order> orders;
  broker_->with_core([&](sb::Core& c) { orders = c.orders("1001"); });
  std::set<std::string> broker;
  for (const sb::Order& o : orders) broker.insert(std::to_string(std::atoll(o.sys_id.c_str())));
  EXPECT_EQ(EntrustNumbers(r.orders), broker);
  ASSERT_NE(RowOf(r.orders, filled), nullptr);
  ASSERT_NE(RowOf(r.orders, resting), nullptr);
  EXPECT_EQ(RowOf(r.orders, filled)->Get("EntrustState"), "8");
  EXPECT_EQ(RowOf(r.orders, resting)->Get("EntrustState"), "3");
  ASSERT_EQ(r.trades.records.size(), 1u);
  EXPECT_EQ(r.trades.Get("EntrustNo"), filled);
  EXPECT_EQ(r.trades.Get("BargAmount"), std::to_string(trades[0].volume));
  EXPECT_EQ(r.trades.Get("BargPrice"), "10.01");

  // The holding after the buy: held, but not sellable before the day's end.
  sb::Core::HoldingView held;
  broker_->with_core([&](sb::Core& c) { held = c.holding("1001", "600000"); });
  EXPECT_EQ(held.total, held0.total + 100);
  EXPECT_EQ(held.sellable, held0.sellable);
  const yz::sim::PluginRecord* pos = nullptr;
  for (const auto& rec : r.positions.records)
    if (rec.Get("StockCode") == "600000") pos = &rec;
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->Get("HoldAmount"), std::to_string(held.total));
  EXPECT_EQ(pos->Get("Available"), std::to_string(held.sellable));

  // Funds before and after the transfer of 1000.00, as the broker has them.
  const sb::Core::SecFundsView after = SecFunds("1001");
  ASSERT_EQ(r.funds.records.size(), 3u);
  EXPECT_EQ(r.funds.Get("fundbalance"), Money(after.cash - 1000));
  EXPECT_LT(after.cash - 1000, before.cash);  // the fill paid
  EXPECT_EQ(r.transfer.Get("fundbalance"), Money(after.cash));
  EXPECT_EQ(r.transfer.Get("Available"), Money(after.available));
  ASSERT_EQ(r.transfers.records.size(), 1u);
  EXPECT_EQ(r.transfers.Get("FundMoney"), "1000.00");

  ExpectPasswordsHidden({"111111"});
}

// The option script, a row a page: the orders and trades come over several
// pages and their union is the broker's.
TEST_F(XSpeedEndToEnd, OptionScriptOverSeveralPages) {
  PluginSession& s = Connected(yz::sim::XSpeedAccount(6));
  YZDFITC_TestClearRequests();
  XSpeedScript r;
  const bool ok = yz::sim::RunXSpeedScript(s, Scaled(yz::test::kWaitMs), &r,
                                           [](int rows) { YZDFITC_TestSetPageSize(rows); });
  ExpectScriptOk(ok, r);
  ASSERT_TRUE(ok);

  ASSERT_EQ(r.login.records.size(), 1u);
  EXPECT_EQ(r.login.Get("CAccount"), "2001");
  EXPECT_EQ(r.shareholders.Get("SAccount"), "A200000001");
  std::set<std::string> contracts;
  for (const auto& rec : r.contracts.records) contracts.insert(rec.Get("ContractCode"));
  EXPECT_EQ(contracts, (std::set<std::string>{"10000001", "10000002", "10000003"}));

  const std::string filled = r.order.Get("EntrustNo");
  const sb::Order f = BrokerOrder(filled);
  ASSERT_FALSE(f.sys_id.empty()) << filled;
  EXPECT_EQ(f.status, sb::OrderStatus::filled);
  EXPECT_EQ(r.orderPush.Get("EntrustState"), "8");
  EXPECT_EQ(r.tradePush.Get("Volume"), "2");
  const std::string resting = r.resting.Get("EntrustNo");
  EXPECT_EQ(BrokerOrder(resting).status, sb::OrderStatus::cancelled);
  EXPECT_EQ(r.cancelPush.Get("EntrustNo"), resting);
  EXPECT_EQ(r.cancelPush.Get("EntrustState"), "3");

  // One row a page: each row's page and the empty one after the last.
  std::vector<sb::Order> orders;
  std::vector<sb::Trade> trades;
  broker_->with_core([&](sb::Core& c) {
    orders = c.orders("2001");
    trades = c.trades("2001");
  });
  std::set<std::string> broker;
  for (const sb::Order& o : orders) broker.insert(std::to_string(std::atoll(o.sys_id.c_str())));
  ASSERT_EQ(orders.size(), 2u);  // an exercise is no order
  EXPECT_EQ(EntrustNumbers(r.orders), broker);
  EXPECT_EQ(r.orders.records.size(), orders.size());
  EXPECT_EQ(Asked(kKindOptOrders), static_cast<int>(orders.size()) + 1);
  ASSERT_NE(RowOf(r.orders, filled), nullptr);
  EXPECT_EQ(RowOf(r.orders, filled)->Get("BargAmount"), std::to_string(f.traded));
  EXPECT_EQ(RowOf(r.orders, resting)->Get("EntrustState"), "3");
  ASSERT_EQ(r.trades.records.size(), trades.size());
  EXPECT_EQ(Asked(kKindOptTrades), static_cast<int>(trades.size()) + 1);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(r.trades.Get("EntrustNo"), filled);
  EXPECT_EQ(r.trades.Get("BargAmount"), std::to_string(trades[0].volume));

  // The right's position, the funds' captions, the exercise held by the
  // broker under its number.
  sb::Core::OptionPositionView right;
  broker_->with_core(
      [&](sb::Core& c) { right = c.option_position("2001", "10000001", sb::OptionSide::right, false); });
  const yz::sim::PluginRecord* pos = nullptr;
  for (const auto& rec : r.positions.records)
    if (rec.Get("ContractCode") == "10000001") pos = &rec;
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->Get("HoldAmount"), std::to_string(right.volume));
  ASSERT_EQ(r.funds.records.size(), 4u);
  EXPECT_EQ(r.funds.Get("Value1", 1), Money(SecFunds("2001").cash));
  bool held = false;
  broker_->with_core([&](sb::Core& c) {
    held = c.resolve_sec_exercise(std::atoll(r.exercise.Get("EntrustNo").c_str()), true);
  });
  EXPECT_TRUE(held) << r.exercise.Get("EntrustNo");
}

// The broker drops the front while a query is in flight: the query is
// answered with -1, then OnDisConnect (kind 2) and state 0; once the
// stand-in has reconnected by itself the trade manager connects again, logs
// in anew, and the same query gives the broker's figures.
TEST_F(XSpeedEndToEnd, DroppedFrontAnswersTheQueryInFlightAndLogsInAgain) {
  PluginSession& s = Connected(yz::sim::XSpeedAccount(0));
  LoggedIn(s);
  const std::vector<std::int64_t> open = broker_->sessions();
  ASSERT_EQ(open.size(), 1u);
  sb::Fault slow;
  slow.type = sb::FaultType::delay;
  slow.kind = yz::broker::Kind::sec_qry_funds;
  slow.count = 1;
  slow.delay_ms = static_cast<std::uint32_t>(Scaled(60000));
  broker_->add_fault(slow);
  broker_->clear_requests();
  const std::size_t mark = s.EventCount();
  const int req = s.Send(kStockFunds, {});
  ASSERT_GT(req, 0);
  ASSERT_TRUE(BrokerHas(yz::broker::Kind::sec_qry_funds));
  // The fronts take no connection until the loss has been seen.
  broker_->refuse_connections(0, -1);
  ASSERT_TRUE(broker_->drop(open[0]));

  std::optional<PluginEvent> lost = s.WaitAnswer(req, Scaled(yz::test::kWaitMs));
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->err, -1);
  EXPECT_NE(lost->text.find("1282"), std::string::npos) << lost->text;
  ASSERT_TRUE(s.WaitEvent([](const PluginEvent& e) { return e.what == 'D'; }, Scaled(yz::test::kWaitMs), mark));
  // The answer came before the loss was reported.
  const std::vector<PluginEvent> events = s.Events();
  std::size_t answerAt = events.size(), lossAt = events.size();
  for (std::size_t i = mark; i < events.size(); ++i) {
    if (events[i].answer && events[i].req == req && answerAt == events.size()) answerAt = i;
    if (events[i].what == 'D' && lossAt == events.size()) lossAt = i;
  }
  EXPECT_LT(answerAt, lossAt);
  EXPECT_EQ(s.State(), 0);
  broker_->refuse_connections(0, 0);

  // The stand-in's own reconnect reaches the hub as kind 1; the trade
  // manager's connect then finds the front up.
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    const std::vector<std::int64_t> now = broker_->sessions();
    return now.size() == 1 && now[0] != open[0] && s.State() == 1;
  }));
  EXPECT_EQ(s.ReConnect(), 1);
  EXPECT_EQ(s.State(), 1);
  LoggedIn(s);
  const PluginEvent funds = Answered(s, kStockFunds, {});
  ASSERT_EQ(funds.err, 0) << funds.text;
  ASSERT_EQ(funds.records.size(), 3u);
  EXPECT_EQ(funds.Get("fundbalance"), Money(SecFunds("1001").cash));
  EXPECT_EQ(funds.Get("Available"), Money(SecFunds("1001").available));
}

// Errors of the broker and of the vendor interface through the whole chain,
// case by case: ErrCode -1 with the vendor's number and its GBK text, and
// the next request still answered.
TEST_F(XSpeedEndToEnd, VendorErrorsArriveWithTheirNumberAndText) {
  PluginSession& s = Connected(yz::sim::XSpeedAccount(0));
  LoggedIn(s);
  struct Case {
    const char* what;
    int func;
    PluginFields fields;
    std::optional<yz::broker::Kind> fault;  // a scripted broker error of this kind
    std::int64_t errorId;                   // the broker's error
    int forced;                             // else an error number the stand-in gives instead
    const char* text;                       // the reply's text
  };
  PluginFields unknown = kStockBuyAtAsk;
  unknown[1].second = "999999";
  const std::string noFunds =
      "[" + std::to_string(10000 + sb::kErrNoFunds) + "] " + sb::error_text(sb::kErrNoFunds);
  const std::string noCode =
      "[" + std::to_string(10000 + sb::kErrNoInstrument) + "] " + sb::error_text(sb::kErrNoInstrument);
  const Case cases[] = {
      {"scripted error on the funds query",
       kStockFunds,
       {},
       yz::broker::Kind::sec_qry_funds,
       sb::kErrNoFunds,
       0,
       noFunds.c_str()},
      {"order for an unknown stock", kStockOrder, unknown, std::nullopt, 0, 0, noCode.c_str()},
      {"the vendor's own number beyond 16 bits", kStockFunds, {}, std::nullopt, 0, 70000, "[70000] 测试错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault) FailNext(*c.fault, c.errorId);
    if (c.forced != 0) YZDFITC_TestErrorFor(kKindStockFunds, c.forced, 0);
    const PluginEvent refused = Answered(s, c.func, c.fields);
    EXPECT_EQ(refused.err, -1);
    EXPECT_TRUE(refused.records.empty());
    EXPECT_EQ(refused.text, c.text);
    // The session goes on: its queries answered, its orders traded.
    const PluginEvent funds = Answered(s, kStockFunds, {});
    EXPECT_EQ(funds.err, 0) << funds.text;
    EXPECT_EQ(funds.Get("fundbalance"), Money(SecFunds("1001").cash));
    const PluginEvent order = Answered(s, kStockOrder, kStockBuyAtAsk);
    EXPECT_EQ(order.err, 0) << order.text;
    EXPECT_FALSE(BrokerOrder(order.Get("EntrustNo")).sys_id.empty());
  }
}

// What the plug-in answers by itself: a request before the login (the
// vendor refuses it: -31), and 4230, an empty answer with its request
// number, or with -9999 and its text when its header says so.
TEST_F(XSpeedEndToEnd, PlugInAnswersBeforeLoginAndTheLocalEcho) {
  PluginSession& s = Connected(yz::sim::XSpeedAccount(0));
  const PluginEvent early = Answered(s, kStockFunds, {});
  EXPECT_EQ(early.err, -31);
  EXPECT_EQ(early.text, "未登录");
  LoggedIn(s);

  const PluginEvent echo = Answered(s, kLocalEcho, {{"Any", "1"}});
  EXPECT_EQ(echo.what, 'L');
  EXPECT_EQ(echo.func, kLocalEcho);
  EXPECT_EQ(echo.err, 0);
  EXPECT_TRUE(echo.records.empty());

  // The hub sends every request with error code 0; a header with -9999 is
  // handed to the session's plug-in instance through its own export.  Its
  // answer reaches the trade manager through the hub as an unsolicited one.
  yz::plat::DynLib plugin;
  // The file the hub loaded: the same library.
  const std::string file = yz::sim::XSpeedPlugin().name + yz::plat::kLibrarySuffix;
  ASSERT_TRUE(plugin.load(yz::plat::join(host_->PluginFolder(), file))) << plugin.error_text();
  auto create = plugin.function<int (*)()>("COM_Create");
  auto remove = plugin.function<int (*)(int)>("COM_Delete");
  auto getData = plugin.function<int (*)(int, int, char*, int)>("COM_GetData");
  auto send = plugin.function<int (*)(int, int, int, const char*, int)>("COM_Send");
  ASSERT_TRUE(create && remove && getData && send);
  // The session's instance: the registered one before a new one, whose
  // servers name this broker's front.
  const int probe = create();
  ASSERT_GT(probe, 0);
  EXPECT_EQ(remove(probe), 1);
  const std::string port = std::to_string(fronts_.at(0).port);
  int instance = 0;
  for (int h = probe - 1; h > 0 && instance == 0; --h) {
    const int n = getData(h, 1, nullptr, 0);
    if (n <= 0) continue;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (getData(h, 1, bytes.data(), n) == n && bytes.find(port) != std::string::npos) instance = h;
  }
  ASSERT_GT(instance, 0);
  unsigned char forbidden[yz::pack::kPackHeadSize] = {};
  yz::pack::_tagPackHead head{};
  head.Magic = yz::pack::kPackMagic;
  head.Pieces = 1 | yz::pack::kPackLastPiece;
  head.FuncID = kLocalEcho;
  head.ReqNum = 777;
  head.ErrCode = -9999;
  yz::pack::StorePackHead(head, forbidden);
  const std::size_t mark = s.EventCount();
  EXPECT_EQ(send(instance, 0, kLocalEcho, reinterpret_cast<const char*>(forbidden), sizeof forbidden), 0);
  std::optional<PluginEvent> answer =
      s.WaitEvent([](const PluginEvent& e) { return e.what == 'L' && e.func == kLocalEcho; },
                  Scaled(yz::test::kWaitMs), mark);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->answer);
  EXPECT_EQ(answer->req, 777);
  EXPECT_EQ(answer->err, -9999);
  EXPECT_EQ(answer->text, "此操作已被禁止");
  // The session goes on.
  EXPECT_EQ(Answered(s, kStockFunds, {}).err, 0);
}

// The hub's cancel of queued requests (65535): the plug-in serves no such
// number, so the export gives -1; the hub has taken the request off its
// queue, so its answer, when it comes, answers nothing outstanding, and the
// cancel reached no vendor request.
TEST_F(XSpeedEndToEnd, HubCancelOfQueuedRequestsIsRefusedAndLeavesNothingPending) {
  PluginSession& s = Connected(yz::sim::XSpeedAccount(0));
  LoggedIn(s);
  sb::Fault slow;
  slow.type = sb::FaultType::delay;
  slow.kind = yz::broker::Kind::sec_qry_funds;
  slow.count = 1;
  slow.delay_ms = static_cast<std::uint32_t>(Scaled(300));
  broker_->add_fault(slow);
  const std::size_t mark = s.EventCount();
  broker_->clear_requests();
  const int req = s.Send(kStockFunds, {});
  ASSERT_GT(req, 0);
  ASSERT_TRUE(BrokerHas(yz::broker::Kind::sec_qry_funds));
  YZDFITC_TestClearRequests();
  EXPECT_EQ(s.Send(kCancelQueued, {{"ReqNoList", std::to_string(req)}}), -1);
  // The late reply comes as a push, never as the request's answer.
  std::optional<PluginEvent> late =
      s.WaitEvent([](const PluginEvent& e) { return e.what == 'L' && e.func == kStockFunds; },
                  Scaled(yz::test::kWaitMs), mark);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->answer);
  EXPECT_EQ(late->err, 0);
  EXPECT_EQ(YZDFITC_TestRequestCount(), 0);
  for (const PluginEvent& e : s.Events()) EXPECT_NE(e.func, kCancelQueued);
  // The next request is answered.
  const PluginEvent next = Answered(s, kStockFunds, {});
  EXPECT_EQ(next.err, 0) << next.text;
  EXPECT_FALSE(s.WaitAnswer(req, 0).has_value());
}

// A stock and an option account side by side in the one loaded plug-in:
// each trades, gets its own pushes and the broker's funds; a number of the
// other attribute is refused at the export.
TEST_F(XSpeedEndToEnd, StockAndOptionAccountsSideBySide) {
  PluginSession& stock = Connected(yz::sim::XSpeedAccount(0), "S");
  PluginSession& option = Connected(yz::sim::XSpeedAccount(6), "O");
  EXPECT_EQ(LoggedIn(stock).Get("ClientName"), "证券客户");
  EXPECT_EQ(LoggedIn(option).Get("ClientName"), "期权客户");
  const std::size_t markS = stock.EventCount(), markO = option.EventCount();
  const PluginEvent bought = Answered(stock, kStockOrder, kStockBuyAtAsk);
  const PluginEvent opened = Answered(option, kOptionOrder, kOptionBuyAtAsk);
  ASSERT_EQ(bought.err, 0) << bought.text;
  ASSERT_EQ(opened.err, 0) << opened.text;
  EXPECT_EQ(BrokerOrder(bought.Get("EntrustNo")).investor, "1001");
  EXPECT_EQ(BrokerOrder(opened.Get("EntrustNo")).investor, "2001");
  struct Side {
    PluginSession* s;
    std::size_t mark;
    int push;
    std::string no;
  };
  for (const Side& side : {Side{&stock, markS, 1297, bought.Get("EntrustNo")},
                           Side{&option, markO, 4108, opened.Get("EntrustNo")}}) {
    SCOPED_TRACE(side.push);
    EXPECT_TRUE(side.s->WaitEvent([&](const PluginEvent& e) { return !e.answer && e.func == side.push; },
                                  Scaled(yz::test::kWaitMs), side.mark));
    for (const PluginEvent& e : side.s->Events()) {
      if (!e.answer && (e.func == 1297 || e.func == 4108)) {
        EXPECT_EQ(e.Get("EntrustNo"), side.no);
      }
    }
  }
  EXPECT_EQ(Answered(stock, kStockFunds, {}).Get("fundbalance"), Money(SecFunds("1001").cash));
  EXPECT_EQ(Answered(option, kOptionFunds, {{"ExchangeNum", "1"}}).Get("Value1", 1),
            Money(SecFunds("2001").cash));
  EXPECT_EQ(stock.Send(kOptionContracts, {{"ExchangeNum", "1"}}), -1);
  EXPECT_EQ(option.Send(kStockOrders, {{"ExchangeNum", "1"}}), -1);
  EXPECT_EQ(stock.State(), 1);
  EXPECT_EQ(option.State(), 1);
}

// The README's XSpeed sessions: trademgr's built-in broker mode with
// --plugin YZTradeXSpeedStock prints every step, in order, and no password.
TEST(XSpeedTradeManager, BrokerModePrintsBothSessions) {
  const std::string program = yz::test::TradeManagerProgram();
  // Texts are shown in UTF-8, converted from the plug-in's GBK once.
  auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
  struct Case {
    const char* accAtt;
    const char* password;
    std::vector<const char*> lines;   // in this order
    std::vector<const char*> pushes;  // anywhere (a push may come before its order's answer)
    std::vector<std::string> texts;   // anywhere
  };
  const Case cases[] = {
      {"0",
       "111111",
       {"broker front 1 tcp://127.0.0.1:",
        "COM_Startup 1",
        "COM_Create 1",
        "COM_SetConnectInfo 1 (mode 2, YZTradeXSpeedStock.dll in ",
        "account 1001, attribute 0)",
        "COM_SetServerInfo 1 127.0.0.1:",
        "COM_Connect 1",
        "COM_Send func=256 Account=1001 TradePwd=***",
        "answer req=1 func=256 records=1",
        "answer req=2 func=304 records=2",
        "answer req=3 func=768 records=1",
        "func=769 records=1",
        "func=1296 records=2",
        "func=1297 records=1",
        "func=1281 records=",
        "func=1282 records=3",
        "func=2304 records=1",
        "func=2305 records=1",
        "script ok",
        "COM_DisConnect",
        "COM_Delete",
        "COM_Cleanup 1",
        "result ok"},
       {"push func=1296 kind=4 records=1", "push func=1297 kind=4 records=1",
        "push func=1314 kind=4 records=1"},
       {utf8(u8"ClientName=证券客户 "), utf8(u8"RetInfo=委托成功 "), utf8(u8"EntrustStateName=撤单成功"),
        utf8(u8"StockName=浦发银行")}},
      {"6",
       "222222",
       {"broker front 1 tcp://127.0.0.1:", "COM_SetConnectInfo 1 (mode 2, YZTradeXSpeedStock.dll in ",
        "account 2001, attribute 6)", "COM_Connect 1", "COM_Send func=256 Account=2001 TradePwd=***",
        "answer req=1 func=256 records=1", "answer req=2 func=304 records=1",
        "answer req=3 func=4096 records=3", "answer req=4 func=4099 records=1", "func=4100 records=1",
        "func=4106 records=2", "func=4108 records=1", "func=4104 records=", "func=4160 records=4",
        "COM_Send func=4099 ExchangeNum=1 ContractCode=10000001 EntrustAmount=1 BSType=40", "script ok",
        "COM_Cleanup 1", "result ok"},
       {"push func=4106 kind=4 records=1", "push func=4108 kind=4 records=1",
        "push func=4107 kind=4 records=1"},
       {utf8(u8"ClientName=期权客户 "), utf8(u8"ExecuteTypeName=欧式"), utf8(u8"EntrustStateName=撤单成功")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accAtt);
    const yz::test::RunResult r =
        yz::test::RunProgram(program,
                             {"--broker", "--plugin", "YZTradeXSpeedStock", "--acc-att", c.accAtt, "--wait",
                              std::to_string(Scaled(10000))},
                             {}, 120000);
    ASSERT_TRUE(r.ok()) << r.exit_code << "\n" << r.output;
    ASSERT_TRUE(yz::test::InOrder(r.output, c.lines));
    for (const char* line : c.pushes) EXPECT_NE(r.output.find(line), std::string::npos) << line;
    for (const std::string& text : c.texts) EXPECT_NE(r.output.find(text), std::string::npos) << text;
    EXPECT_EQ(r.output.find(c.password), std::string::npos);
  }
}

}  // namespace

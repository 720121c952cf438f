// A Kingstar account end to end: the trade manager's session code
// (yz/sim/plugin_session.h) drives YZTradeCOM loaded by name, which loads the
// Kingstar plug-in YZTradeKsft (a copy in a temporary folder, with the
// stand-in KSTradeAPI beside it), whose stand-in reaches the simulated broker
// hosted here on loopback.  The fields of the answers are checked against the
// broker core's own figures; faults come from the broker and the hub: a
// dropped front, a scripted error, a function number the plug-in does not
// serve; two accounts trade side by side through the one loaded plug-in
// beside a third session whose connect fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../plugin_e2e.h"
#include "kingstar/test_control.h"
#include "peer_process.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace {

namespace sb = yz::sim::broker;
using yz::sim::PluginAccount;
using yz::sim::PluginEvent;
using yz::sim::PluginFields;
using yz::sim::PluginFront;
using yz::sim::PluginSession;
using yz::sim::KsftScript;
using yz::test::InstrumentsIn;
using yz::test::Money;
using yz::test::Scaled;

constexpr int kLogin = 256;
constexpr int kOrder = 4099;
constexpr int kFunds = 4103;
constexpr int kOrders = 4106;

// The default world and a second user with an investor of its own, as the
// Kingstar plug-in meets them: without the terminal authentication.
std::string Scenario() {
  return yz::sim::ScenarioFor(
      yz::sim::KsftPlugin(),
      std::string(sb::Core::default_scenario()) +
          "user 00002 broker=9999 password=223344 name=second\n"
          "investor 00002 broker=9999 user=00002 name=second password=223344 identity=110101199001015678 "
          "code=SHFE:01000002 balance=2000000\n");
}

int LinesIn(const std::string& scenario, const char* word) {
  int n = 0;
  const std::string key = std::string("\n") + word + " ";
  for (std::size_t at = 0; (at = scenario.find(key, at)) != std::string::npos; ++at) ++n;
  return n;
}

PluginAccount Second() {
  PluginAccount a;
  a.account = "00002";
  a.password = "223344";
  return a;
}

const PluginFields kBuyAtAsk = {
    {"ContractCode", "cu2601"}, {"ExchangeNum", "97"},    {"BSType", "1"},           {"OCType", "1"},
    {"HedgeType", "1"},         {"MarketOrderType", "0"}, {"EntrustPrice", "75010"}, {"EntrustAmount", "1"}};

struct KsftRoad {
  static yz::sim::PluginSetup Plugin() { return yz::sim::KsftPlugin(); }
  static std::string Scenario() { return ::Scenario(); }
  static void SetFrontTiming() { KSFT_TestSetFrontTiming(50, 100, 400, Scaled(1500)); }
};

class KsftEndToEnd : public yz::test::PluginEndToEnd<KsftRoad> {
 protected:
  // Logged in: the investor row of the account.
  PluginEvent LoggedIn(PluginSession& s) {
    PluginEvent login = Answered(s, kLogin, s.LoginFields());
    EXPECT_EQ(login.err, 0) << login.text;
    EXPECT_EQ(login.Get("FAccount"), s.Account().account);
    return login;
  }
};

// The Kingstar script of the built-in broker mode, field by field.
TEST_F(KsftEndToEnd, SessionScript) {
  PluginSession& s = Connected(PluginAccount{});
  KsftScript r;
  const bool ok = yz::sim::RunKsftScript(s, Scaled(yz::test::kWaitMs), &r);
  ASSERT_TRUE(ok) << yz::test::FailedSteps(r.failed);

  // The investor row.
  ASSERT_EQ(r.login.records.size(), 1u);
  EXPECT_EQ(r.login.Get("FAccount"), "00001");
  EXPECT_EQ(r.login.Get("ClientName"), "模拟客户");
  EXPECT_EQ(r.login.Get("ComType"), "3");

  // Reference data: every exchange, product and instrument of the world.
  EXPECT_EQ(static_cast<int>(r.exchanges.records.size()), LinesIn(Scenario(), "exchange"));
  EXPECT_EQ(static_cast<int>(r.products.records.size()), LinesIn(Scenario(), "product"));
  EXPECT_EQ(static_cast<int>(r.instruments.records.size()), InstrumentsIn(Scenario()));
  int copper = 0;
  for (const auto& rec : r.instruments.records) copper += rec.Get("ContractCode") == "cu2601" ? 1 : 0;
  EXPECT_EQ(copper, 1);

  // The filled order: answered by its first push with its session and
  // local number; filled (8) in the orders, the resting one cancelled (9)
  // and gone from the working orders.
  const std::string no = r.order.Get("OrderSysID");
  ASSERT_GE(r.filledRow, 0);
  ASSERT_GE(r.cancelledRow, 0);
  const std::size_t filled = static_cast<std::size_t>(r.filledRow);
  const std::size_t cancelled = static_cast<std::size_t>(r.cancelledRow);
  EXPECT_EQ(r.orders.Get("OrderSysID", filled), no);
  EXPECT_EQ(no.rfind(r.orders.Get("SessionID", filled) + "-", 0), 0u) << no;
  EXPECT_EQ(r.orders.Get("EntrustState", filled), "8");
  EXPECT_EQ(r.orders.Get("BargAmount", filled), "1");
  EXPECT_EQ(r.orders.Get("EntrustPrice", filled), "75010");
  EXPECT_EQ(r.orders.Get("ContractCode", filled), "cu2601");
  EXPECT_EQ(r.orders.Get("EntrustState", cancelled), "9");
  EXPECT_EQ(r.orders.Get("OrderSysID", cancelled), r.resting.Get("OrderSysID"));
  for (const auto& rec : r.workingAfter.records) EXPECT_NE(rec.Get("OrderSysID"), r.resting.Get("OrderSysID"));
  broker_->with_core([&](sb::Core& c) {
    const sb::Order* o = c.order(r.orders.Get("EntrustNo", cancelled));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->status, sb::OrderStatus::cancelled);
  });

  // The fill among the trades.
  ASSERT_GE(r.tradeRow, 0);
  const std::size_t trade = static_cast<std::size_t>(r.tradeRow);
  EXPECT_EQ(r.trades.Get("BargAmount", trade), "1");
  EXPECT_EQ(r.trades.Get("BargPrice", trade), "75010");
  EXPECT_EQ(r.trades.Get("BargMoney", trade), "375050.00");  // 5 x 1 x 75010

  // Positions and funds as the broker core has them.
  sb::PositionView pos{};
  broker_->with_core([&](sb::Core& c) { pos = c.position("00001", "cu2601", sb::PosSide::long_side); });
  EXPECT_EQ(pos.total, 3);  // two of yesterday's and today's fill
  long long held = 0;
  for (const auto& rec : r.positions.records)
    if (rec.Get("ContractCode") == "cu2601" && rec.Get("BSType") == "1")
      held += std::atoll(rec.Get("HodeAmount").c_str());
  EXPECT_EQ(held, pos.total);
  const sb::FundsView f = Funds("00001");
  EXPECT_EQ(r.funds.Get("RightsBalance"), Money(f.balance));
  EXPECT_EQ(r.funds.Get("BuyAble"), Money(f.available));
  EXPECT_EQ(r.funds.Get("BailBalance"), Money(f.margin));
  EXPECT_EQ(r.funds.Get("TotalFare"), Money(f.commission));
  ASSERT_EQ(r.fundRows.records.size(), 8u);
  EXPECT_EQ(r.fundRows.Get("Info1", 0), "资金余额");
  EXPECT_EQ(r.fundRows.Get("Value2", 0), Money(f.available));
  EXPECT_EQ(r.fundRows.Get("Info3", 4), "结算准备金");
  EXPECT_EQ(r.fundRows.Get("Value3", 4), Money(f.balance));

  ExpectPasswordsHidden({"123456"});
}

// The broker drops the front: OnDisConnect (kind 2) and state 0; once the
// stand-in has reconnected by itself (kind 1 inside the plug-in) the trade
// manager connects again and a second login gives the same records.
TEST_F(KsftEndToEnd, DroppedFrontReconnectsAndLogsInAgain) {
  PluginSession& s = Connected(PluginAccount{});
  const PluginEvent first = LoggedIn(s);
  const std::vector<std::int64_t> open = broker_->sessions();
  ASSERT_EQ(open.size(), 1u);
  const std::size_t mark = s.EventCount();
  // The fronts take no connection until the loss has been seen, so the
  // stand-in's own reconnect cannot come before the state is read.
  broker_->refuse_connections(0, -1);
  ASSERT_TRUE(broker_->drop(open[0]));
  ASSERT_TRUE(s.WaitEvent([](const PluginEvent& e) { return e.what == 'D'; }, Scaled(yz::test::kWaitMs), mark));
  EXPECT_EQ(s.State(), 0);
  broker_->refuse_connections(0, 0);
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    const std::vector<std::int64_t> now = broker_->sessions();
    return now.size() == 1 && now[0] != open[0];
  }));
  EXPECT_EQ(s.ReConnect(), 1);
  EXPECT_EQ(s.State(), 1);
  const PluginEvent again = LoggedIn(s);
  ASSERT_EQ(again.records.size(), first.records.size());
  for (std::size_t i = 0; i < first.records.size(); ++i) EXPECT_EQ(again.records[i].fields, first.records[i].fields);
  const PluginEvent orders = Answered(s, kOrders, {});
  EXPECT_EQ(orders.err, 0) << orders.text;
}

// Bad input and broker errors through the whole chain, case by case: the
// answer's error code and text, and the next request still answered.
TEST_F(KsftEndToEnd, ErrorsArriveWithTheirTextAndTheSessionGoesOn) {
  PluginSession& s = Connected(PluginAccount{});
  LoggedIn(s);
  struct Case {
    const char* what;
    int func;
    PluginFields fields;
    std::optional<yz::broker::Kind> fault;  // a scripted broker error of this kind
    std::int64_t errorId;                   // the broker's error
    const char* prefix;                     // what the plug-in puts before the broker's text
  };
  PluginFields unknown = kBuyAtAsk;
  unknown[0].second = "zz9999";
  const Case cases[] = {
      {"scripted error on the funds query", kFunds, {}, yz::broker::Kind::qry_funds, sb::kErrNoFunds, ""},
      {"scripted error on the orders query", kOrders, {}, yz::broker::Kind::qry_order, sb::kErrNotTrading, ""},
      {"order for an unknown instrument", kOrder, unknown, std::nullopt, sb::kErrNoInstrument,
       "柜台返回错误提示:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault) FailNext(*c.fault, c.errorId);
    const PluginEvent refused = Answered(s, c.func, c.fields);
    EXPECT_EQ(refused.err, -1);
    EXPECT_TRUE(refused.records.empty());
    EXPECT_EQ(refused.text, std::string(c.prefix) + sb::error_text(c.errorId));
    // The session goes on: its queries answered, its orders traded.
    const PluginEvent funds = Answered(s, kFunds, {});
    EXPECT_EQ(funds.err, 0) << funds.text;
    EXPECT_EQ(funds.Get("RightsBalance"), Money(Funds("00001").balance));
    const PluginEvent order = Answered(s, kOrder, kBuyAtAsk);
    EXPECT_EQ(order.err, 0) << order.text;
    EXPECT_FALSE(order.Get("OrderSysID").empty());
  }
}

// A function number the plug-in does not serve: -1 at the export, and no
// answer for it ever comes; the session's next request is answered.
TEST_F(KsftEndToEnd, UnservedFunctionNumberIsRefusedAtTheExport) {
  PluginSession& s = Connected(PluginAccount{});
  LoggedIn(s);
  const std::size_t mark = s.EventCount();
  for (const int func : {12291, 9999, 0x7fff}) {
    SCOPED_TRACE(func);
    EXPECT_EQ(s.Send(func, {}), -1);
  }
  const PluginEvent next = Answered(s, kOrders, {});
  EXPECT_EQ(next.err, 0) << next.text;
  const std::vector<PluginEvent> events = s.Events();
  for (std::size_t i = mark; i < events.size(); ++i) EXPECT_EQ(events[i].func, kOrders);
}

// Two accounts trade side by side through the one loaded plug-in; a third
// session whose connect fails (its front refuses the hello, and the hub
// then disconnects it) leaves both connected, their requests answered.
TEST_F(KsftEndToEnd, TwoAccountsAndAThirdSessionWhoseConnectFails) {
  PluginSession& a = Connected(PluginAccount{}, "A");
  PluginSession& b = Connected(Second(), "B");
  EXPECT_EQ(LoggedIn(a).Get("ClientName"), "模拟客户");
  EXPECT_EQ(LoggedIn(b).Get("ClientName"), "second");
  const PluginEvent orderA = Answered(a, kOrder, kBuyAtAsk);
  const PluginEvent orderB = Answered(b, kOrder, kBuyAtAsk);
  ASSERT_EQ(orderA.err, 0) << orderA.text;
  ASSERT_EQ(orderB.err, 0) << orderB.text;
  EXPECT_NE(orderA.Get("OrderSysID"), orderB.Get("OrderSysID"));

  // The third session, on a front that serves the other protocol; a
  // request of A is outstanding meanwhile.
  sb::BrokerOptions o;
  o.scenario = Scenario() + "front ssl\n";
  sb::Broker refusing(o);
  std::string error;
  ASSERT_TRUE(refusing.start(&error)) << error;
  ASSERT_EQ(refusing.front_addresses().at(2).rfind("ssl://", 0), 0u);
  PluginSession& c = Opened(PluginAccount{}, "C", {PluginFront{"127.0.0.1", refusing.port(2)}});
  const int pending = a.Send(kOrders, {});
  ASSERT_GT(pending, 0);
  const std::size_t markC = c.EventCount();
  EXPECT_EQ(c.Connect(), -8);  // the plug-in reported the front lost
  EXPECT_EQ(c.State(), 0);
  EXPECT_TRUE(c.WaitEvent([](const PluginEvent& e) { return e.what == 'D'; }, Scaled(yz::test::kWaitMs), markC));
  c.Close();  // before its broker goes

  // A's outstanding request still comes, both still connected and trading.
  std::optional<PluginEvent> late = a.WaitAnswer(pending, Scaled(yz::test::kWaitMs));
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->err, 0) << late->text;
  EXPECT_EQ(a.State(), 1);
  EXPECT_EQ(b.State(), 1);
  EXPECT_EQ(Answered(a, kFunds, {}).Get("RightsBalance"), Money(Funds("00001").balance));
  EXPECT_EQ(Answered(b, kFunds, {}).Get("RightsBalance"), Money(Funds("00002").balance));
  broker_->with_core([&](sb::Core& core) {
    EXPECT_EQ(core.position("00001", "cu2601", sb::PosSide::long_side).total, 3);
    EXPECT_EQ(core.position("00002", "cu2601", sb::PosSide::long_side).total, 1);
  });
  for (PluginSession* s : {&a, &b}) {
    const PluginEvent again = Answered(*s, kOrder, kBuyAtAsk);
    EXPECT_EQ(again.err, 0) << again.text;
    EXPECT_FALSE(again.Get("OrderSysID").empty());
  }
}

// The README's Kingstar session: trademgr's built-in broker mode with
// --plugin YZTradeKsft prints every step, in order, and no password.
TEST(KsftTradeManager, BrokerModePrintsTheWholeSession) {
  const std::string program = yz::test::TradeManagerProgram();
  const yz::test::RunResult r = yz::test::RunProgram(
      program, {"--broker", "--plugin", "YZTradeKsft", "--wait", std::to_string(Scaled(10000))}, {}, 120000);
  ASSERT_TRUE(r.ok()) << r.exit_code << "\n" << r.output;
  const char* lines[] = {"broker front 1 tcp://127.0.0.1:",
                         "COM_Startup 1",
                         "COM_Create 1",
                         "COM_SetConnectInfo -1 (mode 2, YZTradeKsft.dll in ",
                         "COM_SetServerInfo -1 127.0.0.1:",
                         "COM_Connect 1",
                         "COM_Send func=256 BROKER=9999 Account=00001 TradePwd=*** ",
                         "answer req=1 func=256 records=1",
                         // The plug-in's GBK texts once in UTF-8.
                         reinterpret_cast<const char*>(u8"ClientName=模拟客户 "),
                         "answer req=2 func=12299 records=",
                         "answer req=3 func=12300 records=",
                         "answer req=4 func=12305 records=",
                         "answer req=5 func=4099 records=1",
                         "func=4100",
                         "func=4106 records=",
                         "func=4108 records=",
                         "func=4104 records=",
                         "func=4103 records=1",
                         "func=4160 records=8",
                         "script ok",
                         "COM_DisConnect 0",
                         "COM_Delete",
                         "COM_Cleanup 1",
                         "result ok"};
  ASSERT_TRUE(yz::test::InOrder(r.output, lines));
  EXPECT_EQ(r.output.find("123456"), std::string::npos);
}

}  // namespace

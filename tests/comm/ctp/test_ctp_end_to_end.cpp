// A CTP account end to end: the trade manager's session code
// (yz/sim/plugin_session.h) drives YZTradeCOM loaded by name, which loads the
// CTP plug-in YZThostFtdc (a copy in a temporary folder, with its stand-in
// libraries), whose CTP stand-in reaches the simulated broker hosted here on
// loopback.  The fields of every answer and push are checked against the
// broker core's own figures; faults come from the broker: a dropped front,
// a slow answer, a scripted error; two accounts trade side by side through
// the one loaded plug-in while a third session's plug-in fails to start.
// Also built for Windows and run under wine64 (YZTradeCOM.dll loading
// YZThostFtdc.dll by name).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../plugin_e2e.h"
#include "ctp/test_control.h"
#include "peer_process.h"
#include "yz/platform/path.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"
#include "yz_test.h"

namespace {

namespace sb = yz::sim::broker;
using yz::sim::PluginAccount;
using yz::sim::PluginEvent;
using yz::sim::PluginFields;
using yz::sim::PluginFront;
using yz::sim::PluginHost;
using yz::sim::CtpScript;
using yz::sim::PluginSession;
using yz::test::Scaled;

// The default world and a second user with an investor and a bank account
// of its own.
std::string Scenario() {
  return std::string(sb::Core::default_scenario()) +
         "user 00002 broker=9999 password=223344 app=yz_app auth=0000000000000000 auth_required=1 "
         "name=second\n"
         "investor 00002 broker=9999 user=00002 name=second password=223344 identity=110101199001015678 "
         "code=SHFE:01000002 balance=2000000\n"
         "bank 00002 id=1 branch=0001 name=bank account=6222000000000002 password=112233 balance=300000\n";
}

using yz::test::InstrumentsIn;
using yz::test::Money;

PluginAccount Second() {
  PluginAccount a;
  a.account = "00002";
  a.password = "223344";
  a.bankAccount = "6222000000000002";
  a.bankPassword = "112233";
  a.fundPassword = "223344";
  return a;
}

const PluginFields kBuyAtAsk = {
    {"ContractCode", "cu2601"}, {"ExchangeNum", "97"},    {"BSType", "1"},           {"OCType", "1"},
    {"HedgeType", "1"},         {"MarketOrderType", "0"}, {"EntrustPrice", "75010"}, {"EntrustAmount", "1"}};

struct CtpRoad {
  static yz::sim::PluginSetup Plugin() { return yz::sim::CtpPlugin(); }
  static std::string Scenario() { return ::Scenario(); }
  static void SetFrontTiming() { YZCTP_TestSetFrontTiming(50, 100, 400, Scaled(1500)); }
};

class CtpEndToEnd : public yz::test::PluginEndToEnd<CtpRoad> {
 protected:
  // Logged in, and the contracts loaded: the plug-in places orders only for
  // the instruments its contracts answer listed.
  PluginEvent LoggedIn(PluginSession& s) {
    PluginEvent login = Answered(s, 256, s.LoginFields());
    EXPECT_EQ(login.err, 0) << login.text;
    EXPECT_EQ(login.Get("TradeLoginSucc"), "1");
    const PluginEvent contracts = Answered(s, 12305, {});
    EXPECT_EQ(static_cast<int>(contracts.records.size()), InstrumentsIn(Scenario()));
    return login;
  }
};

// The session script of the built-in broker mode, field by field.
TEST_F(CtpEndToEnd, SessionScript) {
  PluginSession& s = Connected(PluginAccount{});
  CtpScript r;
  ASSERT_TRUE(yz::sim::RunCtpScript(s, Scaled(yz::test::kWaitMs), &r)) << r.failed;

  // The login records of the account's investor.
  ASSERT_EQ(r.login.records.size(), 1u);
  const struct {
    const char* name;
    const char* value;
  } login[] = {{"FAccount", "00001"},      {"BROKER", "9999"},
               {"ClientName", "模拟客户"}, {"IDCard", "110101199001011234"},
               {"TradeLoginSucc", "1"},    {"ConfirmFlag", "1"},
               {"ComType", "1"},           {"OtherCount", "0"}};
  for (const auto& f : login) EXPECT_EQ(r.login.Get(f.name), f.value) << f.name;

  // Every instrument of the world, once.
  EXPECT_EQ(static_cast<int>(r.contracts.records.size()), InstrumentsIn(Scenario()));
  int copper = 0;
  for (const auto& rec : r.contracts.records) copper += rec.Get("ContractCode") == "cu2601" ? 1 : 0;
  EXPECT_EQ(copper, 1);

  // The filled order: answered, then its fill pushed.
  const std::string no = r.order.Get("EntrustNo");
  EXPECT_FALSE(no.empty());
  EXPECT_GT(std::atoi(no.c_str()), 0);
  EXPECT_TRUE(r.order.Get("EntrustState") == "1" || r.order.Get("EntrustState") == "2")
      << r.order.Get("EntrustState");
  EXPECT_EQ(r.order.Get("ContractCode"), "cu2601");
  EXPECT_EQ(r.order.Get("EntrustAmount"), "1");
  EXPECT_EQ(r.orderPush.Get("EntrustState"), "8");
  EXPECT_EQ(r.orderPush.Get("BargAmount"), "1");
  EXPECT_EQ(r.tradePush.Get("EntrustNo"), no);
  EXPECT_EQ(r.tradePush.Get("BargAmount"), "1");
  EXPECT_EQ(r.tradePush.Get("BargPrice"), "75010");
  EXPECT_EQ(r.tradePush.Get("BargMoney"), "375050.00");  // 5 x 1 x 75010

  // The resting order: accepted (2), then cancelled (9).
  const std::string resting = r.resting.Get("EntrustNo");
  EXPECT_NE(resting, no);
  if (!r.restingPush.records.empty()) {
    EXPECT_EQ(r.restingPush.Get("EntrustState"), "2");
  }
  EXPECT_EQ(r.cancel.Get("EntrustNo"), resting);
  EXPECT_EQ(r.cancel.Get("EntrustState"), "9");
  broker_->with_core([&](sb::Core& c) {
    const sb::Order* o = c.order(r.resting.Get("OrderSysID"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->status, sb::OrderStatus::cancelled);
  });

  // Positions and funds as the broker core has them.
  sb::PositionView pos{};
  broker_->with_core([&](sb::Core& c) { pos = c.position("00001", "cu2601", sb::PosSide::long_side); });
  EXPECT_EQ(pos.total, 3);  // two of yesterday's and today's fill
  long long held = 0;
  for (const auto& rec : r.positions.records)
    if (rec.Get("ContractCode") == "cu2601" && rec.Get("Direction") == "0")
      held += std::atoll(rec.Get("HodeAmount").c_str());
  EXPECT_EQ(held, pos.total);
  const sb::FundsView after = Funds("00001");
  // The first funds answer came before the transfer's 1000.00.
  EXPECT_EQ(r.funds.Get("RightsBalance"), Money(after.balance - 1000));
  EXPECT_EQ(r.funds.Get("BuyAble"), Money(after.available - 1000));
  EXPECT_EQ(r.funds.Get("BailBalance"), Money(after.margin));
  EXPECT_EQ(r.funds.Get("TotalFare"), Money(after.commission));
  EXPECT_EQ(r.funds.Get("HoldProfit"), Money(after.position_profit));
  EXPECT_EQ(r.funds.Get("FrozenMargin"), Money(after.frozen_margin));

  // The transfer and the figures after it.
  EXPECT_FALSE(r.transfer.Get("FundBankNO").empty());
  EXPECT_EQ(r.fundsAfter.Get("RightsBalance"), Money(after.balance));
  EXPECT_EQ(r.fundsAfter.Get("BuyAble"), Money(after.available));
  EXPECT_EQ(r.fundsAfter.Get("Available"), Money(after.withdraw_quota));
  EXPECT_EQ(r.fundsAfter.Get("Deposit"), Money(after.deposit));
  EXPECT_EQ(after.deposit, 1000);
  EXPECT_EQ(r.bankBalance.Get("Money"), "499000.00");

  ExpectPasswordsHidden({"123456", "654321"});
}

// The broker drops the front: OnDisConnect and state 0; the trade manager
// reconnects and logs in again with the same records, and trades.  Twice:
// once reconnecting at once, once after CTP has reconnected by itself.
TEST_F(CtpEndToEnd, DroppedFrontReconnectsAndLogsInAgain) {
  PluginSession& s = Connected(PluginAccount{});
  const PluginEvent first = LoggedIn(s);
  for (const bool afterCtp : {false, true}) {
    SCOPED_TRACE(afterCtp ? "after CTP's own reconnect" : "at once");
    const std::vector<std::int64_t> open = broker_->sessions();
    ASSERT_EQ(open.size(), 1u);
    const std::size_t mark = s.EventCount();
    // The fronts take no connection until the loss has been seen, so CTP's
    // own reconnect cannot come before the state is read.
    broker_->refuse_connections(0, -1);
    ASSERT_TRUE(broker_->drop(open[0]));
    ASSERT_TRUE(
        s.WaitEvent([](const PluginEvent& e) { return e.what == 'D'; }, Scaled(yz::test::kWaitMs), mark));
    EXPECT_EQ(s.State(), 0);
    broker_->refuse_connections(0, 0);
    if (afterCtp) {
      ASSERT_TRUE(yz::test::WaitUntil([&] {
        const std::vector<std::int64_t> now = broker_->sessions();
        return now.size() == 1 && now[0] != open[0];
      }));
    }
    EXPECT_EQ(s.ReConnect(), 1);
    EXPECT_EQ(s.State(), 1);
    const PluginEvent again = LoggedIn(s);
    ASSERT_EQ(again.records.size(), first.records.size());
    for (std::size_t i = 0; i < first.records.size(); ++i)
      EXPECT_EQ(again.records[i].fields, first.records[i].fields);
    const PluginEvent order = Answered(s, 12291, kBuyAtAsk);
    EXPECT_EQ(order.err, 0) << order.text;
    EXPECT_FALSE(order.Get("EntrustNo").empty());
  }
}

// A scripted broker error arrives as ErrCode -1 with the broker's text; the
// next order goes through.
TEST_F(CtpEndToEnd, ScriptedErrorArrivesWithItsText) {
  PluginSession& s = Connected(PluginAccount{});
  LoggedIn(s);
  FailNext(yz::broker::Kind::order_insert, sb::kErrNoFunds);
  const PluginEvent refused = Answered(s, 12291, kBuyAtAsk);
  EXPECT_EQ(refused.err, -1);
  EXPECT_EQ(refused.text, "资金不足");
  EXPECT_TRUE(refused.records.empty());
  const PluginEvent order = Answered(s, 12291, kBuyAtAsk);
  EXPECT_EQ(order.err, 0) << order.text;
  EXPECT_FALSE(order.Get("EntrustNo").empty());
}

// Plug-in sessions have no request time-out of their own: an answer slower
// than the hub's time-out (15 s) makes COM_SendSync return -18, never
// OnReqTimeout, and the late answer still reaches OnAnsLast.
TEST_F(CtpEndToEnd, SlowAnswerEndsTheSyncWaitButArrives) {
#if defined(YZ_TEST_UNDER_WINE)
  // Under wine on a busy machine the front was once lost during the
  // 18-second wait (the session saw kind 2 before the late answer), which
  // this case is not about; it runs natively and under TSan.
  GTEST_SKIP() << "natively only";
#endif
  PluginSession& s = Connected(PluginAccount{});
  LoggedIn(s);
  sb::Fault f;
  f.type = sb::FaultType::delay;
  f.kind = yz::broker::Kind::qry_funds;
  f.count = 1;
  f.delay_ms = static_cast<std::uint32_t>(15000 + Scaled(3000));
  broker_->add_fault(f);
  const std::size_t mark = s.EventCount();
  PluginEvent answer;
  EXPECT_EQ(s.SendSync(12296, {}, &answer), -18);
  std::optional<PluginEvent> late = s.WaitEvent(
      [](const PluginEvent& e) { return e.what == 'L' && e.func == 12296; }, Scaled(yz::test::kWaitMs), mark);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->err, 0);
  EXPECT_EQ(late->Get("RightsBalance"), Money(Funds("00001").balance));
  for (const PluginEvent& e : s.Events()) EXPECT_NE(e.what, 'T');
}

// Two accounts trade side by side through the one loaded plug-in; a third
// session whose plug-in refuses to start (a folder longer than the plug-in
// keeps, naming the same library) leaves both connected and trading.
TEST_F(CtpEndToEnd, TwoAccountsAndAFailingThirdSession) {
  Capture();
  PluginSession& a = Connected(PluginAccount{}, "A");
  PluginSession& b = Connected(Second(), "B");
  EXPECT_EQ(LoggedIn(a).Get("FAccount"), "00001");
  EXPECT_EQ(LoggedIn(b).Get("FAccount"), "00002");
  const std::size_t markA = a.EventCount(), markB = b.EventCount();
  const PluginEvent orderA = Answered(a, 12291, kBuyAtAsk);
  const PluginEvent orderB = Answered(b, 12291, kBuyAtAsk);
  ASSERT_EQ(orderA.err, 0) << orderA.text;
  ASSERT_EQ(orderB.err, 0) << orderB.text;
  // Each account's trade push reaches its own session only.
  auto tradeOf = [](const std::string& no) {
    return [no](const PluginEvent& e) {
      return e.what == 'L' && !e.answer && e.func == 12294 && e.Get("EntrustNo") == no;
    };
  };
  EXPECT_TRUE(a.WaitEvent(tradeOf(orderA.Get("EntrustNo")), Scaled(yz::test::kWaitMs), markA));
  EXPECT_TRUE(b.WaitEvent(tradeOf(orderB.Get("EntrustNo")), Scaled(yz::test::kWaitMs), markB));
  EXPECT_NE(orderA.Get("EntrustNo"), orderB.Get("EntrustNo"));
  broker_->with_core([&](sb::Core& c) {
    EXPECT_EQ(c.position("00001", "cu2601", sb::PosSide::long_side).total, 3);
    EXPECT_EQ(c.position("00002", "cu2601", sb::PosSide::long_side).total, 1);
  });

  // The third session: the plug-in takes the folder whole (COM_Initialize
  // gives 1 for any text), and its connection refuses it, as its flow
  // folder would not fit.
  std::string folder = host_->PluginFolder();
  while (folder.size() < 300) folder += std::string(1, yz::plat::kPathSep) + ".";
  sessions_.push_back(std::make_unique<PluginSession>(*host_, PluginAccount{}, "C"));
  PluginSession& c = *sessions_.back();
  EXPECT_LT(c.Open({fronts_.at(0)}, folder), 0);
  EXPECT_FALSE(c.Opened());

  // Both still connected and trading.
  EXPECT_EQ(a.State(), 1);
  EXPECT_EQ(b.State(), 1);
  const PluginEvent fundsA = Answered(a, 12296, {});
  const PluginEvent fundsB = Answered(b, 12296, {});
  EXPECT_EQ(fundsA.Get("RightsBalance"), Money(Funds("00001").balance));
  EXPECT_EQ(fundsB.Get("RightsBalance"), Money(Funds("00002").balance));
  const PluginEvent againA = Answered(a, 12291, kBuyAtAsk);
  const PluginEvent againB = Answered(b, 12291, kBuyAtAsk);
  EXPECT_EQ(againA.err, 0) << againA.text;
  EXPECT_EQ(againB.err, 0) << againB.text;
  EXPECT_FALSE(againA.Get("EntrustNo").empty());
  EXPECT_FALSE(againB.Get("EntrustNo").empty());
}

// A front that refuses the hello (it serves the other protocol): the
// plug-in reports the connection lost, and COM_Connect fails with -8 and
// state 0, whatever the plug-in's COM_Connect said when it started.
TEST_F(CtpEndToEnd, RefusedHelloFailsTheConnect) {
  sb::BrokerOptions o;
  o.scenario = Scenario() + "front ssl\n";
  sb::Broker refusing(o);
  std::string error;
  ASSERT_TRUE(refusing.start(&error)) << error;
  const std::vector<std::string> addresses = refusing.front_addresses();
  ASSERT_EQ(addresses.size(), 3u);
  ASSERT_EQ(addresses[2].rfind("ssl://", 0), 0u) << addresses[2];
  sessions_.push_back(std::make_unique<PluginSession>(*host_, PluginAccount{}));
  PluginSession& s = *sessions_.back();
  EXPECT_EQ(s.Open({PluginFront{"127.0.0.1", refusing.port(2)}}), -1);  // the plug-in's success
  ASSERT_TRUE(s.Opened());
  const std::size_t mark = s.EventCount();
  EXPECT_EQ(s.Connect(), -8);
  EXPECT_EQ(s.State(), 0);
  EXPECT_TRUE(s.WaitEvent([](const PluginEvent& e) { return e.what == 'D'; }, Scaled(yz::test::kWaitMs), mark));
  EXPECT_TRUE(refusing.sessions().empty());
  s.Close();  // before its broker goes
}

// The README's CTP session: trademgr's built-in broker mode prints every
// step, in order, and no password.
TEST(CtpTradeManager, BrokerModePrintsTheWholeSession) {
  const std::string program = yz::test::TradeManagerProgram();
  const yz::test::RunResult r =
      yz::test::RunProgram(program, {"--broker", "--wait", std::to_string(Scaled(10000))}, {}, 120000);
  ASSERT_TRUE(r.ok()) << r.exit_code << "\n" << r.output;
  const char* lines[] = {
      "broker front 1 tcp://127.0.0.1:",
      "COM_Startup 1",
      "COM_Create 1",
      "COM_SetCallBack 0",
      "COM_SetConnectInfo -1 (mode 2, YZThostFtdc.dll in ",
      "COM_SetServerInfo -1 127.0.0.1:",
      "COM_Connect 1",
      "COM_Send func=256 BROKER=9999 Account=00001 TradePwd=*** ProductInfo=YZSIM AuthCode=*** ",
      "answer req=1 func=256 records=1",
      // The plug-in's GBK texts once in UTF-8.
      reinterpret_cast<const char*>(u8"ClientName=模拟客户 "),
      "answer req=2 func=12305 records=4",
      "answer req=3 func=12291 records=1",
      "push func=12294 kind=",
      "answer req=5 func=12292 records=1",
      "answer req=6 func=12304 records=",
      "answer req=7 func=12296 records=1",
      "COM_Send func=12308 BankID=1 BankBrchID=0001 BAccount=*** BankPwd=*** FundPwd=*** ",
      "  record 0: FundBankNO=",
      "answer req=10 func=12310 records=1",
      "script ok",
      "COM_DisConnect 0",
      "COM_Delete",
      "COM_Cleanup 1",
      "result ok"};
  ASSERT_TRUE(yz::test::InOrder(r.output, lines));
  EXPECT_EQ(r.output.find("123456"), std::string::npos);
  EXPECT_EQ(r.output.find("654321"), std::string::npos);
  EXPECT_EQ(r.output.find("0000000000000000"), std::string::npos) << "the authentication code";
  // The account holder's identity card and bank account, masked as the
  // passwords are; shown on purpose only.
  for (const char* personal : {"IDCard=110101199001011234", "BAccount=6222000000000001"})
    EXPECT_EQ(r.output.find(personal), std::string::npos) << personal;
  EXPECT_NE(r.output.find("IDCard=***"), std::string::npos) << r.output;
  const yz::test::RunResult shown = yz::test::RunProgram(
      program, {"--broker", "--show-private", "--wait", std::to_string(Scaled(10000))}, {}, 120000);
  ASSERT_TRUE(shown.ok()) << shown.exit_code << "\n" << shown.output;
  for (const char* personal : {"IDCard=110101199001011234", "BAccount=6222000000000001"})
    EXPECT_NE(shown.output.find(personal), std::string::npos) << personal;
  EXPECT_EQ(shown.output.find("123456"), std::string::npos) << "a password shown";
}

}  // namespace

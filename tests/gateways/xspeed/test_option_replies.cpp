// The stock-option account's replies: through the module object against
// the DFITC stand-in and the simulated broker (orders, cancels, locks,
// combinations, exercise, the paged queries, capital, contracts, margin and
// the pushes, each value checked against the broker's), and each builder
// fed vendor answers of our own making (the pack's text per builder, the
// filters, the continuation key, the edge values).
#include <dfitc/structs.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cipher_field.h"
#include "xspeed_world.h"
#include "yz/xspeed/replies.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using DFITCSEC::CTradeAsyncRsp;
using DFITCSEC::PendingRequest;
using DFITCSEC::SendPack;
using Record = std::map<std::string, std::string>;

// ---- Through the exports, against the stand-in and the broker.

class XSpeedOption : public XSpeedWorld {
 protected:
  void TearDown() override {
    YZDFITC_TestSetPageSize(50);
    YZDFITC_TestStallPosition(0);
    XSpeedWorld::TearDown();
  }

  // o1's password as the host enciphers it (made once where coreutils is
  // missing).
  static std::string Password() {
    const std::string made = CipherField("222222");
    return made.empty() ? std::string("MjIyMjIyAAAAAAAAAAAAAA==") : made;
  }

  // Sends one request and waits for its reply (request numbers are unique).
  Report Ask(int h, int funcNo, const std::vector<Fields>& records) {
    const int req = ++req_;
    EXPECT_EQ(SendTo(h, funcNo, records, req), 1) << funcNo;
    std::optional<Report> found;
    EXPECT_TRUE(WaitUntil([&] {
      for (const Report& r : Replies(h)) {
        if (r.req == req && r.func == funcNo) {
          found = r;
          return true;
        }
      }
      return false;
    })) << funcNo;
    return found.value_or(Report{});
  }
  static std::vector<Report> Pushes(int h, int funcNo) {
    std::vector<Report> out;
    for (const XsReport& r : XsHost::Get().Of(h, 5)) {
      if (r.len > 0 && IsPush(r.reply) && r.reply.func == funcNo) out.push_back(r.reply);
    }
    return out;
  }
  static bool WaitPushes(int h, int funcNo, std::size_t n) {
    return WaitUntil([&] { return Pushes(h, funcNo).size() >= n; });
  }

  // o1 logged in, its Shanghai shareholder account asked and mapped.
  int OptionAccount() {
    const int h = Connected("o1", "6");
    const Report login = Ask(h, 256, {{{"Account", "o1"}, {"TradePwd", Password()}}});
    EXPECT_EQ(login.err, 0) << login.msg;
    EXPECT_EQ(OfKind(32).size(), 1u);
    EXPECT_EQ(OfKind(45).size(), 1u);
    const Report sh = Ask(h, 304, {{{"ExchangeNum", "1"}}});
    EXPECT_EQ(sh.err, 0) << sh.msg;
    EXPECT_EQ(sh.records.size(), 1u);
    if (!sh.records.empty()) {
      EXPECT_EQ(sh.records[0].at("SAccount"), "A000000002");
      EXPECT_EQ(sh.records[0].at("ExchangeNum"), "1");
    }
    const std::vector<YZDFITC_RequestRecord> asked = OfKind(46);
    EXPECT_EQ(asked.size(), 1u);
    if (!asked.empty()) EXPECT_STREQ(asked[0].data + 28, "SH");
    return h;
  }

  static Fields Order(const char* contract, int bsType, int ocType, const char* price, int amount, int covered = 0) {
    return {{"ExchangeNum", "1"},          {"ContractCode", contract},
            {"EntrustPrice", price},       {"EntrustAmount", std::to_string(amount)},
            {"BSType", std::to_string(bsType)}, {"OCType", std::to_string(ocType)},
            {"CoveredType", std::to_string(covered)}, {"MarketOrderType", "0"}};
  }
  // An order that must be taken; its EntrustNo.
  std::string Place(int h, const Fields& order) {
    const Report r = Ask(h, 4099, {order});
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(r.records.size(), 1u);
    return r.records.empty() ? std::string() : r.records[0].at("EntrustNo");
  }

  const yz::sim::broker::Order* BrokerOrder(yz::sim::broker::Core& c, const std::string& entrustNo) {
    char sys[24];
    std::snprintf(sys, sizeof sys, "%08d", std::atoi(entrustNo.c_str()));
    return c.order(sys);
  }

  // A right of OPC (2), a covered obligation of OPC (1) against 10000 locked
  // shares, an obligation of OPC2 (1).
  void ThreePositions(int h) {
    Place(h, Order("OPC", 1, 1, "0.1001", 2));
    ASSERT_EQ(Ask(h, 4102, {{{"ExchangeNum", "1"}, {"StockCode", "510050"}, {"EntrustAmount", "10000"},
                              {"BSType", "43"}}})
                  .err,
              0);
    Place(h, Order("OPC", 2, 1, "0.0999", 1, 1));
    Place(h, Order("OPC2", 2, 1, "0.0499", 1));
  }

  static bool Decimals(const std::string& text, int places) {
    return std::regex_match(text, std::regex("-?[0-9]+\\.[0-9]{" + std::to_string(places) + "}"));
  }

  int req_ = 0;
};

TEST_F(XSpeedOption, OrdersLocksCombinationsExerciseAndCancelWithTheirPushes) {
  const int h = OptionAccount();
  YZDFITC_TestClearRequests();

  // A filled buy: its answer, then its order and trade pushes.
  const std::string filled = Place(h, Order("OPC", 1, 1, "0.1001", 2));
  ASSERT_TRUE(WaitPushes(h, 4108, 1));
  ASSERT_TRUE(WaitPushes(h, 4106, 1));
  {
    const std::vector<XsReport> all = XsHost::Get().Of(h, 5);
    std::size_t firstOrder = all.size(), firstTrade = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!IsPush(all[i].reply)) continue;
      if (all[i].reply.func == 4106 && firstOrder == all.size()) firstOrder = i;
      if (all[i].reply.func == 4108 && firstTrade == all.size()) firstTrade = i;
    }
    EXPECT_LT(firstOrder, firstTrade);
  }
  const Record trade = Pushes(h, 4108).at(0).records.at(0);
  EXPECT_EQ(trade.at("EntrustNo"), filled);
  EXPECT_EQ(trade.at("SAccount"), "A000000002");
  EXPECT_EQ(trade.at("ContractCode"), "OPC");
  EXPECT_EQ(trade.at("Volume"), "2");
  EXPECT_EQ(trade.at("BargPrice"), "0.100");  // three places, as the host has always had them
  EXPECT_EQ(trade.at("BSType"), "1");
  EXPECT_EQ(trade.at("OCType"), "1");
  EXPECT_EQ(trade.at("Direction"), "0");
  const Record order = Pushes(h, 4106).at(0).records.at(0);
  EXPECT_EQ(order.at("EntrustNo"), filled);
  EXPECT_EQ(order.at("SAccount"), "A000000002");
  EXPECT_EQ(order.at("EntrustPrice"), "0.1001");
  EXPECT_EQ(order.at("EntrustAmount"), "2");
  EXPECT_EQ(order.at("ExchangeNum"), "1");
  broker_->with_core([&](yz::sim::broker::Core& c) {
    const yz::sim::broker::Order* o = BrokerOrder(c, filled);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->traded, 2);
    EXPECT_EQ(order.at("EntrustTime"), o->insert_time);
  });

  // BSType 49 is an order (kind 35), 40 an exercise (kind 50); their
  // frozen money has 4 and 2 places.
  struct Case {
    Fields order;
    int kind;
    int places;
  };
  const Case cases[] = {
      {Order("OPC", 49, 1, "0.0900", 1), DFITCSEC::OptOrder, 4},
      {Order("OPC", 40, 0, "0", 1), DFITCSEC::OptExercise, 2},
  };
  std::string resting;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::size_t before = OfKind(c.kind).size();
    const Report r = Ask(h, 4099, {c.order});
    ASSERT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(OfKind(c.kind).size(), before + 1);
    ASSERT_EQ(r.records.size(), 1u);
    const std::string frozen = r.records[0].at("FrozenMoney");
    EXPECT_TRUE(Decimals(frozen, c.places)) << frozen;
    EXPECT_EQ(r.records[0].at("CAccount"), "o1");
    EXPECT_FALSE(r.records[0].at("EntrustTime").empty());
    if (c.kind != DFITCSEC::OptOrder) continue;
    resting = r.records[0].at("EntrustNo");
    broker_->with_core([&](yz::sim::broker::Core& core) {
      const yz::sim::broker::Order* o = BrokerOrder(core, resting);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->status, yz::sim::broker::OrderStatus::queued);
      // The only order holding money: what it froze is the account's.
      const auto funds = core.sec_funds("o1");
      EXPECT_NEAR(std::atof(frozen.c_str()), funds->frozen + funds->frozen_margin, 0.00005);
    });
  }

  // Lock (kind 38), an obligation of OPC2, the spread (kind 36) and its
  // combination position (kind 37).
  const Report lock =
      Ask(h, 4102, {{{"ExchangeNum", "1"}, {"StockCode", "510050"}, {"EntrustAmount", "10000"}, {"BSType", "43"}}});
  ASSERT_EQ(lock.err, 0) << lock.msg;
  EXPECT_EQ(OfKind(DFITCSEC::OptLock).size(), 1u);
  EXPECT_EQ(lock.records.at(0).at("FrozenMoney"), "0.00");
  Place(h, Order("OPC2", 2, 1, "0.0499", 1));
  const Report combo = Ask(h, 4209, {{{"ExchangeNum", "1"}, {"LegCode1", "OPC"}, {"LegCode2", "OPC2"},
                                      {"ComboCode", "CNSJC"}, {"BSType", "45"}, {"EntrustAmount", "1"}}});
  ASSERT_EQ(combo.err, 0) << combo.msg;
  EXPECT_EQ(OfKind(DFITCSEC::OptComboOrder).size(), 1u);
  EXPECT_TRUE(Decimals(combo.records.at(0).at("FrozenMoney"), 2));
  const Report combos = Ask(h, 4210, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(combos.records.size(), 1u);
  const Record& cp = combos.records[0];
  EXPECT_EQ(cp.at("ComboCode"), "CNSJC");
  EXPECT_EQ(cp.at("LegCode1"), "OPC");
  EXPECT_EQ(cp.at("LegCode2"), "OPC2");
  EXPECT_EQ(cp.at("LegCount"), "2");
  EXPECT_EQ(cp.at("SAccount"), "A000000002");
  EXPECT_EQ(cp.at("ExchangeNum"), "1");

  // The cancel (kind 39) and its cancel push with the map's account.
  const Report cancel = Ask(h, 4100, {{{"EntrustNo", resting}}});
  ASSERT_EQ(cancel.err, 0) << cancel.msg;
  EXPECT_EQ(OfKind(DFITCSEC::OptCancel).size(), 1u);
  EXPECT_EQ(cancel.records.at(0).at("EntrustNo"), resting);
  EXPECT_EQ(cancel.records.at(0).at("EntrustStateName"), Gbk(u8"撤单成功"));
  ASSERT_TRUE(WaitPushes(h, 4107, 1));
  const Record cr = Pushes(h, 4107).back().records.at(0);
  EXPECT_EQ(cr.at("EntrustNo"), resting);
  EXPECT_EQ(cr.at("SAccount"), "A000000002");
  EXPECT_EQ(cr.at("DisEntrustAmount"), "1");
  EXPECT_EQ(cr.at("Volume"), "0");
  broker_->with_core([&](yz::sim::broker::Core& c) {
    EXPECT_EQ(BrokerOrder(c, resting)->status, yz::sim::broker::OrderStatus::cancelled);
  });
  EXPECT_EQ(cr.at("EntrustState"), "3");
}

TEST_F(XSpeedOption, OrdersOverThreePagesGiveOneReply) {
  const int h = OptionAccount();
  for (int i = 0; i < 5; ++i) Place(h, Order("OPC", 1, 1, "0.0500", i + 1));
  YZDFITC_TestSetPageSize(2);
  YZDFITC_TestClearRequests();
  const Report r = Ask(h, 4106, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.records[static_cast<std::size_t>(i)].at("EntrustAmount"), std::to_string(i + 1));
  // Each page asked after the last position of the one before; the page
  // after the fifth row is the empty row that ends the paging.
  std::vector<int> asked;
  for (const YZDFITC_RequestRecord& q : OfKind(DFITCSEC::OptOrders)) asked.push_back(DFITCSEC::ReadInt32(q.data, 60));
  EXPECT_EQ(asked, (std::vector<int>{0, 2, 4, 5}));
  broker_->with_core([&](yz::sim::broker::Core& c) {
    for (const Record& row : r.records) {
      const yz::sim::broker::Order* o = BrokerOrder(c, row.at("EntrustNo"));
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(row.at("EntrustAmount"), std::to_string(o->volume));
      EXPECT_EQ(row.at("SAccount"), "A000000002");
      EXPECT_EQ(row.at("EntrustPrice"), "0.0500");
      EXPECT_EQ(row.at("QuDisFlag"), "1");  // the vendor's state 2 of a resting order
    }
  });

  // A position that does not advance ends the paging with the rows so far.
  YZDFITC_TestStallPosition(1);
  YZDFITC_TestClearRequests();
  const Report stalled = Ask(h, 4106, {{{"ExchangeNum", "1"}}});
  EXPECT_EQ(stalled.err, 0);
  EXPECT_EQ(stalled.records.size(), 2u);
  EXPECT_EQ(OfKind(DFITCSEC::OptOrders).size(), 1u);
}

TEST_F(XSpeedOption, PositionsByCtrlFlagAndRightsAfterTheTradingDate) {
  const int h = OptionAccount();
  ThreePositions(h);
  YZDFITC_TestSetPageSize(2);
  struct Case {
    int funcNo;
    const char* ctrl;
    std::vector<std::string> directions;  // 0 right, 1 obligation, 2 covered obligation
  };
  const Case cases[] = {
      {4104, "0", {"0", "2", "1"}}, {4104, "1", {"2", "1"}}, {4104, "2", {"0"}},
      {4104, "4", {"2"}},           {4104, "3", {"0", "2", "1"}}, {4111, "0", {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.funcNo) + "/" + c.ctrl);
    YZDFITC_TestClearRequests();
    const Report r = Ask(h, c.funcNo, {{{"ExchangeNum", "1"}, {"CtrlFlag", c.ctrl}}});
    ASSERT_EQ(r.err, 0) << r.msg;
    std::vector<std::string> directions;
    for (const Record& p : r.records) directions.push_back(p.at("Direction"));
    EXPECT_EQ(directions, c.directions);
    // The trading date first, then pages at the rows counted so far.
    EXPECT_EQ(OfKind(DFITCSEC::OptTradingDate).size(), 1u);
    std::vector<int> offsets;
    for (const YZDFITC_RequestRecord& q : OfKind(DFITCSEC::OptPositions)) offsets.push_back(DFITCSEC::ReadInt32(q.data, 40));
    EXPECT_EQ(offsets, (std::vector<int>{0, 2, 3}));
  }
  {
    YZLocalSection hold(&Conn(h).Lock());
    EXPECT_EQ(Conn(h).TradingDate(), 20261215);
  }
  // The right's figures as the broker holds them.
  const Report rights = Ask(h, 4104, {{{"ExchangeNum", "1"}, {"CtrlFlag", "2"}}});
  ASSERT_EQ(rights.records.size(), 1u);
  const Record& p = rights.records[0];
  EXPECT_EQ(p.at("ContractCode"), "OPC");
  EXPECT_EQ(p.at("SAccount"), "A000000002");
  EXPECT_EQ(p.at("HoldAmount"), "2");
  EXPECT_EQ(p.at("ContractUnit"), "10000");
  EXPECT_EQ(p.at("CostPrice"), "0.1001");
  // The last price is the covered sale's; (0.0999 - 0.1001) x 10000 x 2.
  EXPECT_EQ(p.at("New"), "0.0999");
  EXPECT_EQ(p.at("InBalance"), "-4.00");
  EXPECT_EQ(p.at("ProfitFloat"), "-4.00");
  EXPECT_EQ(p.at("RightBeginDate"), "20261215");
  EXPECT_EQ(p.at("StockType"), "28");  // a fund underlying
}

TEST_F(XSpeedOption, CapitalContractsMarginExerciseDetailsAndLockableStock) {
  const int h = OptionAccount();
  ThreePositions(h);
  std::optional<yz::sim::broker::Core::SecFundsView> v;
  broker_->with_core([&](yz::sim::broker::Core& c) { v = c.sec_funds("o1"); });
  ASSERT_TRUE(v);
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", v->margin_used / v->cash * 100);

  // 4160: four caption records; 4103: one record with the ratio.
  const Report captions = Ask(h, 4160, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(captions.records.size(), 4u);
  EXPECT_EQ(captions.records[0].at("Info1"), Gbk(u8"总资金"));
  EXPECT_EQ(captions.records[1].at("Info1"), Gbk(u8"账户余额"));
  EXPECT_EQ(captions.records[3].at("Info3"), Gbk(u8"风险率"));
  EXPECT_EQ(captions.records[3].at("Value2"), Gbk(u8"正常"));
  EXPECT_EQ(captions.records[3].at("Value3"), ratio);
  EXPECT_EQ(captions.records[0].count("MoneyType"), 0u);
  char cash[32];
  std::snprintf(cash, sizeof cash, "%.2f", v->cash);
  EXPECT_EQ(captions.records[1].at("Value1"), cash);
  const Report funds = Ask(h, 4103, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(funds.records.size(), 1u);
  EXPECT_EQ(funds.records[0].at("MarginRateReal"), ratio);
  char margin[32];
  std::snprintf(margin, sizeof margin, "%.2f", v->margin_used);
  EXPECT_EQ(funds.records[0].at("MarginUsed"), margin);
  EXPECT_EQ(funds.records[0].at("MoneyType"), "1");

  // 4112: the margin of OPC2.
  const Report m = Ask(h, 4112, {{{"ExchangeNum", "1"}, {"ContractCode", "OPC2"}}});
  ASSERT_EQ(m.records.size(), 1u) << m.msg;
  EXPECT_EQ(m.records[0].at("DepositUnit"), "2000.0000");
  EXPECT_EQ(m.records[0].at("ContractCode"), "OPC2");
  EXPECT_EQ(m.records[0].at("SAccount"), "A000000002");

  // 4096: both contracts, OPC american and listed, its day's volume.
  const Report contracts = Ask(h, 4096, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(contracts.records.size(), 2u);
  const Record& opc = contracts.records[0].at("ContractCode") == "OPC" ? contracts.records[0] : contracts.records[1];
  EXPECT_EQ(opc.at("ExecuteType"), "85");
  EXPECT_EQ(opc.at("StockListFlag"), "1");
  EXPECT_EQ(opc.at("ExecutePrice"), "3.0000");
  EXPECT_EQ(opc.at("Volume"), "3");  // 2 bought, 1 sold covered
  EXPECT_EQ(opc.at("ContractUnit"), "10000");
  EXPECT_EQ(opc.at("SAccount"), "A000000002");
  EXPECT_EQ(opc.at("StockCode"), "510050");
  EXPECT_EQ(opc.at("DepositUnit"), "3000.0000");

  // 4153: what of the fund can still be locked.
  const Report lockable = Ask(h, 4153, {{{"ExchangeNum", "1"}, {"StockCode", "510050"}}});
  ASSERT_EQ(lockable.records.size(), 1u);
  EXPECT_EQ(lockable.records[0].at("Available"), "20000");
  EXPECT_EQ(lockable.records[0].at("StockCode"), "510050");

  // 4146 after an exercise the broker carries out.
  const Report ex = Ask(h, 4099, {Order("OPC", 40, 0, "0", 1)});
  ASSERT_EQ(ex.err, 0) << ex.msg;
  broker_->with_core([&](yz::sim::broker::Core& c) {
    EXPECT_TRUE(c.resolve_sec_exercise(std::atoi(ex.records.at(0).at("EntrustNo").c_str()), true));
  });
  const Report details = Ask(h, 4146, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(details.records.size(), 1u);
  const Record& d = details.records[0];
  EXPECT_EQ(d.at("ContractCode"), "OPC");
  EXPECT_EQ(d.at("StockAmount"), "10000");
  EXPECT_EQ(d.at("ExecutePrice"), "3.0000");
  EXPECT_EQ(d.at("SettleFunds"), "-30000.00");
  EXPECT_EQ(d.at("SAccount"), "A000000002");
  EXPECT_EQ(d.at("StockType"), "28");
}

// ---- Each builder fed an answer of our own.

class XSpeedOptionBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string a = MakePack({{{"Account", "o1"}, {"AccAtt", "6"}}});
    c_.SetData(4, a.data(), static_cast<int>(a.size()));
  }
  void TearDown() override { c_.RequestSide().ClearRequests(); }

  // A pending request of funcNo; its serial.
  int Pending(int funcNo, const Fields& record = {{"ExchangeNum", "1"}}) {
    const std::string p = MakePack({record}, 7);
    EXPECT_EQ(c_.Send(0, funcNo, p.data(), static_cast<int>(p.size())), 1);
    c_.RequestSide().ClearRequests();
    return ++serial_;
  }
  void Map(int exchange, const char* account) {
    YZLocalSection hold(&c_.Lock());
    c_.Shareholders()[exchange] = account;
  }
  // Runs the option builder of the event's kind.
  void Build(const CTradeAsyncRsp& e) {
    const DFITCSEC::BuilderRows rows = DFITCSEC::OptionReplyBuilders();
    for (std::size_t i = 0; i < rows.count; ++i) {
      if (rows.rows[i].kind == e.Kind) return rows.rows[i].build(c_, e);
    }
    ADD_FAILURE() << "no option builder of kind " << e.Kind;
  }
  template <typename T>
  CTradeAsyncRsp Answer(int kind, T data, int serial) {
    data.RequestID = serial;
    return CTradeAsyncRsp(kind, nullptr, &data, true);
  }
  // The reply pack of a pending request as the host decodes it.
  Report Reply(int serial) {
    YZLocalSection hold(&c_.Lock());
    PendingRequest* e = c_.FindPending(serial);
    if (e == nullptr || !e->ReplyPack) return Report{};
    int length = 0;
    const char* bytes = e->ReplyPack->GetPackages(length);
    return Decode(0, 5, bytes, length);
  }
  std::int64_t Key(int serial) {
    YZLocalSection hold(&c_.Lock());
    return c_.FindPending(serial)->ContinuationKey;
  }
  // A push taken from the connection as the worker does.
  Report Push(const CTradeAsyncRsp& e) {
    int kind = 0;
    std::unique_ptr<SendPack> pack;
    EXPECT_TRUE(c_.FinishEvent(e, kind, pack));
    if (!pack) return Report{};
    int length = 0;
    const char* bytes = pack->GetPackages(length);
    return Decode(0, kind, bytes, length);
  }
  // The record as "key=value" in the pack's field order.
  static std::string Text(const Report& r, std::size_t record = 0) {
    if (record >= r.records.size()) return "(no record)";
    return r.ordered.at(record);
  }

  DFITCSEC::CYZXSpeedStock c_;
  int serial_ = 0;
};

}  // namespace YZ_TEST_UNIT

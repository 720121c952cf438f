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
  // missing); the world's is s1's.
  static std::string Password() {
    // An empty result from CipherField selects the stored literal; any non-empty result is sent as
    // it came, so the login sees the same field either way.
    const std::string made = CipherField("222222");
    return made.empty() ? std::string("MjIyMjIyAAAAAAAAAAAAAA==") : made;
  }

  // Sends one request and waits for its reply (request numbers are unique).
  Report Ask(int h, int funcNo, const std::vector<Fields>& records) {
    // Pre-incrementing req_ gives each call a fresh number starting at 1, so the wait below can
    // match the reply on number and function without picking up an earlier reply.
    const int req = ++req_;
    // SendTo must return 1 for the request to count as sent; the function number is streamed into
    // the failure message to tell which ask went wrong.
    EXPECT_EQ(SendTo(h, funcNo, records, req), 1) << funcNo;
    std::optional<Report> found;
    // WaitUntil polls the replies of handle h until one carries both this req and this funcNo; on
    // timeout only the expectation fails and the method still returns.
    EXPECT_TRUE(WaitUntil([&] {
      for (const Report& r : Replies(h)) {
        if (r.req == req && r.func == funcNo) {
          found = r;
          return true;
        }
      }
      return false;
    })) << funcNo;
    // With no matching reply an empty Report comes back, so callers read default fields and their
    // own expectations fail instead of an exception ending the test.
    return found.value_or(Report{});
  }
  // Only log entries of kind 5 for handle h that IsPush accepts and whose function matches are
  // kept, in log order, so .at(0) is the earliest push and .back() the latest.
  static std::vector<Report> Pushes(int h, int funcNo) {
    std::vector<Report> out;
    for (const Report& r : HostLog::Get().Of(h, 5)) {
      if (IsPush(r) && r.func == funcNo) out.push_back(r);
    }
    return out;
  }
  // The wait ends at n or more pushes, not exactly n, so extra pushes of the same function still
  // pass.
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
    // Function 304 on exchange 1 must return the single Shanghai account; pushes and queries later
    // report that same account as SAccount.
    const Report sh = Ask(h, 304, {{{"ExchangeNum", "1"}}});
    EXPECT_EQ(sh.err, 0) << sh.msg;
    EXPECT_EQ(sh.records.size(), 1u);
    if (!sh.records.empty()) {
      EXPECT_EQ(sh.records[0].at("SAccount"), "A000000002");
      EXPECT_EQ(sh.records[0].at("ExchangeNum"), "1");
    }
    // Exactly one kind-46 request must go out, with the text SH at byte offset 28, showing that
    // exchange number 1 was turned into the exchange code before sending.
    const std::vector<YZDFITC_RequestRecord> asked = OfKind(46);
    EXPECT_EQ(asked.size(), 1u);
    if (!asked.empty()) {
      EXPECT_STREQ(asked[0].data + 28, "SH");
    }
    return h;
  }

  // Every order here targets exchange 1 with MarketOrderType "0"; covered defaults to 0, so only
  // the covered sale passes 1.
  static Fields Order(const char* contract, int bsType, int ocType, const char* price, int amount,
                      int covered = 0) {
    return {{"ExchangeNum", "1"},
            {"ContractCode", contract},
            {"EntrustPrice", price},
            {"EntrustAmount", std::to_string(amount)},
            {"BSType", std::to_string(bsType)},
            {"OCType", std::to_string(ocType)},
            {"CoveredType", std::to_string(covered)},
            {"MarketOrderType", "0"}};
  }
  // An order that must be taken; its EntrustNo.
  std::string Place(int h, const Fields& order) {
    // A rejected order yields an empty EntrustNo rather than throwing, so the later steps fail on
    // their own expectations.
    const Report r = Ask(h, 4099, {order});
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(r.records.size(), 1u);
    return r.records.empty() ? std::string() : r.records[0].at("EntrustNo");
  }

  // The EntrustNo is zero-padded to eight digits before the broker lookup, e.g. "12" becomes
  // "00000012"; text atoi cannot read gives "00000000". The result may be null, so callers check
  // it.
  const yz::sim::broker::Order* BrokerOrder(yz::sim::broker::Core& c, const std::string& entrustNo) {
    char sys[24];
    std::snprintf(sys, sizeof sys, "%08d", std::atoi(entrustNo.c_str()));
    return c.order(sys);
  }

  // A right of OPC (2), a covered obligation of OPC (1) against 10000 locked
  // shares, an obligation of OPC2 (1).
  void ThreePositions(int h) {
    // The lock of 10000 shares is asked between the buy and the covered sale, so the covered
    // obligation has locked shares to stand against.
    Place(h, Order("OPC", 1, 1, "0.1001", 2));
    // ASSERT_EQ inside this void helper returns only from ThreePositions; the calling test goes on
    // to its next line.
    ASSERT_EQ(
        Ask(h, 4102,
            {{{"ExchangeNum", "1"}, {"StockCode", "510050"}, {"EntrustAmount", "10000"}, {"BSType", "43"}}})
            .err,
        0);
    Place(h, Order("OPC", 2, 1, "0.0999", 1, 1));
    Place(h, Order("OPC2", 2, 1, "0.0499", 1));
  }

  // The pattern needs an optional minus, at least one integer digit, a dot and exactly places
  // digits: "-1.25" passes for 2, while "1.250" and "1" fail.
  static bool Decimals(const std::string& text, int places) {
    return std::regex_match(text, std::regex("-?[0-9]+\\.[0-9]{" + std::to_string(places) + "}"));
  }

  // One counter serves every Ask of a test and is never reset within it, which keeps request
  // numbers unique across handles.
  int req_ = 0;
};

TEST_F(XSpeedOption, OrdersLocksCombinationsExerciseAndCancelWithTheirPushes) {
  const int h = OptionAccount();
  YZDFITC_TestClearRequests();

  // A filled buy: its answer, then its order and trade pushes.
  const std::string filled = Place(h, Order("OPC", 1, 1, "0.1001", 2));
  // Both pushes are awaited before the ordering check, so a push that never comes fails here
  // rather than as an index left at all.size().
  ASSERT_TRUE(WaitPushes(h, 4108, 1));
  ASSERT_TRUE(WaitPushes(h, 4106, 1));
  {
    const std::vector<Report> all = HostLog::Get().Of(h, 5);
    // all.size() marks "not seen yet"; only the first order push and the first trade push are
    // recorded, and the order push must come earlier in the log.
    std::size_t firstOrder = all.size(), firstTrade = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!IsPush(all[i])) continue;
      if (all[i].func == 4106 && firstOrder == all.size()) firstOrder = i;
      if (all[i].func == 4108 && firstTrade == all.size()) firstTrade = i;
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
  EXPECT_EQ(trade.at("EntrustState"), "8");  // the order filled: our state 6
  EXPECT_EQ(trade.at("QuDisFlag"), "0");
  const Record order = Pushes(h, 4106).at(0).records.at(0);
  EXPECT_EQ(order.at("EntrustNo"), filled);
  EXPECT_EQ(order.at("SAccount"), "A000000002");
  EXPECT_EQ(order.at("EntrustPrice"), "0.1001");
  EXPECT_EQ(order.at("EntrustAmount"), "2");
  EXPECT_EQ(order.at("ExchangeNum"), "1");
  // with_core runs the lambda against the broker's core; an ASSERT inside it leaves only the
  // lambda. A traded count of 2 shows the order filled completely.
  broker_->with_core([&](yz::sim::broker::Core& c) {
    const yz::sim::broker::Order* o = BrokerOrder(c, filled);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->traded, 2);
    EXPECT_EQ(order.at("EntrustTime"), o->insert_time);
  });

  // The trade and the order in the paged queries, with the premium traded.
  const Report trades = Ask(h, 4108, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(trades.records.size(), 1u);
  EXPECT_EQ(trades.records[0].at("EntrustNo"), filled);
  EXPECT_EQ(trades.records[0].at("BargMoney"), "2002.00");  // 0.1001 x 2 x 10000
  // For this buy ClearMoney carries the opposite sign of BargMoney.
  EXPECT_EQ(trades.records[0].at("ClearMoney"), "-2002.00");
  // The same fill reads "0.1001" with four places in the trade query but "0.100" in the trade push
  // and "0.10" in the order query below.
  EXPECT_EQ(trades.records[0].at("BargPrice"), "0.1001");
  EXPECT_EQ(trades.records[0].at("SAccount"), "A000000002");
  const Report orders = Ask(h, 4106, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(orders.records.size(), 1u);
  EXPECT_EQ(orders.records[0].at("BargAmount"), "2");
  EXPECT_EQ(orders.records[0].at("BargMoney"), "2002.00");
  EXPECT_EQ(orders.records[0].at("BargPrice"), "0.10");
  EXPECT_EQ(orders.records[0].at("DisEntrustAmount"), "0");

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
    // Counting the kind before and after each 4099 shows it produced exactly one request of the
    // expected kind, so BSType alone chooses between order and exercise.
    const std::size_t before = OfKind(c.kind).size();
    const Report r = Ask(h, 4099, {c.order});
    ASSERT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(OfKind(c.kind).size(), before + 1);
    ASSERT_EQ(r.records.size(), 1u);
    const std::string frozen = r.records[0].at("FrozenMoney");
    EXPECT_TRUE(Decimals(frozen, c.places)) << frozen;
    EXPECT_EQ(r.records[0].at("CAccount"), "o1");
    EXPECT_FALSE(r.records[0].at("EntrustTime").empty());
    // Only the order case keeps an EntrustNo; that resting order is the one cancelled at the end
    // of the test.
    if (c.kind != DFITCSEC::OptOrder) continue;
    resting = r.records[0].at("EntrustNo");
    broker_->with_core([&](yz::sim::broker::Core& core) {
      const yz::sim::broker::Order* o = BrokerOrder(core, resting);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->status, yz::sim::broker::OrderStatus::queued);
      // The only order holding money: what it froze is the account's.
      const auto funds = core.sec_funds("o1");
      // A tolerance of 0.00005 is half a unit in the fourth place, matching the four places an
      // order's FrozenMoney is written with.
      EXPECT_NEAR(std::atof(frozen.c_str()), funds->frozen + funds->frozen_margin, 0.00005);
    });
  }

  // Lock (kind 38), an obligation of OPC2, the spread (kind 36) and its
  // combination position (kind 37).
  const Report lock =
      Ask(h, 4102,
          {{{"ExchangeNum", "1"}, {"StockCode", "510050"}, {"EntrustAmount", "10000"}, {"BSType", "43"}}});
  ASSERT_EQ(lock.err, 0) << lock.msg;
  EXPECT_EQ(OfKind(DFITCSEC::OptLock).size(), 1u);
  // Locking shares freezes no money: FrozenMoney reads "0.00", with two places.
  EXPECT_EQ(lock.records.at(0).at("FrozenMoney"), "0.00");
  // The OPC2 sale is placed before the combination request that names OPC2 as its second leg.
  Place(h, Order("OPC2", 2, 1, "0.0499", 1));
  const Report combo = Ask(h, 4209,
                           {{{"ExchangeNum", "1"},
                             {"LegCode1", "OPC"},
                             {"LegCode2", "OPC2"},
                             {"ComboCode", "CNSJC"},
                             {"BSType", "45"},
                             {"EntrustAmount", "1"}}});
  ASSERT_EQ(combo.err, 0) << combo.msg;
  EXPECT_EQ(OfKind(DFITCSEC::OptComboOrder).size(), 1u);
  EXPECT_TRUE(Decimals(combo.records.at(0).at("FrozenMoney"), 2));
  // Function 4210 lists combination positions; the single combination order must leave exactly
  // one.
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
  EXPECT_EQ(cancel.records.at(0).at("EntrustStateName"), Gbk(u8"撤单成功", "撤单成功"));
  ASSERT_TRUE(WaitPushes(h, 4107, 1));
  const Record cr = Pushes(h, 4107).back().records.at(0);
  EXPECT_EQ(cr.at("EntrustNo"), resting);
  EXPECT_EQ(cr.at("SAccount"), "A000000002");
  // The whole order of 1 was withdrawn: DisEntrustAmount 1, Volume 0.
  EXPECT_EQ(cr.at("DisEntrustAmount"), "1");
  EXPECT_EQ(cr.at("Volume"), "0");
  broker_->with_core([&](yz::sim::broker::Core& c) {
    EXPECT_EQ(BrokerOrder(c, resting)->status, yz::sim::broker::OrderStatus::cancelled);
  });
  // EntrustState 3 is checked only after the broker reports the order cancelled.
  EXPECT_EQ(cr.at("EntrustState"), "3");
}

TEST_F(XSpeedOption, OrdersOverThreePagesGiveOneReply) {
  const int h = OptionAccount();
  // Amounts 1 to 5 make each row identifiable, so the single reply must list them in the order
  // they were placed.
  for (int i = 0; i < 5; ++i) Place(h, Order("OPC", 1, 1, "0.0500", i + 1));
  // The page size shrinks only after placing, so the query must run over pages of 2, 2 and 1 and
  // then one empty page.
  YZDFITC_TestSetPageSize(2);
  YZDFITC_TestClearRequests();
  const Report r = Ask(h, 4106, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(r.records[static_cast<std::size_t>(i)].at("EntrustAmount"), std::to_string(i + 1));
  // Each page asked after the last position of the one before; the page
  // after the fifth row is the empty row that ends the paging.
  std::vector<int> asked;
  // Bytes at offset 60 of each order request hold the position it was asked after: 0 first, 2
  // after two rows, 4 after four, and 5 after the fifth, whose page brings the empty row.
  for (const YZDFITC_RequestRecord& q : OfKind(DFITCSEC::OptOrders))
    asked.push_back(DFITCSEC::ReadInt32(q.data, 60));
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
  // Page size 2 over three positions gives asks at offsets 0, 2 and 3, the last returning the
  // empty row that ends the paging.
  YZDFITC_TestSetPageSize(2);
  struct Case {
    int funcNo;
    const char* ctrl;
    std::vector<std::string> directions;  // 0 right, 1 obligation, 2 covered obligation
  };
  // CtrlFlag "0" and "3" keep all three, "1" the covered then the plain obligation, "2" the right,
  // "4" only the covered one; 4111 keeps the right.
  const Case cases[] = {
      {4104, "0", {"0", "2", "1"}}, {4104, "1", {"2", "1"}},      {4104, "2", {"0"}},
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
    for (const YZDFITC_RequestRecord& q : OfKind(DFITCSEC::OptPositions))
      offsets.push_back(DFITCSEC::ReadInt32(q.data, 40));
    EXPECT_EQ(offsets, (std::vector<int>{0, 2, 3}));
  }
  {
    // The connection's trading date is read while holding its lock, the same lock the builders
    // take when they set it.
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
  // The right was opened on the trading date read above, so RightBeginDate equals 20261215.
  EXPECT_EQ(p.at("RightBeginDate"), "20261215");
  EXPECT_EQ(p.at("StockType"), "28");  // a fund underlying
}

TEST_F(XSpeedOption, CapitalContractsMarginExerciseDetailsAndLockableStock) {
  const int h = OptionAccount();
  ThreePositions(h);
  // The funds are read once after ThreePositions; all captions and ratios below are compared
  // against this one reading.
  std::optional<yz::sim::broker::Core::SecFundsView> v;
  broker_->with_core([&](yz::sim::broker::Core& c) { v = c.sec_funds("o1"); });
  ASSERT_TRUE(v);
  char ratio[32];
  // Ratio is margin_used / cash * 100 with two places; e.g. 150 over 1000 gives "15.00", as in the
  // builder test's funds row. A cash of 0 would divide by zero; the zero-balance case is covered
  // separately by the builder test.
  std::snprintf(ratio, sizeof ratio, "%.2f", v->margin_used / v->cash * 100);

  // 4160: four caption records; 4103: one record with the ratio.
  const Report captions = Ask(h, 4160, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(captions.records.size(), 4u);
  EXPECT_EQ(captions.records[0].at("Info1"), Gbk(u8"总资金", "总资金"));
  EXPECT_EQ(captions.records[1].at("Info1"), Gbk(u8"账户余额", "账户余额"));
  EXPECT_EQ(captions.records[3].at("Info3"), Gbk(u8"风险率", "风险率"));
  EXPECT_EQ(captions.records[3].at("Value2"), Gbk(u8"正常", "正常"));
  EXPECT_EQ(captions.records[3].at("Value3"), ratio);
  // Caption records carry no MoneyType; only the single 4103 record does.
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
  // The contracts may arrive in either order, so OPC is picked by its code rather than by
  // position.
  const Record& opc =
      contracts.records[0].at("ContractCode") == "OPC" ? contracts.records[0] : contracts.records[1];
  EXPECT_EQ(opc.at("ExecuteType"), "85");
  EXPECT_EQ(opc.at("StockListFlag"), "1");
  EXPECT_EQ(opc.at("ExecutePrice"), "3.0000");
  EXPECT_EQ(opc.at("Volume"), "3");  // 2 bought, 1 sold covered
  EXPECT_EQ(opc.at("ContractUnit"), "10000");
  EXPECT_EQ(opc.at("SAccount"), "A000000002");
  EXPECT_EQ(opc.at("StockCode"), "510050");
  EXPECT_EQ(opc.at("DepositUnit"), "3000.0000");
  // The day's prices and the book's best levels after 2 bought at the ask
  // and 1 sold at the bid.
  EXPECT_EQ(opc.at("Open"), "0.1001");
  EXPECT_EQ(opc.at("High"), "0.1001");
  EXPECT_EQ(opc.at("Low"), "0.0999");
  EXPECT_EQ(opc.at("BP1"), "0.0999");
  EXPECT_EQ(opc.at("BV1"), "9");
  EXPECT_EQ(opc.at("SP1"), "0.1001");
  EXPECT_EQ(opc.at("SV1"), "8");

  // 4153: what of the fund can still be locked.
  const Report lockable = Ask(h, 4153, {{{"ExchangeNum", "1"}, {"StockCode", "510050"}}});
  ASSERT_EQ(lockable.records.size(), 1u);
  EXPECT_EQ(lockable.records[0].at("Available"), "20000");
  EXPECT_EQ(lockable.records[0].at("StockCode"), "510050");

  // 4146 after an exercise the broker carries out.
  const Report ex = Ask(h, 4099, {Order("OPC", 40, 0, "0", 1)});
  ASSERT_EQ(ex.err, 0) << ex.msg;
  broker_->with_core([&](yz::sim::broker::Core& c) {
    // resolve_sec_exercise with true makes the broker carry out the exercise named by the
    // EntrustNo, after which 4146 lists one detail.
    EXPECT_TRUE(c.resolve_sec_exercise(std::atoi(ex.records.at(0).at("EntrustNo").c_str()), true));
  });
  const Report details = Ask(h, 4146, {{{"ExchangeNum", "1"}}});
  ASSERT_EQ(details.records.size(), 1u);
  const Record& d = details.records[0];
  EXPECT_EQ(d.at("ContractCode"), "OPC");
  EXPECT_EQ(d.at("StockAmount"), "10000");
  EXPECT_EQ(d.at("ExecutePrice"), "3.0000");
  // SettleFunds is the strike 3.0000 times 10000 shares, negative: -30000.00.
  EXPECT_EQ(d.at("SettleFunds"), "-30000.00");
  EXPECT_EQ(d.at("SAccount"), "A000000002");
  EXPECT_EQ(d.at("StockType"), "28");
}

// ---- Each builder fed an answer of our own.

class XSpeedOptionBuilders : public ::testing::Test {
 protected:
  // A pack of account o1 with attribute 6 is set into data slot 4, configuring the connection
  // object directly, with no broker behind it.
  void SetUp() override {
    const std::string a = MakePack({{{"Account", "o1"}, {"AccAtt", "6"}}});
    c_.SetData(4, a.data(), static_cast<int>(a.size()));
  }
  // Requests queued during a test are dropped so none carry into the next.
  void TearDown() override { c_.RequestSide().ClearRequests(); }

  // A pending request of funcNo; its serial.
  int Pending(int funcNo, const Fields& record = {{"ExchangeNum", "1"}}) {
    // Send on handle 0 must accept the pack; its queued requests are cleared at once, so only
    // builders act on the pending entry. The returned ++serial_ relies on pending requests being
    // numbered 1, 2, 3 in sending order.
    const std::string p = MakePack({record}, 7);
    EXPECT_EQ(c_.Send(0, funcNo, p.data(), static_cast<int>(p.size())), 1);
    c_.RequestSide().ClearRequests();
    return ++serial_;
  }
  // The map is written under the connection's lock; builders that take the map's account read it
  // from here for SAccount.
  void Map(int exchange, const char* account) {
    YZLocalSection hold(&c_.Lock());
    c_.Shareholders()[exchange] = account;
  }
  // Runs the option builder of the event's kind.
  void Build(const CTradeAsyncRsp& e) {
    // The first row of the option table with the event's kind runs; if none matches, a failure is
    // recorded and the test goes on.
    const DFITCSEC::BuilderRows rows = DFITCSEC::OptionReplyBuilders();
    for (std::size_t i = 0; i < rows.count; ++i) {
      if (rows.rows[i].kind == e.Kind) return rows.rows[i].build(c_, e);
    }
    ADD_FAILURE() << "no option builder of kind " << e.Kind;
  }
  template <typename T>
  CTradeAsyncRsp Answer(int kind, T data, int serial) {
    // Stamping the serial into RequestID is what lets the builder find the pending request; the
    // event gets no error info.
    data.RequestID = serial;
    return CTradeAsyncRsp(kind, nullptr, &data, true);
  }
  // The reply pack of a pending request as the host decodes it.
  Report Reply(int serial) {
    YZLocalSection hold(&c_.Lock());
    PendingRequest* e = c_.FindPending(serial);
    // An unknown serial, or one with no reply pack yet, gives an empty Report; packs are decoded
    // as kind 5, as the host log has them.
    if (e == nullptr || !e->ReplyPack) return Report{};
    int length = 0;
    const char* bytes = e->ReplyPack->GetPackages(length);
    return Decode(0, 5, bytes, length);
  }
  std::int64_t Key(int serial) {
    YZLocalSection hold(&c_.Lock());
    // FindPending is dereferenced directly, so the serial must name a pending request.
    return c_.FindPending(serial)->ContinuationKey;
  }
  // A push built and taken from the connection as the worker does.
  Report Push(const CTradeAsyncRsp& e) {
    Build(e);
    int kind = 0;
    std::unique_ptr<SendPack> pack;
    // FinishEvent hands back the push kind and its pack as the worker would take them; Decode then
    // uses that kind.
    EXPECT_TRUE(c_.FinishEvent(e, kind, pack));
    if (!pack) return Report{};
    int length = 0;
    const char* bytes = pack->GetPackages(length);
    return Decode(0, kind, bytes, length);
  }
  // The record as "key=value" in the pack's field order.
  static std::string Text(const Report& r, std::size_t record = 0) {
    // A record index past the end gives "(no record)", so a comparison fails with readable text
    // instead of throwing.
    if (record >= r.records.size()) return "(no record)";
    return r.ordered.at(record);
  }

  DFITCSEC::CYZXSpeedStock c_;
  int serial_ = 0;
};

}  // namespace YZ_TEST_UNIT

namespace YZ_TEST_UNIT {

template <std::size_t N>
void PutText(char (&field)[N], const char* text) {
  // Zeroing first and copying at most N-1 bytes keeps the field terminated; longer text is cut,
  // e.g. "abcdef" into char[4] becomes "abc".
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// All fields are fixed except the flag, open/close, state and position text, which the tests vary.
DFITCSecOptOrderRow OrderRow(const char* flag, int openClose, int state, const char* position) {
  DFITCSecOptOrderRow r{};
  PutText(r.AccountID, "o1");
  r.EntrustNo = 1234;
  PutText(r.ExchangeID, "SH");
  r.Direction = 2;
  PutText(r.OrderFlag, flag);
  PutText(r.ContractID, "OPC");
  r.OptionType = 1;
  r.OpenClose = openClose;
  r.CoveredFlag = 1;
  r.EntrustQty = 3;
  r.EntrustPrice = 0.12345;
  r.EntrustDate = 20261215;
  PutText(r.EntrustTime, "09:30:01");
  PutText(r.ShareholderID, "A000000002");
  r.DeclareDate = 20261215;
  PutText(r.DeclareTime, "09:30:02");
  r.DeclareNo = 77;
  r.EntrustState = state;
  PutText(r.StatusMsg, "ok");
  r.CancelQty = 1;
  r.TradeQty = 2;
  r.TradeAmount = 2469;
  r.TradePrice = 0.12345;
  PutText(r.Currency, "RMB");
  r.FrozenFunds = 1234.56789;
  r.ClearFunds = 2469;
  r.EntrustMode = 8;
  r.OrderType = 1;
  // Position is copied raw, up to its full size with no terminator, so a 20-byte text fills the
  // field, as the key test needs.
  std::memcpy(r.Position, position, std::min(std::strlen(position), sizeof r.Position));
  PutText(r.CapitalAccount, "F1");
  return r;
}

// Fixed quantity 3, last price 0.2, cost 0.1 and unit 10000 make InBalance ±3000.00 depending on
// side.
DFITCSecOptPosition PositionRow(int side, int covered, int openDate, int available) {
  DFITCSecOptPosition p{};
  PutText(p.AccountID, "o1");
  PutText(p.ExchangeID, "SH");
  PutText(p.ContractID, "OPC");
  PutText(p.ContractCode, "10000001");
  PutText(p.ContractName, "C");
  p.PositionSide = side;
  p.CoveredFlag = covered;
  p.OpenDate = openDate;
  p.PositionQty = 3;
  p.AvailableQty = available;
  p.LastPrice = 0.2;
  p.CostPrice = 0.1;
  p.ContractUnit = 10000;
  p.OptionType = 2;
  p.UnderlyingKind = 2;
  PutText(p.Currency, "RMB");
  return p;
}

// The pack text of every option builder, fields in the order of setting.
TEST_F(XSpeedOptionBuilders, PackTextPerBuilder) {
  // With exchange 1 mapped to MAP1, positions, maximum, underlying, margin and exercise details
  // show MAP1, while trades and combinations keep the row's own OWN and orders its A000000002.
  Map(1, "MAP1");
  DFITCSecOptOrderRsp order{};
  PutText(order.AccountID, "o1");
  // A negative EntrustNo passes through unchanged as -5.
  order.EntrustNo = -5;
  PutText(order.EntrustTime, "09:30:00");
  // 1234.56789 shows the rounding: the order kind writes 1234.5679 with four places, exercise,
  // combination and lock 1234.57 with two.
  order.FrozenFunds = 1234.56789;
  DFITCSecCancelRsp cancel{};
  PutText(cancel.AccountID, "o1");
  cancel.EntrustNo = 12;
  PutText(cancel.CancelTime, "10:00:00");
  PutText(cancel.ResultMsg, "done");
  DFITCSecOptTradeRow trade{};
  PutText(trade.AccountID, "o1");
  PutText(trade.ExchangeID, "SH");
  PutText(trade.ContractID, "OPC");
  trade.Direction = 1;
  PutText(trade.OrderFlag, "W");
  PutText(trade.DeclareNo, "D9");
  PutText(trade.Currency, "USD");
  PutText(trade.TradeID, "T1");
  PutText(trade.TradeTime, "10:01:02");
  trade.TradeQty = 4;
  trade.OpenClose = 2;
  trade.EntrustNo = 99;
  trade.TradeAmount = 400.456;
  // 0.01001 becomes BargPrice 0.0100 with four places; TradeAmount 400.456 becomes 400.46.
  trade.TradePrice = 0.01001;
  trade.ClearFunds = -400.456;
  PutText(trade.Position, "3");
  PutText(trade.ShareholderID, "OWN");
  PutText(trade.CapitalAccount, "F1");
  DFITCSecOptFunds funds{};
  PutText(funds.AccountID, "o1");
  PutText(funds.BranchID, "0102");
  PutText(funds.Currency, "RMB");
  // MarginUsed 150 over AccountBalance 1000, times 100, gives MarginRateReal 15.00 in the expected
  // text.
  funds.AccountBalance = 1000;
  funds.AvailableFunds = 800;
  funds.FrozenFunds = 50;
  funds.Interest = 1.5;
  funds.MarginUsed = 150;
  funds.TotalAssets = 1200;
  funds.MarketValue = 200;
  funds.CashAssets = 1000;
  funds.GuaranteeRatio = 800;
  funds.BuyQuota = 5000;
  DFITCSecComboPosition combo{};
  PutText(combo.AccountID, "o1");
  PutText(combo.ExchangeID, "SH");
  PutText(combo.ShareholderID, "OWN");
  PutText(combo.Currency, "RMB");
  PutText(combo.CapitalAccount, "F1");
  PutText(combo.ComboID, "CNSJC");
  combo.LegCount = 2;
  PutText(combo.Leg1ID, "OPC");
  PutText(combo.Leg2ID, "OPC2");
  DFITCSecLockableRsp lockable{};
  PutText(lockable.ExchangeID, "SH");
  PutText(lockable.AccountID, "o1");
  PutText(lockable.SecurityID, "510050");
  PutText(lockable.SecurityName, "ETF");
  lockable.LockableQty = 20000;
  DFITCSecMaxVolumeRsp max{};
  PutText(max.AccountID, "o1");
  PutText(max.ExchangeID, "SH");
  PutText(max.SecurityID, "OPC");
  max.MaxQty = 30;
  DFITCSecUnderlying under{};
  PutText(under.AccountID, "o1");
  PutText(under.ExchangeID, "SH");
  PutText(under.SecurityID, "510050");
  PutText(under.SecurityName, "ETF");
  under.HoldingQty = 30000;
  under.CostPrice = 2.9;
  under.KeepPrice = 2.95;
  // LastPrice 3.00015 is written both as New=3.000 with three places and as NewPrice=3.0002 with
  // four.
  under.LastPrice = 3.00015;
  under.FloatProfit = 3000;
  under.SellableQty = 20000;
  DFITCSecMarginRsp margin{};
  PutText(margin.AccountID, "o1");
  PutText(margin.ExchangeID, "SH");
  PutText(margin.ContractID, "OPC2");
  margin.MarginRatio = 0.12;
  margin.MarginUnit = 2000;
  DFITCSecExerciseDetail ex{};
  PutText(ex.AccountID, "o1");
  ex.TradeDate = 20261215;
  PutText(ex.BranchID, "0102");
  PutText(ex.ShareholderID, "OWN");
  PutText(ex.ExchangeID, "SH");
  PutText(ex.Currency, "RMB");
  ex.OptionType = 1;
  ex.UnderlyingKind = 2;
  PutText(ex.ContractID, "OPC");
  ex.PositionSide = 1;
  PutText(ex.SecurityID, "510050");
  PutText(ex.SeatID, "S1");
  ex.StrikePrice = 3;
  ex.StockQty = 10000;
  ex.TradeQty = 1;
  ex.ClearFunds = -30000;
  ex.SettleFunds = -30000;
  // Commission 1.23456 is written as 1.2346.
  ex.Commission = 1.23456;
  PutText(ex.Summary, "x");

  struct Case {
    const char* name;
    int funcNo;
    CTradeAsyncRsp event;
    const char* text;
  };
  std::vector<Case> cases;
  // A pending request is made for funcNo before its answer is built with that serial; the Case's
  // funcNo field then holds the serial, which is what Reply is given.
  auto add = [&](const char* name, int funcNo, auto data, int kind, const char* text) {
    const int serial = Pending(funcNo);
    cases.push_back({name, serial, Answer(kind, data, serial), text});
  };
  add("35 order", 4099, order, DFITCSEC::OptOrder,
      "CAccount=o1;EntrustNo=-5;EntrustTime=09:30:00;FrozenMoney=1234.5679;");
  add("50 exercise", 4099, order, DFITCSEC::OptExercise,
      "CAccount=o1;EntrustNo=-5;EntrustTime=09:30:00;FrozenMoney=1234.57;");
  add("36 combination", 4209, order, DFITCSEC::OptComboOrder,
      "CAccount=o1;EntrustNo=-5;EntrustTime=09:30:00;FrozenMoney=1234.57;");
  add("38 lock", 4102, order, DFITCSEC::OptLock,
      "CAccount=o1;EntrustNo=-5;EntrustTime=09:30:00;FrozenMoney=1234.57;");
  add("39 cancel", 4100, cancel, DFITCSEC::OptCancel,
      "CAccount=o1;EntrustNo=12;EntrustTime=10:00:00;EntrustStateName=done;");
  // Position text "17"; EntrustPrice 0.12345 is written as 0.1235 and the trade price as 0.12;
  // state 1 is written as EntrustState=11.
  add("40 orders", 4106, OrderRow("O", 1, 1, "17"), DFITCSEC::OptOrders,
      "CAccount=o1;EntrustNo=1234;ReportNo=77;ExchangeNum=1;SAccount=A000000002;ExchangeName=SH;Direction=2;"
      "DirectionN=\xb1\xb8\xb6\xd2;BSType=2;ContractTypeName=\xd2\xe5\xce\xf1;ContractTypeN=\xd2\xe5\xce\xf1;"
      "BSName=\xc2\xf4;QuDisFlag=0;ContractCode=OPC;RightType=67;RightTypeN=\xc8\xcf\xb9\xba;OCType=1;"
      "OCTypeN=\xbf\xaa\xb2\xd6;CoveredType=1;CoveredTypeN=\xb1\xb8\xb6\xd2;EntrustAmount=3;EntrustPrice=0."
      "1235;"
      "EntrustDate=20261215;EntrustTime=09:30:01;FormatTime=09:30:01;ReportDate=20261215;ReportTime=09:30:02;"
      "EntrustState=11;EntrustStateName=ok;DisEntrustAmount=1;Volume=2;BargAmount=2;Amount=2469.00;"
      "BargMoney=2469.00;BargPrice=0.12;MoneyType=1;MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;FrozenMoney=1234.57;"
      "ClearMoney=2469.00;EntrustMode=8;MarketOrderType=0;MarketOrderName=\xcf\xde\xbc\xdb;FAccount=F1;");
  add("41 trades", 4108, trade, DFITCSEC::OptTrades,
      "CAccount=o1;ExchangeNum=1;SAccount=OWN;ExchangeName=SH;ContractCode=OPC;Direction=0;"
      "DirectionN=\xc8\xa8\xc0\xfb;BSType=1;ContractTypeName=\xc8\xa8\xc0\xfb;ContractTypeN=\xc8\xa8\xc0\xfb;"
      "BSName=\xc2\xf2;QuDisFlag=1;ReportNo=D9;MoneyType=2;MoneyName=\xc3\xc0\xd4\xaa;BargNo=T1;"
      "BargTime=10:01:02;FormatTime=10:01:02;Volume=4;BargAmount=4;OCType=2;OCTypeN=\xc6\xbd\xb2\xd6;"
      "CoveredType=0;CoveredTypeN=\xb7\xc7\xb1\xb8\xb6\xd2;EntrustNo=99;Amount=400.46;BargMoney=400.46;"
      "BargPrice=0.0100;ClearMoney=-400.46;FAccount=F1;");
  // Side 2 gives Direction=1 and InBalance (0.1 - 0.2) x 10000 x 3 = -3000.00; HodeAmount and
  // HoldAmount both carry 3.
  add("42 positions", 4104, PositionRow(2, 0, 20261215, 1), DFITCSEC::OptPositions,
      "CAccount=o1;ExchangeNum=1;SAccount=MAP1;ExchangeName=SH;ContractCode=OPC;ContractID=10000001;"
      "ContractName=C;ContractTypeName=\xd2\xe5\xce\xf1;StockType=28;ContractTypeN=\xd2\xe5\xce\xf1;"
      "Direction=1;"
      "DirectionN=\xd2\xe5\xce\xf1;BSType=2;BSName=\xc2\xf4;CoveredType=0;CoveredTypeN="
      "\xb7\xc7\xb1\xb8\xb6\xd2;"
      "RightBeginDate=20261215;HodeAmount=3;HoldAmount=3;Available=1;New=0.2000;NewPrice=0.2000;MarketVal=0."
      "00;"
      "FrozenAmount=0;EntrustAmount=0;PreHoldAmount=0;Bail=0.00;CostPrice=0.1000;InBalance=-3000.00;"
      "RightType=80;RightTypeN=\xc8\xcf\xb9\xc1;ContractUnit=10000;MoneyType=1;"
      "MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;ProfitFloat=0.00;");
  add("44 funds", 4103, funds, DFITCSEC::OptFunds,
      "MoneyType=1;MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;CAccount=o1;EnBalance=800.00;Available=800.00;"
      "BuyAble=800.00;TotalMoney=1200.00;TotalStkValue=200.00;FrozenMoney=50.00;MarginUsed=150.00;"
      "BrokerBrchID=0102;MarginRateReal=15.00;");
  add("37 combinations", 4210, combo, DFITCSEC::OptComboPositions,
      "CAccount=o1;ExchangeNum=1;SAccount=OWN;ExchangeName=SH;MoneyType=1;MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;"
      "FAccount=F1;ComboCode=CNSJC;LegCount=2;LegCode1=OPC;LegCode2=OPC2;");
  add("43 lockable", 4153, lockable, DFITCSEC::OptLockable,
      "CAccount=o1;Available=20000;ExchangeNum=1;StockCode=510050;StockName=ETF;");
  add("47 maximum", 4098, max, DFITCSEC::OptMaxVolume,
      "CAccount=o1;ExchangeNum=1;SAccount=MAP1;ExchangeName=SH;ContractCode=OPC;StockAmount=30;");
  add("48 underlying", 4101, under, DFITCSEC::OptUnderlying,
      "CAccount=o1;ExchangeNum=1;SAccount=MAP1;ExchangeName=SH;StockCode=510050;StockName=ETF;HoldAmount="
      "30000;"
      "HodeAmount=30000;HoldPrice=2.900;HoldPriceStock=2.900;CostPrice=2.900;KeepPrice=2.950;StockAmount="
      "20000;"
      "New=3.000;NewPrice=3.0002;ProfitFloat=3000.00;");
  add("55 margin", 4112, margin, DFITCSEC::OptMargin,
      "CAccount=o1;ExchangeNum=1;SAccount=MAP1;ExchangeName=SH;ContractCode=OPC2;DepositUnit=2000.0000;"
      "BailUnit=2000.0000;DepositRate=0.1200;");
  add("51 exercise details", 4146, ex, DFITCSEC::OptExerciseDetails,
      "CAccount=o1;BargDate=20261215;BrokerBrchID=0102;SAccount=MAP1;ExchangeNum=1;ExchangeName=SH;MoneyType="
      "1;"
      "MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;RightType=67;RightTypeN=\xc8\xcf\xb9\xba;StockType=28;CoveredType="
      "0;"
      "CoveredTypeN=\xb7\xc7\xb1\xb8\xb6\xd2;ContractCode=OPC;Direction=0;DirectionN=\xc8\xa8\xc0\xfb;BSType="
      "1;"
      "ContractTypeName=\xc8\xa8\xc0\xfb;ContractTypeN=\xc8\xa8\xc0\xfb;BSName=\xc2\xf2;StockCode=510050;"
      "SeatNO=S1;ExecutePrice=3.0000;StockAmount=10000;Volume=1;BargAmount=1;ClearMoney=-30000.00;"
      "SettleFunds=-30000.00;Commission=1.2346;Stamp=0.0000;TransferFee=0.0000;SummaryMsg=x;");
  // The requests made by add stay pending together, each under its own serial, so every case's
  // build finds its own entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.event);
    const Report r = Reply(c.funcNo);
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(Text(r), c.text);
  }
}

// The order query's filters by function number: a filtered row still moves
// the key; 4107 rows carry QuDisFlag 1, 4145 rows BSType 39 and no OCType.
TEST_F(XSpeedOptionBuilders, OrderFiltersByFunctionNumber) {
  struct Row {
    const char* flag;
    int openClose;
    int state;
  };
  // The four rows differ in flag, open/close (1, 6, 10, 11) and state (1, 1, 6, 5); each case
  // names which of them survive its function's filter.
  const Row rows[] = {{"O", 1, 1}, {"W", 6, 1}, {"F", 10, 6}, {"O", 11, 5}};
  struct Case {
    int funcNo;
    std::vector<int> kept;
    std::vector<std::string> quDis;
    const char* bsType;
    bool ocType;
  };
  const Case cases[] = {
      {4106, {0, 1, 2, 3}, {"0", "1", "0", "1"}, "2", true},
      {4212, {0, 1, 2, 3}, {"0", "1", "0", "1"}, "2", true},
      {4107, {0, 3}, {"1", "1"}, "2", true},
      {4145, {1}, {"1"}, "39", false},
      {4144, {2, 3}, {"0", "1"}, "2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.funcNo);
    const int serial = Pending(c.funcNo);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      Build(Answer(DFITCSEC::OptOrders,
                   OrderRow(rows[i].flag, rows[i].openClose, rows[i].state, std::to_string(10 + i).c_str()),
                   serial));
      EXPECT_EQ(Key(serial), static_cast<std::int64_t>(10 + i));
    }
    const Report r = Reply(serial);
    ASSERT_EQ(r.records.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(r.records[i].at("QuDisFlag"), c.quDis[i]);
      EXPECT_EQ(r.records[i].at("BSType"), c.bsType);
      EXPECT_EQ(r.records[i].count("OCType"), c.ocType ? 1u : 0u);
      // OCTypeN is empty exactly for open/close values above 2 (6, 10 and 11) and written for 1.
      EXPECT_EQ(r.records[i].at("OCTypeN").empty(), rows[c.kept[i]].openClose > 2);
    }
  }
}

// The continuation key from the position text, read within its 20 bytes,
// and what the worker makes of it: the next page, or the reply.
TEST_F(XSpeedOptionBuilders, PositionTextGivesTheKey) {
  struct Case {
    const char* name;
    const char* text;    // up to 20 bytes; the byte after the field is '5'
    std::int64_t asked;  // the key the page was asked with
    std::int64_t key;
    bool asksAgain;
  };
  // Worked traces: "  +35" skips the blanks and the sign to give 35; "36x9" stops at x for 36;
  // "-3", no digits, or a key equal to the one asked all end the paging; twenty nines saturate at
  // INT64_MAX.
  const Case cases[] = {
      {"first page", "17", 0, 17, true},
      {"second page", "35", 17, 35, true},
      {"blanks and sign", "  +35", 17, 35, true},
      {"stops at a letter", "36x9", 35, 36, true},
      {"negative", "-3", 0, -3, false},
      {"no digits on a later page", "abc", 35, 0, false},
      {"no digits on the first page", "", 0, 0, false},
      {"same as asked", "35", 35, 35, false},
      {"field full, no terminator", "00000000000000000017", 0, 17, true},
      {"beyond 64 bits", "99999999999999999999", 0, INT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int serial = Pending(4106);
    {
      YZLocalSection hold(&c_.Lock());
      PendingRequest* e = c_.FindPending(serial);
      // Both keys are set to the case's value, as if the page had been asked at that key.
      e->ContinuationKey = c.asked;
      e->AskedKey = c.asked;
    }
    DFITCSecOptOrderRow row = OrderRow("O", 1, 1, c.text);
    // Spare7 follows Position and is filled with '5', so reading past the 20 bytes would append
    // digits: "…0017" would no longer give 17.
    std::memset(row.Spare7, '5', sizeof row.Spare7);
    const CTradeAsyncRsp e = Answer(DFITCSEC::OptOrders, row, serial);
    Build(e);
    EXPECT_EQ(Key(serial), c.key);
    int kind = 0;
    std::unique_ptr<SendPack> pack;
    // FinishEvent returns true when the reply is complete and false when another page was asked,
    // which then shows as one pending request.
    EXPECT_EQ(c_.FinishEvent(e, kind, pack), !c.asksAgain);
    EXPECT_EQ(c_.RequestSide().PendingRequests(), c.asksAgain ? 1u : 0u);
    c_.RequestSide().ClearRequests();
  }
}

// An error or an empty row ends each paged query (and the contracts) with
// the key at -1; the positions and contracts count their rows.
TEST_F(XSpeedOptionBuilders, ErrorsAndEmptyRowsEndThePaging) {
  DFITCSecRspInfo info{};
  // Error -20 with text "bad" must reach the reply's err and msg for each paged kind.
  info.ErrorID = -20;
  std::strcpy(info.ErrorMsg, "bad");
  struct Case {
    int funcNo;
    int kind;
  };
  const Case cases[] = {{4106, DFITCSEC::OptOrders},
                        {4108, DFITCSEC::OptTrades},
                        {4104, DFITCSEC::OptPositions},
                        {4096, DFITCSEC::OptContracts}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    int serial = Pending(c.funcNo);
    info.RequestID = serial;
    // An error info with no data ends the paging: key -1 and an error reply.
    Build(CTradeAsyncRsp(c.kind, &info, nullptr, true));
    EXPECT_EQ(Key(serial), -1);
    EXPECT_EQ(Reply(serial).err, -20);
    EXPECT_EQ(Reply(serial).msg, "bad");
    serial = Pending(c.funcNo);
    Build(Answer(c.kind, DFITCSecOptOrderRow{}, serial));  // zeroed: no contract, no exchange
    EXPECT_EQ(Key(serial), -1);
    EXPECT_TRUE(Reply(serial).records.empty());
  }
  // Three contract rows, then the empty row.
  const int serial = Pending(4096);
  DFITCSecContract k{};
  PutText(k.ExchangeID, "SH");
  PutText(k.ContractID, "OPC");
  // Each contract row raises the key by one, giving 1, 2, 3; the empty row then sets -1 and leaves
  // 3 records.
  for (int i = 0; i < 3; ++i) {
    Build(Answer(DFITCSEC::OptContracts, k, serial));
    EXPECT_EQ(Key(serial), i + 1);
  }
  Build(Answer(DFITCSEC::OptContracts, DFITCSecContract{}, serial));
  EXPECT_EQ(Key(serial), -1);
  EXPECT_EQ(Reply(serial).records.size(), 3u);
}

// Positions: the key counts rows also when a filter drops one; 4111 keeps
// rights opened since the trading date or still available; CtrlFlag picks
// the side or the covered ones; a side of 0 writes no InBalance.
TEST_F(XSpeedOptionBuilders, PositionFilters) {
  {
    DFITCSecTradingDateRsp d{};
    PutText(d.AccountID, "o1");
    d.TradingDate = 20261215;
    const int serial = Pending(4111);
    // The trading-date answer for a 4111 request sets the connection's trading date and also gives
    // the request a reply pack.
    Build(Answer(DFITCSEC::OptTradingDate, d, serial));
    YZLocalSection hold(&c_.Lock());
    EXPECT_EQ(c_.TradingDate(), 20261215);
    EXPECT_NE(c_.FindPending(serial)->ReplyPack, nullptr);
  }
  const DFITCSecOptPosition rows[] = {
      PositionRow(1, 0, 20261215, 0),  // a right opened today
      PositionRow(1, 0, 20261201, 0),  // an old right, nothing available
      PositionRow(1, 0, 20261201, 2),  // an old right, available
      PositionRow(2, 1, 20261215, 1),  // a covered obligation
      PositionRow(2, 0, 20261215, 1),  // an obligation
      PositionRow(0, 0, 20261215, 1),  // no side
  };
  struct Case {
    int funcNo;
    const char* ctrl;
    std::vector<std::string> available;  // of the rows written, to tell them apart
    std::vector<std::string> directions;
  };
  // 4111 with "0" keeps row 0, opened today, and row 2, with 2 available, dropping the old right
  // with none; 4104 with "0" keeps all six, the sideless row showing Direction 0.
  const Case cases[] = {
      {4104, "0", {"0", "0", "2", "1", "1", "1"}, {"0", "0", "0", "2", "1", "0"}},
      {4104, "1", {"1", "1"}, {"2", "1"}},
      {4104, "2", {"0", "0", "2"}, {"0", "0", "0"}},
      {4104, "4", {"1"}, {"2"}},
      {4111, "0", {"0", "2"}, {"0", "0"}},
      {4111, "1", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.funcNo) + "/" + c.ctrl);
    const int serial = Pending(c.funcNo, {{"ExchangeNum", "1"}, {"CtrlFlag", c.ctrl}});
    for (const DFITCSecOptPosition& p : rows) Build(Answer(DFITCSEC::OptPositions, p, serial));
    // The key is 6 whatever the filter keeps, since every row counts.
    EXPECT_EQ(Key(serial), 6);
    const Report r = Reply(serial);
    std::vector<std::string> available, directions;
    for (const Record& rec : r.records) {
      available.push_back(rec.at("Available"));
      directions.push_back(rec.at("Direction"));
      EXPECT_EQ(rec.count("SAccount"), 0u);  // no shareholder answer yet
    }
    EXPECT_EQ(available, c.available);
    EXPECT_EQ(directions, c.directions);
    if (!r.records.empty() && std::string(c.ctrl) == "0" && c.funcNo == 4104) {
      EXPECT_EQ(r.records[0].at("InBalance"), "3000.00");   // (0.2 - 0.1) x 10000 x 3
      EXPECT_EQ(r.records[3].at("InBalance"), "-3000.00");  // (0.1 - 0.2) x 10000 x 3
      EXPECT_EQ(r.records[5].at("InBalance"), "");          // the field of the others, not set
    }
  }
}

// Capital: four caption records for 4160, one record for 1282 and 4103; a
// zero balance makes both ratios 0.00; account state 8 has no name.
TEST_F(XSpeedOptionBuilders, CapitalCaptionsAndRatios) {
  DFITCSecOptFunds f{};
  PutText(f.AccountID, "o1");
  PutText(f.Currency, "RMB");
  // A zero balance gives both ratios "0.00" rather than a division by zero.
  f.AccountBalance = 0;
  f.MarginUsed = 150;
  // Account state 8 leaves Value2 of caption record 3 empty.
  f.AccountState = 8;
  f.TotalAssets = 1200;
  f.BuyQuota = 5000;
  const int captions = Pending(4160);
  Build(Answer(DFITCSEC::OptFunds, f, captions));
  const Report r = Reply(captions);
  ASSERT_EQ(r.records.size(), 4u);
  // Value1 of record 0 is TotalAssets, 1200.00; with no market value given, the other two values
  // read 0.00.
  EXPECT_EQ(Text(r, 0),
            "Info1=\xd7\xdc\xd7\xca\xbd\xf0;Value1=1200.00;Info2=\xd7\xdc\xca\xd0\xd6\xb5;Value2=0.00;"
            "Info3=\xcf\xd6\xbd\xf0\xd7\xca\xb2\xfa;Value3=0.00;");
  EXPECT_EQ(Text(r, 3),
            "Info1=\xc2\xf2\xc8\xeb\xb6\xee\xb6\xc8;Value1=5000.00;Info2=\xd5\xcb\xbb\xa7\xd7\xb4\xcc\xac;"
            "Value2=;Info3=\xb7\xe7\xcf\xd5\xc2\xca;Value3=0.00;");
  // Both 1282 and 4103 write a single record, where 4160 writes four.
  for (int funcNo : {1282, 4103}) {
    SCOPED_TRACE(funcNo);
    const int serial = Pending(funcNo);
    Build(Answer(DFITCSEC::OptFunds, f, serial));
    const Report one = Reply(serial);
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.records[0].at("MarginRateReal"), "0.00");
    EXPECT_EQ(one.records[0].at("MoneyType"), "1");
  }
}

// Contracts: volumes without places (also 0 and beyond 1e15), the listing
// flag read as decimal text within its 8 bytes, the exercise style.
TEST_F(XSpeedOptionBuilders, ContractVolumesListingFlagAndStyle) {
  struct Case {
    std::int64_t volume;
    const char* listing;  // up to 8 bytes; the strike price follows
    int style;
    const char* volumeText;
    const char* listingValue;
    const char* executeType;
  };
  // Volume 2e15 is written as "0", an empty listing as "0", "12345678" filling all 8 bytes as
  // itself, " -2x" as -2; style 1 gives 69, 0 gives 85, 9 gives "0".
  const Case cases[] = {
      {12345, "1", 1, "12345", "1", "69"},
      {0, "0", 0, "0", "0", "85"},
      {2000000000000000LL, "", 1, "0", "0", "69"},
      {7, "12345678", 0, "7", "12345678", "85"},
      {7, " -2x", 9, "7", "-2", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumeText);
    DFITCSecContract k{};
    PutText(k.ExchangeID, "SH");
    PutText(k.ContractID, "OPC");
    k.TradeQty = c.volume;
    // The listing is copied without a terminator, so an 8-byte text runs right up to the strike
    // price that follows it.
    std::memcpy(k.ListingFlag, c.listing, std::strlen(c.listing));
    k.ExerciseStyle = c.style;
    k.StrikePrice = 3;
    // BidQty1 and AskQty5 come back as BV1 and SV5, showing where the book levels land.
    k.BidQty1 = 10;
    k.AskQty5 = 20;
    const int serial = Pending(4096);
    Build(Answer(DFITCSEC::OptContracts, k, serial));
    const Report r = Reply(serial);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].at("Volume"), c.volumeText);
    EXPECT_EQ(r.records[0].at("StockListFlag"), c.listingValue);
    EXPECT_EQ(r.records[0].at("ExecuteType"), c.executeType);
    EXPECT_EQ(r.records[0].at("ExecutePrice"), "3.0000");
    EXPECT_EQ(r.records[0].at("BV1"), "10");
    EXPECT_EQ(r.records[0].at("SV5"), "20");
    if (c.style == 1) {
      EXPECT_EQ(r.records[0].at("ExecuteTypeName"), "\xc5\xb7\xca\xbd");
    }
  }
}

// The pushes: the map's shareholder account when it has the exchange, else
// the return's own.
TEST_F(XSpeedOptionBuilders, PushesTakeTheMappedAccount) {
  DFITCSecOptOrderRtn o{};
  PutText(o.AccountID, "o1");
  PutText(o.BranchID, "0102");
  PutText(o.ShareholderID, "OWN");
  PutText(o.ExchangeID, "SH");
  PutText(o.ContractID, "OPC");
  PutText(o.OrderFlag, "W");
  PutText(o.Currency, "RMB");
  o.EntrustNo = 42;
  o.Direction = 2;
  o.OpenClose = 1;
  o.EntrustPrice = 0.12345;
  o.EntrustQty = 3;
  PutText(o.EntrustTime, "09:30:00");
  o.CoveredFlag = 1;
  o.OrderType = 1;
  o.EntrustState = 1;
  PutText(o.StatusMsg, "s");
  DFITCSecOptTradeRtn t{};
  PutText(t.AccountID, "o1");
  PutText(t.ShareholderID, "OWN");
  PutText(t.ExchangeID, "SH");
  PutText(t.ContractID, "OPC");
  PutText(t.Currency, "RMB");
  t.EntrustNo = 42;
  t.Direction = 1;
  t.OpenClose = 1;
  // The trade price 0.12345 is written as BargPrice=0.123 with three places, while the order push
  // writes 0.1235 with four.
  t.TradePrice = 0.12345;
  t.TradeQty = 3;
  PutText(t.TradeID, "T1");
  PutText(t.DeclareNo, "D1");
  t.EntrustState = 3;
  PutText(t.StatusMsg, "t");
  PutText(t.TradeTime, "09:30:01");
  DFITCSecOptCancelRtn x{};
  PutText(x.AccountID, "o1");
  PutText(x.ShareholderID, "OWN");
  PutText(x.ExchangeID, "SH");
  PutText(x.ContractID, "OPC");
  PutText(x.Currency, "RMB");
  x.EntrustNo = 42;
  x.Direction = 1;
  x.OpenClose = 2;
  x.CancelQty = 2;
  x.TradeQty = 1;
  x.EntrustState = 4;
  PutText(x.StatusMsg, "c");
  struct Case {
    bool mapped;
    const char* order;
    const char* trade;
    const char* cancel;
  };
  // The mapped case carries no texts; only its SAccount is checked.
  const Case cases[] = {
      {false,
       "CAccount=o1;BrokerBrchID=0102;SAccount=OWN;ExchangeNum=1;ExchangeName=SH;ContractCode=OPC;QuDisFlag="
       "1;"
       "MoneyType=1;MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;EntrustNo=42;Direction=2;DirectionN=\xb1\xb8\xb6\xd2;"
       "BSType=2;ContractTypeName=\xd2\xe5\xce\xf1;ContractTypeN=\xd2\xe5\xce\xf1;BSName=\xc2\xf4;OCType=1;"
       "OCTypeN=\xbf\xaa\xb2\xd6;EntrustPrice=0.1235;EntrustAmount=3;EntrustTime=09:30:00;CoveredType=1;"
       "CoveredTypeN=\xb1\xb8\xb6\xd2;MarketOrderType=0;MarketOrderName=\xcf\xde\xbc\xdb;EntrustState=11;"
       "EntrustStateName=s;",
       "CAccount=o1;SAccount=OWN;ExchangeNum=1;ExchangeName=SH;ContractCode=OPC;QuDisFlag=0;MoneyType=1;"
       "MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;EntrustNo=42;Direction=0;DirectionN=\xc8\xa8\xc0\xfb;BSType=1;"
       "ContractTypeName=\xc8\xa8\xc0\xfb;ContractTypeN=\xc8\xa8\xc0\xfb;BSName=\xc2\xf2;OCType=1;"
       "CoveredType=0;"
       "CoveredTypeN=\xb7\xc7\xb1\xb8\xb6\xd2;BargPrice=0.123;Volume=3;BargNo=T1;ReportNo=D1;EntrustState=3;"
       "EntrustStateName=t;BargTime=09:30:01;FormatTime=09:30:01;",
       "CAccount=o1;SAccount=OWN;ExchangeNum=1;ExchangeName=SH;ContractCode=OPC;QuDisFlag=0;MoneyType=1;"
       "MoneyName=\xc8\xcb\xc3\xf1\xb1\xd2;EntrustNo=42;BSType=1;ContractTypeName=\xc8\xa8\xc0\xfb;"
       "ContractTypeN=\xc8\xa8\xc0\xfb;BSName=\xc2\xf2;OCType=2;DisEntrustAmount=2;Volume=1;EntrustState=12;"
       "EntrustStateName=c;"},
      {true, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapped);
    // The map is set only in the second iteration and never cleared, so the unmapped case must run
    // first to see OWN.
    if (c.mapped) Map(1, "MAP1");
    // The three pushes decode under functions 4106, 4108 and 4107, the same numbers the queries
    // use.
    const Report order = Push(CTradeAsyncRsp(DFITCSEC::OptOrderReturn, nullptr, &o, true));
    const Report trade = Push(CTradeAsyncRsp(DFITCSEC::OptTradeReturn, nullptr, &t, true));
    const Report cancel = Push(CTradeAsyncRsp(DFITCSEC::OptCancelReturn, nullptr, &x, true));
    EXPECT_EQ(order.func, 4106);
    EXPECT_EQ(trade.func, 4108);
    EXPECT_EQ(cancel.func, 4107);
    if (!c.mapped) {
      EXPECT_EQ(Text(order), c.order);
      EXPECT_EQ(Text(trade), c.trade);
      EXPECT_EQ(Text(cancel), c.cancel);
      continue;
    }
    for (const Report* r : {&order, &trade, &cancel}) EXPECT_EQ(r->records.at(0).at("SAccount"), "MAP1");
  }
}
}  // namespace YZ_TEST_UNIT

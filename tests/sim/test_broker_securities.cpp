// Securities and stock-option accounts as a table: each row starts a fresh
// broker, runs its steps through a FrontClient session of one account and
// checks the cash, frozen money, margin, quota, a holding and an option
// position, all worked out by hand.
//
// Stock 600000: tick 0.1, buys pay 0.1 % and sells 0.2 % of the money;
// the synthetic counterparty asks 500 at 10.1 and 500 at 10.2 and bids 500
// at 9.9 and 500 at 9.8.  Account s1: cash 100000 and 1000 shares bought
// at 9 yesterday.
// Options (unit 10000, fee 2 a contract): OPC a call at strike 3 asking 10
// at 0.1001 and bidding 10 at 0.0999, margin 3000 a sold contract; OPC2 a
// call at 3.1 asking at 0.0501, bidding at 0.0499, margin 2000.  Account
// o1: cash 100000, buy quota 5000, 30000 shares of the fund 510050.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "broker_desk.h"
#include "yz/sim/broker/types.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using yz::sim::broker::Broker;
using yz::sim::broker::BrokerOptions;
using yz::sim::broker::Core;
namespace sb = yz::sim::broker;

const char* kScenario = R"(day 20261215
heartbeat 200
front tcp
exchange SH 上海证券交易所
instrument 600000 exchange=SH name=浦发银行 class=spot currency=RMB tick=0.1 upper=11 lower=9 max=1000000 open_money=0.001 close_money=0.002 last=10 bid=9.9 ask=10.1 depth=2 level=500
instrument 510050 exchange=SH name=50ETF class=spot currency=RMB tick=0.001 upper=3.3 lower=2.7 max=1000000 last=3 bid=2.999 ask=3.001 depth=1 level=100000
instrument OPC exchange=SH class=option option=call strike=3 underlying=510050 currency=RMB multiplier=10000 tick=0.0001 upper=1 lower=0.0001 max=100 open_volume=2 last=0.1 bid=0.0999 ask=0.1001 depth=1 level=10
instrument OPC2 exchange=SH class=option option=call strike=3.1 underlying=510050 currency=RMB multiplier=10000 tick=0.0001 upper=1 lower=0.0001 max=100 open_volume=2 last=0.05 bid=0.0499 ask=0.0501 depth=1 level=10
security 600000 type=A0 lot=100
security 510050 type=E0 lot=100
contract OPC margin_unit=3000
contract OPC2 margin_unit=2000
account s1 kind=stock password=p1 cash=100000
shareholder s1 SH A000000001
holding s1 600000 1000 price=9
account o1 kind=option password=p2 cash=100000 quota=5000
shareholder o1 SH A000000002
holding o1 510050 30000 price=2.9
)";

enum What { order, cancel_last, lock, unlock, combine, exercise, day_end, resolve_last };
constexpr int kBuy = 0, kSell = 1, kOpen = 1, kClose = 2;

struct Step {
  What what;
  const char* code = "";
  int direction = kBuy, open_close = kOpen, covered = 0;
  double price = 0;
  std::int64_t volume = 0;
  const char* leg2 = "";
};
Step Buy(const char* code, double price, std::int64_t n, int oc = kOpen, int covered = 0) {
  return {order, code, kBuy, oc, covered, price, n};
}
Step Sell(const char* code, double price, std::int64_t n, int oc = kOpen, int covered = 0) {
  return {order, code, kSell, oc, covered, price, n};
}

struct Want {
  std::int64_t error = 0;  // the last step's refusal, 0 accepted
  double cash, frozen, margin, available, quota;
  const char* holding;  // the holding checked
  std::int64_t total, sellable, today, frozen_shares, locked;
  const char* contract = "";  // the option position checked, "" none
  sb::OptionSide side = sb::OptionSide::right;
  bool covered = false;
  std::int64_t volume = 0, pos_available = 0;
  double pos_margin = 0;
};

struct Row {
  const char* name;
  const char* account;
  std::vector<Step> steps;
  Want want;
};

using sb::OptionSide;
const Row kRows[] = {
    // 300 * 10.1 = 3030, fee 3.03.
    {"stock buy at the ask",
     "s1",
     {Buy("600000", 10.1, 300)},
     {0, 96966.97, 0, 0, 96966.97, 0, "600000", 1300, 1000, 300, 0, 0}},
    // Frozen 2000 + 2: the amount and the fee.
    {"stock buy below the ask rests",
     "s1",
     {Buy("600000", 10, 200)},
     {0, 100000, 2002, 0, 97998, 0, "600000", 1000, 1000, 0, 0, 0}},
    // 500 @10.1 = 5050 + 5.05, 200 @10.2 = 2040 + 2.04.
    {"stock buy walks two levels",
     "s1",
     {Buy("600000", 10.2, 700)},
     {0, 92902.91, 0, 0, 92902.91, 0, "600000", 1700, 1000, 700, 0, 0}},
    {"stock buy of an odd lot",
     "s1",
     {Buy("600000", 10.1, 150)},
     {sb::kErrBadVolume, 100000, 0, 0, 100000, 0, "600000", 1000, 1000, 0, 0, 0}},
    // 400 * 9.9 = 3960, fee 7.92.
    {"stock sell within the sellable",
     "s1",
     {Sell("600000", 9.9, 400)},
     {0, 103952.08, 0, 0, 103952.08, 0, "600000", 600, 600, 0, 0, 0}},
    {"stock sell beyond the sellable",
     "s1",
     {Sell("600000", 9.9, 1001)},
     {sb::kErrNoSellable, 100000, 0, 0, 100000, 0, "600000", 1000, 1000, 0, 0, 0}},
    {"today's buy is not sellable",
     "s1",
     {Buy("600000", 10.1, 300), Sell("600000", 9.9, 1001)},
     {sb::kErrNoSellable, 96966.97, 0, 0, 96966.97, 0, "600000", 1300, 1000, 300, 0, 0}},
    {"a resting sell freezes its shares",
     "s1",
     {Sell("600000", 10.5, 500), Sell("600000", 10.5, 600)},
     {sb::kErrNoSellable, 100000, 0, 0, 100000, 0, "600000", 1000, 500, 0, 500, 0}},
    // 10000 * 10.1 + 101 is more than the cash.
    {"stock funds short",
     "s1",
     {Buy("600000", 10.1, 10000)},
     {sb::kErrNoFunds, 100000, 0, 0, 100000, 0, "600000", 1000, 1000, 0, 0, 0}},
    {"a cancel gives the frozen cash back",
     "s1",
     {Buy("600000", 10, 200), {cancel_last}},
     {0, 100000, 0, 0, 100000, 0, "600000", 1000, 1000, 0, 0, 0}},
    {"the day's end makes today's buys sellable",
     "s1",
     {Buy("600000", 10.1, 300), {day_end}},
     {0, 96966.97, 0, 0, 96966.97, 0, "600000", 1300, 1300, 0, 0, 0}},
    // Premium 2 * 0.1001 * 10000 = 2002 and fee 4; the quota falls by the premium.
    {"option buy open",
     "o1",
     {Buy("OPC", 0.1001, 2)},
     {0, 97994, 0, 0, 97994, 2998, "510050", 30000, 30000, 0, 0, 0, "OPC", OptionSide::right, false, 2, 2,
      0}},
    {"option buy beyond the quota",
     "o1",
     {Buy("OPC", 0.1001, 5)},
     {sb::kErrNoQuota, 100000, 0, 0, 100000, 5000, "510050", 30000, 30000, 0, 0, 0}},
    // Premium 1998 in, fee 4 out, margin 2 * 3000.
    {"uncovered sell open holds margin",
     "o1",
     {Sell("OPC", 0.0999, 2)},
     {0, 101994, 0, 6000, 95994, 5000, "510050", 30000, 30000, 0, 0, 0, "OPC", OptionSide::obligation, false,
      2, 2, 6000}},
    {"covered open without a lock",
     "o1",
     {Sell("OPC", 0.0999, 1, kOpen, 1)},
     {sb::kErrNoLockable, 100000, 0, 0, 100000, 5000, "510050", 30000, 30000, 0, 0, 0}},
    // The lock takes 10000 shares out of the sellable; the covered open uses them, no margin.
    {"covered open after a lock",
     "o1",
     {{lock, "510050", 0, 0, 0, 0, 10000}, Sell("OPC", 0.0999, 1, kOpen, 1)},
     {0, 100997, 0, 0, 100997, 5000, "510050", 30000, 20000, 0, 0, 10000, "OPC", OptionSide::obligation, true,
      1, 1, 0}},
    {"lock beyond the sellable",
     "o1",
     {{lock, "510050", 0, 0, 0, 0, 30001}},
     {sb::kErrNoLockable, 100000, 0, 0, 100000, 5000, "510050", 30000, 30000, 0, 0, 0}},
    {"unlock beyond the free locked stock",
     "o1",
     {{lock, "510050", 0, 0, 0, 0, 10000},
      Sell("OPC", 0.0999, 1, kOpen, 1),
      {unlock, "510050", 0, 0, 0, 0, 1}},
     {sb::kErrNoLockable, 100997, 0, 0, 100997, 5000, "510050", 30000, 20000, 0, 0, 10000}},
    // -2002 - 4 + 1998 - 4.
    {"close a right",
     "o1",
     {Buy("OPC", 0.1001, 2), Sell("OPC", 0.0999, 2, kClose)},
     {0, 99988, 0, 0, 99988, 2998, "510050", 30000, 30000, 0, 0, 0, "OPC", OptionSide::right, false, 0, 0,
      0}},
    // +1998 - 4, then -1001 - 2 for one lot back: half the margin freed.
    {"close an obligation frees its margin",
     "o1",
     {Sell("OPC", 0.0999, 2), Buy("OPC", 0.1001, 1, kClose)},
     {0, 100991, 0, 3000, 97991, 5000, "510050", 30000, 30000, 0, 0, 0, "OPC", OptionSide::obligation, false,
      1, 1, 3000}},
    {"close more than held",
     "o1",
     {Sell("OPC", 0.0999, 1), Buy("OPC", 0.1001, 2, kClose)},
     {sb::kErrNoPosition, 100997, 0, 3000, 97997, 5000, "510050", 30000, 30000, 0, 0, 0, "OPC",
      OptionSide::obligation, false, 1, 1, 3000}},
    // -1001 - 2 for the right leg, +499 - 2 and 2000 margin for the obligation;
    // the spread frees half of it.
    {"a spread frees half the obligation's margin",
     "o1",
     {Buy("OPC", 0.1001, 1), Sell("OPC2", 0.0499, 1), {combine, "OPC", 0, 0, 0, 0, 1, "OPC2"}},
     {0, 99494, 0, 1000, 98494, 3999, "510050", 30000, 30000, 0, 0, 0, "OPC2", OptionSide::obligation, false,
      1, 0, 1000}},
    {"a spread without its right leg",
     "o1",
     {Sell("OPC2", 0.0499, 1), {combine, "OPC", 0, 0, 0, 0, 1, "OPC2"}},
     {sb::kErrNoPosition, 100497, 0, 2000, 98497, 5000, "510050", 30000, 30000, 0, 0, 0}},
    // The exercise holds the right until the control decides.
    {"an exercise is held",
     "o1",
     {Buy("OPC", 0.1001, 1), {exercise, "OPC", 0, 0, 0, 0, 1}},
     {0, 98997, 0, 0, 98997, 3999, "510050", 30000, 30000, 0, 0, 0, "OPC", OptionSide::right, false, 1, 0,
      0}},
    // A call pays 3 * 10000 and 2 of fee and delivers 10000 shares today.
    {"an executed call exercise",
     "o1",
     {Buy("OPC", 0.1001, 1), {exercise, "OPC", 0, 0, 0, 0, 1}, {resolve_last}},
     {0, 68995, 0, 0, 68995, 3999, "510050", 40000, 30000, 10000, 0, 0, "OPC", OptionSide::right, false, 0, 0,
      0}},
    {"exercise beyond the rights",
     "o1",
     {{exercise, "OPC", 0, 0, 0, 0, 1}},
     {sb::kErrNotExercisable, 100000, 0, 0, 100000, 5000, "510050", 30000, 30000, 0, 0, 0}},
    {"a stock on an option account",
     "o1",
     {Buy("600000", 10.1, 100)},
     {sb::kErrWrongAccountKind, 100000, 0, 0, 100000, 5000, "510050", 30000, 30000, 0, 0, 0}},
};

class SecuritiesTable : public ::testing::TestWithParam<Row> {};

TEST_P(SecuritiesTable, CashHoldingsMarginAndPositions) {
  const Row& row = GetParam();
  BrokerOptions o;
  o.scenario = kScenario;
  Broker broker(o);
  std::string error;
  ASSERT_TRUE(broker.start(&error)) << error;
  Desk desk(broker.front_addresses());
  ASSERT_TRUE(desk.Open());
  bk::Frame login(bk::Kind::sec_login);
  login.add(tag::account_id, row.account).add(tag::password, std::string(row.account) == "s1" ? "p1" : "p2");
  std::vector<bk::Frame> a = desk.Call(login);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].error()) << a[0].get_text(tag::error_msg);

  std::vector<bk::Frame> last;
  std::int64_t last_no = 0;
  for (const Step& s : row.steps) {
    bk::Frame f;
    switch (s.what) {
      case day_end:
        broker.with_core([](Core& c) { c.securities_day_end(); });
        continue;
      case resolve_last:
        broker.with_core([&](Core& c) { EXPECT_TRUE(c.resolve_sec_exercise(last_no, true)); });
        continue;
      case cancel_last:
        f = bk::Frame(bk::Kind::sec_order_cancel);
        f.add(tag::entrust_no, last_no);
        break;
      case order:
        f = bk::Frame(bk::Kind::sec_order_insert);
        f.add(tag::instrument_id, s.code).add(tag::direction, s.direction).add(tag::open_close, s.open_close);
        f.add(tag::covered, s.covered).add_real(tag::price, s.price).add(tag::volume, s.volume);
        break;
      case lock:
      case unlock:
        f = bk::Frame(bk::Kind::sec_lock);
        f.add(tag::instrument_id, s.code)
            .add(tag::volume, s.volume)
            .add(tag::lock_action, s.what == lock ? 1 : 2);
        break;
      case combine:
        f = bk::Frame(bk::Kind::sec_combo_order);
        f.add(tag::strategy, "CNSJC")
            .add(tag::leg1, s.code)
            .add(tag::leg2, s.leg2)
            .add(tag::volume, s.volume);
        break;
      case exercise:
        f = bk::Frame(bk::Kind::sec_exercise);
        f.add(tag::instrument_id, s.code).add(tag::volume, s.volume);
        break;
    }
    last = desk.Call(f);
    ASSERT_EQ(last.size(), 1u);
    if (!last[0].error()) last_no = last[0].get_int(tag::entrust_no);
  }
  const Want& w = row.want;
  ASSERT_FALSE(last.empty());
  if (w.error != 0) {
    EXPECT_TRUE(last[0].error());
    EXPECT_EQ(last[0].get_int(tag::error_id), w.error) << last[0].get_text(tag::error_msg);
  } else {
    EXPECT_FALSE(last[0].error()) << last[0].get_text(tag::error_msg);
  }
  std::optional<Core::SecFundsView> funds;
  Core::HoldingView h;
  Core::OptionPositionView p;
  broker.with_core([&](Core& c) {
    funds = c.sec_funds(row.account);
    h = c.holding(row.account, w.holding);
    if (*w.contract) p = c.option_position(row.account, w.contract, w.side, w.covered);
  });
  ASSERT_TRUE(funds);
  EXPECT_DOUBLE_EQ(funds->cash, w.cash);
  EXPECT_DOUBLE_EQ(funds->frozen, w.frozen);
  EXPECT_DOUBLE_EQ(funds->margin_used, w.margin);
  EXPECT_DOUBLE_EQ(funds->available, w.available);
  if (std::string(row.account) == "o1") {
    EXPECT_DOUBLE_EQ(funds->buy_quota, w.quota);
  }
  EXPECT_EQ(h.total, w.total);
  EXPECT_EQ(h.sellable, w.sellable);
  EXPECT_EQ(h.today, w.today);
  EXPECT_EQ(h.frozen, w.frozen_shares);
  EXPECT_EQ(h.locked, w.locked);
  if (*w.contract) {
    EXPECT_EQ(p.volume, w.volume);
    EXPECT_EQ(p.available, w.pos_available);
    EXPECT_DOUBLE_EQ(p.margin, w.pos_margin);
  }
  // The front's funds answer carries the same figures.
  std::vector<bk::Frame> q = desk.Call(bk::Frame(bk::Kind::sec_qry_funds));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::cash), w.cash);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::available), w.available);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::margin_used), w.margin);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string out;
  for (const char* c = info.param.name; *c; ++c) {
    out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecuritiesTable, ::testing::ValuesIn(kRows), RowName);

// A broker of the scenario and a desk connected to it: open when both came up.
struct Started {
  static BrokerOptions Options() {
    BrokerOptions o;
    o.scenario = kScenario;
    return o;
  }
  Broker broker{Options()};
  const bool up = broker.start();
  Desk desk{broker.front_addresses()};
  const bool open = up && desk.Open();
};

// Requests the core reads are bounded: an over-long text or a login of the
// wrong account kind is refused, never cut or taken.
TEST(SecuritiesRequests, RefusedWhenOutOfBounds) {
  Started started;
  ASSERT_TRUE(started.open);
  Desk& desk = started.desk;
  bk::Frame before(bk::Kind::sec_qry_funds);
  std::vector<bk::Frame> a = desk.Call(before);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].get_int(tag::error_id), sb::kErrNotLoggedIn);
  bk::Frame wrong_kind(bk::Kind::sec_login);
  wrong_kind.add(tag::account_id, "s1").add(tag::password, "p1").add(tag::account_kind, 2);
  a = desk.Call(wrong_kind);
  EXPECT_EQ(a[0].get_int(tag::error_id), sb::kErrWrongAccountKind);
  bk::Frame good(bk::Kind::sec_login);
  good.add(tag::account_id, "s1").add(tag::password, "p1").add(tag::account_kind, 1);
  ASSERT_FALSE(desk.Call(good)[0].error());
  bk::Frame long_code(bk::Kind::sec_order_insert);
  long_code.add(tag::instrument_id, std::string(4000, '6')).add(tag::volume, 100).add_real(tag::price, 10.1);
  a = desk.Call(long_code);
  EXPECT_EQ(a[0].get_int(tag::error_id), sb::kErrBadRequest);
  // A price that is not a finite number never reaches the core: the frame
  // decoder refuses it as malformed (and the front ends the session).
  bk::Frame zero_price(bk::Kind::sec_order_insert);
  zero_price.add(tag::instrument_id, "600000").add(tag::volume, 100).add_real(tag::price, 0.0);
  a = desk.Call(zero_price);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].get_int(tag::error_id), sb::kErrBadTick);
  bk::Frame huge(bk::Kind::sec_transfer);
  huge.add_real(tag::amount, 1e300).add(tag::transfer_direction, 1);
  EXPECT_EQ(desk.Call(huge)[0].get_int(tag::error_id), sb::kErrBadAmount);
  // Five levels each side of the book, best first.
  bk::Frame sec(bk::Kind::sec_qry_security);
  sec.add(tag::instrument_id, "600000");
  a = desk.Call(sec);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_DOUBLE_EQ(a[0].get_real(tag::bid_price_1), 9.9);
  EXPECT_DOUBLE_EQ(a[0].get_real(tag::bid_price_1 + 1), 9.8);
  EXPECT_DOUBLE_EQ(a[0].get_real(tag::ask_price_1), 10.1);
  EXPECT_EQ(a[0].get_int(tag::ask_volume_1 + 1), 500);
  EXPECT_FALSE(a[0].has(tag::ask_price_1 + 2));
}

// A volume of none, below none or above the bound is refused by every
// request that takes one.
TEST(SecuritiesRequests, VolumeOutOfRangeIsRefused) {
  Started started;
  ASSERT_TRUE(started.open);
  Desk& desk = started.desk;
  bk::Frame login(bk::Kind::sec_login);
  login.add(tag::account_id, "o1").add(tag::password, "p2").add(tag::account_kind, 2);
  ASSERT_FALSE(desk.Call(login)[0].error());
  const auto order = [](std::int64_t v) {
    bk::Frame f(bk::Kind::sec_order_insert);
    f.add(tag::instrument_id, "OPC").add(tag::volume, v).add_real(tag::price, 0.1001);
    return f;
  };
  const auto lock = [](std::int64_t v) {
    bk::Frame f(bk::Kind::sec_lock);
    f.add(tag::instrument_id, "510050").add(tag::volume, v);
    return f;
  };
  const auto exercise = [](std::int64_t v) {
    bk::Frame f(bk::Kind::sec_exercise);
    f.add(tag::instrument_id, "OPC").add(tag::volume, v);
    return f;
  };
  const auto combine = [](std::int64_t v) {
    bk::Frame f(bk::Kind::sec_combo_order);
    f.add(tag::strategy, "CNSJC").add(tag::leg1, "OPC").add(tag::leg2, "OPC2").add(tag::volume, v);
    return f;
  };
  const struct {
    const char* name;
    bk::Frame (*make)(std::int64_t);
  } requests[] = {{"order", order}, {"lock", lock}, {"exercise", exercise}, {"combination", combine}};
  for (const auto& r : requests) {
    for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{100000001}}) {
      SCOPED_TRACE(std::string(r.name) + " of " + std::to_string(v));
      const std::vector<bk::Frame> a = desk.Call(r.make(v));
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].get_int(tag::error_id), sb::kErrBadVolume);
    }
  }
}

// A price so small that the money buys more than any count: the answer is
// the bound, and for an option the other limits that still hold (cash over
// the fee of a contract), never a count cut to nothing by an overflow.
TEST(SecuritiesRequests, MaxVolumeOfATinyPriceIsBounded) {
  const struct {
    const char* account;
    const char* password;
    int kind;
    const char* code;
    std::int64_t want;
  } rows[] = {
      {"s1", "p1", 1, "600000", 1000000000},  // the bound of every answer
      {"o1", "p2", 2, "OPC", 50000},          // cash 100000 over the fee of 2 a contract
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    Started fresh;
    ASSERT_TRUE(fresh.open);
    bk::Frame login(bk::Kind::sec_login);
    login.add(tag::account_id, r.account).add(tag::password, r.password).add(tag::account_kind, r.kind);
    ASSERT_FALSE(fresh.desk.Call(login)[0].error());
    bk::Frame max(bk::Kind::sec_qry_max_volume);
    max.add(tag::instrument_id, r.code).add(tag::direction, 0).add(tag::open_close, 1).add_real(tag::price, 1e-300);
    const std::vector<bk::Frame> a = fresh.desk.Call(max);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_FALSE(a[0].error());
    EXPECT_EQ(a[0].get_int(tag::max_volume), r.want);
  }
}

}  // namespace YZ_TEST_UNIT

namespace YZ_TEST_UNIT {

// Risk: margin used over cash.  Two sold OPC hold 6000 against a cash of
// 100000 + 1998 - 4 = 101994: 5.88 %.
TEST(SecuritiesFunds, RiskWorkedOutByHand) {
  Started started;
  ASSERT_TRUE(started.open);
  Desk& desk = started.desk;
  bk::Frame login(bk::Kind::sec_login);
  login.add(tag::account_id, "o1").add(tag::password, "p2");
  ASSERT_FALSE(desk.Call(login)[0].error());
  bk::Frame sell(bk::Kind::sec_order_insert);
  sell.add(tag::instrument_id, "OPC").add(tag::direction, 1).add(tag::open_close, 1);
  sell.add_real(tag::price, 0.0999).add(tag::volume, 2);
  ASSERT_FALSE(desk.Call(sell)[0].error());
  std::vector<bk::Frame> q = desk.Call(bk::Frame(bk::Kind::sec_qry_funds));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::margin_used), 6000);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::cash), 101994);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::risk), 5.88);
  EXPECT_DOUBLE_EQ(q[0].get_real(tag::buy_quota), 5000);
}

TEST(SecuritiesScenario, TheDefaultOneLoadsBesideTheFuturesOne) {
  class NoSink : public sb::CoreSink {
   public:
    void deliver(std::int64_t, const bk::Frame&) override {}
  } sink;
  Core core(&sink);
  std::string error;
  ASSERT_TRUE(core.load_scenario(Core::default_securities_scenario(), &error)) << error;
  EXPECT_EQ(core.holding("1001", "600000").sellable, 1000);
  EXPECT_EQ(core.holding("2001", "510050").total, 100000);
  ASSERT_TRUE(core.sec_funds("2001"));
  EXPECT_DOUBLE_EQ(core.sec_funds("2001")->buy_quota, 200000);
  ASSERT_TRUE(core.load_scenario(Core::default_scenario(), &error)) << error;
  EXPECT_FALSE(core.sec_funds("1001"));
  // A securities statement that names what does not exist fails with its line.
  EXPECT_FALSE(core.load_scenario("holding nobody 600000 100\n", &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

}  // namespace YZ_TEST_UNIT

// Matching as a table: each row starts a fresh broker, sends its orders
// through FrontClient sessions and checks the last order's state, its
// trades, and the funds and positions, all worked out by hand.
//
// Instrument ag: multiplier 10, tick 1, limits 900..1100, margin 10 %,
// open commission 0.01 % of the money, close 1 per lot, close today 2 per
// lot; last 999; the synthetic counterparty asks 5 at 1000 and 5 at 1001,
// bids 5 at 998 and 5 at 997.
#include <gtest/gtest.h>

#include <cmath>

#include "broker_desk.h"
#include "yz/sim/broker/types.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using yz::sim::broker::Broker;
using yz::sim::broker::BrokerOptions;
namespace sb = yz::sim::broker;

// i3 holds 2 lots from before today at 990, and i4 has only 1000 of balance. halted exists only to
// be refused as not trading. Each investor has its own user, so each desk trades for one account.
const char* kScenario = R"(day 20261215
heartbeat 200
front tcp
exchange SGE 上海黄金交易所
instrument ag exchange=SGE multiplier=10 tick=1 upper=1100 lower=900 min=1 max=50 margin=0.1 open_money=0.0001 close_volume=1 close_today_volume=2 last=999 bid=998 ask=1000 depth=2 level=5
instrument halted exchange=SGE multiplier=10 tick=1 last=999 state=no_trading
user u1 broker=9999 password=p1
investor i1 broker=9999 user=u1 balance=100000
user u2 broker=9999 password=p2
investor i2 broker=9999 user=u2 balance=100000
user u3 broker=9999 password=p3
investor i3 broker=9999 user=u3 balance=100000
position i3 ag long 2 price=990
user u4 broker=9999 password=p4
investor i4 broker=9999 user=u4 balance=1000
)";

// One order sent by one session. The numeric fields go straight into the frame, and the defaults
// of 0 are sent as they are. For example, {1, kBuy, kOpen, 1000, 8, 0, 1} sets time_condition to
// 1, for immediate-or-cancel.
struct Step {
  int desk;  // 1..4: the session of u1..u4
  int direction, offset;
  double price;
  std::int64_t volume;
  int price_type = 0, time_condition = 0, volume_condition = 0;
  std::int64_t min_fill = 0;
  const char* instrument = "ag";
};

// Fields are filled by position in kRows, in declaration order. For example, row one buys 3 at
// 1000: margin 3 * 1000 * 10 * 0.1 = 3000 and commission 3 * 10000 * 0.0001 = 3. Balance is 100000
// - 3 = 99997 and available is 99997 - 3000 = 96997.
struct Want {
  std::int64_t error = 0;  // the last order's refusal, 0 accepted
  std::int64_t status = 0, traded = 0, left = 0;
  std::size_t trades = 0;
  double balance, available, margin, frozen_margin, frozen_commission, commission;
  double close_profit, position_profit;
  std::int64_t long_total, long_today, short_total;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  Want want;
};

// The codes as the core reads them: offset 2 is close today, and statuses 1, 3, 4 and 5 are
// queued, filled, partly cancelled and cancelled.
constexpr int kBuy = 0, kSell = 1, kOpen = 0, kClose = 1, kCloseToday = 2;
constexpr std::int64_t kQueued = 1, kFilled = 3, kPartCancelled = 4, kCancelled = 5;

const Row kRows[] = {
    {"limit buy at the best ask", {{1, kBuy, kOpen, 1000, 3}},
     {0, kFilled, 3, 0, 1, 99997, 96997, 3000, 0, 0, 3, 0, 0, 3, 3, 0}},
    // 5 @1000 + 2 @1001; last 1001, so the 1000 lots gain 5 * 10 * 1.
    {"limit buy walks two levels", {{1, kBuy, kOpen, 1001, 7}},
     {0, kFilled, 7, 0, 2, 100043, 93041, 7002, 0, 0, 7, 0, 50, 7, 7, 0}},
    // Frozen: 999 * 2 * 10 * 0.1 margin, 1.998 commission.
    {"limit buy below the ask rests", {{1, kBuy, kOpen, 999, 2}},
     {0, kQueued, 0, 2, 0, 100000, 98000, 0, 1998, 2, 0, 0, 0, 0, 0, 0}},
    {"immediate-or-cancel takes what is there", {{1, kBuy, kOpen, 1000, 8, 0, 1}},
     {0, kPartCancelled, 5, 3, 1, 99995, 94995, 5000, 0, 0, 5, 0, 0, 5, 5, 0}},
    {"minimum volume met", {{1, kBuy, kOpen, 1000, 8, 0, 0, 1, 5}},
     {0, kPartCancelled, 5, 3, 1, 99995, 94995, 5000, 0, 0, 5, 0, 0, 5, 5, 0}},
    {"minimum volume not met", {{1, kBuy, kOpen, 1000, 8, 0, 0, 1, 6}},
     {0, kCancelled, 0, 8, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"fill-or-kill beyond the depth", {{1, kBuy, kOpen, 1001, 11, 0, 0, 2}},
     {0, kCancelled, 0, 11, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // 5 @1000 + 1 @1001: margin 6001, commission 6.001.
    {"market buy", {{1, kBuy, kOpen, 0, 6, 1}},
     {0, kFilled, 6, 0, 2, 100044, 94043, 6001, 0, 0, 6, 0, 50, 6, 6, 0}},
    {"sell open at the bid", {{1, kSell, kOpen, 998, 2}},
     {0, kFilled, 2, 0, 1, 99998, 98002, 1996, 0, 0, 2, 0, 0, 0, 0, 2}},
    // u2's resting sell at 1000 goes before the synthetic ask at 1000.
    {"another session's order before the synthetic quote",
     {{2, kSell, kOpen, 1000, 2}, {1, kBuy, kOpen, 1000, 3}},
     {0, kFilled, 3, 0, 2, 99997, 96997, 3000, 0, 0, 3, 0, 0, 3, 3, 0}},
    // Close 2 of 3 today at 998: close profit -40, commission 3 + 2 * 2,
    // the last lot loses 20 at 998.
    {"close today", {{1, kBuy, kOpen, 1000, 3}, {1, kSell, kCloseToday, 998, 2}},
     {0, kFilled, 2, 0, 1, 99933, 98933, 1000, 0, 0, 7, -40, -20, 1, 1, 0}},
    // Yesterday's 2 @990 closed at 998: profit 160, commission 2.
    {"close yesterday's position", {{3, kSell, kClose, 998, 2}},
     {0, kFilled, 2, 0, 1, 100158, 100158, 0, 0, 0, 2, 160, 0, 0, 0, 0}},
    {"unknown instrument", {{1, kBuy, kOpen, 1000, 1, 0, 0, 0, 0, "nope"}},
     {sb::kErrNoInstrument, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"empty instrument", {{1, kBuy, kOpen, 1000, 1, 0, 0, 0, 0, ""}},
     {sb::kErrNoInstrument, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"volume zero", {{1, kBuy, kOpen, 1000, 0}},
     {sb::kErrBadVolume, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"volume above the maximum", {{1, kBuy, kOpen, 1000, 51}},
     {sb::kErrBadVolume, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"price off the tick", {{1, kBuy, kOpen, 999.5, 1}},
     {sb::kErrBadTick, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"price above the limit", {{1, kBuy, kOpen, 1101, 1}},
     {sb::kErrPriceLimit, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"instrument not trading", {{1, kBuy, kOpen, 999, 1, 0, 0, 0, 0, "halted"}},
     {sb::kErrNotTrading, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // 1000 margin + 1 commission against 1000 available.
    {"funds short", {{4, kBuy, kOpen, 1000, 1}},
     {sb::kErrNoFunds, 0, 0, 0, 0, 1000, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"close without a position", {{1, kSell, kClose, 998, 1}},
     {sb::kErrNoPosition, 0, 0, 0, 0, 100000, 100000, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // Only yesterday's lots: none to close today.  Position profit (999-990)*2*10.
    {"close today without today's lots", {{3, kSell, kCloseToday, 998, 1}},
     {sb::kErrNoPosition, 0, 0, 0, 0, 100180, 98200, 1980, 0, 0, 0, 0, 180, 2, 0, 0}},
};

// Each row runs on its own broker, so no row sees another's orders, funds or book.
class MatchingTable : public ::testing::TestWithParam<Row> {};

TEST_P(MatchingTable, OrderTradesFundsAndPositions) {
  const Row& row = GetParam();
  BrokerOptions o;
  o.scenario = kScenario;
  Broker broker(o);
  std::string error;
  ASSERT_TRUE(broker.start(&error)) << error;
  std::vector<std::unique_ptr<Desk>> desks;
  // All four sessions log in whatever the row uses, so any step may name any desk.
  for (int i = 1; i <= 4; ++i) {
    desks.push_back(std::make_unique<Desk>(broker.front_addresses()));
    ASSERT_TRUE(desks.back()->Open());
    ASSERT_TRUE(desks.back()->Login("u" + std::to_string(i), "p" + std::to_string(i)));
  }
  std::vector<bk::Frame> last;
  for (const Step& s : row.steps) {
    // The extra tags are added even when 0, so every order carries an explicit price type, time
    // condition, volume condition and minimum fill.
    bk::Frame f = OrderFrame(s.instrument, s.direction, s.offset, s.price, s.volume);
    f.add(tag::price_type, s.price_type).add(tag::time_condition, s.time_condition);
    f.add(tag::volume_condition, s.volume_condition).add(tag::min_fill_volume, s.min_fill);
    // desk is 1-based. Each order must get exactly one answer, and last keeps only the final
    // step's.
    last = desks[static_cast<std::size_t>(s.desk - 1)]->Call(f);
    ASSERT_EQ(last.size(), 1u);
  }
  const Want& w = row.want;
  // All later checks go through the last step's session, so funds and positions are those of its
  // investor.
  Desk& desk = *desks[static_cast<std::size_t>(row.steps.back().desk - 1)];
  if (w.error != 0) {
    EXPECT_TRUE(last[0].error());
    EXPECT_EQ(last[0].get_int(tag::error_id), w.error) << last[0].get_text(tag::error_msg);
    // A refused order is also told asynchronously as an insert-error return, besides the answer.
    EXPECT_TRUE(desk.WaitReturns(bk::Kind::ret_order_insert_error, 1));
  } else {
    ASSERT_FALSE(last[0].error()) << last[0].get_text(tag::error_msg);
    const std::string sys = last[0].get_text(tag::order_sys_id);
    bool found = false;
    // The order is found by the sys id from the insert answer among all of the session's orders.
    // Its status, traded and left volumes are checked only if it is found.
    for (const bk::Frame& f : desk.Call(bk::Frame(bk::Kind::qry_order))) {
      if (f.get_text(tag::order_sys_id) != sys) continue;
      found = true;
      EXPECT_EQ(f.get_int(tag::order_status), w.status);
      EXPECT_EQ(f.get_int(tag::volume_traded), w.traded);
      EXPECT_EQ(f.get_int(tag::volume_left), w.left);
    }
    EXPECT_TRUE(found);
    std::size_t trades = 0;
    for (const bk::Frame& f : desk.Call(bk::Frame(bk::Kind::qry_trade))) {
      // The comparison adds 1 for each trade of this order and 0 for any other trade.
      trades += f.get_text(tag::order_sys_id) == sys;
    }
    EXPECT_EQ(trades, w.trades);
  }
  std::vector<bk::Frame> funds = desk.Call(bk::Frame(bk::Kind::qry_funds));
  ASSERT_EQ(funds.size(), 1u);
  const bk::Frame& f = funds[0];
  EXPECT_DOUBLE_EQ(f.get_real(tag::balance), w.balance);
  EXPECT_DOUBLE_EQ(f.get_real(tag::available), w.available);
  EXPECT_DOUBLE_EQ(f.get_real(tag::curr_margin), w.margin);
  EXPECT_DOUBLE_EQ(f.get_real(tag::frozen_margin), w.frozen_margin);
  EXPECT_DOUBLE_EQ(f.get_real(tag::frozen_commission), w.frozen_commission);
  EXPECT_DOUBLE_EQ(f.get_real(tag::commission), w.commission);
  EXPECT_DOUBLE_EQ(f.get_real(tag::close_profit), w.close_profit);
  EXPECT_DOUBLE_EQ(f.get_real(tag::position_profit), w.position_profit);
  std::int64_t long_total = 0, long_today = 0, short_total = 0;
  // Direction 0 counts as long. Today's lots are summed only for long rows, and everything else is
  // added to short.
  for (const bk::Frame& p : desk.Call(bk::Frame(bk::Kind::qry_position))) {
    if (p.get_int(tag::direction) == 0) {
      long_total += p.get_int(tag::position);
      long_today += p.get_int(tag::today_position);
    } else {
      short_total += p.get_int(tag::position);
    }
  }
  EXPECT_EQ(long_total, w.long_total);
  EXPECT_EQ(long_today, w.long_today);
  EXPECT_EQ(short_total, w.short_total);
}

// Each character that is not a letter or digit becomes '_', so "close today" names the case
// close_today. This keeps names legal for gtest, and the table's names stay distinct after the
// change.
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string out;
  for (const char* p = info.param.name; *p; ++p) {
    out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return out;
}

// One case per row of kRows, named by RowName.
INSTANTIATE_TEST_SUITE_P(Cases, MatchingTable, ::testing::ValuesIn(kRows), RowName);

}  // namespace

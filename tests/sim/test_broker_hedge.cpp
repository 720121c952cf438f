// Hedge flags and exercise orders in the broker core: positions of one
// instrument and side are kept apart by the hedge of the orders that made
// them, a pending exercise holds its lots, and an exercise's action is
// echoed wherever the exercise is told.
//
// Option ag-C: multiplier 10, tick 1; the synthetic counterparty asks 5 at
// 21 and bids 5 at 19.  Investor i1 holds 3 long speculation lots and 2
// covered ones.
#include <gtest/gtest.h>

#include "broker_desk.h"
#include "yz/sim/broker/types.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using yz::sim::broker::Broker;
using yz::sim::broker::BrokerOptions;
using yz::sim::broker::Core;
namespace sb = yz::sim::broker;

// ag has one level of 5 lots each side, at ask 1000 and bid 998, so small buys at 1000 fill at
// once. i1 starts with no ag position, so every ag lot in these tests comes from the tests' own
// trades.
const char* kScenario = R"(day 20261215
heartbeat 200
front tcp
exchange SGE 上海黄金交易所
instrument ag exchange=SGE multiplier=10 tick=1 upper=1100 lower=900 min=1 max=50 margin=0.1 last=999 bid=998 ask=1000 depth=1 level=5
instrument ag-C exchange=SGE class=option option=call strike=1000 underlying=ag multiplier=10 tick=1 margin=0.1 last=20 bid=19 ask=21 depth=1 level=5
user u1 broker=9999 password=p1
investor i1 broker=9999 user=u1 balance=100000
position i1 ag-C long 3 price=20
position i1 ag-C long 2 price=20 hedge=covered
)";

// Each test gets a fresh broker built from kScenario and one desk logged in as u1, which trades
// for investor i1. The broker must start before its front addresses are read for the desk.
class BrokerHedge : public ::testing::Test {
 protected:
  void SetUp() override {
    BrokerOptions o;
    o.scenario = kScenario;
    broker_ = std::make_unique<Broker>(o);
    std::string error;
    ASSERT_TRUE(broker_->start(&error)) << error;
    desk_ = std::make_unique<Desk>(broker_->front_addresses());
    ASSERT_TRUE(desk_->Open());
    ASSERT_TRUE(desk_->Login("u1", "p1"));
  }

  // Reads i1's long position for one instrument and hedge straight from the core under with_core,
  // not through the front, so it shows frozen lots the front may not report.
  sb::PositionView Position(const char* instrument, sb::Hedge hedge) {
    sb::PositionView v;
    broker_->with_core([&](Core& c) { v = c.position("i1", instrument, sb::PosSide::long_side, hedge); });
    return v;
  }

  // Sends an exercise order for ag-C with the given volume, hedge and action. It returns the first
  // answer frame, or an empty Frame when there is no answer.
  bk::Frame Exec(std::int64_t volume, sb::Hedge hedge, sb::ExecAction action) {
    bk::Frame e(bk::Kind::exec_order_insert);
    e.add(tag::instrument_id, "ag-C").add(tag::volume, volume);
    e.add(tag::hedge, static_cast<std::int64_t>(hedge));
    e.add(tag::exec_action, static_cast<std::int64_t>(action));
    std::vector<bk::Frame> a = desk_->Call(e);
    return a.empty() ? bk::Frame() : a[0];
  }

  std::unique_ptr<Broker> broker_;
  std::unique_ptr<Desk> desk_;
};

TEST_F(BrokerHedge, OrdersTradesAndPositionsCarryTheirHedge) {
  // Buy-open 2 at 1000 tagged arbitrage. The next order carries no hedge tag and is expected to
  // count as speculation, so the two fills must land in separate positions.
  bk::Frame arb = OrderFrame("ag", 0, 0, 1000, 2);
  arb.add(tag::hedge, static_cast<std::int64_t>(sb::Hedge::arbitrage));
  ASSERT_FALSE(desk_->Call(arb)[0].error());
  ASSERT_FALSE(desk_->Call(OrderFrame("ag", 0, 0, 1000, 1))[0].error());
  // One trade return per order: the arbitrage order's comes first, then the speculation one's.
  ASSERT_TRUE(desk_->WaitReturns(bk::Kind::ret_trade, 2));
  const std::vector<bk::Frame> trades = desk_->Returns(bk::Kind::ret_trade);
  EXPECT_EQ(trades[0].get_int(tag::hedge), static_cast<std::int64_t>(sb::Hedge::arbitrage));
  EXPECT_EQ(trades[1].get_int(tag::hedge), static_cast<std::int64_t>(sb::Hedge::speculation));
  EXPECT_EQ(desk_->Returns(bk::Kind::ret_order).front().get_int(tag::hedge),
            static_cast<std::int64_t>(sb::Hedge::arbitrage));

  EXPECT_EQ(Position("ag", sb::Hedge::arbitrage).total, 2);
  EXPECT_EQ(Position("ag", sb::Hedge::speculation).total, 1);
  bk::Frame q(bk::Kind::qry_position);
  q.add(tag::instrument_id, "ag");
  std::vector<bk::Frame> rows = desk_->Call(q);
  // One row per hedge for the same instrument and side: 2 arbitrage and 1 speculation, never one
  // merged row of 3.
  ASSERT_EQ(rows.size(), 2u);
  for (const bk::Frame& r : rows) {
    const bool arbitrage = r.get_int(tag::hedge) == static_cast<std::int64_t>(sb::Hedge::arbitrage);
    EXPECT_EQ(r.get_int(tag::position), arbitrage ? 2 : 1);
  }

  // A close takes only lots of its own hedge.
  bk::Frame close = OrderFrame("ag", 1, 1, 998, 2);
  // Without a hedge tag the close counts as speculation, which holds only 1 lot against the 2
  // asked, so it is refused. With the arbitrage tag the same frame closes both arbitrage lots.
  EXPECT_EQ(desk_->Call(close)[0].get_int(tag::error_id), sb::kErrNoPosition);
  close.add(tag::hedge, static_cast<std::int64_t>(sb::Hedge::arbitrage));
  EXPECT_FALSE(desk_->Call(close)[0].error());
  ASSERT_TRUE(desk_->WaitReturns(bk::Kind::ret_trade, 3));
  EXPECT_EQ(Position("ag", sb::Hedge::arbitrage).total, 0);
  EXPECT_EQ(Position("ag", sb::Hedge::speculation).total, 1);
}

TEST_F(BrokerHedge, APendingExerciseHoldsItsLots) {
  // The exercise of 2 of the 3 speculation lots leaves the position at 3 but freezes 2 of them.
  const bk::Frame first = Exec(2, sb::Hedge::speculation, sb::ExecAction::exercise);
  ASSERT_FALSE(first.error());
  EXPECT_EQ(Position("ag-C", sb::Hedge::speculation).exec_frozen, 2);
  // Only one lot is free: a second exercise of two and a close of two are refused.
  EXPECT_EQ(Exec(2, sb::Hedge::speculation, sb::ExecAction::exercise).get_int(tag::error_id),
            sb::kErrNoPosition);
  // A sell-close of 2 at 19 meets the same single free lot as the exercise did.
  EXPECT_EQ(desk_->Call(OrderFrame("ag-C", 1, 1, 19, 2))[0].get_int(tag::error_id), sb::kErrNoPosition);
  const bk::Frame second = Exec(1, sb::Hedge::speculation, sb::ExecAction::exercise);
  ASSERT_FALSE(second.error());

  bk::Frame q(bk::Kind::qry_position);
  q.add(tag::instrument_id, "ag-C");
  // After both exercises the speculation row still holds 3 lots, all frozen. The covered row is
  // untouched at 2, with none frozen.
  for (const bk::Frame& r : desk_->Call(q)) {
    const bool covered = r.get_int(tag::hedge) == static_cast<std::int64_t>(sb::Hedge::covered);
    EXPECT_EQ(r.get_int(tag::position), covered ? 2 : 3);
    EXPECT_EQ(r.get_int(tag::exec_frozen), covered ? 0 : 3);
  }

  // A cancel gives its lots back; a resolved exercise takes its own.
  bk::Frame cancel(bk::Kind::exec_order_action);
  // The cancel names the exercise by the exec_id from its insert answer.
  cancel.add(tag::exec_id, first.get_text(tag::exec_id));
  ASSERT_FALSE(desk_->Call(cancel)[0].error());
  EXPECT_EQ(Position("ag-C", sb::Hedge::speculation).exec_frozen, 1);
  // resolve_exec with true executes the second exercise. Its one lot leaves the position: total 3
  // - 1 = 2, and frozen 1 - 1 = 0.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.resolve_exec(second.get_text(tag::exec_id), true, "")); });
  const sb::PositionView after = Position("ag-C", sb::Hedge::speculation);
  EXPECT_EQ(after.exec_frozen, 0);
  EXPECT_EQ(after.total, 2);
  EXPECT_EQ(Position("ag-C", sb::Hedge::covered).total, 2);
}

TEST_F(BrokerHedge, AnExerciseEchoesItsActionAndHedge) {
  // An abandon of both covered lots still freezes them, just as an exercise does.
  const bk::Frame a = Exec(2, sb::Hedge::covered, sb::ExecAction::abandon);
  ASSERT_FALSE(a.error());
  ASSERT_TRUE(desk_->WaitReturns(bk::Kind::ret_exec_order, 1));
  const bk::Frame ret = desk_->Returns(bk::Kind::ret_exec_order).back();
  // The fixture is fresh, so this abandon is the only exercise order listed.
  const bk::Frame listed = desk_->Call(bk::Frame(bk::Kind::qry_exec_order)).at(0);
  for (const bk::Frame* f : {&a, &ret, &listed}) {
    EXPECT_EQ(f->get_int(tag::exec_action), static_cast<std::int64_t>(sb::ExecAction::abandon));
    EXPECT_EQ(f->get_int(tag::hedge), static_cast<std::int64_t>(sb::Hedge::covered));
  }
  EXPECT_EQ(Position("ag-C", sb::Hedge::covered).exec_frozen, 2);
  EXPECT_EQ(Position("ag-C", sb::Hedge::speculation).exec_frozen, 0);
  // The covered lots are all held: a third covered exercise is refused.
  EXPECT_EQ(Exec(1, sb::Hedge::covered, sb::ExecAction::exercise).get_int(tag::error_id),
            sb::kErrNoPosition);
}

}  // namespace YZ_TEST_UNIT

namespace YZ_TEST_UNIT {

TEST_F(BrokerHedge, TheExchangeRefusesAnOrderInItsOnlyReturn) {
  // The core refuses i1's next single order with this message. The insert answer is still not an
  // error: the refusal arrives only in the order return.
  broker_->with_core([](Core& c) { c.reject_next_orders("i1", 1, "价格超出限制"); });
  const std::vector<bk::Frame> a = desk_->Call(OrderFrame("ag", 0, 0, 1000, 1));
  ASSERT_FALSE(a.at(0).error());
  ASSERT_TRUE(desk_->WaitReturns(bk::Kind::ret_order, 1));
  // The next order is the broker's own again: its first return tells it pending.
  ASSERT_FALSE(desk_->Call(OrderFrame("ag", 0, 0, 990, 1))[0].error());
  ASSERT_TRUE(desk_->WaitReturns(bk::Kind::ret_order, 2));
  const std::vector<bk::Frame> r = desk_->Returns(bk::Kind::ret_order);
  EXPECT_EQ(r[0].get_int(tag::order_status), static_cast<std::int64_t>(sb::OrderStatus::rejected));
  EXPECT_EQ(r[0].get_int(tag::submit_status), static_cast<std::int64_t>(sb::SubmitStatus::rejected));
  EXPECT_EQ(r[0].get_text(tag::status_msg), "价格超出限制");
  EXPECT_EQ(r[1].get_int(tag::order_status), static_cast<std::int64_t>(sb::OrderStatus::pending));
  EXPECT_TRUE(desk_->Returns(bk::Kind::ret_trade).empty());
  broker_->with_core([](Core& c) {
    const sb::FundsView v = *c.funds("i1");
    // 990 * 10 * 0.1 = 990. The refused order left nothing frozen.
    EXPECT_NEAR(v.frozen_margin, 990 * 10 * 0.1, 1e-6);  // only the resting order's
  });
}

}  // namespace YZ_TEST_UNIT

// The broker's sessions and services through FrontClient: returns to every
// session of an investor, flow replay, new sessions on reconnect, login and
// authentication, passwords, cancels, control fills, parked orders,
// exercise, settlement, notices and banks.
#include <gtest/gtest.h>

#include "broker_desk.h"
#include "yz/sim/broker/types.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using yz::sim::broker::Broker;
using yz::sim::broker::BrokerOptions;
using yz::sim::broker::Core;
namespace sb = yz::sim::broker;

// Scenario text that the broker parses line by line. It sets the trading day, a TCP front, one
// exchange and three instruments: ag trading with bid 998 and ask 1000, au still before_trading,
// and a call option on ag. It also sets up u1, who must authenticate with app1/code1, and u2.
// Investor i1 holds 3 long option lots and a bank account with 5000. Investors i2 and i3 both
// belong to u2. The final statement line is left open, with no newline, so SetUp can extend its
// text.
const char* kScenario = R"(day 20261215
heartbeat 200
front tcp
exchange SGE 上海黄金交易所
instrument ag exchange=SGE multiplier=10 tick=1 upper=1100 lower=900 min=1 max=50 margin=0.1 last=999 bid=998 ask=1000 depth=2 level=5
instrument au exchange=SGE multiplier=1 tick=1 upper=600 lower=400 margin=0.1 last=500 bid=499 ask=501 depth=1 level=10 state=before_trading
instrument ag-C-1000 exchange=SGE class=option option=call strike=1000 underlying=ag multiplier=10 tick=1 margin=0.1 last=20 bid=19 ask=21 depth=1 level=10
user u1 broker=9999 password=p1 app=app1 auth=code1 auth_required=1
investor i1 broker=9999 user=u1 password=fund1 balance=100000
position i1 ag-C-1000 long 3 price=20
bank i1 id=1 branch=01 name=工商银行 account=6222001 password=bank1 balance=5000
user u2 broker=9999 password=p2
investor i2 broker=9999 user=u2 balance=100000 code=SGE:0200001
investor i3 broker=9999 user=u2 name=第二账户 balance=50000 code=SGE:0300001
notice 系统将于今晚维护
statement i1 20261214 )" "结算单" R"( )";

// Each test gets its own Broker built from the scenario, so orders, passwords and flows never
// carry over between tests.
class BrokerSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = kScenario;
    // A statement long enough to come in several records.
    for (int i = 0; i < 120; ++i) text += "第" + std::to_string(i) + "行\\n";
    // Ends the statement line that the raw literal left open. The appended lines use an escaped
    // "\n", which the settlement test expects to read back as a real newline.
    text += "\n";
    BrokerOptions o;
    o.scenario = text;
    broker_ = std::make_unique<Broker>(o);
    std::string error;
    // ASSERT here stops the test before any Desk tries to connect to a broker that did not start,
    // and it prints the start error.
    ASSERT_TRUE(broker_->start(&error)) << error;
  }

  // Connects a Desk, authenticates only for u1 (the only user with auth_required=1) and logs in.
  // Any user other than u1 gets password p2. The four numbers go to Login unchanged; the defaults
  // 2,0,2,0 are the settings the replay test shows replay nothing from before. EXPECT is used
  // because a function that returns a value cannot use ASSERT. Callers that must stop on failure
  // check HasFailure().
  std::unique_ptr<Desk> Open(const std::string& user = "u1", std::int64_t pm = 2, std::int64_t pf = 0,
                             std::int64_t qm = 2, std::int64_t qf = 0) {
    auto d = std::make_unique<Desk>(broker_->front_addresses());
    EXPECT_TRUE(d->Open());
    if (user == "u1") Authenticate(*d);
    EXPECT_TRUE(d->Login(user, user == "u1" ? "p1" : "p2", pm, pf, qm, qf));
    return d;
  }

  // The fields match u1's scenario line. The ASSERT returns only from this helper, not from the
  // calling test.
  void Authenticate(Desk& d) {
    bk::Frame a(bk::Kind::authenticate);
    a.add(tag::broker_id, "9999").add(tag::user_id, "u1").add(tag::app_id, "app1").add(tag::auth_code, "code1");
    std::vector<bk::Frame> r = d.Call(a);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].error());
  }

  // Owned by the fixture and destroyed after each test, which closes its fronts.
  std::unique_ptr<Broker> broker_;
};

// a and b are two sessions of investor i1, and other belongs to u2. An order at 1000, the
// scenario's ask, is expected to trade at once.
TEST_F(BrokerSessions, TwoSessionsOfOneInvestorBothGetItsReturns) {
  auto a = Open();
  auto b = Open();
  auto other = Open("u2");
  EXPECT_NE(a->session(), b->session());
  ASSERT_FALSE(a->Call(OrderFrame("ag", 0, 0, 1000, 2))[0].error());
  for (Desk* d : {a.get(), b.get()}) {
    ASSERT_TRUE(d->WaitReturns(bk::Kind::ret_trade, 1));
    // The order's filled return follows its trade's.
    std::vector<bk::Frame> orders;
    // Polled, because the filled order return can arrive after the trade return that the previous
    // wait saw.
    EXPECT_TRUE(WaitUntil([&] {
      orders = d->Returns(bk::Kind::ret_order);
      return !orders.empty() &&
             orders.back().get_int(tag::order_status) == static_cast<std::int64_t>(sb::OrderStatus::filled);
    }));
    ASSERT_FALSE(orders.empty());
    // Even in b's copy, the session id is that of a, the session that placed the order.
    EXPECT_EQ(orders.back().get_int(tag::session_id), a->session());
    // Private flow sequences run 1, 2, 3 ...
    for (std::size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(orders[i].flow, bk::Flow::private_flow);
  }
  // u2's session sees none of it.
  other->Call(bk::Frame(bk::Kind::qry_exchange));
  // The query round trip above gives any return already sent to this session time to arrive, so an
  // empty list is meaningful.
  EXPECT_TRUE(other->Returns(bk::Kind::ret_order).empty());
}

// A broker for many accounts: more connections than one wait set holds (64
// sockets, the fronts' listeners among them) are all served and log in.
TEST_F(BrokerSessions, ServesMoreConnectionsThanOneWaitSetHolds) {
  std::vector<std::unique_ptr<Desk>> desks;
  // 80 connections of u2, which needs no authentication. Together with the listeners this is more
  // than 64 sockets.
  for (int i = 0; i < 80; ++i) {
    desks.push_back(Open("u2"));
    // Open only records failures with EXPECT, so this stops at the first broken connection and
    // names it.
    ASSERT_FALSE(HasFailure()) << "connection " << i + 1;
  }
  // The first and the last still answer.
  for (Desk* d : {desks.front().get(), desks.back().get()}) {
    bk::Frame q(bk::Kind::qry_investor);
    q.add(tag::broker_id, "9999").add(tag::investor_id, "i2");
    std::vector<bk::Frame> r = d->Call(q);
    ASSERT_FALSE(r.empty());
    EXPECT_FALSE(r[0].error());
  }
}

// Shows what each set of login flow numbers replays from a private flow of four returns and a
// public flow of one bulletin.
TEST_F(BrokerSessions, ReplayModesOfThePrivateAndPublicFlows) {
  auto a = Open();
  // 999 is below the ask of 1000, so the order rests and yields two private returns.
  a->Call(OrderFrame("ag", 0, 0, 999, 1));  // pending + queued: 2 returns
  a->Call(OrderFrame("ag", 0, 0, 999, 1));  // 2 more
  // The bulletin goes to the public flow and does not count in i1's private sequence.
  broker_->with_core([](Core& c) { c.push_bulletin("公告一"); });
  std::uint64_t total = 0;
  broker_->with_core([&](Core& c) { total = c.private_sequence("i1"); });
  // 2 + 2 returns from the two resting orders.
  ASSERT_EQ(total, 4u);

  // By the asserts below, restart replays private sequences 1 to 4 and the bulletin. resume
  // replays only the private return after sequence 3, which is 4, and no bulletin. quick replays
  // nothing.
  auto restart = Open("u1", 0, 0, 0, 0);
  auto resume = Open("u1", 1, 3, 1, 1);
  auto quick = Open("u1", 2, 0, 2, 0);
  ASSERT_TRUE(restart->WaitReturns(bk::Kind::ret_order, 4));
  ASSERT_TRUE(restart->WaitReturns(bk::Kind::ret_bulletin, 1));
  std::vector<bk::Frame> r = restart->Returns(bk::Kind::ret_order);
  // Replayed returns keep their original numbering, 1 to 4.
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].sequence, i + 1);
  EXPECT_EQ(restart->Returns(bk::Kind::ret_bulletin)[0].get_text(tag::content), "公告一");

  ASSERT_TRUE(resume->WaitReturns(bk::Kind::ret_order, 1));
  resume->Call(bk::Frame(bk::Kind::qry_exchange));  // everything replayed is in by now
  ASSERT_EQ(resume->Returns(bk::Kind::ret_order).size(), 1u);
  EXPECT_EQ(resume->Returns(bk::Kind::ret_order)[0].sequence, 4u);
  EXPECT_TRUE(resume->Returns(bk::Kind::ret_bulletin).empty());

  quick->Call(bk::Frame(bk::Kind::qry_exchange));
  EXPECT_TRUE(quick->Returns(bk::Kind::ret_order).empty());
  // A new return reaches all three.
  a->Call(OrderFrame("ag", 0, 0, 999, 1));
  // The new resting order adds sequences 5 and 6, so the counts become 4+2, 1+2 and 0+2.
  EXPECT_TRUE(restart->WaitReturns(bk::Kind::ret_order, 6));
  EXPECT_TRUE(resume->WaitReturns(bk::Kind::ret_order, 3));
  EXPECT_TRUE(quick->WaitReturns(bk::Kind::ret_order, 2));
  EXPECT_EQ(quick->Returns(bk::Kind::ret_order)[0].sequence, 5u);
}

// A core that keeps no flows still numbers every return and replays nothing
// from before; the returns after go on being delivered, numbered on.
TEST_F(BrokerSessions, FlowsKeptOffStillNumberTheirFramesAndReplayWhatWasKept) {
  // Switching keeping off drops what was already kept, yet each return is still numbered and sent
  // live.
  auto a = Open();
  a->Call(OrderFrame("ag", 0, 0, 999, 1));  // 2 returns, kept
  // Issued after the first order, so only the second order's two returns fall under "counted
  // only".
  broker_->with_core([](Core& c) { c.set_keep_flows(false); });
  a->Call(OrderFrame("ag", 0, 0, 999, 1));  // 2 more, counted only
  std::uint64_t total = 0;
  broker_->with_core([&](Core& c) { total = c.private_sequence("i1"); });
  ASSERT_EQ(total, 4u);
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_order, 4));
  std::vector<bk::Frame> live = a->Returns(bk::Kind::ret_order);
  // The live session saw all four returns, numbered 1 to 4 without a gap.
  for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ(live[i].sequence, i + 1);

  auto restart = Open("u1", 0, 0, 0, 0);
  restart->Call(bk::Frame(bk::Kind::qry_exchange));  // everything replayed is in by now
  // Even the two returns sent while flows were kept are not replayed.
  EXPECT_TRUE(restart->Returns(bk::Kind::ret_order).empty());
  auto resume = Open("u1", 1, 3, 1, 1);
  resume->Call(bk::Frame(bk::Kind::qry_exchange));
  EXPECT_TRUE(resume->Returns(bk::Kind::ret_order).empty());
  // The next return is numbered on and reaches them all.
  a->Call(OrderFrame("ag", 0, 0, 999, 1));
  ASSERT_TRUE(restart->WaitReturns(bk::Kind::ret_order, 2));
  // The next order's returns are 5 and 6, continuing the count rather than restarting it.
  EXPECT_EQ(restart->Returns(bk::Kind::ret_order)[0].sequence, 5u);
  ASSERT_TRUE(resume->WaitReturns(bk::Kind::ret_order, 2));
  EXPECT_EQ(resume->Returns(bk::Kind::ret_order)[0].sequence, 5u);
  // Kept again, the flow replays from the frames kept since.
  broker_->with_core([](Core& c) { c.set_keep_flows(true); });
  a->Call(OrderFrame("ag", 0, 0, 999, 1));
  // 2 + 2 + 2 + 2 returns reached the original session. Only the last pair, 7 and 8, was kept.
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_order, 8));
  auto late = Open("u1", 0, 0, 0, 0);
  late->Call(bk::Frame(bk::Kind::qry_exchange));
  std::vector<bk::Frame> kept = late->Returns(bk::Kind::ret_order);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].sequence, 7u);
}

// An order reference is unique only within a session. Login reports the highest reference used so
// far.
TEST_F(BrokerSessions, ReconnectGetsANewSessionAndTheHighestOrderRef) {
  auto a = Open();
  const std::int64_t first = a->session();
  // No order has been placed yet, so the highest reference is "0".
  EXPECT_EQ(a->last_login().get_text(tag::max_order_ref), "0");
  bk::Frame o = OrderFrame("ag", 0, 0, 999, 1);
  o.add(tag::order_ref, "17");
  ASSERT_FALSE(a->Call(o)[0].error());
  std::vector<bk::Frame> dup = a->Call(o);
  // Reusing reference 17 in the same session is refused.
  EXPECT_EQ(dup[0].get_int(tag::error_id), sb::kErrDuplicateRef);

  ASSERT_TRUE(broker_->drop(first));
  // After the broker drops the session, the Desk reconnects by itself. Connects() reaching 2 marks
  // the new connection.
  ASSERT_TRUE(WaitUntil([&] { return a->Connects() == 2; }));
  EXPECT_NE(a->session(), first);
  // A new connection must authenticate again before u1 can log in.
  Authenticate(*a);
  ASSERT_TRUE(a->Login("u1", "p1"));
  // The highest reference used by the earlier session is carried over to this login.
  EXPECT_EQ(a->last_login().get_text(tag::max_order_ref), "17");
  EXPECT_EQ(a->last_login().get_int(tag::session_id), a->session());
  // The same reference in the new session is a new order.
  EXPECT_FALSE(a->Call(o)[0].error());
}

TEST_F(BrokerSessions, LoginNeedsAuthenticationAndTheRightPassword) {
  Desk d(broker_->front_addresses());
  ASSERT_TRUE(d.Open());
  // Any trading request before login is refused with kErrNotLoggedIn.
  std::vector<bk::Frame> r = d.Call(OrderFrame("ag", 0, 0, 999, 1));
  EXPECT_EQ(r[0].get_int(tag::error_id), sb::kErrNotLoggedIn);
  // Login for u1 is refused until the connection has authenticated.
  EXPECT_FALSE(d.Login("u1", "p1"));
  EXPECT_EQ(d.last_login().get_int(tag::error_id), sb::kErrNotAuthenticated);
  bk::Frame a(bk::Kind::authenticate);
  a.add(tag::broker_id, "9999").add(tag::user_id, "u1").add(tag::app_id, "app1").add(tag::auth_code, "bad");
  // A wrong auth code is refused with the same kErrNotAuthenticated error.
  EXPECT_EQ(d.Call(a)[0].get_int(tag::error_id), sb::kErrNotAuthenticated);
  Authenticate(d);
  EXPECT_FALSE(d.Login("u1", "wrong"));
  EXPECT_EQ(d.last_login().get_int(tag::error_id), sb::kErrBadLogin);
  // A wrong password returns both the code and this exact message.
  EXPECT_EQ(d.last_login().get_text(tag::error_msg), "用户名或密码错误");
  EXPECT_TRUE(d.Login("u1", "p1"));
  // The trading day comes from the scenario's day line.
  EXPECT_EQ(d.last_login().get_text(tag::trading_day), "20261215");
}

TEST_F(BrokerSessions, PasswordChanges) {
  auto a = Open();
  bk::Frame p(bk::Kind::user_password_update);
  p.add(tag::user_id, "u1").add(tag::password, "nope").add(tag::new_password, "newpass1");
  // The old password has to match before a new one is accepted.
  EXPECT_EQ(a->Call(p)[0].get_int(tag::error_id), sb::kErrBadOldPassword);
  // set replaces the field that was already added, so the same frame is sent again with the right
  // old password.
  p.set(tag::password, "p1");
  EXPECT_FALSE(a->Call(p)[0].error());
  broker_->with_core([](Core& c) { EXPECT_EQ(c.password_of("u1"), "newpass1"); });
  bk::Frame f(bk::Kind::account_password_update);
  f.add(tag::account_id, "i1").add(tag::password, "fund1").add(tag::new_password, "x");
  // The broker refuses the one-character "x" as too weak and accepts "fund22".
  EXPECT_EQ(a->Call(f)[0].get_int(tag::error_id), sb::kErrWeakPassword);
  f.set(tag::new_password, "fund22");
  EXPECT_FALSE(a->Call(f)[0].error());
  // The fund password now guards transfers.
  bk::Frame t(bk::Kind::query_bank_balance);
  t.add(tag::bank_id, "1").add(tag::bank_password, "bank1").add(tag::password, "fund1");
  // Bank requests check the fund password, so the old one is now refused.
  EXPECT_EQ(a->Call(t)[0].get_int(tag::error_id), sb::kErrBadFundPassword);
  t.set(tag::password, "fund22");
  EXPECT_FALSE(a->Call(t)[0].error());
}

TEST_F(BrokerSessions, CancelsAndRefusedCancels) {
  auto a = Open();
  // A buy of 2 lots at 999, below the ask, rests and freezes margin.
  std::vector<bk::Frame> r = a->Call(OrderFrame("ag", 0, 0, 999, 2));
  const std::string sys = r[0].get_text(tag::order_sys_id);
  const std::string ref = r[0].get_text(tag::order_ref);
  EXPECT_EQ(ref, "1");  // no reference given: the next after the highest
  bk::Frame c(bk::Kind::order_action);
  // Cancels by the session's order reference, without the exchange id.
  c.add(tag::order_ref, ref);
  EXPECT_FALSE(a->Call(c)[0].error());
  // Two returns from the insert, then a third for the cancel.
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_order, 3));
  EXPECT_EQ(a->Returns(bk::Kind::ret_order).back().get_int(tag::order_status),
            static_cast<std::int64_t>(sb::OrderStatus::cancelled));
  std::vector<bk::Frame> funds = a->Call(bk::Frame(bk::Kind::qry_funds));
  EXPECT_DOUBLE_EQ(funds[0].get_real(tag::frozen_margin), 0);
  // Cancelling released the frozen margin, so the full 100000 balance is available again.
  EXPECT_DOUBLE_EQ(funds[0].get_real(tag::available), 100000);
  bk::Frame again(bk::Kind::order_action);
  again.add(tag::order_sys_id, sys);
  // The same order looked up by exchange id is already finished, so a second cancel is refused.
  EXPECT_EQ(a->Call(again)[0].get_int(tag::error_id), sb::kErrOrderDone);
  again.set(tag::order_sys_id, "99999999");
  EXPECT_EQ(a->Call(again)[0].get_int(tag::error_id), sb::kErrNoOrder);
  // Each of the two refused cancels also sends an action-error return.
  EXPECT_TRUE(a->WaitReturns(bk::Kind::ret_order_action_error, 2));
}

TEST_F(BrokerSessions, ControlFillsAndPriceMoves) {
  auto a = Open();
  // 3 lots at 999 rest, and the core fills them by hand.
  const std::string sys = a->Call(OrderFrame("ag", 0, 0, 999, 3))[0].get_text(tag::order_sys_id);
  bool ok = false;
  // Fills one lot of the order, which leaves it partly traded and still queued.
  broker_->with_core([&](Core& c) { ok = c.fill_order(sys, 1, 0); });
  ASSERT_TRUE(ok);
  broker_->with_core([&](Core& c) {
    ASSERT_NE(c.order(sys), nullptr);
    EXPECT_EQ(c.order(sys)->status, sb::OrderStatus::part_queued);
    EXPECT_EQ(c.order(sys)->traded, 1);
  });
  // The ask comes down to 999 with one lot: one more fills.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.set_quote("ag", 999, 998, 999, 1, 1)); });
  // The fill from the quote change shows up as soon as set_quote returns.
  broker_->with_core([&](Core& c) { EXPECT_EQ(c.order(sys)->traded, 2); });
  // Rejecting the rest leaves the two filled lots and records the given message.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.reject_order(sys, "交易所撤单")); });
  broker_->with_core([&](Core& c) {
    EXPECT_EQ(c.order(sys)->status, sb::OrderStatus::part_cancelled);
    EXPECT_EQ(c.order(sys)->status_msg, "交易所撤单");
    EXPECT_EQ(c.trades("i1").size(), 2u);
    // Both fills reached the long position.
    EXPECT_EQ(c.position("i1", "ag", sb::PosSide::long_side).total, 2);
  });
}

// A core that keeps no trades still fills, moves the position and sends the
// trade return; the trades kept before stay, and kept again, the next fill
// is kept.
TEST_F(BrokerSessions, TradesKeptOffStillFillAndReturn) {
  auto a = Open();
  const std::string sys = a->Call(OrderFrame("ag", 0, 0, 999, 3))[0].get_text(tag::order_sys_id);
  // The ASSERT inside the lambda returns only from the lambda, and the test goes on after a failed
  // fill.
  const auto fill = [&] {
    bool ok = false;
    broker_->with_core([&](Core& c) { ok = c.fill_order(sys, 1, 0); });
    ASSERT_TRUE(ok);
  };
  fill();
  broker_->with_core([](Core& c) { c.set_keep_trades(false); });
  fill();
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_trade, 2));
  broker_->with_core([&](Core& c) {
    EXPECT_EQ(c.order(sys)->traded, 2);
    EXPECT_EQ(c.position("i1", "ag", sb::PosSide::long_side).total, 2);
    // Both fills moved the order and the position, but only the trade made while keeping was on is
    // stored.
    EXPECT_EQ(c.trades("i1").size(), 1u);
  });
  broker_->with_core([](Core& c) { c.set_keep_trades(true); });
  fill();
  // The third fill is stored again: the first trade plus this one.
  broker_->with_core([&](Core& c) { EXPECT_EQ(c.trades("i1").size(), 2u); });
}

TEST_F(BrokerSessions, ParkedOrdersGoOutWhenTradingStarts) {
  auto a = Open();
  // au starts before_trading. Changing the kind turns a normal order frame into a parked insert.
  bk::Frame p = OrderFrame("au", 0, 0, 501, 1);
  p.kind = bk::Kind::parked_order_insert;
  std::vector<bk::Frame> one = a->Call(p);
  ASSERT_FALSE(one[0].error());
  EXPECT_EQ(one[0].get_int(tag::parked_status), static_cast<std::int64_t>(sb::ParkedStatus::not_sent));
  std::vector<bk::Frame> two = a->Call(p);
  bk::Frame rm(bk::Kind::remove_parked_order);
  rm.add(tag::parked_id, two[0].get_text(tag::parked_id));
  EXPECT_FALSE(a->Call(rm)[0].error());
  EXPECT_EQ(a->Call(rm)[0].get_int(tag::error_id), sb::kErrNoParked);
  // The query lists both parked orders, including the removed one.
  EXPECT_EQ(a->Call(bk::Frame(bk::Kind::qry_parked_order)).size(), 2u);
  // Nothing is sent before trading starts.
  EXPECT_TRUE(a->Returns(bk::Kind::ret_order).empty());
  std::vector<bk::Frame> direct = a->Call(OrderFrame("au", 0, 0, 501, 1));
  // A direct au order is refused while au is not trading.
  EXPECT_EQ(direct[0].get_int(tag::error_id), sb::kErrNotTrading);

  // Switching au to continuous sends the remaining parked order. At 501, the ask, it trades, and a
  // status return follows.
  broker_->with_core([](Core& c) { c.set_state("au", sb::InstrumentState::continuous); });
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_parked_order, 1));
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_trade, 1));
  EXPECT_TRUE(a->WaitReturns(bk::Kind::ret_instrument_status, 1));
  // The round trip lets any late return arrive before the counts are checked.
  a->Call(bk::Frame(bk::Kind::qry_exchange));
  EXPECT_EQ(a->Returns(bk::Kind::ret_parked_order).size(), 1u);  // the removed one stays
  EXPECT_EQ(a->Returns(bk::Kind::ret_trade).size(), 1u);
  EXPECT_EQ(a->Returns(bk::Kind::ret_parked_order)[0].get_int(tag::parked_status),
            static_cast<std::int64_t>(sb::ParkedStatus::sent));

  // A parked cancel waits for trading to start again.
  const std::string sys = a->Call(OrderFrame("au", 0, 0, 499, 1))[0].get_text(tag::order_sys_id);
  broker_->with_core([](Core& c) { c.set_state("au", sb::InstrumentState::no_trading); });
  bk::Frame pc(bk::Kind::parked_action_insert);
  pc.add(tag::order_sys_id, sys).add(tag::instrument_id, "au");
  ASSERT_FALSE(a->Call(pc)[0].error());
  // The parked cancel is only held while au is in no_trading.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.order(sys)->active()); });
  broker_->with_core([](Core& c) { c.set_state("au", sb::InstrumentState::continuous); });
  // Back to continuous, the held cancel runs right away.
  broker_->with_core([&](Core& c) { EXPECT_EQ(c.order(sys)->status, sb::OrderStatus::cancelled); });
}

TEST_F(BrokerSessions, ExerciseOrdersAreHeldUntilResolved) {
  auto a = Open();
  bk::Frame e(bk::Kind::exec_order_insert);
  e.add(tag::instrument_id, "ag-C-1000").add(tag::volume, 5);
  // 5 lots exceed the 3 long option lots held, so exercise is refused.
  EXPECT_EQ(a->Call(e)[0].get_int(tag::error_id), sb::kErrNoPosition);
  e.set(tag::volume, 2);
  std::vector<bk::Frame> r = a->Call(e);
  ASSERT_FALSE(r[0].error());
  const std::string first = r[0].get_text(tag::exec_id);
  bk::Frame cancel(bk::Kind::exec_order_action);
  cancel.add(tag::exec_id, first);
  EXPECT_FALSE(a->Call(cancel)[0].error());
  // A cancelled exercise order counts as done, so a second cancel is refused.
  EXPECT_EQ(a->Call(cancel)[0].get_int(tag::error_id), sb::kErrOrderDone);
  const std::string second = a->Call(e)[0].get_text(tag::exec_id);
  // The core executes the second exercise order by hand.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.resolve_exec(second, true, "")); });
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_exec_order, 4));
  EXPECT_EQ(a->Returns(bk::Kind::ret_exec_order).back().get_int(tag::exec_status),
            static_cast<std::int64_t>(sb::ExecStatus::executed));
  // Only the executed 2 lots left the position: 3 − 2 = 1. The cancelled request took nothing.
  broker_->with_core([](Core& c) { EXPECT_EQ(c.position("i1", "ag-C-1000", sb::PosSide::long_side).total, 1); });
  std::vector<bk::Frame> q = a->Call(bk::Frame(bk::Kind::qry_exec_order));
  // Both exercise orders are listed, the cancelled one too.
  EXPECT_EQ(q.size(), 2u);
}

TEST_F(BrokerSessions, SettlementNoticesAndToken) {
  auto a = Open();
  std::vector<bk::Frame> s = a->Call(bk::Frame(bk::Kind::qry_settlement));
  // The statement is split across several frames. Their content joined in order gives the whole
  // text.
  ASSERT_GT(s.size(), 1u);  // a long statement comes in pieces
  std::string whole;
  for (const bk::Frame& f : s) whole += f.get_text(tag::content);
  EXPECT_EQ(whole.rfind("结算单", 0), 0u);
  // The escaped newlines from SetUp come back as real newlines, up to the last appended line.
  EXPECT_NE(whole.find("第119行\n"), std::string::npos);
  // Before confirming, the query answers with a single frame that has no fields.
  EXPECT_EQ(a->Call(bk::Frame(bk::Kind::qry_settlement_confirm))[0].fields.size(), 0u);
  EXPECT_FALSE(a->Call(bk::Frame(bk::Kind::settlement_confirm))[0].error());
  // Confirming records the current trading day.
  EXPECT_EQ(a->Call(bk::Frame(bk::Kind::qry_settlement_confirm))[0].get_text(tag::confirm_date), "20261215");
  EXPECT_EQ(a->Call(bk::Frame(bk::Kind::qry_notice))[0].get_text(tag::content), "系统将于今晚维护");
  // A notice pushed by the core for i1 arrives as a return.
  broker_->with_core([](Core& c) { EXPECT_TRUE(c.push_trading_notice("i1", "追加保证金通知")); });
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_trading_notice, 1));
  EXPECT_EQ(a->Returns(bk::Kind::ret_trading_notice)[0].get_text(tag::content), "追加保证金通知");
  // The token query answers directly and also sends a margin token return.
  std::vector<bk::Frame> t = a->Call(bk::Frame(bk::Kind::qry_margin_token));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FALSE(t[0].get_text(tag::token).empty());
  EXPECT_GT(t[0].get_int(tag::token_key_id), 0);
  EXPECT_TRUE(a->WaitReturns(bk::Kind::ret_margin_token, 1));
}

TEST_F(BrokerSessions, BankTransfersBothWays) {
  auto a = Open();
  // Each transfer uses i1's bank password bank1 and fund password fund1.
  auto transfer = [&](bk::Kind kind, double amount) {
    bk::Frame t(kind);
    t.add(tag::bank_id, "1").add(tag::bank_password, "bank1").add(tag::password, "fund1");
    t.add_real(tag::amount, amount);
    return a->Call(t);
  };
  std::vector<bk::Frame> in = transfer(bk::Kind::transfer_bank_to_broker, 1000);
  ASSERT_FALSE(in[0].error());
  // Serial numbers start at 1 for the first transfer.
  EXPECT_EQ(in[0].get_int(tag::serial), 1);
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_transfer, 1));
  EXPECT_EQ(a->Returns(bk::Kind::ret_transfer)[0].get_int(tag::transfer_status),
            static_cast<std::int64_t>(sb::TransferStatus::done));
  // A transfer from the bank counts as a deposit of 1000.
  EXPECT_DOUBLE_EQ(a->Call(bk::Frame(bk::Kind::qry_funds))[0].get_real(tag::deposit), 1000);

  // The bank rejects after the broker accepted: the answer is no error, the result is.
  broker_->with_core([](Core& c) { c.bank_reject_next("i1", 1, "银行系统维护"); });
  // The broker accepts this transfer, and the bank refusal arrives only in the second transfer
  // return.
  std::vector<bk::Frame> rej = transfer(bk::Kind::transfer_bank_to_broker, 500);
  EXPECT_FALSE(rej[0].error());
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_transfer, 2));
  bk::Frame result = a->Returns(bk::Kind::ret_transfer)[1];
  EXPECT_EQ(result.get_int(tag::transfer_status), static_cast<std::int64_t>(sb::TransferStatus::failed));
  EXPECT_EQ(result.get_text(tag::error_msg), "银行系统维护");
  // The failed transfer left the deposit at 1000.
  EXPECT_DOUBLE_EQ(a->Call(bk::Frame(bk::Kind::qry_funds))[0].get_real(tag::deposit), 1000);

  // 1e9 is beyond what can be withdrawn, and a negative amount is refused as a bad amount.
  EXPECT_EQ(transfer(bk::Kind::transfer_broker_to_bank, 1e9)[0].get_int(tag::error_id), sb::kErrNoWithdrawQuota);
  EXPECT_EQ(transfer(bk::Kind::transfer_broker_to_bank, -5)[0].get_int(tag::error_id), sb::kErrBadAmount);
  EXPECT_FALSE(transfer(bk::Kind::transfer_broker_to_bank, 300)[0].error());
  bk::Frame bal(bk::Kind::query_bank_balance);
  bal.add(tag::bank_id, "1").add(tag::bank_password, "bank1").add(tag::password, "fund1");
  // The bank side moved by −1000 in and +300 out, which gives 4300. The rejected 500 moved
  // nothing.
  EXPECT_DOUBLE_EQ(a->Call(bal)[0].get_real(tag::bank_balance), 5000 - 1000 + 300);
  bal.set(tag::bank_password, "bad");
  EXPECT_EQ(a->Call(bal)[0].get_int(tag::error_id), sb::kErrBadBankPassword);

  // A transfer started on the bank side, sent to the session as its own return kind.
  broker_->with_core([](Core& c) { EXPECT_TRUE(c.bank_transfer("i1", "1", 200)); });
  ASSERT_TRUE(a->WaitReturns(bk::Kind::ret_bank_transfer, 1));
  std::vector<bk::Frame> serials = a->Call(bk::Frame(bk::Kind::qry_transfer_serial));
  // Four serials: the 1000, the rejected 500, the 300 and the bank's 200. The two refused requests
  // took no serial.
  ASSERT_EQ(serials.size(), 4u);
  for (std::size_t i = 0; i < serials.size(); ++i) {
    EXPECT_EQ(serials[i].get_int(tag::serial), static_cast<std::int64_t>(i + 1));
  }
  std::vector<bk::Frame> funds = a->Call(bk::Frame(bk::Kind::qry_funds));
  // Deposit is 1000 + 200 from the bank-side transfer, and withdraw is the 300 taken out.
  EXPECT_DOUBLE_EQ(funds[0].get_real(tag::deposit), 1200);
  EXPECT_DOUBLE_EQ(funds[0].get_real(tag::withdraw), 300);
  EXPECT_EQ(a->Call(bk::Frame(bk::Kind::qry_bank_account))[0].get_text(tag::bank_account), "6222001");
}

TEST_F(BrokerSessions, AUserWithSeveralInvestors) {
  auto d = Open("u2");
  // With no investor named, the query lists both of u2's investors in scenario order, so i3 is
  // second.
  std::vector<bk::Frame> inv = d->Call(bk::Frame(bk::Kind::qry_investor));
  ASSERT_EQ(inv.size(), 2u);
  EXPECT_EQ(inv[1].get_text(tag::investor_name), "第二账户");
  std::vector<bk::Frame> codes = d->Call(bk::Frame(bk::Kind::qry_trading_code));
  ASSERT_EQ(codes.size(), 2u);
  // The trading code is given without the exchange prefix used in the scenario.
  EXPECT_EQ(codes[1].get_text(tag::trading_code), "0300001");
  // An order names its investor; without one it goes to the first.
  bk::Frame o = OrderFrame("ag", 0, 0, 1000, 1);
  o.add(tag::investor_id, "i3");
  ASSERT_FALSE(d->Call(o)[0].error());
  std::vector<bk::Frame> funds = d->Call(bk::Frame(bk::Kind::qry_funds));
  ASSERT_EQ(funds.size(), 2u);
  // i2 was not touched, so its full balance is available.
  EXPECT_DOUBLE_EQ(funds[0].get_real(tag::available), 100000);
  // Margin for i3 is 1000 price × 10 multiplier × 0.1 margin × 1 lot = 1000.
  EXPECT_DOUBLE_EQ(funds[1].get_real(tag::curr_margin), 1000);
  o.set(tag::investor_id, "i1");  // another user's investor
  // i1 belongs to u1, so u2 cannot trade it.
  EXPECT_EQ(d->Call(o)[0].get_int(tag::error_id), sb::kErrNoInvestor);
}

TEST_F(BrokerSessions, TerminalInformationAndReferenceQueries) {
  Desk d(broker_->front_addresses());
  ASSERT_TRUE(d.Open());
  // Reference data may be asked before login.
  std::vector<bk::Frame> st = d.Call(bk::Frame(bk::Kind::qry_instrument_status));
  // One status per scenario instrument, three in all.
  ASSERT_EQ(st.size(), 3u);
  bk::Frame depth(bk::Kind::qry_depth);
  depth.add(tag::instrument_id, "ag");
  std::vector<bk::Frame> dp = d.Call(depth);
  ASSERT_EQ(dp.size(), 1u);
  EXPECT_DOUBLE_EQ(dp[0].get_real(tag::bid_price), 998);
  EXPECT_DOUBLE_EQ(dp[0].get_real(tag::ask_price), 1000);
  // The first depth level matches the scenario: bid 998, ask 1000, with level=5 lots.
  EXPECT_EQ(dp[0].get_int(tag::ask_volume), 5);
  bk::Frame a(bk::Kind::authenticate);
  a.add(tag::broker_id, "9999").add(tag::user_id, "u1").add(tag::app_id, "app1").add(tag::auth_code, "code1");
  // Product and terminal info sent with authentication are stored for the session that logs in.
  a.add(tag::product_info, "YZTERM").add(tag::terminal_info, "IP=127.0.0.1;MAC=00-11");
  ASSERT_FALSE(d.Call(a)[0].error());
  ASSERT_TRUE(d.Login("u1", "p1"));
  broker_->with_core([&](Core& c) {
    EXPECT_EQ(c.terminal_info(d.session()), "IP=127.0.0.1;MAC=00-11");
    EXPECT_EQ(c.product_info(d.session()), "YZTERM");
  });
  bk::Frame logout(bk::Kind::logout);
  EXPECT_FALSE(d.Call(logout)[0].error());
  // After logout the connection is refused as not logged in, like a fresh one.
  EXPECT_EQ(d.Call(bk::Frame(bk::Kind::qry_funds))[0].get_int(tag::error_id), sb::kErrNotLoggedIn);
}

TEST(BrokerScenario, RefusesBadLinesWithTheirNumber) {
  // A Core used without a running broker, which is enough to load scenarios.
  Core core(nullptr);
  std::string error;
  // The built-in scenario loads and sets trading day 20261215.
  EXPECT_TRUE(core.load_scenario(Core::default_scenario(), &error)) << error;
  EXPECT_EQ(core.trading_day(), "20261215");
  EXPECT_FALSE(core.load_scenario("day 1\nfront udp\n", &error));
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  // An instrument on an exchange that was never declared is refused.
  EXPECT_FALSE(core.load_scenario("instrument x exchange=NONE\n", &error));
  EXPECT_FALSE(core.load_scenario("exchange E\ninstrument x exchange=E tick=abc\n", &error));
  // A value that does not parse is refused, and the error names its field.
  EXPECT_NE(error.find("tick"), std::string::npos) << error;
  // An unknown keyword is refused.
  EXPECT_FALSE(core.load_scenario("bogus\n", &error));
}

}  // namespace

// The CTP trader stand-in against the simulated broker on port 0: the login
// chain as the gateway runs it, order life, refusals, parked orders,
// transfers, long and repeated answers, front loss and reconnection, the
// session's limits, fronts and schemes, the threading rules, the flow file
// and the request record.
#include "ctp_desk.h"

#include <atomic>
#include <set>
#include <thread>

#include "yz/broker/front_client.h"

#include "ctp/data_collect.h"
#include "ctp/md_api.h"
#include "ctp/test_control.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

using yz::sim::broker::Core;
using yz::sim::broker::Fault;
using yz::sim::broker::FaultType;
using yz::sim::broker::InstrumentState;
namespace bk = yz::broker;

// Adds nothing to CtpDesk. Every helper used below is inherited from it, including Connect,
// LoggedIn, NextId, Order, Text, Set, WaitOrderStatus, spi_, broker_ and fronts_, and each test
// starts from the fixture's own broker unless it calls StartBroker.
class CtpTrader : public CtpDesk {};

// Runs the steps in the order the gateway runs them: an early login, wrong and right
// authentication, terminal registration, wrong and right login, then the account queries. It ends
// with a settlement confirmation checked both before and after it is made.
TEST_F(CtpTrader, LoginChainAsTheGatewayRunsIt) {
  ASSERT_TRUE(Connect());
  // Login before authentication is refused for this user.
  CtpEvent early = Login();
  EXPECT_EQ(early.name, "RspUserLogin");
  EXPECT_NE(early.error(), 0);
  // A refused login carries no login structure, so null() holds alongside the nonzero error.
  EXPECT_TRUE(early.null());

  // Authenticating with this sixteen-character code must fail, while Authenticate with no argument
  // must succeed.
  CtpEvent wrong = Authenticate("1111111111111111");
  EXPECT_EQ(wrong.name, "RspAuthenticate");
  EXPECT_NE(wrong.error(), 0);
  CtpEvent right = Authenticate();
  EXPECT_EQ(right.error(), 0);
  // The answer echoes the app id and product info that the fixture authenticated with.
  EXPECT_EQ(Text(right.as<CThostFtdcRspAuthenticateField>().AppID), "yz_app");
  EXPECT_EQ(Text(right.as<CThostFtdcRspAuthenticateField>().UserProductInfo), "YZTEST");

  // Terminal information as the gateway collects and registers it.
  CThostFtdcUserSystemInfoField si{};
  Set(si.BrokerID, "9999");
  Set(si.UserID, "00001");
  // len goes both ways. On entry it is the buffer's capacity, and on return it is the byte count
  // written. The collector test at the end shows that a capacity of 4 gives -2, with len set to
  // the length needed.
  int len = 273;
  ASSERT_EQ(CTP_GetSystemInfo(si.ClientSystemInfo, &len), 0);
  ASSERT_GT(len, 0);
  ASSERT_LE(len, 273);
  si.ClientSystemInfoLen = len;
  Set(si.ClientAppID, "yz_app");
  EXPECT_EQ(api_->RegisterUserSystemInfo(&si), 0);

  // A wrong password is refused with 102 and a message that is not empty.
  CtpEvent bad = Login("654321");
  EXPECT_EQ(bad.error(), 102);
  EXPECT_FALSE(bad.error_msg().empty());
  CtpEvent good = Login();
  ASSERT_EQ(good.error(), 0) << good.error_msg();
  const auto& l = good.as<CThostFtdcRspUserLoginField>();
  EXPECT_EQ(Text(l.TradingDay), "20261215");
  // No order has been sent on this day, so the highest order reference is "0". After one order,
  // the flow-file test expects "1".
  EXPECT_EQ(Text(l.MaxOrderRef), "0");
  EXPECT_EQ(l.FrontID, 1);
  EXPECT_GT(l.SessionID, 0);
  // Once logged in, GetTradingDay reports the same day as the login answer.
  EXPECT_EQ(std::string(api_->GetTradingDay()), "20261215");
  std::string terminal;
  // with_core runs the lambda against the simulated broker's core. This reads state that no client
  // request can reach.
  broker_->with_core([&](Core& c) { terminal = c.terminal_info(l.SessionID); });
  EXPECT_EQ(terminal, std::string(si.ClientSystemInfo, static_cast<std::size_t>(len)));

  // Investors, trading accounts, trading codes, banks, settlement.
  CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  Set(qi.InvestorID, "00001");
  // NextId gives each request an id of its own. spi_.answers(id) gives the answers recorded under
  // that id, so one test's queries never mix.
  int id = NextId();
  ASSERT_EQ(api_->ReqQryInvestor(&qi, id), 0);
  std::vector<CtpEvent> inv = spi_.answers(id);
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(Text(inv[0].as<CThostFtdcInvestorField>().InvestorName), "模拟客户");
  EXPECT_EQ(Text(inv[0].as<CThostFtdcInvestorField>().BrokerID), "9999");

  CThostFtdcQryTradingAccountField qa{};
  Set(qa.BrokerID, "9999");
  Set(qa.InvestorID, "00001");
  id = NextId();
  ASSERT_EQ(api_->ReqQryTradingAccount(&qa, id), 0);
  std::vector<CtpEvent> acc = spi_.answers(id);
  ASSERT_EQ(acc.size(), 1u);
  EXPECT_EQ(Text(acc[0].as<CThostFtdcTradingAccountField>().AccountID), "00001");
  // The account query is expected to show 1000000 available in CNY for the test investor.
  EXPECT_DOUBLE_EQ(acc[0].as<CThostFtdcTradingAccountField>().Available, 1000000.0);
  EXPECT_EQ(Text(acc[0].as<CThostFtdcTradingAccountField>().CurrencyID), "CNY");

  CThostFtdcQryTradingCodeField qc{};
  Set(qc.BrokerID, "9999");
  Set(qc.InvestorID, "00001");
  id = NextId();
  ASSERT_EQ(api_->ReqQryTradingCode(&qc, id), 0);
  std::vector<CtpEvent> codes = spi_.answers(id);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(Text(codes[0].as<CThostFtdcTradingCodeField>().ClientID), "01000001");
  EXPECT_EQ(Text(codes[0].as<CThostFtdcTradingCodeField>().BrokerID), "9999");
  EXPECT_EQ(Text(codes[0].as<CThostFtdcTradingCodeField>().InvestorID), "00001");

  // qr is left empty: a query with no filter fields still returns the one registered bank account.
  CThostFtdcQryAccountregisterField qr{};
  id = NextId();
  ASSERT_EQ(api_->ReqQryAccountregister(&qr, id), 0);
  std::vector<CtpEvent> regs = spi_.answers(id);
  ASSERT_EQ(regs.size(), 1u);
  const auto& reg = regs[0].as<CThostFtdcAccountregisterField>();
  EXPECT_EQ(Text(reg.BankID), "1");
  EXPECT_EQ(Text(reg.BankAccount), "6222000000000001");
  EXPECT_EQ(Text(reg.BrokerID), "9999");
  EXPECT_EQ(Text(reg.CustomerName), "模拟客户");
  CThostFtdcQryTransferBankField qb{};
  id = NextId();
  ASSERT_EQ(api_->ReqQryTransferBank(&qb, id), 0);
  std::vector<CtpEvent> banks = spi_.answers(id);
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_EQ(Text(banks[0].as<CThostFtdcTransferBankField>().BankName), "工商银行");

  CThostFtdcQrySettlementInfoConfirmField qs{};
  Set(qs.BrokerID, "9999");
  Set(qs.InvestorID, "00001");
  id = NextId();
  ASSERT_EQ(api_->ReqQrySettlementInfoConfirm(&qs, id), 0);
  std::vector<CtpEvent> unconfirmed = spi_.answers(id);
  ASSERT_EQ(unconfirmed.size(), 1u);
  // With nothing confirmed, the query still answers exactly once, with a null structure and last
  // set, rather than sending no answer.
  EXPECT_TRUE(unconfirmed[0].null()) << "nothing confirmed yet: an empty answer";
  EXPECT_TRUE(unconfirmed[0].last);
  CThostFtdcSettlementInfoConfirmField sc{};
  Set(sc.BrokerID, "9999");
  Set(sc.InvestorID, "00001");
  id = NextId();
  ASSERT_EQ(api_->ReqSettlementInfoConfirm(&sc, id), 0);
  std::vector<CtpEvent> confirmed = spi_.answers(id);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(Text(confirmed[0].as<CThostFtdcSettlementInfoConfirmField>().ConfirmDate), "20261215");
  id = NextId();
  ASSERT_EQ(api_->ReqQrySettlementInfoConfirm(&qs, id), 0);
  std::vector<CtpEvent> now = spi_.answers(id);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(Text(now[0].as<CThostFtdcSettlementInfoConfirmField>().ConfirmDate), "20261215");
}

// The order of returns is the point of this test. Each fill must produce its trade before the
// order return that reflects it, and every return of one order must keep the same ids.
TEST_F(CtpTrader, AnOrdersReturnsComeInOrderWithItsTrades) {
  ASSERT_TRUE(Connect());
  const CThostFtdcRspUserLoginField l = LoggedIn();
  // Rests below the ask, then is filled 2 and 3 by the exchange.
  CThostFtdcInputOrderField o = Order("cu2601", CTP_DIRECTION_BUY, 74980, 5);
  const int id = NextId();
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  // WaitOrderStatus waits until the latest return for that reference shows the status. Only then
  // is the OrderSysID known.
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_QUEUED));
  // The exchange id exists only in the order returns. fill_order needs it to find the order in the
  // core.
  const std::string sys = Text(OrderReturns("1").back().OrderSysID);
  // The first fill is 2 of the 5 lots, which leaves 3 and gives PART_QUEUED. The second fill of 3
  // completes the order.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.fill_order(sys, 2, 0)); });
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_PART_QUEUED));
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.fill_order(sys, 3, 0)); });
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_ALL_TRADED));

  std::vector<CThostFtdcOrderField> r = OrderReturns("1");
  ASSERT_EQ(r.size(), 4u);
  // There are four returns. The first is inserted with unknown status. The other three are
  // accepted with status queued, then part-queued, then all-traded.
  const char expected[][2] = {{CTP_SUBMIT_INSERTED, CTP_STATUS_UNKNOWN},
                              {CTP_SUBMIT_ACCEPTED, CTP_STATUS_QUEUED},
                              {CTP_SUBMIT_ACCEPTED, CTP_STATUS_PART_QUEUED},
                              {CTP_SUBMIT_ACCEPTED, CTP_STATUS_ALL_TRADED}};
  const int traded[] = {0, 0, 2, 5};
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].OrderSubmitStatus, expected[i][0]) << i;
    EXPECT_EQ(r[i].OrderStatus, expected[i][1]) << i;
    EXPECT_EQ(r[i].VolumeTraded, traded[i]) << i;
    EXPECT_EQ(r[i].VolumeTotal, 5 - traded[i]) << i;
    EXPECT_EQ(r[i].RequestID, id) << i;
    EXPECT_EQ(r[i].FrontID, l.FrontID);
    EXPECT_EQ(r[i].SessionID, l.SessionID);
    // BrokerOrderSeq and OrderSysID never change across one order's returns. RequestID, FrontID
    // and SessionID all come from the original request and login.
    EXPECT_EQ(r[i].BrokerOrderSeq, r[0].BrokerOrderSeq);
    EXPECT_EQ(Text(r[i].OrderSysID), sys);
  }
  EXPECT_GT(r[0].BrokerOrderSeq, 0);
  // No answer for an accepted order: its life is the returns.
  EXPECT_EQ(spi_.count("RspOrderInsert"), 0u);
  std::vector<CtpEvent> trades = spi_.named("RtnTrade");
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].as<CThostFtdcTradeField>().Volume, 2);
  EXPECT_EQ(trades[1].as<CThostFtdcTradeField>().Volume, 3);
  EXPECT_DOUBLE_EQ(trades[1].as<CThostFtdcTradeField>().Price, 74980);
  EXPECT_EQ(trades[0].as<CThostFtdcTradeField>().BrokerOrderSeq, r[0].BrokerOrderSeq);
  EXPECT_EQ(Text(trades[0].as<CThostFtdcTradeField>().OrderRef), "1");
  // Each trade comes before the order return it caused.
  std::vector<CtpEvent> all = spi_.all();
  std::vector<std::string> seq;
  for (const CtpEvent& e : all) {
    if (e.name == "RtnOrder" || e.name == "RtnTrade") seq.push_back(e.name);
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"RtnOrder", "RtnOrder", "RtnTrade", "RtnOrder", "RtnTrade",
                                            "RtnOrder"}));

  // A marketable order fills at once against the quote; the next order's
  // sequence is higher.
  CThostFtdcInputOrderField m = Order("cu2601", CTP_DIRECTION_BUY, 75010, 3);
  ASSERT_EQ(api_->ReqOrderInsert(&m, NextId()), 0);
  ASSERT_TRUE(WaitOrderStatus("2", CTP_STATUS_ALL_TRADED));
  EXPECT_GT(OrderReturns("2").back().BrokerOrderSeq, r[0].BrokerOrderSeq);
  // The trade count reaches three: two for the first order and a single trade covering all 3 lots
  // of this one.
  EXPECT_TRUE(WaitUntil([&] { return spi_.count("RtnTrade") == 3; }));
}

// Covers three refusals: a repeated cancel refused by the front, orders refused by the front
// before reaching the exchange, and an order the exchange rejects after queuing it.
TEST_F(CtpTrader, CancelAndBothKindsOfRefusal) {
  ASSERT_TRUE(Connect());
  const CThostFtdcRspUserLoginField l = LoggedIn();
  CThostFtdcInputOrderField o = Order("cu2601", CTP_DIRECTION_BUY, 74000, 1);
  ASSERT_EQ(api_->ReqOrderInsert(&o, NextId()), 0);
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_QUEUED));

  // A cancel names its order by OrderRef together with the login's FrontID and SessionID, not by
  // the exchange's OrderSysID.
  CThostFtdcInputOrderActionField a{};
  Set(a.BrokerID, "9999");
  Set(a.InvestorID, "00001");
  Set(a.OrderRef, "1");
  a.FrontID = l.FrontID;
  a.SessionID = l.SessionID;
  a.ActionFlag = CTP_ACTION_DELETE;
  Set(a.InstrumentID, "cu2601");
  const int cancel_id = NextId();
  ASSERT_EQ(api_->ReqOrderAction(&a, cancel_id), 0);
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_CANCELLED));
  EXPECT_EQ(OrderReturns("1").back().OrderSubmitStatus, CTP_SUBMIT_ACCEPTED);
  // Cancelling it again: the front refuses, answer and error return.
  const int again = NextId();
  ASSERT_EQ(api_->ReqOrderAction(&a, again), 0);
  std::optional<CtpEvent> rsp = spi_.nth("RspOrderAction");
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->id, again);
  // The order is already cancelled, so the second cancel gets 112 in both the answer and the error
  // return. The answer echoes the request's OrderRef.
  EXPECT_EQ(rsp->error(), 112);
  EXPECT_EQ(Text(rsp->as<CThostFtdcInputOrderActionField>().OrderRef), "1");
  std::optional<CtpEvent> err = spi_.nth("ErrRtnOrderAction");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->error(), 112);
  EXPECT_EQ(err->as<CThostFtdcInputOrderActionField>().SessionID, l.SessionID);

  // Front-side refusals: a bad volume and an empty instrument.
  struct Case {
    std::string instrument;
    int volume;
    int error;
  };
  // A volume of 0 gives 105. An empty instrument and an unknown instrument both give 104.
  const Case cases[] = {{"cu2601", 0, 105}, {"", 1, 104}, {"xx9999", 1, 104}};
  // n picks the nth answer and the nth error return. This works because each case adds exactly one
  // of each, and nth counts from the start of the recording.
  std::size_t n = 0;
  for (const Case& c : cases) {
    CThostFtdcInputOrderField bad = Order(c.instrument, CTP_DIRECTION_BUY, 75000, c.volume);
    const int id = NextId();
    ASSERT_EQ(api_->ReqOrderInsert(&bad, id), 0);
    std::optional<CtpEvent> r = spi_.nth("RspOrderInsert", n);
    std::optional<CtpEvent> e = spi_.nth("ErrRtnOrderInsert", n);
    ++n;
    ASSERT_TRUE(r && e) << c.instrument;
    EXPECT_EQ(r->id, id);
    EXPECT_TRUE(r->last);
    EXPECT_EQ(r->error(), c.error) << c.instrument;
    EXPECT_EQ(e->error(), c.error) << c.instrument;
    // Both echo the request as it was given.
    EXPECT_EQ(std::memcmp(r->data.data(), &bad, sizeof bad), 0) << c.instrument;
    EXPECT_EQ(std::memcmp(e->data.data(), &bad, sizeof bad), 0) << c.instrument;
    // A front refusal never reaches the exchange, so the refused reference has no order return at
    // all.
    EXPECT_TRUE(OrderReturns(Text(bad.OrderRef)).empty());
  }

  // Exchange-side refusal: an order return with a rejected submit status.
  CThostFtdcInputOrderField x = Order("cu2601", CTP_DIRECTION_BUY, 74000, 2);
  ASSERT_EQ(api_->ReqOrderInsert(&x, NextId()), 0);
  const std::string ref = Text(x.OrderRef);
  ASSERT_TRUE(WaitOrderStatus(ref, CTP_STATUS_QUEUED));
  const std::string sys = Text(OrderReturns(ref).back().OrderSysID);
  // reject_order turns the queued order into a return whose submit status is INSERT_REJECTED and
  // whose status is CANCELLED. The given message arrives in StatusMsg.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.reject_order(sys, "交易所拒绝")); });
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<CThostFtdcOrderField> v = OrderReturns(ref);
    return v.back().OrderSubmitStatus == CTP_SUBMIT_INSERT_REJECTED;
  }));
  EXPECT_EQ(OrderReturns(ref).back().OrderStatus, CTP_STATUS_CANCELLED);
  EXPECT_EQ(Text(OrderReturns(ref).back().StatusMsg), "交易所拒绝");
  // Only the three front refusals produced RspOrderInsert. The accepted orders and the exchange
  // rejection added none.
  EXPECT_EQ(spi_.count("RspOrderInsert"), 3u);
}

// A parked order waits in the core while its instrument is not trading. It is sent as an ordinary
// order once set_state moves the instrument to continuous trading.
TEST_F(CtpTrader, AParkedOrderIsSentWhenTradingStarts) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  CThostFtdcInputOrderField o = Order("ag2612", CTP_DIRECTION_BUY, 7001, 2);
  CThostFtdcParkedOrderField p{};
  // The fixed-size fields are copied whole from the order built by Order, terminators included.
  // This gives the parked order the same reference and user.
  std::memcpy(p.BrokerID, o.BrokerID, sizeof p.BrokerID);
  std::memcpy(p.InvestorID, o.InvestorID, sizeof p.InvestorID);
  std::memcpy(p.InstrumentID, o.InstrumentID, sizeof p.InstrumentID);
  std::memcpy(p.OrderRef, o.OrderRef, sizeof p.OrderRef);
  std::memcpy(p.UserID, o.UserID, sizeof p.UserID);
  p.OrderPriceType = CTP_PRICE_LIMIT;
  p.Direction = CTP_DIRECTION_BUY;
  p.CombOffsetFlag[0] = CTP_OFFSET_OPEN;
  p.CombHedgeFlag[0] = CTP_HEDGE_SPECULATION;
  p.LimitPrice = 7001;
  p.VolumeTotalOriginal = 2;
  p.TimeCondition = CTP_TIME_DAY;
  p.VolumeCondition = CTP_VOLUME_ANY;
  p.ContingentCondition = CTP_CONDITION_IMMEDIATELY;
  Set(p.ExchangeID, "SHFE");
  const int id = NextId();
  // The id is set both in the structure and in the call, and the answer must echo it.
  p.RequestID = id;
  ASSERT_EQ(api_->ReqParkedOrderInsert(&p, id), 0);
  std::vector<CtpEvent> a = spi_.answers(id);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].error(), 0);
  const auto& parked = a[0].as<CThostFtdcParkedOrderField>();
  EXPECT_FALSE(Text(parked.ParkedOrderID).empty());
  // Not yet sent, and no order return exists for the reference until trading starts.
  EXPECT_EQ(parked.Status, CTP_PARKED_NOT_SENT);
  EXPECT_EQ(parked.RequestID, id);
  EXPECT_EQ(Text(parked.InstrumentID), "ag2612");
  EXPECT_TRUE(OrderReturns(Text(o.OrderRef)).empty());

  // This one state change produces both the instrument status return and the sending of the parked
  // order. The order then trades in full.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.set_state("ag2612", InstrumentState::continuous)); });
  std::optional<CtpEvent> st = spi_.nth("RtnInstrumentStatus");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->as<CThostFtdcInstrumentStatusField>().InstrumentStatus, CTP_INSTRUMENT_CONTINUOUS);
  EXPECT_EQ(Text(st->as<CThostFtdcInstrumentStatusField>().InstrumentID), "ag2612");
  EXPECT_TRUE(WaitOrderStatus(Text(o.OrderRef), CTP_STATUS_ALL_TRADED));

  // The parked-order query lists it as sent.
  CThostFtdcQryParkedOrderField q{};
  Set(q.BrokerID, "9999");
  Set(q.InvestorID, "00001");
  const int qid = NextId();
  ASSERT_EQ(api_->ReqQryParkedOrder(&q, qid), 0);
  std::vector<CtpEvent> list = spi_.answers(qid);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].as<CThostFtdcParkedOrderField>().Status, CTP_PARKED_SENT);
  // The query lists the same parked id as the insert answer, with its status now sent.
  EXPECT_EQ(Text(list[0].as<CThostFtdcParkedOrderField>().ParkedOrderID), Text(parked.ParkedOrderID));
}

TEST_F(CtpTrader, PasswordsParkedRemovalAndLogout) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  CThostFtdcUserPasswordUpdateField up{};
  Set(up.BrokerID, "9999");
  Set(up.UserID, "00001");
  // An old password that does not match is refused with 114, and the stored password stays as it
  // was.
  Set(up.OldPassword, "000000");
  Set(up.NewPassword, "abcdef");
  int id = NextId();
  ASSERT_EQ(api_->ReqUserPasswordUpdate(&up, id), 0);
  std::vector<CtpEvent> wrong = spi_.answers(id);
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0].error(), 114);
  Set(up.OldPassword, "123456");
  id = NextId();
  ASSERT_EQ(api_->ReqUserPasswordUpdate(&up, id), 0);
  std::vector<CtpEvent> right = spi_.answers(id);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].error(), 0);
  EXPECT_EQ(Text(right[0].as<CThostFtdcUserPasswordUpdateField>().UserID), "00001");
  EXPECT_EQ(Text(right[0].as<CThostFtdcUserPasswordUpdateField>().NewPassword), "");
  std::string now;
  broker_->with_core([&](Core& c) { now = c.password_of("00001"); });
  EXPECT_EQ(now, "abcdef");

  CThostFtdcTradingAccountPasswordUpdateField ap{};
  Set(ap.BrokerID, "9999");
  Set(ap.AccountID, "00001");
  Set(ap.OldPassword, "123456");
  Set(ap.NewPassword, "fedcba");
  Set(ap.CurrencyID, "CNY");
  id = NextId();
  ASSERT_EQ(api_->ReqTradingAccountPasswordUpdate(&ap, id), 0);
  std::vector<CtpEvent> acc = spi_.answers(id);
  ASSERT_EQ(acc.size(), 1u);
  EXPECT_EQ(acc[0].error(), 0);
  EXPECT_EQ(Text(acc[0].as<CThostFtdcTradingAccountPasswordUpdateField>().AccountID), "00001");

  // A parked order removed before trading starts is never sent.
  CThostFtdcParkedOrderField p{};
  Set(p.BrokerID, "9999");
  Set(p.InvestorID, "00001");
  Set(p.InstrumentID, "ag2612");
  Set(p.OrderRef, "7");
  Set(p.UserID, "00001");
  p.OrderPriceType = CTP_PRICE_LIMIT;
  p.Direction = CTP_DIRECTION_BUY;
  p.CombOffsetFlag[0] = CTP_OFFSET_OPEN;
  p.LimitPrice = 7001;
  p.VolumeTotalOriginal = 1;
  p.TimeCondition = CTP_TIME_DAY;
  p.VolumeCondition = CTP_VOLUME_ANY;
  id = NextId();
  ASSERT_EQ(api_->ReqParkedOrderInsert(&p, id), 0);
  std::vector<CtpEvent> parked = spi_.answers(id);
  ASSERT_EQ(parked.size(), 1u);
  CThostFtdcRemoveParkedOrderField rm{};
  Set(rm.BrokerID, "9999");
  Set(rm.InvestorID, "00001");
  // The parked id is taken from the insert answer, because removal names the parked order only by
  // that id.
  std::memcpy(rm.ParkedOrderID, parked[0].as<CThostFtdcParkedOrderField>().ParkedOrderID,
              sizeof rm.ParkedOrderID);
  id = NextId();
  ASSERT_EQ(api_->ReqRemoveParkedOrder(&rm, id), 0);
  std::vector<CtpEvent> removed = spi_.answers(id);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].error(), 0);
  EXPECT_EQ(Text(removed[0].as<CThostFtdcRemoveParkedOrderField>().ParkedOrderID),
            Text(rm.ParkedOrderID));
  id = NextId();
  // Removing the same id a second time is refused with 122.
  ASSERT_EQ(api_->ReqRemoveParkedOrder(&rm, id), 0);
  std::vector<CtpEvent> again = spi_.answers(id);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].error(), 122);
  // Trading starts only after the removal. Once the status return has come, reference "7" must
  // still have no order return.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.set_state("ag2612", InstrumentState::continuous)); });
  ASSERT_TRUE(spi_.nth("RtnInstrumentStatus"));
  EXPECT_TRUE(OrderReturns("7").empty());

  CThostFtdcUserLogoutField out{};
  Set(out.BrokerID, "9999");
  Set(out.UserID, "00001");
  id = NextId();
  // After a successful logout the session stays connected but is no longer logged in.
  ASSERT_EQ(api_->ReqUserLogout(&out, id), 0);
  std::vector<CtpEvent> bye = spi_.answers(id);
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].error(), 0);
  // Logged out: a query is refused through OnRspError.
  CThostFtdcQryInvestorField qi{};
  id = NextId();
  ASSERT_EQ(api_->ReqQryInvestor(&qi, id), 0);
  std::optional<CtpEvent> refused = spi_.nth("RspError");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, id);
  // The refusal comes as RspError with 101 under the query's own id. No RspQryInvestor is sent.
  EXPECT_EQ(refused->error(), 101);
}

CThostFtdcReqTransferField Transfer(double amount, const std::string& bank_password = "654321") {
  CThostFtdcReqTransferField t{};
  Set(t.BankID, "1");
  Set(t.BankBranchID, "0000");
  Set(t.BrokerID, "9999");
  Set(t.BrokerBranchID, "0000");
  Set(t.BankAccount, "6222000000000001");
  Set(t.BankPassWord, bank_password);
  Set(t.AccountID, "00001");
  Set(t.Password, "123456");
  Set(t.UserID, "00001");
  Set(t.CurrencyID, "CNY");
  t.TradeAmount = amount;
  t.SecuPwdFlag = CTP_PASSWORD_CHECKED;
  return t;
}

// An accepted transfer gets no Rsp answer, only a result return. A refused one gets both an answer
// and an error return. A bank failure after acceptance comes as a result with a nonzero ErrorID.
TEST_F(CtpTrader, TransfersAnsweredByTheBanksVerdict) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  // Into the futures account, and out: only the results come.
  CThostFtdcReqTransferField in = Transfer(1000);
  const int in_id = NextId();
  in.RequestID = in_id;
  ASSERT_EQ(api_->ReqFromBankToFutureByFuture(&in, in_id), 0);
  std::optional<CtpEvent> r1 = spi_.nth("RtnFromBankToFutureByFuture");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->as<CThostFtdcRspTransferField>().ErrorID, 0);
  EXPECT_EQ(r1->as<CThostFtdcRspTransferField>().RequestID, in_id);
  EXPECT_DOUBLE_EQ(r1->as<CThostFtdcRspTransferField>().TradeAmount, 1000);
  EXPECT_FALSE(Text(r1->as<CThostFtdcRspTransferField>().BankSerial).empty());

  CThostFtdcReqTransferField out = Transfer(500);
  const int out_id = NextId();
  ASSERT_EQ(api_->ReqFromFutureToBankByFuture(&out, out_id), 0);
  std::optional<CtpEvent> r2 = spi_.nth("RtnFromFutureToBankByFuture");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->as<CThostFtdcRspTransferField>().RequestID, out_id);
  EXPECT_EQ(r2->as<CThostFtdcRspTransferField>().ErrorID, 0);
  std::optional<yz::sim::broker::FundsView> funds;
  broker_->with_core([&](Core& c) { funds = c.funds("00001"); });
  ASSERT_TRUE(funds);
  // The core keeps running totals: 1000 deposited and 500 withdrawn.
  EXPECT_DOUBLE_EQ(funds->deposit, 1000);
  EXPECT_DOUBLE_EQ(funds->withdraw, 500);

  // The bank rejects after the broker accepted: a failed result.
  broker_->with_core([&](Core& c) { c.bank_reject_next("00001", 1, "银行系统维护"); });
  CThostFtdcReqTransferField rej = Transfer(100);
  const int rej_id = NextId();
  ASSERT_EQ(api_->ReqFromBankToFutureByFuture(&rej, rej_id), 0);
  std::optional<CtpEvent> r3 = spi_.nth("RtnFromBankToFutureByFuture", 1);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->as<CThostFtdcRspTransferField>().RequestID, rej_id);
  EXPECT_EQ(r3->as<CThostFtdcRspTransferField>().ErrorID, 120);
  EXPECT_FALSE(Text(r3->as<CThostFtdcRspTransferField>().ErrorMsg).empty());

  // The balance.
  CThostFtdcReqQueryAccountField q{};
  Set(q.BankID, "1");
  Set(q.BrokerID, "9999");
  Set(q.BankAccount, "6222000000000001");
  Set(q.BankPassWord, "654321");
  Set(q.AccountID, "00001");
  Set(q.Password, "123456");
  Set(q.CurrencyID, "CNY");
  Set(q.TradeCode, "204002");
  const int bal_id = NextId();
  ASSERT_EQ(api_->ReqQueryBankAccountMoneyByFuture(&q, bal_id), 0);
  std::optional<CtpEvent> b = spi_.nth("RtnQueryBankBalanceByFuture");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as<CThostFtdcQueryBankBalanceField>().RequestID, bal_id);
  // The expected balance is 500000 less the 1000 moved in, plus the 500 moved out, which is
  // 499500. The rejected 100 must leave it unchanged.
  EXPECT_DOUBLE_EQ(b->as<CThostFtdcQueryBankBalanceField>().BankFetchAmount, 500000 - 1000 + 500);

  // A refused transfer: the answer with the error and the error return.
  CThostFtdcReqTransferField badpw = Transfer(100, "000000");
  const int bad_id = NextId();
  ASSERT_EQ(api_->ReqFromBankToFutureByFuture(&badpw, bad_id), 0);
  std::optional<CtpEvent> ra = spi_.nth("RspFromBankToFutureByFuture");
  std::optional<CtpEvent> re = spi_.nth("ErrRtnBankToFutureByFuture");
  ASSERT_TRUE(ra && re);
  EXPECT_EQ(ra->id, bad_id);
  EXPECT_EQ(ra->error(), 116);
  EXPECT_EQ(re->error(), 116);
  EXPECT_DOUBLE_EQ(re->as<CThostFtdcReqTransferField>().TradeAmount, 100);
  // Accepted requests made no answers of their own.
  EXPECT_EQ(spi_.count("RspFromBankToFutureByFuture"), 1u);
  EXPECT_EQ(spi_.count("RspFromFutureToBankByFuture"), 0u);
  EXPECT_EQ(spi_.count("RspQueryBankAccountMoneyByFuture"), 0u);
}

// Checks three things: a 200-part answer, two requests sharing one id, and requests the broker has
// no service for or the library does not offer.
TEST_F(CtpTrader, LongAnswersAndRepeatedRequestIds) {
  StartBroker(CtpScenarioWithInstruments(198));
  ASSERT_TRUE(Connect());
  LoggedIn();
  CThostFtdcQryInstrumentField q{};
  const int id = NextId();
  ASSERT_EQ(api_->ReqQryInstrument(&q, id), 0);
  std::vector<CtpEvent> r = spi_.answers(id);
  ASSERT_EQ(r.size(), 200u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < r.size(); ++i) {
    // Only the last of the 200 answers has last set.
    EXPECT_EQ(r[i].last, i + 1 == r.size()) << i;
    ids.insert(Text(r[i].as<CThostFtdcInstrumentField>().InstrumentID));
  }
  // Every answer is a different instrument, so no part was repeated or dropped.
  EXPECT_EQ(ids.size(), 200u);
  for (const CtpEvent& e : r) {
    const auto& ins = e.as<CThostFtdcInstrumentField>();
    if (Text(ins.InstrumentID) != "cu2601") continue;
    EXPECT_EQ(ins.VolumeMultiple, 5);
    EXPECT_DOUBLE_EQ(ins.PriceTick, 10);
    EXPECT_EQ(Text(ins.ExchangeID), "SHFE");
    EXPECT_EQ(Text(ins.ProductID), "cu");
    EXPECT_EQ(ins.ProductClass, CTP_CLASS_FUTURE);
  }

  // Two queries under one request id: answered one after the other.
  CThostFtdcQryTradingAccountField qa{};
  Set(qa.BrokerID, "9999");
  Set(qa.InvestorID, "00001");
  CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  const int shared = NextId();
  ASSERT_EQ(api_->ReqQryTradingAccount(&qa, shared), 0);
  ASSERT_EQ(api_->ReqQryInvestor(&qi, shared), 0);
  std::vector<CtpEvent> both = spi_.answers(shared, 2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].name, "RspQryTradingAccount");
  EXPECT_EQ(both[1].name, "RspQryInvestor");
  EXPECT_TRUE(both[0].last && both[1].last);

  // A request the broker has no service for: one empty last answer.
  CThostFtdcPlaceholderField ph{};
  const int none = NextId();
  // The broker offers no service for this query, yet it is still answered exactly once, with a
  // null structure marked last.
  ASSERT_EQ(api_->ReqQryExchangeRate(&ph, none), 0);
  std::vector<CtpEvent> empty = spi_.answers(none);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].name, "RspQryExchangeRate");
  EXPECT_TRUE(empty[0].null());
  EXPECT_TRUE(empty[0].last);
  // The eight operations this library does not offer.
  EXPECT_EQ(api_->ReqUserAuthMethod(&ph, NextId()), -1);
  EXPECT_EQ(api_->ReqQrySecAgentTradeInfo(&ph, NextId()), -1);
  EXPECT_EQ(api_->SubmitUserSystemInfo(nullptr), -1);
}

TEST_F(CtpTrader, NotReadyTokenAndReturns) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  Fault f;
  f.type = FaultType::not_ready;
  f.kind = bk::Kind::qry_funds;
  f.count = 1;
  broker_->add_fault(f);
  CThostFtdcQryTradingAccountField qa{};
  Set(qa.BrokerID, "9999");
  Set(qa.InvestorID, "00001");
  const int id = NextId();
  ASSERT_EQ(api_->ReqQryTradingAccount(&qa, id), 0);
  std::optional<CtpEvent> e = spi_.nth("RspError");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, id);
  EXPECT_EQ(e->error(), 90);
  EXPECT_TRUE(e->last);
  const int again = NextId();
  ASSERT_EQ(api_->ReqQryTradingAccount(&qa, again), 0);
  EXPECT_EQ(spi_.answers(again).size(), 1u);

  // The margin-monitoring token: an answer and the token return.
  CThostFtdcQueryCFMMCTradingAccountTokenField t{};
  Set(t.BrokerID, "9999");
  Set(t.InvestorID, "00001");
  const int tid = NextId();
  // The token request gets both an answer of its own and a separate RtnCFMMCTradingAccountToken
  // carrying a token, a positive key id, the account and the participant.
  ASSERT_EQ(api_->ReqQueryCFMMCTradingAccountToken(&t, tid), 0);
  EXPECT_EQ(spi_.answers(tid).size(), 1u);
  std::optional<CtpEvent> token = spi_.nth("RtnCFMMCTradingAccountToken");
  ASSERT_TRUE(token);
  const auto& tok = token->as<CThostFtdcCFMMCTradingAccountTokenField>();
  EXPECT_FALSE(Text(tok.Token).empty());
  EXPECT_GT(tok.KeyID, 0);
  EXPECT_EQ(Text(tok.AccountID), "00001");
  EXPECT_EQ(Text(tok.ParticipantID), "9999");

  // A trading notice and a bulletin.
  broker_->with_core([&](Core& c) {
    c.push_trading_notice("00001", "追加保证金通知");
    c.push_bulletin("交易所公告");
  });
  std::optional<CtpEvent> n = spi_.nth("RtnTradingNotice");
  ASSERT_TRUE(n);
  EXPECT_EQ(Text(n->as<CThostFtdcTradingNoticeField>().FieldContent), "追加保证金通知");
  std::optional<CtpEvent> b = spi_.nth("RtnBulletin");
  ASSERT_TRUE(b);
  EXPECT_EQ(Text(b->as<CThostFtdcBulletinField>().Content), "交易所公告");
}

// Each fault must report its own reason code in FrontDisconnected's value. The client must then
// reconnect by itself, and a fresh login must get a session id different from the last.
TEST_F(CtpTrader, EachLossCauseGivesItsReasonAndReconnectsWithANewSession) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> fault;
    int reason;
  };
  // The expected codes follow reason_code. drop and end give 0x1001, like a closed peer or an
  // ended session. A garbled frame gives 0x2003. Silence gives the heartbeat timeout code 0x2001.
  const Case cases[] = {
      {"drop", [&](std::int64_t s) { broker_->drop(s); }, 0x1001},
      {"end", [&](std::int64_t s) { broker_->end_session(s, "会话已被结束"); }, 0x1001},
      {"garble", [&](std::int64_t s) { broker_->garble(s); }, 0x2003},
      {"silence", [&](std::int64_t s) { broker_->set_silent(s, true); }, 0x2001},
  };
  ASSERT_TRUE(Connect());
  CThostFtdcRspUserLoginField before = LoggedIn();
  std::size_t n = 0;
  for (const Case& c : cases) {
    std::vector<std::int64_t> sessions = broker_->sessions();
    ASSERT_EQ(sessions.size(), 1u) << c.name;
    c.fault(sessions[0]);
    // The nth FrontDisconnected belongs to this case. After ++n, the nth FrontConnected is its
    // reconnect, because index 0 is the first connection.
    std::optional<CtpEvent> lost = spi_.nth("FrontDisconnected", n);
    ASSERT_TRUE(lost) << c.name;
    EXPECT_EQ(lost->value, c.reason) << c.name;
    ++n;
    ASSERT_TRUE(spi_.nth("FrontConnected", n)) << c.name << " reconnects";
    ASSERT_TRUE(WaitUntil([&] { return broker_->sessions().size() == 1; })) << c.name;
    // A reconnect restores only the connection. The session is new, so LoggedIn must authenticate
    // and log in again.
    CThostFtdcRspUserLoginField after = LoggedIn();
    EXPECT_NE(after.SessionID, before.SessionID) << c.name;
    before = after;
  }
  // The silence was warned of before it counted as a loss.
  std::optional<CtpEvent> warn = spi_.nth("HeartBeatWarning");
  ASSERT_TRUE(warn);
  // The warning's value is at least 1, so the client warned about the silence before it counted as
  // a loss.
  EXPECT_GE(warn->value, 1);
}

TEST_F(CtpTrader, ResultsAsConfigured) {
  // Not connected yet: -1.
  ASSERT_TRUE(MakeApi());
  CThostFtdcQryInvestorField qi{};
  EXPECT_EQ(api_->ReqQryInvestor(&qi, NextId()), -1);
  ReleaseApi();
  // One request in flight, two queries a second.
  std::string s = CtpScenario();
  // The limits line is placed before the scenario's front line. With in_flight=1 a second
  // outstanding request is refused with -2, while qps=0 refuses none of the queries that follow.
  s.insert(s.find("front tcp"), "limits in_flight=1 qps=0\n");
  StartBroker(s);
  ASSERT_TRUE(Connect());
  LoggedIn();
  Fault slow;
  slow.type = FaultType::delay;
  slow.kind = bk::Kind::qry_investor;
  slow.delay_ms = static_cast<std::uint32_t>(Scaled(800));
  slow.count = 1;
  broker_->add_fault(slow);
  const int first = NextId();
  EXPECT_EQ(api_->ReqQryInvestor(&qi, first), 0);
  EXPECT_EQ(api_->ReqQryInvestor(&qi, NextId()), -2);
  EXPECT_EQ(spi_.answers(first).size(), 1u);
  EXPECT_EQ(api_->ReqQryInvestor(&qi, NextId()), 0);
  ReleaseApi();

  s = CtpScenario();
  // Here in_flight=0 lets a second query through while the first is outstanding, so only the rate
  // limits. Two immediate queries pass, and the third gets -3.
  s.insert(s.find("front tcp"), "limits in_flight=0 qps=2\n");
  StartBroker(s);
  spi_.clear();
  ASSERT_TRUE(Connect());
  LoggedIn();
  int results[3];
  for (int& r : results) r = api_->ReqQryInvestor(&qi, NextId());
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(results[2], -3);
  // An order is no query.
  CThostFtdcInputOrderField o = Order("cu2601", CTP_DIRECTION_BUY, 74000, 1);
  // The order returns 0 even though the query limit is used up.
  EXPECT_EQ(api_->ReqOrderInsert(&o, NextId()), 0);
  // The front can ask for refusals too.
  std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The front asks the client to refuse one send as too many in flight. The loop keeps sending
  // orders until one returns -2, because the refusal need not be in force at once.
  ASSERT_TRUE(broker_->refuse_sends(sessions[0], 1, bk::kSendTooManyInFlight));
  ASSERT_TRUE(WaitUntil([&] {
    CThostFtdcInputOrderField p = Order("cu2601", CTP_DIRECTION_BUY, 74000, 1);
    return api_->ReqOrderInsert(&p, NextId()) == -2;
  }));
}

TEST_F(CtpTrader, ADeadFirstFrontFallsOverToTheSecond) {
  // A port that was just open and is closed now.
  std::string dead;
  {
    // The broker starts, gives its first front address, and is destroyed at the end of the block.
    // That leaves an address with nothing listening.
    yz::sim::broker::Broker gone;
    ASSERT_TRUE(gone.start());
    dead = gone.front_addresses()[0];
  }
  ASSERT_TRUE(Connect({dead, fronts_[1]}));
  std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The client skipped the dead front and connected to the second, and both the core's session and
  // the login report front 2.
  EXPECT_EQ(broker_->front_of(sessions[0]), 2);
  EXPECT_EQ(LoggedIn().FrontID, 2);
}

TEST_F(CtpTrader, SslAndTcpSchemes) {
  // The third front uses the ssl scheme, and a client connected there logs in with FrontID 3.
  ASSERT_EQ(fronts_[2].rfind("ssl://", 0), 0u);
  ASSERT_TRUE(Connect({fronts_[2]}));
  EXPECT_EQ(LoggedIn().FrontID, 3);
  ReleaseApi();
  // A tcp client at the ssl front is refused and never connects.
  std::string wrong = "tcp://" + fronts_[2].substr(6);
  spi_.clear();
  ASSERT_TRUE(MakeApi());
  api_->RegisterFront(const_cast<char*>(wrong.c_str()));
  api_->Init();
  std::optional<CtpEvent> lost = spi_.nth("FrontDisconnected");
  ASSERT_TRUE(lost);
  // The ssl front refuses the tcp client, which is reported as 0x1001 without any FrontConnected
  // before it.
  EXPECT_EQ(lost->value, 0x1001);
  EXPECT_EQ(spi_.count("FrontConnected"), 0u);
}

TEST_F(CtpTrader, CallbacksOnOneThreadAndNoneAfterRelease) {
  std::atomic<int> refused{0};
  std::atomic<CThostFtdcTraderApi*> api{nullptr};
  spi_.set_hook([&](const CtpEvent& e) {
    if (e.name == "RspQryInvestor") {
      api.load()->Release();  // refused: it returns, the object lives on
      refused.fetch_add(1);
    }
  });
  ASSERT_TRUE(Connect());
  // The api pointer is stored only after Connect, because Connect creates it. It is atomic because
  // the hook reads it on the callback thread.
  api.store(api_);
  LoggedIn();
  CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  const int id = NextId();
  ASSERT_EQ(api_->ReqQryInvestor(&qi, id), 0);
  ASSERT_EQ(spi_.answers(id).size(), 1u);
  // The hook runs after the answer is recorded.
  EXPECT_TRUE(WaitUntil([&] { return refused.load() == 1; }));
  // Still alive: it answers the next request.
  const int next = NextId();
  ASSERT_EQ(api_->ReqQryInvestor(&qi, next), 0);
  ASSERT_EQ(spi_.answers(next).size(), 1u);
  spi_.set_hook(nullptr);

  // Every recorded event, including the login chain, came on one callback thread, and that thread
  // is not the test's own.
  std::set<std::uint32_t> threads;
  for (const CtpEvent& e : spi_.all()) threads.insert(e.thread);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(yz::plat::current_thread_id()), 0u);

  // Returns keep coming until Release; none after it.
  broker_->with_core([&](Core& c) { c.push_bulletin("一"); });
  ASSERT_TRUE(spi_.nth("RtnBulletin"));
  ReleaseApi();
  const std::size_t after = spi_.all().size();
  broker_->with_core([&](Core& c) { c.push_bulletin("二"); });
  // The 200 ms pause gives a late callback time to arrive. The event count must still equal the
  // count taken right after Release.
  yz::plat::sleep_ms(200);
  EXPECT_EQ(spi_.all().size(), after);
}

// The hook sleeps 300 ms inside a bulletin callback. ReleaseApi is called while the hook is
// sleeping, so done being true afterwards shows Release waited for the callback to finish.
TEST_F(CtpTrader, ReleaseWaitsForTheRunningCallback) {
  std::atomic<bool> entered{false}, done{false};
  spi_.set_hook([&](const CtpEvent& e) {
    if (e.name != "RtnBulletin") return;
    entered = true;
    yz::plat::sleep_ms(300);
    done = true;
  });
  ASSERT_TRUE(Connect());
  LoggedIn();
  broker_->with_core([&](Core& c) { c.push_bulletin("慢"); });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  ReleaseApi();
  EXPECT_TRUE(done.load()) << "Release returned while a callback ran";
  spi_.set_hook(nullptr);
}

TEST_F(CtpTrader, FlowFileResumesAfterTheLastReturnSeen) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  CThostFtdcInputOrderField o = Order("cu2601", CTP_DIRECTION_BUY, 74000, 1);
  ASSERT_EQ(api_->ReqOrderInsert(&o, NextId()), 0);
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_QUEUED));
  ReleaseApi();
  std::vector<std::uint8_t> file;
  // The flow file in the api's folder records the returns seen. "private=2" matches the two
  // returns of order "1": inserted, then queued.
  ASSERT_TRUE(yz::plat::read_file(Folder() + "yzctp_flow.dat", file));
  EXPECT_NE(std::string(file.begin(), file.end()).find("private=2"), std::string::npos);

  // Resume: nothing seen is replayed; one new return is.  The highest
  // order reference of the day comes with the login.
  broker_->with_core([&](Core& c) { c.push_trading_notice("00001", "新通知"); });
  spi_.clear();
  ASSERT_TRUE(Connect({fronts_[0]}, CTP_RESUME_AFTER_LAST));
  // The login reports the highest order reference of the day, "1", so a resumed client can number
  // its next order after it.
  EXPECT_EQ(Text(LoggedIn().MaxOrderRef), "1");
  ASSERT_TRUE(spi_.nth("RtnTradingNotice"));
  EXPECT_EQ(spi_.count("RtnOrder"), 0u);
  ReleaseApi();
  // Restart: everything again.
  spi_.clear();
  // Restart asks for every return from the start. Both order returns come again, and the notice
  // comes once.
  ASSERT_TRUE(Connect({fronts_[0]}, THOST_TERT_RESTART));
  LoggedIn();
  EXPECT_TRUE(WaitUntil([&] { return spi_.count("RtnOrder") == 2 && spi_.count("RtnTradingNotice") == 1; }));
}

TEST_F(CtpTrader, JoinReturnsOnceReleased) {
  ASSERT_TRUE(Connect());
  // The pointer is copied into a local so the waiter has a pointer of its own.
  CThostFtdcTraderApi* api = api_;
  std::atomic<bool> joined{false};
  std::thread waiter([&] {
    api->Join();
    joined = true;
  });
  // Released only once the waiter is inside Join: the object is gone after.
  ASSERT_TRUE(WaitUntil([] { return YZCTP_TestJoinWaiters() == 1; }));
  // Join blocks until Release. YZCTP_TestJoinWaiters shows the waiter is inside Join, so the flag
  // must still be false.
  EXPECT_FALSE(joined.load());
  ReleaseApi();
  waiter.join();
  EXPECT_TRUE(joined.load());
  // Terminal information cannot be registered without a connection.
  ASSERT_TRUE(MakeApi());
  CThostFtdcUserSystemInfoField si{};
  // Without a connection, registering terminal information returns -1.
  EXPECT_EQ(api_->RegisterUserSystemInfo(&si), -1);
}

TEST_F(CtpTrader, CreationFailsWhenTheFlowFolderCannotBeWritten) {
  // Creation fails when the flow folder does not exist. The api does not create nested folders.
  EXPECT_EQ(CThostFtdcTraderApi::CreateFtdcTraderApi((Folder() + "missing/folder/").c_str()), nullptr);
  // This forces the next creation to fail even with a writable folder. The call after it succeeds
  // again.
  YZCTP_TestFailNextCreates(1);
  EXPECT_EQ(CThostFtdcTraderApi::CreateFtdcTraderApi(Folder().c_str()), nullptr);
  CThostFtdcTraderApi* ok = CThostFtdcTraderApi::CreateFtdcTraderApi(Folder().c_str());
  ASSERT_NE(ok, nullptr);
  ok->Release();
  // The gateway's folders end in a backslash on every system.
  ASSERT_TRUE(yz::plat::create_dir(Folder() + "td"));
  CThostFtdcTraderApi* td = CThostFtdcTraderApi::CreateFtdcTraderApi((Folder() + "td\\").c_str());
  ASSERT_NE(td, nullptr);
  td->Release();
  EXPECT_TRUE(yz::plat::is_regular_file(Folder() + "td/yzctp_flow.dat"));
  EXPECT_NE(std::string(CThostFtdcTraderApi::GetApiVersion()), "");
}

TEST_F(CtpTrader, RequestRecordAndUnterminatedTexts) {
  // Clears the library's request record, so it holds only this test's three requests: the
  // authentication and login made by LoggedIn, and the order below.
  YZCTP_TestClearRequests();
  ASSERT_TRUE(Connect());
  LoggedIn();
  CThostFtdcInputOrderField o = Order("cu2601", CTP_DIRECTION_BUY, 74000, 1);
  // sizeof o.InstrumentID bytes of 'A' leave no terminator. Reading past the field would run into
  // the next one.
  std::memset(o.InstrumentID, 'A', sizeof o.InstrumentID);  // no terminator
  const int id = NextId();
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  std::optional<CtpEvent> r = spi_.nth("RspOrderInsert");
  ASSERT_TRUE(r);
  // The instrument is unknown, so the front refuses the order with 104, yet it is still recorded
  // on both sides.
  EXPECT_EQ(r->error(), 104);
  // The broker saw the field cut at its size.
  bool seen = false;
  for (const auto& rec : broker_->requests()) {
    if (rec.kind == bk::Kind::order_insert && rec.request_id == id) {
      // The broker's record holds a run of 31 'A's but never 32. The unterminated field was cut
      // short, not read into its neighbour.
      seen = rec.fields.find(std::string(31, 'A')) != std::string::npos &&
             rec.fields.find(std::string(32, 'A')) == std::string::npos;
    }
  }
  EXPECT_TRUE(seen);

  // Every request, in call order, with a copy of its structure.
  const int n = YZCTP_TestRequestCount();
  ASSERT_EQ(n, 3);
  YZCTP_RequestRecord rec;
  ASSERT_EQ(YZCTP_TestRequestAt(0, &rec), 0);
  EXPECT_STREQ(rec.operation, "ReqAuthenticate");
  ASSERT_EQ(YZCTP_TestRequestAt(1, &rec), 0);
  EXPECT_STREQ(rec.operation, "ReqUserLogin");
  // ReqUserLogin is recorded under code 18, the same code the library's request table gives it.
  EXPECT_EQ(rec.code, 18);
  // The password is kept as its digest only.
  EXPECT_EQ(Text(reinterpret_cast<const CThostFtdcUserLoginField*>(rec.data)->Password), YZCTP_TestDigest("123456"));
  ASSERT_EQ(YZCTP_TestRequestAt(2, &rec), 0);
  EXPECT_STREQ(rec.operation, "ReqOrderInsert");
  EXPECT_EQ(rec.request_id, id);
  EXPECT_EQ(rec.result, 0);
  EXPECT_EQ(rec.size, static_cast<int>(sizeof o));
  // The order record is a byte copy of the structure as passed, including the unterminated field,
  // together with its id, result and size.
  EXPECT_EQ(std::memcmp(rec.data, &o, sizeof o), 0);
  // An index past the last record returns -1.
  EXPECT_EQ(YZCTP_TestRequestAt(3, &rec), -1);
  // The broker's own record masks the password.
  for (const auto& b : broker_->requests()) {
    // No broker record contains the login password as plain text.
    EXPECT_EQ(b.fields.find("123456"), std::string::npos) << b.fields;
  }
}

// With the session's reads stalled, the client's writes eventually fail. A request must then
// return -1, a loss must be reported, and the client must reconnect.
TEST_F(CtpTrader, AFrontThatStopsReadingGivesAWriteFailure) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  broker_->stall_reads(sessions[0], true);
  int rc = 0;
  // Sends up to 400000 large trade queries until one returns nonzero. The stalled front stops
  // taking data, so a write eventually fails. Filling each field to one less than its size leaves
  // the zero from q{} as the terminator.
  for (int i = 0; i < 400000 && rc == 0; ++i) {
    CThostFtdcQryTradeField q{};
    std::memset(q.InstrumentID, 'T', sizeof q.InstrumentID - 1);
    std::memset(q.TradeID, 'T', sizeof q.TradeID - 1);
    Set(q.BrokerID, "9999");
    Set(q.InvestorID, "00001");
    rc = api_->ReqQryTrade(&q, 0);
  }
  EXPECT_EQ(rc, -1);
  std::optional<CtpEvent> lost = spi_.nth("FrontDisconnected");
  ASSERT_TRUE(lost);
  // Whichever write meets the stall first: a request's, or on a slow
  // machine the heartbeat's.
  EXPECT_TRUE(lost->value == 0x1002 || lost->value == 0x2002) << lost->value;
  EXPECT_TRUE(spi_.nth("FrontConnected", 1)) << "reconnects";
}

std::string ScenarioWithOptions() {
  return CtpScenario() + R"(exchange DCE 大连商品交易所
product m DCE 豆粕
product m_o DCE 豆粕期权
instrument m2605 exchange=DCE product=m name=豆粕2605 multiplier=10 tick=1 upper=3200 lower=2800 min=1 max=1000 margin=0.08 last=3000 bid=2999 ask=3001 depth=5 level=50
instrument m2605-C-3000 exchange=DCE product=m_o name=豆粕2605购3000 class=option option=call strike=3000 underlying=m2605 expire=20260407 multiplier=10 tick=0.5 upper=300 lower=0.5 min=1 max=100 margin=0.1 last=100 bid=99.5 ask=100.5 depth=3 level=20
position 00001 m2605-C-3000 long 2 price=100
position 00001 cu2601 long 2 price=75000
code 00001 DCE 03000001
statement 00001 20261214 交易结算单\n客户号 00001
)";
}

TEST_F(CtpTrader, ExerciseOrdersAndTheQueriesOfAnAccount) {
  StartBroker(ScenarioWithOptions());
  ASSERT_TRUE(Connect());
  const CThostFtdcRspUserLoginField l = LoggedIn();
  CThostFtdcInputExecOrderField x{};
  Set(x.BrokerID, "9999");
  Set(x.InvestorID, "00001");
  Set(x.InstrumentID, "m2605-C-3000");
  Set(x.ExecOrderRef, "1");
  Set(x.UserID, "00001");
  x.Volume = 1;
  // Exercising closes part of the long option position held in the scenario, so the offset is
  // close and the direction long.
  x.OffsetFlag = CTP_OFFSET_CLOSE;
  x.HedgeFlag = CTP_HEDGE_SPECULATION;
  x.ActionType = CTP_EXEC_ACTION_EXERCISE;
  x.PosiDirection = CTP_POSITION_LONG;
  Set(x.ExchangeID, "DCE");
  const int xid = NextId();
  x.RequestID = xid;
  ASSERT_EQ(api_->ReqExecOrderInsert(&x, xid), 0);
  std::optional<CtpEvent> first = spi_.nth("RtnExecOrder");
  ASSERT_TRUE(first);
  const auto& e = first->as<CThostFtdcExecOrderField>();
  EXPECT_EQ(e.RequestID, xid);
  // The first return has no result yet. resolve_exec with true then produces a second return with
  // the OK result and the same RequestID.
  EXPECT_EQ(e.ExecResult, CTP_EXEC_NONE);
  EXPECT_EQ(e.FrontID, l.FrontID);
  EXPECT_EQ(e.SessionID, l.SessionID);
  EXPECT_GT(e.BrokerExecOrderSeq, 0);
  const std::string exec_id = Text(e.ExecOrderSysID);
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.resolve_exec(exec_id, true, "")); });
  std::optional<CtpEvent> done = spi_.nth("RtnExecOrder", 1);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->as<CThostFtdcExecOrderField>().ExecResult, CTP_EXEC_OK);
  EXPECT_EQ(done->as<CThostFtdcExecOrderField>().RequestID, xid);
  // More than is held: answer and error return.
  x.Volume = 5;
  const int bad = NextId();
  ASSERT_EQ(api_->ReqExecOrderInsert(&x, bad), 0);
  std::optional<CtpEvent> r = spi_.nth("RspExecOrderInsert");
  std::optional<CtpEvent> er = spi_.nth("ErrRtnExecOrderInsert");
  ASSERT_TRUE(r && er);
  EXPECT_EQ(r->id, bad);
  EXPECT_EQ(r->error(), 110);
  EXPECT_EQ(er->as<CThostFtdcInputExecOrderField>().Volume, 5);

  // Sends one request under a fresh id, expects 0 from the send, and returns that id's answers.
  auto ask = [&](auto&& send) {
    const int id = NextId();
    EXPECT_EQ(send(id), 0);
    return spi_.answers(id);
  };
  std::vector<CtpEvent> pos = ask([&](int id) {
    CThostFtdcQryInvestorPositionField q{};
    Set(q.BrokerID, "9999");
    Set(q.InvestorID, "00001");
    Set(q.InstrumentID, "cu2601");
    return api_->ReqQryInvestorPosition(&q, id);
  });
  ASSERT_EQ(pos.size(), 1u);
  const auto& p = pos[0].as<CThostFtdcInvestorPositionField>();
  EXPECT_EQ(p.PosiDirection, CTP_POSITION_LONG);
  EXPECT_EQ(p.Position, 2);
  // The position loaded from the scenario counts as yesterday's, so Position and YdPosition are
  // both 2.
  EXPECT_EQ(p.YdPosition, 2);
  // 75000 × 2 lots × multiplier 5 gives 750000 of open cost, and the expected margin is a tenth of
  // that, 75000.
  EXPECT_DOUBLE_EQ(p.OpenCost, 75000.0 * 2 * 5);
  EXPECT_DOUBLE_EQ(p.UseMargin, 75000.0 * 2 * 5 * 0.1);

  std::vector<CtpEvent> detail = ask([&](int id) {
    CThostFtdcQryInvestorPositionDetailField q{};
    Set(q.InvestorID, "00001");
    Set(q.InstrumentID, "cu2601");
    return api_->ReqQryInvestorPositionDetail(&q, id);
  });
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(detail[0].as<CThostFtdcInvestorPositionDetailField>().Volume, 2);
  EXPECT_EQ(detail[0].as<CThostFtdcInvestorPositionDetailField>().Direction, CTP_DIRECTION_BUY);

  std::vector<CtpEvent> mv = ask([&](int id) {
    CThostFtdcQueryMaxOrderVolumeField q{};
    Set(q.BrokerID, "9999");
    Set(q.InvestorID, "00001");
    Set(q.InstrumentID, "cu2601");
    q.Direction = CTP_DIRECTION_SELL;
    q.OffsetFlag = CTP_OFFSET_CLOSE;
    q.HedgeFlag = CTP_HEDGE_HEDGING;
    return api_->ReqQueryMaxOrderVolume(&q, id);
  });
  ASSERT_EQ(mv.size(), 1u);
  const auto& m = mv[0].as<CThostFtdcQueryMaxOrderVolumeField>();
  // A sell to close can be at most the 2 held. The hedge flag and direction come back as they were
  // sent, even though the position is speculative.
  EXPECT_EQ(m.MaxVolume, 2);
  EXPECT_EQ(m.HedgeFlag, CTP_HEDGE_HEDGING) << "the request's own fields come back";
  EXPECT_EQ(m.Direction, CTP_DIRECTION_SELL);

  std::vector<CtpEvent> depth = ask([&](int id) {
    CThostFtdcQryDepthMarketDataField q{};
    Set(q.InstrumentID, "m2605");
    return api_->ReqQryDepthMarketData(&q, id);
  });
  ASSERT_EQ(depth.size(), 1u);
  // The depth answer carries the m2605 ask and bid from the scenario, 3001 and 2999.
  EXPECT_DOUBLE_EQ(depth[0].as<CThostFtdcDepthMarketDataField>().AskPrice1, 3001);
  EXPECT_DOUBLE_EQ(depth[0].as<CThostFtdcDepthMarketDataField>().BidPrice1, 2999);

  std::vector<CtpEvent> opt = ask([&](int id) {
    CThostFtdcQryInstrumentField q{};
    Set(q.InstrumentID, "m2605-C-3000");
    return api_->ReqQryInstrument(&q, id);
  });
  ASSERT_EQ(opt.size(), 1u);
  const auto& oi = opt[0].as<CThostFtdcInstrumentField>();
  EXPECT_EQ(oi.OptionsType, CTP_OPTION_CALL);
  EXPECT_EQ(oi.ProductClass, CTP_CLASS_OPTION);
  EXPECT_EQ(Text(oi.UnderlyingInstrID), "m2605");
  EXPECT_DOUBLE_EQ(oi.StrikePrice, 3000);
  // The option keeps its own tick of 0.5 and its own strike and underlying from the scenario line.
  EXPECT_DOUBLE_EQ(oi.PriceTick, 0.5);

  std::vector<CtpEvent> notices = ask([&](int id) {
    CThostFtdcQryNoticeField q{};
    return api_->ReqQryNotice(&q, id);
  });
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(Text(notices[0].as<CThostFtdcNoticeField>().Content), "欢迎使用模拟交易系统");

  std::vector<CtpEvent> statement = ask([&](int id) {
    CThostFtdcQrySettlementInfoField q{};
    Set(q.InvestorID, "00001");
    return api_->ReqQrySettlementInfo(&q, id);
  });
  ASSERT_EQ(statement.size(), 1u);
  // The statement content comes back with a real line break in place of the scenario's \n.
  EXPECT_EQ(Text(statement[0].as<CThostFtdcSettlementInfoField>().Content), "交易结算单\n客户号 00001");

  std::vector<CtpEvent> exchanges = ask([&](int id) {
    CThostFtdcQryExchangeField q{};
    return api_->ReqQryExchange(&q, id);
  });
  // The scenario's exchange and the added one make two answers, with the added exchange listed
  // first.
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(Text(exchanges[0].as<CThostFtdcExchangeField>().ExchangeName), "大连商品交易所");

  // Trades and orders of the account after one fill.
  CThostFtdcInputOrderField o = Order("cu2601", CTP_DIRECTION_SELL, 74990, 1, CTP_OFFSET_CLOSE);
  ASSERT_EQ(api_->ReqOrderInsert(&o, NextId()), 0);
  ASSERT_TRUE(WaitOrderStatus("1", CTP_STATUS_ALL_TRADED));
  std::vector<CtpEvent> trades = ask([&](int id) {
    CThostFtdcQryTradeField q{};
    Set(q.InvestorID, "00001");
    return api_->ReqQryTrade(&q, id);
  });
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].as<CThostFtdcTradeField>().OffsetFlag, CTP_OFFSET_CLOSE);
  EXPECT_EQ(trades[0].as<CThostFtdcTradeField>().Direction, CTP_DIRECTION_SELL);
  std::vector<CtpEvent> orders = ask([&](int id) {
    CThostFtdcQryOrderField q{};
    Set(q.InvestorID, "00001");
    return api_->ReqQryOrder(&q, id);
  });
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].as<CThostFtdcOrderField>().OrderStatus, CTP_STATUS_ALL_TRADED);
  std::vector<CtpEvent> serials = ask([&](int id) {
    CThostFtdcQryTransferSerialField q{};
    Set(q.AccountID, "00001");
    return api_->ReqQryTransferSerial(&q, id);
  });
  ASSERT_EQ(serials.size(), 1u);
  // No transfer has been made in this session, so the serial query gives one null answer.
  EXPECT_TRUE(serials[0].null()) << "no transfer yet";
}

TEST(CtpLibraries, CollectorAndMarketData) {
  char buf[273];
  // len starts at the full buffer size, 273, and returns the bytes written.
  int len = sizeof buf;
  ASSERT_EQ(CTP_GetSystemInfo(buf, &len), 0);
  ASSERT_GT(len, 0);
  EXPECT_LE(len, 273);
  // The collected data starts with this six-byte prefix.
  EXPECT_EQ(std::string(buf, 6), "YZSIM@");
  int small = 4;
  // A capacity of 4 is too small: the call returns -2 and sets small to the length needed, which
  // equals the earlier len.
  EXPECT_EQ(CTP_GetSystemInfo(buf, &small), -2);
  EXPECT_EQ(small, len);
  EXPECT_EQ(CTP_GetSystemInfo(nullptr, &len), -1);
  // Forces the collector's result to -7 until it is set back to 0. The next call then succeeds
  // again.
  YZCTP_TestSetSystemInfoResult(-7);
  len = sizeof buf;
  EXPECT_EQ(CTP_GetSystemInfo(buf, &len), -7);
  YZCTP_TestSetSystemInfoResult(0);
  EXPECT_EQ(CTP_GetSystemInfo(buf, &len), 0);

  EXPECT_NE(std::string(CThostFtdcMdApi::GetApiVersion()), "");
  // The market data api is created with an empty folder. Subscribing to one instrument is expected
  // to return -1.
  CThostFtdcMdApi* md = CThostFtdcMdApi::CreateFtdcMdApi("");
  ASSERT_NE(md, nullptr);
  char id[] = "cu2601";
  char* ids[] = {id};
  EXPECT_EQ(md->SubscribeMarketData(ids, 1), -1);
  md->Release();
}

}  // namespace
}  // namespace yz::test

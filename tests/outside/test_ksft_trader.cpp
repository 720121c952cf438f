// The Kingstar trader stand-in against the simulated broker on port 0: the
// slots reached by raw table index, the plug-in's requests and what answers
// them, order and exercise life, positions and funds against the broker's
// own figures, long and empty lists, front loss and reconnection, the
// threading rules, bad input, creation and the call record.
#include "ksft_desk.h"

#include <atomic>
#include <iterator>
#include <set>
#include <thread>

#include "yz/broker/front_client.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

using yz::sim::broker::Core;
namespace sb = yz::sim::broker;
namespace bk = yz::broker;

// Fixture over KsftDesk with two helpers: one pulls an integer out of the raw bytes of every
// recorded callback of a slot, the other counts what the simulated broker logged of one request
// kind.
class KsftTrader : public KsftDesk {
 protected:
  // The request id at a byte offset of every callback of a slot.
  std::vector<int> IdsAt(int slot, std::size_t offset) {
    // Results follow the order in which the recorder holds the slot's events, so the id of the
    // first push comes first.
    std::vector<int> out;
    for (const KsftEvent& e : spi_.at_slot(slot)) out.push_back(e.int_at(offset));
    return out;
  }
  std::size_t BrokerRequests(bk::Kind kind) {
    std::size_t n = 0;
    // Counts over the broker's whole request log, so a zero result after a call shows that call
    // never left the library.
    for (const auto& r : broker_->requests()) n += r.kind == kind ? 1 : 0;
    return n;
  }
};

// ---- slots ------------------------------------------------------------------

// Calls a trader slot through the object's table of virtual operations, as a
// caller that knows only the slot numbers does.  The tests run on x86-64,
// where a member function takes the object as its first argument.
template <typename R, typename... A>
R CallSlot(ks::CThostFtdcTraderApi* api, int slot, A... args) {
  using Fn = R (*)(ks::CThostFtdcTraderApi*, A...);
  // Reads the object's first pointer-sized word as the address of its virtual table, so entry
  // `slot` is the slot-th virtual function; this relies on the table pointer sitting at offset
  // zero of the object.
  void** table = *reinterpret_cast<void***>(api);
  // Each entry is cast to a free function that takes the object explicitly as its first argument,
  // matching the calling convention described above, and is called with the remaining arguments
  // unchanged.
  return reinterpret_cast<Fn>(table[slot])(api, args...);
}

TEST_F(KsftTrader, EachServedSlotByItsTableIndex) {
  // Clears the library's call record so that the first record read back below is the first slot
  // call of this test.
  KSFT_TestClearCalls();
  ASSERT_TRUE(MakeApi());
  // The connect calls in the plug-in's order: 7, 8, 9, 4, 1.
  CallSlot<void>(api_, 7, static_cast<ks::CThostFtdcTraderSpi*>(&spi_));
  // Slot 8 receives the integer 1, which the record keeps as its request_id (checked below); slot
  // 9 receives 2.
  CallSlot<void>(api_, 8, 1);
  CallSlot<void>(api_, 9, 2);
  // const_cast because the slot takes a non-const char pointer; the string itself stays owned by
  // the fixture.
  CallSlot<void>(api_, 4, const_cast<char*>(fronts_[0].c_str()));
  // Slot 1 starts the library and returns 0; the connected callback then arrives asynchronously,
  // hence the wait on the next line.
  EXPECT_EQ(CallSlot<int>(api_, 1), 0);
  ASSERT_TRUE(spi_.nth(kKsConnected));
  // Slot 3 returns the trading day, which stays empty until a login has succeeded.
  EXPECT_STREQ(CallSlot<const char*>(api_, 3), "");
  // Six records are expected: the five connect calls followed by the trading-day read.
  const int connect_slots[] = {7, 8, 9, 4, 1, 3};
  std::vector<KSFT_CallRecord> calls = KsftCalls();
  ASSERT_EQ(calls.size(), std::size(connect_slots));
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].slot, connect_slots[i]) << i;
  EXPECT_EQ(calls[1].request_id, 1);  // the resume type
  // The front's text is compared using the recorded size, so the check does not rely on a
  // terminator inside the record.
  EXPECT_EQ(std::string(calls[3].data, static_cast<std::size_t>(calls[3].size)), fronts_[0]);

  // Every request slot: the served ones are sent (not logged in, the broker
  // refuses each in its answer), the others answer -1; all are recorded.
  struct Row {
    int slot;
    // The callback slot that carries this request's answer; for example, request slot 11 is
    // answered on callback slot 4.
    int answer_slot;  // 0: not served
  };
  const Row rows[] = {
      {10, 0},  {11, 4},  {12, 0},  {14, 7},  {15, 8},  {18, 11}, {19, 12}, {20, 0},
      {23, 16}, {29, 0},  {30, 23}, {31, 24}, {32, 25}, {33, 26}, {34, 27}, {35, 0},
      {36, 29}, {38, 31}, {39, 32}, {40, 33}, {42, 35}, {45, 38}, {50, 0},  {58, 51},
      {60, 53}, {67, 60}, {68, 0},  {69, 83},
  };
  // One zeroed buffer is passed as the request structure to every slot; the 8-byte alignment suits
  // the integer and double fields that the structures hold.
  alignas(8) unsigned char zero[1080] = {};
  for (const Row& r : rows) {
    KSFT_TestClearCalls();
    // Ids are 1000 plus the slot, so answers from different slots cannot be confused; slot 15, for
    // example, uses 1015.
    const int id = 1000 + r.slot;
    // A served slot returns 0 because its request was sent, and the broker's refusal arrives later
    // in the answer; an unserved slot returns -1 at once.
    const int result = CallSlot<int>(api_, r.slot, static_cast<void*>(zero), id);
    EXPECT_EQ(result, r.answer_slot ? 0 : -1) << "slot " << r.slot;
    calls = KsftCalls();
    // Every call leaves exactly one record, whether it was sent or refused on the spot.
    ASSERT_EQ(calls.size(), 1u) << "slot " << r.slot;
    EXPECT_EQ(calls[0].slot, r.slot);
    EXPECT_EQ(calls[0].request_id, id);
    EXPECT_EQ(calls[0].result, result);
    // Unserved slots send nothing, so there is no answer to inspect.
    if (!r.answer_slot) continue;
    std::vector<KsftEvent> a = spi_.answers(id);
    ASSERT_FALSE(a.empty()) << "slot " << r.slot;
    EXPECT_EQ(a.back().slot, r.answer_slot) << "slot " << r.slot;
    // The answer record that arrives last for the id carries the last flag.
    EXPECT_TRUE(a.back().last);
    // Reference data is served before login; the trading-parameters query
    // is answered here.
    const bool ok = r.slot == 38 || r.slot == 39 || r.slot == 40 || r.slot == 58;
    // Only slots 38, 39, 40 and 58 are answered without an error; every other served slot receives
    // the not-logged-in refusal.
    EXPECT_EQ(a.back().error() == 0, ok) << "slot " << r.slot;
  }
  // Release by its slot, too.
  CallSlot<void>(api_, 0);
  // The object is gone once released through its slot, so the pointer is cleared and is not used
  // again.
  api_ = nullptr;
  // The release itself also leaves a record, under slot 0.
  EXPECT_EQ(KsftCalls().back().slot, 0);
}

// Injects one call into every callback slot, using the same patterned bytes and error info, and
// checks that each reaches the matching slot with the right data, integer and info.
TEST_F(KsftTrader, InjectedCallbacksReachEverySlotWithTheirBytes) {
  ASSERT_TRUE(Connect());
  spi_.clear();
  unsigned char bytes[1080];
  // The pattern i*7+1, taken modulo 256, makes a shifted copy detectable: byte 0 is 1, byte 1 is
  // 8, byte 2 is 15.
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  ks::CThostFtdcRspInfoField info{};
  // The error id 42 identifies the injected info wherever a slot forwards it.
  info.ErrorID = 42;
  Set(info.ErrorMsg, "注入");
  for (int slot = 0; slot < 112; ++slot) {
    // The arguments are the slot, the bytes and their size, the info, the integer or request id
    // (slot+1, e.g. 1 for slot 0), and the last flag.
    ASSERT_EQ(KSFT_TestInjectCallback(api_, slot, bytes, sizeof bytes, &info, slot + 1, 1), 0);
  }
  // There are 112 callback slots, numbered 0 to 111, so slot 112 is rejected with -1 and nothing
  // is queued for it.
  EXPECT_EQ(KSFT_TestInjectCallback(api_, 112, bytes, sizeof bytes, &info, 0, 1), -1);
  // Injected callbacks are delivered on the library's thread, so the test waits for all 112 before
  // reading them.
  ASSERT_TRUE(WaitUntil([&] { return spi_.all().size() == 112; }));
  const std::vector<KsftEvent> all = spi_.all();
  for (int slot = 0; slot < 112; ++slot) {
    // Indexing by slot assumes the callbacks arrive in the order they were injected, which the
    // assertion on the next line checks.
    const KsftEvent& e = all[static_cast<std::size_t>(slot)];
    ASSERT_EQ(e.slot, slot);
    // The error callback is excluded here and handled separately in each check below.
    const bool answer = KsftRecorder::answer_slot(slot) && slot != kKsRspError;
    // Slots 0 to 2 and the error slot carry no structure, so their recorded data must be null.
    const bool has_data = slot > 2 && slot != kKsRspError;
    EXPECT_EQ(e.null(), !has_data) << slot;
    if (has_data) {
      // Only the bytes the slot actually delivered are compared, i.e. a prefix of the pattern as
      // long as that slot's structure.
      EXPECT_EQ(std::memcmp(e.data.data(), bytes, e.data.size()), 0) << slot;
    }
    // Slots 1 and 2 take the integer; the answers and slot 62 the id.
    if (slot == 1 || slot == 2 || answer || slot == kKsRspError) {
      EXPECT_EQ(e.id, slot + 1) << slot;
    }
    // The slots that receive the info pointer: every answer, the error callback and the listed
    // return slots; for each of these, error id 42 must come through.
    const bool takes_info = answer || slot == kKsRspError || (slot >= 65 && slot <= 66) ||
                            (slot >= 71 && slot <= 73) || slot == 75 || slot == 76 ||
                            slot == 80 || slot == 82 || (slot >= 99 && slot <= 103);
    EXPECT_EQ(e.has_info, takes_info) << slot;
    if (takes_info) {
      EXPECT_EQ(e.error(), 42) << slot;
    }
  }
}

// ---- the plug-in's requests against the broker --------------------------------

TEST_F(KsftTrader, LoginRightAndWrongThenTheInvestor) {
  ASSERT_TRUE(Connect());
  // A wrong password produces a login answer with the bad-login error and a message but no login
  // data, and the trading day stays empty.
  const KsftEvent wrong = Login("654321");
  EXPECT_EQ(wrong.slot, kKsRspLogin);
  EXPECT_EQ(wrong.error(), sb::kErrBadLogin);
  EXPECT_FALSE(wrong.error_msg().empty());
  EXPECT_TRUE(wrong.null());
  EXPECT_STREQ(api_->GetTradingDay(), "");

  // LoggedIn returns the login field of a successful login; after it, the trading day read from
  // the object matches the day in the answer.
  const ks::CThostFtdcRspUserLoginField l = LoggedIn();
  EXPECT_EQ(Text(l.TradingDay), "20261215");
  EXPECT_STREQ(api_->GetTradingDay(), "20261215");
  EXPECT_EQ(Text(l.UserID), "00001");
  // The session and front ids in the answer are the ones the broker holds for its first session.
  EXPECT_EQ(l.SessionID, broker_->sessions().at(0));
  EXPECT_EQ(l.FrontID, broker_->front_of(broker_->sessions().at(0)));
  EXPECT_EQ(Text(l.MaxOrderRef), "1");  // the next free reference

  ks::CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  Set(qi.InvestorID, "00001");
  std::vector<KsftEvent> inv =
      Query(qi, [&](ks::CThostFtdcQryInvestorField* p, int id) { return api_->ReqQryInvestor(p, id); });
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0].slot, kKsRspQryInvestor);
  EXPECT_EQ(Text(inv[0].as<ks::CThostFtdcInvestorField>().InvestorName), "模拟客户");
  EXPECT_EQ(Text(inv[0].as<ks::CThostFtdcInvestorField>().InvestorID), "00001");

  // An order takes the reference the login gave; the next login gives the one after.
  int id = 0;
  ks::CThostFtdcInputOrderField o = Order("cu2601", "SHFE", ks::KS_D_Buy, 74000, 1, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  // The order with reference "1" rests in the queue, which shows that the reference from the login
  // was used.
  ASSERT_TRUE(WaitOrderStatus("1", ks::KS_OST_NoTradeQueueing));
  // Because reference 1 is now taken, a second login reports "2" as the next free reference.
  EXPECT_EQ(Text(Login().as<ks::CThostFtdcRspUserLoginField>().MaxOrderRef), "2");
}

TEST_F(KsftTrader, AFilledOrderComesAsPushesAndATradeReturn) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  int id = 0;
  // At 75010 both lots trade, whereas a buy at 74000 in the other tests rests in the queue.
  ks::CThostFtdcInputOrderField o = Order("cu2601", "SHFE", ks::KS_D_Buy, 75010, 2, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  ASSERT_TRUE(WaitOrderStatus("1", ks::KS_OST_AllTraded));
  ASSERT_TRUE(spi_.nth(kKsRtnTrade));
  const std::vector<ks::CThostFtdcOrderField> pushes = OrderPushes("1");
  // At least two pushes are expected, for example one on acceptance and one once traded.
  ASSERT_GE(pushes.size(), 2u);
  EXPECT_NE(Text(pushes[0].OrderSysID), "");  // the first names the exchange's number
  for (const ks::CThostFtdcOrderField& p : pushes) EXPECT_EQ(Text(p.OrderSysID), Text(pushes[0].OrderSysID));
  // Byte offset 224 of each order push holds the request id, and every push must echo the insert's
  // id.
  for (int at : IdsAt(kKsRtnOrder, 224)) EXPECT_EQ(at, id);
  EXPECT_EQ(pushes.back().VolumeTraded, 2);
  EXPECT_EQ(pushes.back().Direction, ks::KS_D_Buy);
  EXPECT_EQ(pushes.back().CombHedgeFlag[0], ks::KS_HF_Speculation);
  // The trade return names the same exchange number as the pushes and gives the full volume at the
  // order price as an opening trade.
  const ks::CThostFtdcTradeField t = spi_.nth(kKsRtnTrade)->as<ks::CThostFtdcTradeField>();
  EXPECT_EQ(Text(t.OrderSysID), Text(pushes[0].OrderSysID));
  EXPECT_EQ(t.Volume, 2);
  EXPECT_DOUBLE_EQ(t.Price, 75010);
  EXPECT_EQ(t.OffsetFlag, ks::KS_OF_Open);
  // An accepted order gets no answer of its own.
  EXPECT_EQ(spi_.count(kKsRspOrderInsert), 0u);

  // The trades list tells the same trade.
  ks::CThostFtdcQryTradeField qt{};
  Set(qt.BrokerID, "9999");
  Set(qt.InvestorID, "00001");
  std::vector<KsftEvent> trades =
      Query(qt, [&](ks::CThostFtdcQryTradeField* p, int i) { return api_->ReqQryTrade(p, i); });
  ASSERT_EQ(trades.size(), 1u);
  // The single trade listed by the query has the trade id of the pushed trade.
  EXPECT_EQ(Text(trades[0].as<ks::CThostFtdcTradeField>().TradeID), Text(t.TradeID));
}

TEST_F(KsftTrader, ARestingOrderIsCancelledByADeleteAction) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  int id = 0;
  ks::CThostFtdcInputOrderField o = Order("cu2601", "SHFE", ks::KS_D_Buy, 74000, 1, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  ASSERT_TRUE(WaitOrderStatus("1", ks::KS_OST_NoTradeQueueing));
  // The last push supplies the front, session and exchange number that the cancel below must name.
  const ks::CThostFtdcOrderField placed = OrderPushes("1").back();

  // As the plug-in fills it: no action flag, so a delete.
  ks::CThostFtdcInputOrderActionField a{};
  Set(a.BrokerID, "9999");
  Set(a.InvestorID, "00001");
  Set(a.UserID, "00001");
  // The action takes the reference that comes after the order's.
  a.OrderActionRef = 2;
  Set(a.OrderRef, "1");
  a.FrontID = placed.FrontID;
  a.SessionID = placed.SessionID;
  Set(a.ExchangeID, "SHFE");
  Set(a.OrderSysID, Text(placed.OrderSysID));
  Set(a.InstrumentID, "cu2601");
  // A modification is not offered: -1, nothing sent.
  a.ActionFlag = '3';
  // Action flag '3' is refused inside the library with -1, and the broker's log shows no action
  // request.
  EXPECT_EQ(api_->ReqOrderAction(&a, NextId()), -1);
  EXPECT_EQ(BrokerRequests(bk::Kind::order_action), 0u);
  a.ActionFlag = '\0';
  // With the flag cleared the request is sent as a delete and returns 0.
  ASSERT_EQ(api_->ReqOrderAction(&a, NextId()), 0);
  ASSERT_TRUE(WaitOrderStatus("1", ks::KS_OST_Canceled));
  // An accepted cancel gets no answer of its own; the order pushes alone report it.
  EXPECT_EQ(spi_.count(kKsRspOrderAction), 0u);
  // The cancelled order still shows its one untraded lot as VolumeTotal.
  EXPECT_EQ(OrderPushes("1").back().VolumeTotal, 1);
}

TEST_F(KsftTrader, TheBrokersAndTheExchangesRefusal) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  // The broker refuses: the answer and the error return echo the request.
  int id = 0;
  // Volume 0 is refused by the broker, yet the send itself succeeds with 0.
  ks::CThostFtdcInputOrderField bad = Order("cu2601", "SHFE", ks::KS_D_Buy, 74000, 0, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&bad, id), 0);
  std::vector<KsftEvent> a = spi_.answers(id);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].slot, kKsRspOrderInsert);
  EXPECT_EQ(a[0].error(), sb::kErrBadVolume);
  // The answer's data is the request structure, byte for byte.
  ASSERT_EQ(a[0].data.size(), sizeof bad);
  EXPECT_EQ(std::memcmp(a[0].data.data(), &bad, sizeof bad), 0);
  // The error return also carries the broker's error and the same request bytes.
  std::optional<KsftEvent> err = spi_.nth(kKsErrRtnOrderInsert);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->error(), sb::kErrBadVolume);
  EXPECT_EQ(std::memcmp(err->data.data(), &bad, sizeof bad), 0);
  // A refused insert never produces an order push.
  EXPECT_TRUE(OrderPushes(Text(bad.OrderRef)).empty());

  // The exchange refuses: the first push says cancelled, with the reason.
  broker_->with_core([](Core& c) { c.reject_next_orders("00001", 1, "价格超出涨跌停板"); });
  ks::CThostFtdcInputOrderField o = Order("cu2601", "SHFE", ks::KS_D_Buy, 74000, 1, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  // The rejection arrives as a push, so the test waits until the first one is there.
  ASSERT_TRUE(WaitUntil([&] { return !OrderPushes(Text(o.OrderRef)).empty(); }));
  const ks::CThostFtdcOrderField first = OrderPushes(Text(o.OrderRef))[0];
  EXPECT_EQ(first.OrderStatus, ks::KS_OST_Canceled);
  EXPECT_EQ(first.OrderSubmitStatus, ks::KS_OSS_InsertRejected);
  EXPECT_EQ(Text(first.StatusMsg), "价格超出涨跌停板");
  // The rejected push still echoes the insert's request id.
  EXPECT_EQ(first.RequestID, id);
}

TEST_F(KsftTrader, PositionsAndFundsAreTheBrokersFigures) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  // A pending exercise of one speculation lot.
  ks::CThostFtdcInputExecOrderField e{};
  Set(e.BrokerID, "9999");
  Set(e.InvestorID, "00001");
  Set(e.InstrumentID, "m2605-C-3000");
  Set(e.ExecOrderRef, "1");
  Set(e.UserID, "00001");
  e.Volume = 1;
  e.OffsetFlag = ks::KS_OF_Close;
  e.HedgeFlag = ks::KS_HF_Speculation;
  e.ActionType = ks::KS_ACTP_Exec;
  e.PosiDirection = ks::KS_PD_Long;
  Set(e.ExchangeID, "DCE");
  const int eid = NextId();
  e.RequestID = eid;
  ASSERT_EQ(api_->ReqExecOrderInsert(&e, eid), 0);
  // An accepted exercise order is reported by an exec-order push.
  ASSERT_TRUE(spi_.nth(kKsRtnExecOrder));

  ks::CThostFtdcQryInvestorPositionField qp{};
  Set(qp.BrokerID, "9999");
  Set(qp.InvestorID, "00001");
  std::vector<KsftEvent> rows = Query(
      qp, [&](ks::CThostFtdcQryInvestorPositionField* p, int id) { return api_->ReqQryInvestorPosition(p, id); });
  // Three rows are expected: cu2601 speculation, plus the option in both speculation and covered.
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> seen;
  for (const KsftEvent& r : rows) {
    const auto& p = r.as<ks::CThostFtdcInvestorPositionField>();
    // The row's hedge flag selects which of the core's positions it is compared against.
    const sb::Hedge hedge = p.HedgeFlag == ks::KS_HF_Covered ? sb::Hedge::covered : sb::Hedge::speculation;
    sb::PositionView v;
    // The core is read under with_core, and every figure must match that long position.
    broker_->with_core([&](Core& c) { v = c.position("00001", Text(p.InstrumentID), sb::PosSide::long_side, hedge); });
    // The key joins the code and the flag character, e.g. "cu2601/1" for the speculation flag.
    const std::string key = Text(p.InstrumentID) + "/" + p.HedgeFlag;
    seen.insert(key);
    EXPECT_EQ(p.PosiDirection, ks::KS_PD_Long) << key;
    EXPECT_EQ(p.Position, v.total) << key;
    EXPECT_EQ(p.YdPosition, v.yesterday) << key;
    EXPECT_EQ(p.StrikeFrozen, v.exec_frozen) << key;
    EXPECT_DOUBLE_EQ(p.UseMargin, v.margin) << key;
    EXPECT_DOUBLE_EQ(p.PositionProfit, v.position_profit) << key;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"cu2601/1", "m2605-C-3000/1", "m2605-C-3000/4"}));
  for (const KsftEvent& r : rows) {
    const auto& p = r.as<ks::CThostFtdcInvestorPositionField>();
    if (Text(p.InstrumentID) != "m2605-C-3000") continue;
    // The option holds 2 covered and 3 speculation lots, and only the speculation row has 1 lot
    // frozen by the exercise above.
    EXPECT_EQ(p.Position, p.HedgeFlag == ks::KS_HF_Covered ? 2 : 3);
    EXPECT_EQ(p.StrikeFrozen, p.HedgeFlag == ks::KS_HF_Covered ? 0 : 1);
  }

  ks::CThostFtdcQryTradingAccountField qf{};
  Set(qf.BrokerID, "9999");
  Set(qf.InvestorID, "00001");
  std::vector<KsftEvent> funds = Query(
      qf, [&](ks::CThostFtdcQryTradingAccountField* p, int id) { return api_->ReqQryTradingAccount(p, id); });
  ASSERT_EQ(funds.size(), 1u);
  const auto& f = funds[0].as<ks::CThostFtdcTradingAccountField>();
  sb::FundsView v{};
  // funds returns a pointer, which is dereferenced here as though the investor always exists.
  broker_->with_core([&](Core& c) { v = *c.funds("00001"); });
  EXPECT_DOUBLE_EQ(f.PreBalance, v.pre_balance);
  EXPECT_DOUBLE_EQ(f.Balance, v.balance);
  EXPECT_DOUBLE_EQ(f.Available, v.available);
  EXPECT_DOUBLE_EQ(f.CurrMargin, v.margin);
  EXPECT_DOUBLE_EQ(f.PositionProfit, v.position_profit);
  EXPECT_DOUBLE_EQ(f.WithdrawQuota, v.withdraw_quota);
  EXPECT_EQ(Text(f.CurrencyID), "CNY");
}

TEST_F(KsftTrader, LongAndEmptyListsAndTheLocalAnswer) {
  // A scenario built with 200 yields 203 instrument records in the list below.
  StartBroker(KsftScenario(200));
  ASSERT_TRUE(Connect());
  LoggedIn();
  ks::CThostFtdcQryInstrumentField qi{};
  std::vector<KsftEvent> all =
      Query(qi, [&](ks::CThostFtdcQryInstrumentField* p, int id) { return api_->ReqQryInstrument(p, id); });
  // All records arrive on one request id, and only the last one is flagged last.
  ASSERT_EQ(all.size(), 203u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].slot, kKsRspQryInstrument);
    EXPECT_EQ(all[i].last, i + 1 == all.size()) << i;
    EXPECT_EQ(all[i].id, all[0].id);
  }
  // The option's fields as the broker keeps them, its code first.
  bool option = false;
  for (const KsftEvent& e : all) {
    const auto& ins = e.as<ks::CThostFtdcInstrumentField>();
    if (Text(ins.InstrumentID) != "m2605-C-3000") continue;
    option = true;
    // The structure starts with the instrument code, so the raw bytes read as text from offset 0
    // give the code.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data.data())), "m2605-C-3000");
    EXPECT_EQ(ins.ProductClass, ks::KS_PC_Options);
    EXPECT_EQ(ins.OptionsType, ks::KS_CP_CallOptions);
    EXPECT_EQ(Text(ins.ExpireDate), "20260407");
    EXPECT_EQ(Text(ins.UnderlyingInstrID), "m2605");
    EXPECT_DOUBLE_EQ(ins.StrikePrice, 3000);
    EXPECT_DOUBLE_EQ(ins.PriceTick, 0.5);
    EXPECT_EQ(ins.VolumeMultiple, 10);
  }
  EXPECT_TRUE(option);

  // No orders yet: one null record flagged last.
  ks::CThostFtdcQryOrderField qo{};
  Set(qo.BrokerID, "9999");
  Set(qo.InvestorID, "00001");
  std::vector<KsftEvent> none =
      Query(qo, [&](ks::CThostFtdcQryOrderField* p, int id) { return api_->ReqQryOrder(p, id); });
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].slot, kKsRspQryOrder);
  EXPECT_TRUE(none[0].null());
  EXPECT_TRUE(none[0].last);
  EXPECT_EQ(none[0].error(), 0);

  // The trading-parameters query is answered here, empty, and never sent.
  const std::size_t sent = broker_->requests().size();
  ks::CThostFtdcQryTradingParamsField qp{};
  Set(qp.BrokerID, "9999");
  std::vector<KsftEvent> local = Query(
      qp, [&](ks::CThostFtdcQryTradingParamsField* p, int id) { return api_->ReqQryTradingParams(p, id); });
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].slot, kKsRspQryTradingParams);
  EXPECT_TRUE(local[0].null());
  EXPECT_TRUE(local[0].last);
  // The broker's log has not grown, so the query never left the library.
  EXPECT_EQ(broker_->requests().size(), sent);
}

TEST_F(KsftTrader, AnExerciseOrderAndTheMaximumQuantity) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  ks::CThostFtdcInputExecOrderField e{};
  Set(e.BrokerID, "9999");
  Set(e.InvestorID, "00001");
  Set(e.InstrumentID, "m2605-C-3000");
  Set(e.ExecOrderRef, "1");
  Set(e.UserID, "00001");
  e.Volume = 2;
  e.OffsetFlag = ks::KS_OF_Close;
  e.HedgeFlag = ks::KS_HF_Covered;
  // An abandon of two covered lots; the accepted push reports no exercise result yet.
  e.ActionType = ks::KS_ACTP_Abandon;
  e.PosiDirection = ks::KS_PD_Long;
  e.ReservePositionFlag = '0';
  e.CloseFlag = '1';
  Set(e.ExchangeID, "DCE");
  const int id = NextId();
  e.RequestID = id;
  ASSERT_EQ(api_->ReqExecOrderInsert(&e, id), 0);
  std::optional<KsftEvent> push = spi_.nth(kKsRtnExecOrder);
  ASSERT_TRUE(push);
  // Byte offset 144 of the exec push holds the request id.
  EXPECT_EQ(push->int_at(144), id);
  const auto& x = push->as<ks::CThostFtdcExecOrderField>();
  EXPECT_EQ(x.ExecResult, ks::KS_OER_NoExec);
  EXPECT_EQ(x.ActionType, ks::KS_ACTP_Abandon);
  EXPECT_EQ(x.HedgeFlag, ks::KS_HF_Covered);
  EXPECT_EQ(x.Volume, 2);
  EXPECT_NE(Text(x.ExecOrderSysID), "");
  EXPECT_EQ(spi_.count(kKsRspExecInsert), 0u);  // accepted: pushes only

  // A second one on the same lots is refused: they are held.
  const int again = NextId();
  e.RequestID = again;
  ASSERT_EQ(api_->ReqExecOrderInsert(&e, again), 0);
  std::vector<KsftEvent> refused = spi_.answers(again);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].slot, kKsRspExecInsert);
  EXPECT_EQ(refused[0].error(), sb::kErrNoPosition);
  // The refusal's data is the request as it was sent, this time with the new request id.
  EXPECT_EQ(std::memcmp(refused[0].data.data(), &e, sizeof e), 0);
  ASSERT_TRUE(spi_.nth(kKsErrRtnExecInsert));

  // Resolving the exec order in the core produces a second push with the result OK that still
  // echoes the first id.
  broker_->with_core([&](Core& c) { EXPECT_TRUE(c.resolve_exec(Text(x.ExecOrderSysID), true, "")); });
  std::optional<KsftEvent> done = spi_.nth(kKsRtnExecOrder, 1);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->as<ks::CThostFtdcExecOrderField>().ExecResult, ks::KS_OER_OK);
  EXPECT_EQ(done->int_at(144), id);

  ks::CThostFtdcQryExecOrderField qe{};
  Set(qe.BrokerID, "9999");
  Set(qe.InvestorID, "00001");
  std::vector<KsftEvent> list =
      Query(qe, [&](ks::CThostFtdcQryExecOrderField* p, int i) { return api_->ReqQryExecOrder(p, i); });
  // The refused second exec order does not appear in the list; only the accepted one does.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].slot, kKsRspQryExecOrder);
  EXPECT_EQ(Text(list[0].as<ks::CThostFtdcExecOrderField>().ExecOrderSysID), Text(x.ExecOrderSysID));

  // The maximum to close: the two cu lots the investor holds.
  ks::CThostFtdcQueryMaxOrderVolumeField q{};
  Set(q.BrokerID, "9999");
  Set(q.InvestorID, "00001");
  Set(q.InstrumentID, "cu2601");
  q.Direction = ks::KS_D_Sell;
  q.OffsetFlag = ks::KS_OF_Close;
  q.HedgeFlag = ks::KS_HF_Speculation;
  Set(q.ExchangeID, "SHFE");
  std::vector<KsftEvent> m = Query(
      q, [&](ks::CThostFtdcQueryMaxOrderVolumeField* p, int i) { return api_->ReqQueryMaxOrderVolume(p, i); });
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].slot, kKsRspMaxVolume);
  const auto& mv = m[0].as<ks::CThostFtdcQueryMaxOrderVolumeField>();
  // A close query in the sell direction reports the two held cu lots.
  EXPECT_EQ(mv.MaxVolume, 2);
  EXPECT_EQ(Text(mv.InstrumentID), "cu2601");  // the request's own fields are kept
  EXPECT_EQ(mv.OffsetFlag, ks::KS_OF_Close);
}

TEST_F(KsftTrader, ResultsAreTheFrontsLimits) {
  // Not connected yet: -1.
  ASSERT_TRUE(MakeApi());
  ks::CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  // Before the object is connected, a query returns -1.
  EXPECT_EQ(api_->ReqQryInvestor(&qi, NextId()), -1);
  // Two queries a second: the third is refused at once.
  std::string s = KsftScenario();
  // Inserts a limits line ahead of the front line of the scenario text, allowing two queries per
  // second and setting in_flight to 0.
  s.insert(s.find("front tcp"), "limits in_flight=0 qps=2\n");
  StartBroker(s);
  ASSERT_TRUE(Connect());
  LoggedIn();
  int results[3];
  // Three queries sent back to back: the first two pass and the third returns -3 at once.
  for (int& r : results) r = api_->ReqQryInvestor(&qi, NextId());
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(results[2], -3);
  // The front can ask that sends be refused as too many in flight.
  ASSERT_TRUE(broker_->refuse_sends(broker_->sessions().at(0), 1, bk::kSendTooManyInFlight));
  // The insert is retried until one returns -2; each attempt that returns 0 sends a real order.
  ASSERT_TRUE(WaitUntil([&] {
    int id = 0;
    ks::CThostFtdcInputOrderField o = Order("cu2601", "SHFE", ks::KS_D_Buy, 74000, 1, &id);
    return api_->ReqOrderInsert(&o, id) == -2;
  }));
}

// ---- front loss, threads, release -------------------------------------------------

TEST_F(KsftTrader, AFrontDropGivesSlotOneAndAReconnectANewSession) {
  ASSERT_TRUE(Connect());
  const ks::CThostFtdcRspUserLoginField before = LoggedIn();
  // Dropping the broker's session produces a disconnected callback carrying an integer, followed
  // by a reconnect.
  ASSERT_TRUE(broker_->drop(broker_->sessions().at(0)));
  std::optional<KsftEvent> lost = spi_.nth(kKsDisconnected);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->id, 0x1001);
  // A second connected callback shows the reconnect, after which a fresh login gets a new session
  // id.
  ASSERT_TRUE(spi_.nth(kKsConnected, 1));
  const ks::CThostFtdcRspUserLoginField after = LoggedIn();
  EXPECT_NE(after.SessionID, before.SessionID);
}

TEST_F(KsftTrader, ASecondStartDoesNothingAndASecondFrontReplacesTheFirst) {
  KSFT_TestClearCalls();
  ASSERT_TRUE(MakeApi());
  api_->RegisterSpi(&spi_);
  api_->RegisterFront(const_cast<char*>(fronts_[0].c_str()));
  // The second front replaces the first, so only the second front is used.
  api_->RegisterFront(const_cast<char*>(fronts_[1].c_str()));
  EXPECT_EQ(api_->Init(), 0);
  ASSERT_TRUE(spi_.nth(kKsConnected));
  // A second start returns 0, but no second connection is made and only one connected callback
  // arrives.
  EXPECT_EQ(api_->Init(), 0);
  LoggedIn();
  ASSERT_EQ(broker_->sessions().size(), 1u);
  EXPECT_EQ(broker_->front_of(broker_->sessions()[0]), 2);  // only the second is left
  int starts = 0;
  for (const KSFT_CallRecord& c : KsftCalls()) {
    if (c.slot != 1) continue;
    ++starts;
    EXPECT_EQ(c.result, 0);
  }
  // Both starts are recorded as slot 1, each with result 0.
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(spi_.count(kKsConnected), 1u);
}

TEST_F(KsftTrader, ReleaseInsideACallbackIsRefused) {
  // Atomic because the hook runs on the library's callback thread, not on the test thread.
  std::atomic<ks::CThostFtdcTraderApi*> api{nullptr};
  std::atomic<int> refused{0};
  spi_.set_hook([&](const KsftEvent& e) {
    if (e.slot != kKsRspQryInvestor) return;
    api.load()->Release();  // refused: it returns, the object lives on
    refused.fetch_add(1);
  });
  ASSERT_TRUE(Connect());
  api.store(api_);
  LoggedIn();
  KSFT_TestClearCalls();
  ks::CThostFtdcQryInvestorField qi{};
  Set(qi.BrokerID, "9999");
  // The query is answered even while the hook attempts a release from inside the callback.
  ASSERT_EQ(Query(qi, [&](ks::CThostFtdcQryInvestorField* p, int id) { return api_->ReqQryInvestor(p, id); }).size(), 1u);
  // The answer is recorded before the hook runs: wait for the hook's release.
  EXPECT_TRUE(WaitUntil([&] { return refused.load() == 1; }));
  spi_.set_hook(nullptr);
  bool release_refused = false;
  // The refused release shows up in the record as slot 0 with result -1.
  for (const KSFT_CallRecord& c : KsftCalls()) release_refused |= c.slot == 0 && c.result == -1;
  EXPECT_TRUE(release_refused);
  // Still alive: it answers the next request.
  ASSERT_EQ(Query(qi, [&](ks::CThostFtdcQryInvestorField* p, int id) { return api_->ReqQryInvestor(p, id); }).size(), 1u);

  // Every callback came on one thread of the library.
  std::set<std::uint32_t> threads;
  for (const KsftEvent& e : spi_.all()) threads.insert(e.thread);
  EXPECT_EQ(threads.size(), 1u);
  // None of the callbacks ran on the test's own thread.
  EXPECT_EQ(threads.count(yz::plat::current_thread_id()), 0u);
}

TEST_F(KsftTrader, NoCallbackAfterReleaseReturnsDuringAPushStorm) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  int id = 0;
  // A 300-lot order at 2990 rests, giving the storm below lots to fill one at a time.
  ks::CThostFtdcInputOrderField o = Order("m2605", "DCE", ks::KS_D_Buy, 2990, 300, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  ASSERT_TRUE(WaitOrderStatus("1", ks::KS_OST_NoTradeQueueing));
  const std::string sys = Text(OrderPushes("1").back().OrderSysID);

  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  // Counts every callback that is recorded once released has been set.
  spi_.set_hook([&](const KsftEvent&) {
    if (released.load()) late.fetch_add(1);
  });
  std::atomic<bool> stop{false};
  std::thread storm([&] {
    // One lot at a time: an order push and a trade return each.
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      // Each fill of one lot in the core produces an order push and a trade return.
      broker_->with_core([&](Core& c) { c.fill_order(sys, 1, 0); });
    }
  });
  // Waiting for 20 trades means the release happens while the storm is still running.
  ASSERT_TRUE(WaitUntil([&] { return spi_.count(kKsRtnTrade) >= 20; }));
  api_->Release();
  // The flag is set only after Release returns, so any count in late is a callback that came after
  // the return.
  released = true;
  api_ = nullptr;
  // A snapshot of the events; the 100 ms sleep below gives further pushes time to arrive if any
  // were still delivered.
  const std::size_t after = spi_.all().size();
  yz::plat::sleep_ms(100);
  // The storm is stopped only after the check window has passed.
  stop = true;
  storm.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(spi_.all().size(), after);
  spi_.set_hook(nullptr);
}

// ---- bad input, creation, the record -------------------------------------------------

TEST_F(KsftTrader, BadInputIsRefusedOrCutAtItsField) {
  KSFT_TestClearCalls();
  ASSERT_TRUE(Connect());
  LoggedIn();
  // A null structure: -1, nothing sent, recorded.
  const std::size_t sent = broker_->requests().size();
  // Null structures return -1, and the broker's log does not change.
  EXPECT_EQ(api_->ReqOrderInsert(nullptr, 77), -1);
  EXPECT_EQ(api_->ReqQryInstrument(nullptr, 78), -1);
  EXPECT_EQ(broker_->requests().size(), sent);
  std::vector<KSFT_CallRecord> calls = KsftCalls();
  ASSERT_GE(calls.size(), 2u);
  // The next-to-last record is the order insert on slot 15 with result -1, and the last one is the
  // instrument query with id 78.
  EXPECT_EQ(calls[calls.size() - 2].slot, 15);
  EXPECT_EQ(calls[calls.size() - 2].result, -1);
  EXPECT_EQ(calls.back().request_id, 78);

  // An unterminated text is read to its field's end, never past it.
  ks::CThostFtdcQryInstrumentField qi{};
  // InstrumentID is filled with 'A' and has no terminator.
  std::memset(qi.InstrumentID, 'A', sizeof qi.InstrumentID);
  Set(qi.ExchangeID, "SHFE");
  const int id = NextId();
  ASSERT_EQ(api_->ReqQryInstrument(&qi, id), 0);
  ASSERT_EQ(spi_.answers(id).size(), 1u);
  bool seen = false;
  for (const auto& r : broker_->requests()) {
    if (r.kind != bk::Kind::qry_instrument || r.request_id != id) continue;
    // The broker's record holds a run of 31 'A' but not 32, together with the exchange that
    // follows.
    seen = r.fields.find(std::string(31, 'A')) != std::string::npos &&
           r.fields.find(std::string(32, 'A')) == std::string::npos &&
           r.fields.find("SHFE") != std::string::npos;
  }
  EXPECT_TRUE(seen);

  // Passwords reach neither the broker's record nor this library's.
  for (const auto& r : broker_->requests()) EXPECT_EQ(r.fields.find("123456"), std::string::npos);
  bool login_seen = false;
  for (const KSFT_CallRecord& c : KsftCalls()) {
    // Slot 11 is the login; its recorded structure shows the password masked and the user id
    // intact.
    if (c.slot != 11) continue;
    login_seen = true;
    const auto* l = reinterpret_cast<const ks::CThostFtdcReqUserLoginField*>(c.data);
    EXPECT_EQ(Text(l->Password), "******");
    EXPECT_EQ(Text(l->UserID), "00001");
  }
  EXPECT_TRUE(login_seen);
}

TEST_F(KsftTrader, CreationMakesTheFlowFolderOrFails) {
  // A missing folder, two levels deep, is made; the flow file is in it.
  const std::string deep = Folder() + "/a/b";
  // Creation builds both missing folder levels and places the flow file inside.
  ks::CThostFtdcTraderApi* made = ks::CThostFtdcTraderApi::CreateFtdcTraderApi(deep.c_str());
  ASSERT_NE(made, nullptr);
  made->Release();
  EXPECT_TRUE(yz::plat::is_regular_file(deep + "/ksft_flow.dat"));
  // A file where the folder should be: no object.
  ASSERT_TRUE(yz::plat::write_file(Folder() + "/file", "x", 1));
  EXPECT_EQ(ks::CThostFtdcTraderApi::CreateFtdcTraderApi((Folder() + "/file").c_str()), nullptr);
  // Forces the next creation to fail; the one after it succeeds on the same folder.
  KSFT_TestFailNextCreates(1);
  EXPECT_EQ(ks::CThostFtdcTraderApi::CreateFtdcTraderApi(Folder().c_str()), nullptr);
  ks::CThostFtdcTraderApi* ok = ks::CThostFtdcTraderApi::CreateFtdcTraderApi(Folder().c_str());
  ASSERT_NE(ok, nullptr);
  ok->Release();
  EXPECT_NE(std::string(ks::CThostFtdcTraderApi::GetApiVersion()), "");
}

TEST_F(KsftTrader, TheFlowFileResumesAfterTheLastPushSeen) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  int id = 0;
  ks::CThostFtdcInputOrderField o = Order("cu2601", "SHFE", ks::KS_D_Buy, 74000, 1, &id);
  ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
  ASSERT_TRUE(WaitOrderStatus("1", ks::KS_OST_NoTradeQueueing));
  // Releasing leaves the flow file behind, and the count of order pushes is taken after the
  // release.
  ReleaseApi();
  const std::size_t pushes = spi_.count(kKsRtnOrder);
  // Resumed after the last one seen: the order is not told again.
  ASSERT_TRUE(Connect());
  LoggedIn();
  ks::CThostFtdcQryOrderField qo{};
  Set(qo.BrokerID, "9999");
  ASSERT_EQ(Query(qo, [&](ks::CThostFtdcQryOrderField* p, int i) { return api_->ReqQryOrder(p, i); }).size(), 1u);
  // After reconnecting from that flow file, the resting order is not pushed again and shows up
  // only in the query.
  EXPECT_EQ(spi_.count(kKsRtnOrder), pushes);
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test

// The DFITC securities trader stand-in against the simulated broker on port
// 0: the link (library threads, a dead front, restarts, refusals), a stock
// account's login, orders, returns, funds, transfers and queries, an option
// account's orders, locks, combinations, exercise and paged queries, the
// answers' shapes, the threading rules and the test control.
#include "dfitc_desk.h"

#include <atomic>
#include <set>

#include "yz/broker/front_client.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

using yz::sim::broker::Core;

// Each test below runs on the DfitcDesk fixture and uses its helpers (MakeApi, Connect, Login,
// Ask, the spi_ recorder and broker_) as given; this class adds nothing of its own.
class DfitcTrader : public DfitcDesk {};

TEST_F(DfitcTrader, ConnectsOnALibraryThreadAndFallsOverADeadFront) {
  // Holds the address of a broker that no longer runs: gone is destroyed at the end of the block,
  // so this front is listed but nothing answers there.
  std::string dead;
  {
    yz::sim::broker::Broker gone;
    ASSERT_TRUE(gone.start());
    dead = gone.front_addresses()[0];
  }
  // Clearing the request record here makes the slot-1 count at the end cover only this test's
  // starts.
  YZDFITC_TestClearRequests();
  ASSERT_TRUE(MakeApi());
  // The factory made both folders and the test control saw them.
  EXPECT_TRUE(yz::plat::is_directory(Folder() + "/acct/log"));
  EXPECT_TRUE(yz::plat::is_directory(Folder() + "/acct/flow"));
  char log[512], flow[512];
  YZDFITC_TestLastFolders(log, flow, sizeof log);
  EXPECT_EQ(std::string(log), Folder() + "/acct/log");
  EXPECT_EQ(std::string(flow), Folder() + "/acct/flow");

  // The dead front comes first, so the session can only come up by passing over it to fronts_[1];
  // front_of then reports 2, the second entry of the list.
  const std::string list = dead + ";" + fronts_[1];
  ASSERT_TRUE(Connect(list));
  // Event kind 1 is the connect callback; its thread id must differ from the test's, because the
  // answer comes on a library thread.
  std::optional<DfitcEvent> up = spi_.nth(1);
  ASSERT_TRUE(up);
  EXPECT_NE(up->thread, yz::plat::current_thread_id());
  std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(broker_->front_of(sessions[0]), 2);
  char seen[512];
  YZDFITC_TestLastFronts(seen, sizeof seen);
  EXPECT_EQ(std::string(seen), list);

  // Slot 2 takes any value; a second start while connected does nothing.
  EXPECT_EQ(api_->SubscribePrivateTopic(2), 0);
  int last = 0;
  EXPECT_GE(YZDFITC_TestSlot2Calls(&last), 1);
  EXPECT_EQ(last, 2);
  // A second Init on a live link returns 0 but opens no new session, which the unchanged session
  // list after the pause shows.
  EXPECT_EQ(api_->Init(list.c_str(), &spi_), 0);
  yz::plat::sleep_ms(100);
  EXPECT_EQ(broker_->sessions(), sessions);
  // After a front loss a start connects again.
  ASSERT_TRUE(broker_->drop(sessions[0]));
  ASSERT_TRUE(spi_.nth(2));
  EXPECT_EQ(spi_.of(2)[0].value, 0x1001);
  ASSERT_TRUE(Connect(fronts_[0]));
  int starts = 0;
  // Slot 1 is the start call: the first Connect, the direct Init and this reconnect give three.
  for (const YZDFITC_RequestRecord& r : DfitcRequests()) starts += r.slot == 1;
  EXPECT_EQ(starts, 3);
}

TEST_F(DfitcTrader, RefusalsBeforeTheLinkBeforeLoginAndForUnterminatedTexts) {
  ASSERT_TRUE(MakeApi());
  DFITCSecAccountReq customer{};
  Put(customer.AccountID, "s1");
  customer.RequestID = 1;
  // With no link the request is refused with -1 before any login check; once connected, the same
  // request gets -31 until a login.
  EXPECT_EQ(api_->ReqStockCustomer(&customer), -1);  // no link yet
  ASSERT_TRUE(Connect());
  EXPECT_EQ(api_->ReqStockCustomer(&customer), -31);  // not logged in
  // A null request is refused with -1 even on a live link.
  EXPECT_EQ(api_->ReqStockCustomer(nullptr), -1);
  DFITCSecLoginReq login{};
  // Filling AccountID to its full size leaves no terminator, and the login is refused with -301
  // without reaching the broker.
  std::memset(login.AccountID, '1', sizeof login.AccountID);  // no terminator
  Put(login.Password, "111111");
  EXPECT_EQ(api_->ReqStockLogin(&login), -301);
  StockLogin();
  DFITCSecStockOrderReq order{};
  Put(order.AccountID, "s1");
  Put(order.ExchangeID, "SH");
  // SecurityID likewise has no terminator, so the order is refused with -301 even after a good
  // login; the record is cleared first so that this call becomes rec[0].
  std::memset(order.SecurityID, '6', sizeof order.SecurityID);
  order.Quantity = 100;
  order.Price = 10.1;
  order.Direction = 1;
  YZDFITC_TestClearRequests();
  EXPECT_EQ(api_->ReqStockOrder(&order), -301);
  // Only the next call is refused with -5; the one after it reaches the broker and returns 0.
  YZDFITC_TestRefuseNext(1, -5);
  EXPECT_EQ(api_->ReqStockCustomer(&customer), -5);
  EXPECT_EQ(api_->ReqStockCustomer(&customer), 0);
  // The record: slot, kind, bytes and result of each call.
  std::vector<YZDFITC_RequestRecord> rec = DfitcRequests();
  ASSERT_EQ(rec.size(), 3u);
  // Slot 6 carries kind 8 and slot 13 kind 15, following the slot+2 rule for request slots up to
  // 26 that RequestSlotsReachTheirKinds checks.
  EXPECT_EQ(rec[0].slot, 6);
  EXPECT_EQ(rec[0].kind, 8);
  EXPECT_EQ(rec[0].size, 88);
  EXPECT_EQ(rec[0].result, -301);
  EXPECT_EQ(rec[1].slot, 13);
  EXPECT_EQ(rec[1].kind, 15);
  EXPECT_EQ(rec[1].result, -5);
  EXPECT_EQ(rec[2].result, 0);
}

TEST_F(DfitcTrader, StockLoginCustomerAndShareholderAccounts) {
  ASSERT_TRUE(Connect());
  // Kind 5 is the stock login answer; a wrong password comes back as a null structure with error
  // info attached.
  DfitcEvent wrong = Login(5, "s1", "999999");
  EXPECT_TRUE(wrong.null());
  ASSERT_TRUE(wrong.has_info);
  // Broker errors surface with 10000 added to the simulator's code, and the message is the
  // simulator's own text for that code.
  EXPECT_EQ(wrong.info.ErrorID, 10000 + yz::sim::broker::kErrBadLogin);
  EXPECT_EQ(FieldText(wrong.info.ErrorMsg), yz::sim::broker::error_text(yz::sim::broker::kErrBadLogin));
  // An option login of a stock account is refused too.
  EXPECT_TRUE(Login(32, "s1", "111111").has_info);

  DfitcEvent right = Login(5, "s1", "111111");
  ASSERT_FALSE(right.has_info);
  const auto& l = right.as<DFITCSecLoginRsp>();
  EXPECT_EQ(FieldText(l.AccountID), "s1");
  // A first login of the day reports 0 as the highest local order number; after orders 7 and 8 a
  // later login reports 8.
  EXPECT_EQ(l.LocalOrderID, 0);
  EXPECT_EQ(l.TradingDate, 20261215);

  DFITCSecAccountReq q{};
  Put(q.AccountID, "s1");
  std::vector<DfitcEvent> c = Ask(15, q, &DFITCSECTraderApi::ReqStockCustomer);
  ASSERT_EQ(c.size(), 1u);
  const auto& cust = c[0].as<DFITCSecCustomer>();
  // The customer answer echoes the RequestID of the request it answers.
  EXPECT_EQ(cust.RequestID, q.RequestID);
  EXPECT_EQ(FieldText(cust.AccountID), "s1");
  EXPECT_EQ(FieldText(cust.CustomerName), "证券客户");
  EXPECT_EQ(FieldText(cust.Phone), "021-1");
  EXPECT_EQ(FieldText(cust.BranchID), "0101");

  std::vector<DfitcEvent> sh = Ask(16, q, &DFITCSECTraderApi::ReqStockShareholders);
  // Two shareholder rows: only the second is flagged last, and the SH row has account type 1 while
  // the other has 0.
  ASSERT_EQ(sh.size(), 2u);
  EXPECT_FALSE(sh[0].last);
  EXPECT_TRUE(sh[1].last);
  EXPECT_EQ(FieldText(sh[0].as<DFITCSecShareholder>().ShareholderID), "A000000001");
  EXPECT_EQ(FieldText(sh[0].as<DFITCSecShareholder>().ExchangeID), "SH");
  EXPECT_EQ(sh[0].as<DFITCSecShareholder>().AccountType, 1);
  EXPECT_EQ(sh[1].as<DFITCSecShareholder>().AccountType, 0);
}

TEST_F(DfitcTrader, StockOrdersReturnsFundsTransfersAndQueries) {
  ASSERT_TRUE(Connect());
  StockLogin();
  // 700 at 10.2 takes 500 at 10.1 and 200 at 10.2: a part fill, then the whole.
  DFITCSecStockOrderReq o{};
  Put(o.AccountID, "s1");
  Put(o.ExchangeID, "SH");
  Put(o.SecurityID, "600000");
  // LocalOrderID 7 is echoed on each trade return and counts toward the highest local number a new
  // login reports.
  o.LocalOrderID = 7;
  o.Price = 10.2;
  o.Quantity = 700;
  o.Direction = 1;
  std::vector<DfitcEvent> a = Ask(8, o, &DFITCSECTraderApi::ReqStockOrder);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info);
  // The entrust number from the immediate answer ties the later trade returns and the day's order
  // rows to this order.
  const int entrust = a[0].as<DFITCSecStockOrderRsp>().EntrustNo;
  EXPECT_GT(entrust, 0);
  ASSERT_TRUE(spi_.nth(30, 1));
  // Returns arrive on library threads after Ask has returned, so the test polls until an order
  // return reaches EntrustState 6.
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<DfitcEvent> r = spi_.of(29);
    return !r.empty() && r.back().as<DFITCSecStockOrderRtn>().EntrustState == 6;
  }));
  // Order returns and trade returns interleave: 29 first, then 30 for each fill.
  std::vector<int> kinds;
  for (const DfitcEvent& e : spi_.all()) {
    if (e.kind == 29 || e.kind == 30) kinds.push_back(e.kind);
  }
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], 29);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 30), 2);
  // The first fill is the 10.1 level: 500 × 10.1 = 5050 as TradeAmount.
  const auto t1 = spi_.of(30)[0].as<DFITCSecStockTradeRtn>();
  EXPECT_EQ(t1.EntrustNo, entrust);
  EXPECT_EQ(t1.LocalOrderID, 7);
  EXPECT_EQ(t1.TradeQty, 500);
  EXPECT_DOUBLE_EQ(t1.TradePrice, 10.1);
  EXPECT_DOUBLE_EQ(t1.TradeAmount, 5050);
  EXPECT_EQ(FieldText(t1.ShareholderID), "A000000001");
  EXPECT_EQ(FieldText(t1.SecurityType), "A0");
  // The second order return is the part fill in state 5, ahead of the final state 6.
  const auto part = spi_.of(29)[1].as<DFITCSecStockOrderRtn>();
  EXPECT_EQ(part.EntrustState, 5);

  // A resting buy and its cancel (31).
  o.Price = 10.0;
  o.Quantity = 200;
  o.LocalOrderID = 8;
  a = Ask(8, o, &DFITCSECTraderApi::ReqStockOrder);
  ASSERT_FALSE(a[0].has_info);
  DFITCSecCancelReq c{};
  Put(c.AccountID, "s1");
  c.EntrustNo = a[0].as<DFITCSecStockOrderRsp>().EntrustNo;
  std::vector<DfitcEvent> ca = Ask(9, c, &DFITCSECTraderApi::ReqStockCancel);
  ASSERT_EQ(ca.size(), 1u);
  EXPECT_FALSE(ca[0].has_info);
  std::optional<DfitcEvent> cancelled = spi_.nth(31);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->as<DFITCSecStockCancelRtn>().EntrustNo, c.EntrustNo);
  EXPECT_EQ(cancelled->as<DFITCSecStockCancelRtn>().CancelQty, 200);
  EXPECT_EQ(cancelled->as<DFITCSecStockCancelRtn>().EntrustState, 3);

  // A sell beyond the sellable: today's 700 are not sellable yet.
  o.Direction = 2;
  o.Price = 9.9;
  o.Quantity = 1001;
  a = Ask(8, o, &DFITCSECTraderApi::ReqStockOrder);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].null());
  EXPECT_EQ(a[0].info.ErrorID, 10000 + yz::sim::broker::kErrNoSellable);
  EXPECT_EQ(a[0].info.RequestID, o.RequestID);
  EXPECT_EQ(FieldText(a[0].info.AccountID), "s1");

  // Funds: 100000 - 5050 - 5.05 - 2040 - 2.04; holdings.
  DFITCSecStockFundsReq fq{};
  Put(fq.AccountID, "s1");
  std::vector<DfitcEvent> fa = Ask(14, fq, &DFITCSECTraderApi::ReqStockFunds);
  ASSERT_EQ(fa.size(), 1u);
  // Tracing the fees: 100000 − 5050 − 5.05 = 94944.95, then − 2040 − 2.04 = 92902.91; the
  // cancelled 200 at 10.0 takes nothing, and balance and available agree because no order rests.
  EXPECT_DOUBLE_EQ(fa[0].as<DFITCSecStockFunds>().AccountBalance, 92902.91);
  EXPECT_DOUBLE_EQ(fa[0].as<DFITCSecStockFunds>().AvailableFunds, 92902.91);
  DFITCSecStockHoldingsReq hq{};
  Put(hq.AccountID, "s1");
  std::vector<DfitcEvent> ha = Ask(13, hq, &DFITCSECTraderApi::ReqStockHoldings);
  ASSERT_EQ(ha.size(), 1u);
  // 1700 is 1000 held before plus today's 700, and only the earlier 1000 are sellable.
  EXPECT_EQ(ha[0].as<DFITCSecStockHolding>().HoldingQty, 1700);
  EXPECT_EQ(ha[0].as<DFITCSecStockHolding>().SellableQty, 1000);
  EXPECT_EQ(ha[0].as<DFITCSecStockHolding>().TodayBuyQty, 700);

  // Transfers in and out, then their details with serials.
  DFITCSecTransferReq tr{};
  Put(tr.AccountID, "s1");
  Put(tr.Currency, "RMB");
  tr.Amount = 1000;
  tr.Direction = 1;
  std::vector<DfitcEvent> ta = Ask(17, tr, &DFITCSECTraderApi::ReqStockTransfer);
  ASSERT_FALSE(ta[0].has_info);
  // Serials count from 1: the transfer in gets 1 and the transfer out 2, moving the balance from
  // 92902.91 + 1000 = 93902.91 to 93402.91.
  EXPECT_EQ(ta[0].as<DFITCSecTransferRsp>().SerialID, 1);
  EXPECT_DOUBLE_EQ(ta[0].as<DFITCSecTransferRsp>().AccountBalance, 93902.91);
  tr.Direction = 2;
  tr.Amount = 500;
  ta = Ask(17, tr, &DFITCSECTraderApi::ReqStockTransfer);
  EXPECT_EQ(ta[0].as<DFITCSecTransferRsp>().SerialID, 2);
  // 1e7 is far above the 93402.91 balance, so this transfer out is refused with error info.
  tr.Amount = 1e7;
  EXPECT_TRUE(Ask(17, tr, &DFITCSECTraderApi::ReqStockTransfer)[0].has_info);
  DFITCSecTransferDetailsReq dq{};
  Put(dq.AccountID, "s1");
  std::vector<DfitcEvent> da = Ask(24, dq, &DFITCSECTraderApi::ReqStockTransferDetails);
  ASSERT_EQ(da.size(), 2u);
  // Details come in order, the transfer in as kind 51 and the transfer out as 52; the refused
  // transfer leaves no row.
  EXPECT_EQ(da[0].as<DFITCSecTransferDetail>().TransferKind, 51);
  EXPECT_EQ(da[1].as<DFITCSecTransferDetail>().TransferKind, 52);
  EXPECT_DOUBLE_EQ(da[1].as<DFITCSecTransferDetail>().Amount, 500);
  EXPECT_EQ(da[1].as<DFITCSecTransferDetail>().TransferDate, 20261215);

  // Maximum quantity: whole lots of 10.1 and its fee within 93402.91.
  DFITCSecStockMaxVolumeReq mq{};
  Put(mq.AccountID, "s1");
  Put(mq.ExchangeID, "SH");
  Put(mq.SecurityID, "600000");
  mq.Price = 10.1;
  mq.Direction = 1;
  std::vector<DfitcEvent> ma = Ask(20, mq, &DFITCSECTraderApi::ReqStockMaxVolume);
  ASSERT_EQ(ma.size(), 1u);
  // 9300 shares would cost 93930 before fees, more than 93402.91; 9200 cost 92920 plus 92.92 at
  // the 0.1% rate the funds trace shows, which fits, so whole lots of 100 stop at 9200. For a sell
  // the answer is the 1000 sellable.
  EXPECT_EQ(ma[0].as<DFITCSecMaxVolumeRsp>().MaxQty, 9200);
  mq.Direction = 2;
  EXPECT_EQ(Ask(20, mq, &DFITCSECTraderApi::ReqStockMaxVolume)[0].as<DFITCSecMaxVolumeRsp>().MaxQty, 1000);

  // Five levels: the bids left after the fills, best first.
  DFITCSecSecurityReq sq{};
  Put(sq.AccountID, "s1");
  Put(sq.ExchangeID, "SH");
  Put(sq.SecurityID, "600000");
  std::vector<DfitcEvent> sa = Ask(26, sq, &DFITCSECTraderApi::ReqStockSecurity);
  ASSERT_EQ(sa.size(), 1u);
  const auto& s = sa[0].as<DFITCSecSecurityRsp>();
  // The refused sell added nothing to the book and the 10.0 buy was cancelled, so 9.9 is the
  // book's own best bid.
  EXPECT_DOUBLE_EQ(s.BidPrice1, 9.9);
  EXPECT_DOUBLE_EQ(s.BidPrice5, 9.5);
  EXPECT_EQ(s.BidQty5, 500);
  EXPECT_DOUBLE_EQ(s.AskPrice1, 10.2);
  // The 10.2 level shows the 300 left after this account's buy took 200 of it.
  EXPECT_EQ(s.AskQty1, 300);
  // The 10.1 level is gone: four levels are left on the ask side.
  EXPECT_DOUBLE_EQ(s.AskPrice4, 10.5);
  EXPECT_DOUBLE_EQ(s.AskPrice5, 0);
  EXPECT_EQ(s.Lot, 100);
  EXPECT_EQ(FieldText(s.SecurityType), "A0");
  EXPECT_EQ(FieldText(s.SecurityName), "浦发银行");

  // The day's orders: one row each, the last flagged.
  DFITCSecStockOrdersReq oq{};
  Put(oq.AccountID, "s1");
  std::vector<DfitcEvent> rows = Ask(10, oq, &DFITCSECTraderApi::ReqStockOrders);
  // Only the filled and the cancelled orders are rows; the refused sell left none.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].last);
  EXPECT_EQ(rows[0].as<DFITCSecStockOrderRow>().EntrustNo, entrust);
  EXPECT_EQ(rows[0].as<DFITCSecStockOrderRow>().EntrustDate, 20261215);
  EXPECT_EQ(FieldText(rows[0].as<DFITCSecStockOrderRow>().SecurityID), "600000");

  // A new login answers the highest local order number used today.
  DfitcEvent again = Login(5, "s1", "111111");
  ASSERT_FALSE(again.has_info);
  // 8 is the higher of the accepted local numbers 7 and 8; the refused sell also carried 8.
  EXPECT_EQ(again.as<DFITCSecLoginRsp>().LocalOrderID, 8);
}

TEST_F(DfitcTrader, OptionOrdersLocksCombinationsAndExercise) {
  ASSERT_TRUE(Connect());
  OptionLogin();
  DFITCSecOptOrderReq o{};
  Put(o.AccountID, "o1");
  Put(o.ExchangeID, "SH");
  Put(o.ContractID, "OPC");
  o.LocalOrderID = 1;
  o.Quantity = 2;
  o.Price = 0.1001;
  o.Direction = 1;
  o.OpenClose = 1;
  o.OrderType = 1;
  // The buy of 2 OPC at 0.1001 fills at once, so a trade return (58) and an order return (57)
  // follow the answer.
  std::vector<DfitcEvent> a = Ask(35, o, &DFITCSECTraderApi::ReqOptOrder);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_FALSE(a[0].has_info);
  ASSERT_TRUE(spi_.nth(58));
  const auto trade = spi_.of(58)[0].as<DFITCSecOptTradeRtn>();
  EXPECT_EQ(FieldText(trade.ContractID), "OPC");
  EXPECT_EQ(trade.TradeQty, 2);
  EXPECT_EQ(trade.OpenClose, 1);
  EXPECT_TRUE(spi_.nth(57));

  // Lock 10000 of the fund, then a covered open against it.
  DFITCSecLockReq lk{};
  Put(lk.AccountID, "o1");
  Put(lk.ExchangeID, "SH");
  Put(lk.SecurityID, "510050");
  lk.Quantity = 10000;
  lk.LockAction = 10;
  ASSERT_FALSE(Ask(38, lk, &DFITCSECTraderApi::ReqOptLock)[0].has_info);
  DFITCSecSecurityReq lq{};
  Put(lq.AccountID, "o1");
  Put(lq.ExchangeID, "SH");
  Put(lq.SecurityID, "510050");
  std::vector<DfitcEvent> la = Ask(43, lq, &DFITCSECTraderApi::ReqOptLockable);
  ASSERT_EQ(la.size(), 1u);
  EXPECT_EQ(la[0].as<DFITCSecLockableRsp>().LockableQty, 20000);
  // The covered sell of one OPC draws on the lock just made; the underlying query afterwards still
  // shows 10000 locked.
  o.Direction = 2;
  o.Quantity = 1;
  o.Price = 0.0999;
  o.CoveredFlag = 1;
  ASSERT_FALSE(Ask(35, o, &DFITCSECTraderApi::ReqOptOrder)[0].has_info);
  std::vector<DfitcEvent> ua = Ask(48, lq, &DFITCSECTraderApi::ReqOptUnderlying);
  ASSERT_EQ(ua.size(), 1u);
  EXPECT_EQ(ua[0].as<DFITCSecUnderlying>().LockedQty, 10000);

  // A spread: the right of OPC against a sold OPC2, and its position.
  DFITCSecOptOrderReq o2 = o;
  Put(o2.ContractID, "OPC2");
  o2.CoveredFlag = 0;
  o2.Price = 0.0499;
  ASSERT_FALSE(Ask(35, o2, &DFITCSECTraderApi::ReqOptOrder)[0].has_info);
  DFITCSecComboOrderReq cb{};
  Put(cb.AccountID, "o1");
  Put(cb.ExchangeID, "SH");
  Put(cb.FirstLegID, "OPC");
  Put(cb.Leg1ID, "OPC");
  Put(cb.Leg2ID, "OPC2");
  Put(cb.ComboID, "CNSJC");
  // Leg1 is the held OPC right and Leg2 the sold OPC2; on failure the assertion prints the
  // broker's message.
  cb.ComboAction = 19;
  cb.StrategyCode = 2;
  cb.Quantity = 1;
  std::vector<DfitcEvent> ca = Ask(36, cb, &DFITCSECTraderApi::ReqOptComboOrder);
  ASSERT_FALSE(ca[0].has_info) << FieldText(ca[0].info.ErrorMsg);
  DFITCSecAccountReq acct{};
  Put(acct.AccountID, "o1");
  std::vector<DfitcEvent> cp = Ask(37, acct, &DFITCSECTraderApi::ReqOptComboPositions);
  ASSERT_EQ(cp.size(), 1u);
  EXPECT_EQ(FieldText(cp[0].as<DFITCSecComboPosition>().ComboID), "CNSJC");
  EXPECT_EQ(FieldText(cp[0].as<DFITCSecComboPosition>().Leg2ID), "OPC2");
  EXPECT_EQ(cp[0].as<DFITCSecComboPosition>().LegCount, 2);
  EXPECT_EQ(cp[0].as<DFITCSecComboPosition>().Quantity, 1);

  // Positions by offset: right OPC, covered obligation OPC, obligation OPC2.
  DFITCSecOptPositionsReq pq{};
  Put(pq.AccountID, "o1");
  // Rows come as right OPC, covered obligation OPC, obligation OPC2, and RowOffset skips that many
  // rows from the start.
  std::vector<DfitcEvent> pa = Ask(42, pq, &DFITCSECTraderApi::ReqOptPositions);
  ASSERT_EQ(pa.size(), 3u);
  EXPECT_EQ(pa[0].as<DFITCSecOptPosition>().PositionSide, 1);
  EXPECT_EQ(pa[0].as<DFITCSecOptPosition>().UnderlyingKind, 2);
  EXPECT_EQ(pa[1].as<DFITCSecOptPosition>().CoveredFlag, 1);
  pq.RowOffset = 2;
  pa = Ask(42, pq, &DFITCSECTraderApi::ReqOptPositions);
  ASSERT_EQ(pa.size(), 1u);
  EXPECT_EQ(FieldText(pa[0].as<DFITCSecOptPosition>().ContractID), "OPC2");
  // At offset 3, past all three rows, the answer is one zeroed row flagged last, so ContractID is
  // empty.
  pq.RowOffset = 3;
  pa = Ask(42, pq, &DFITCSECTraderApi::ReqOptPositions);
  ASSERT_EQ(pa.size(), 1u);
  EXPECT_TRUE(pa[0].last);
  EXPECT_EQ(FieldText(pa[0].as<DFITCSecOptPosition>().ContractID), "");

  // Exercise the one free right, held until the control executes it.
  DFITCSecExerciseReq ex{};
  Put(ex.AccountID, "o1");
  Put(ex.ExchangeID, "SH");
  Put(ex.ContractID, "OPC");
  ex.Quantity = 1;
  // Of the 2 OPC rights bought, one is tied into the spread and 1 is left to exercise; the
  // exercise stays open until resolve_sec_exercise settles it on the broker core.
  std::vector<DfitcEvent> ea = Ask(50, ex, &DFITCSECTraderApi::ReqOptExercise);
  ASSERT_FALSE(ea[0].has_info) << FieldText(ea[0].info.ErrorMsg);
  broker_->with_core(
      [&](Core& c) { EXPECT_TRUE(c.resolve_sec_exercise(ea[0].as<DFITCSecOptOrderRsp>().EntrustNo, true)); });
  DFITCSecExerciseDetailsReq edq{};
  Put(edq.AccountID, "o1");
  std::vector<DfitcEvent> ed = Ask(51, edq, &DFITCSECTraderApi::ReqOptExerciseDetails);
  ASSERT_EQ(ed.size(), 1u);
  const auto& d = ed[0].as<DFITCSecExerciseDetail>();
  EXPECT_EQ(FieldText(d.ContractID), "OPC");
  // One right takes 10000 shares at strike 3, so 3 × 10000 = 30000 is paid out, shown as −30000.
  EXPECT_EQ(d.StockQty, 10000);
  EXPECT_DOUBLE_EQ(d.SettleFunds, -30000);
  EXPECT_DOUBLE_EQ(d.StrikePrice, 3);

  // A resting option order and its cancel return (59).
  o.Direction = 1;
  o.CoveredFlag = 0;
  // At 0.09, below the 0.1001 that filled, the buy rests, so the cancel finds it and a kind-59
  // cancel return follows.
  o.Price = 0.09;
  o.Quantity = 1;
  a = Ask(35, o, &DFITCSECTraderApi::ReqOptOrder);
  ASSERT_FALSE(a[0].has_info);
  DFITCSecCancelReq cr{};
  Put(cr.AccountID, "o1");
  cr.EntrustNo = a[0].as<DFITCSecOptOrderRsp>().EntrustNo;
  ASSERT_FALSE(Ask(39, cr, &DFITCSECTraderApi::ReqOptCancel)[0].has_info);
  std::optional<DfitcEvent> c59 = spi_.nth(59);
  ASSERT_TRUE(c59);
  EXPECT_EQ(c59->as<DFITCSecOptCancelRtn>().EntrustNo, cr.EntrustNo);

  // Funds: margin used and the buy quota as the broker holds them.
  DFITCSecOptFundsReq fq{};
  Put(fq.AccountID, "o1");
  std::vector<DfitcEvent> fa = Ask(44, fq, &DFITCSECTraderApi::ReqOptFunds);
  ASSERT_EQ(fa.size(), 1u);
  // The answer must match the core's own funds view field by field, read inside with_core.
  std::optional<Core::SecFundsView> v;
  broker_->with_core([&](Core& core) { v = core.sec_funds("o1"); });
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(fa[0].as<DFITCSecOptFunds>().MarginUsed, v->margin_used);
  EXPECT_DOUBLE_EQ(fa[0].as<DFITCSecOptFunds>().AccountBalance, v->cash);
  EXPECT_DOUBLE_EQ(fa[0].as<DFITCSecOptFunds>().BuyQuota, v->buy_quota);
  EXPECT_DOUBLE_EQ(fa[0].as<DFITCSecOptFunds>().MarginUsed, 1000);
}

TEST_F(DfitcTrader, PagedOrdersTradesAndUnpagedContracts) {
  // The broker is restarted with DfitcScenario(200) before connecting; the contracts query below
  // returns 202 rows from that scenario.
  StartBroker(DfitcScenario(200));
  ASSERT_TRUE(Connect());
  OptionLogin();
  DFITCSecOptOrderReq o{};
  Put(o.AccountID, "o1");
  Put(o.ExchangeID, "SH");
  Put(o.ContractID, "OPC");
  o.Direction = 1;
  o.OpenClose = 1;
  o.Price = 0.09;  // rests
  o.Quantity = 1;
  o.OrderType = 1;
  // Five resting orders with local numbers 1 to 5 give five rows to page through.
  for (int i = 0; i < 5; ++i) {
    o.LocalOrderID = i + 1;
    ASSERT_FALSE(Ask(35, o, &DFITCSECTraderApi::ReqOptOrder)[0].has_info);
  }
  // With a page size of 2 the five rows come as pages of 2, 2 and 1, and the request after row 5
  // returns one zeroed row, hence 4 pages.
  YZDFITC_TestSetPageSize(2);
  DFITCSecOptOrdersReq q{};
  Put(q.AccountID, "o1");
  std::vector<std::string> positions;
  int pages = 0;
  for (;;) {
    std::vector<DfitcEvent> page = Ask(40, q, &DFITCSECTraderApi::ReqOptOrders);
    ASSERT_FALSE(page.empty());
    ++pages;
    const auto& last = page.back().as<DFITCSecOptOrderRow>();
    if (FieldText(last.ContractID).empty()) break;  // past the end: one zeroed row
    ASSERT_LE(page.size(), 2u);
    for (const DfitcEvent& e : page) positions.push_back(FieldText(e.as<DFITCSecOptOrderRow>().Position));
    for (std::size_t i = 0; i + 1 < page.size(); ++i) EXPECT_FALSE(page[i].last);
    // Each request starts from the last Position seen, so paging goes on after rows 2, 4 and then
    // 5.
    q.Position = std::atoi(FieldText(last.Position).c_str());
    ASSERT_LT(pages, 10);
  }
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(positions, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // A stalled position reports the position asked for on every row.
  YZDFITC_TestStallPosition(1);
  q.Position = 2;
  // With the stall on, a loop like the one above would read Position 2 from the last row and ask
  // for 2 again without moving forward; the stall is switched off before the next query.
  std::vector<DfitcEvent> stalled = Ask(40, q, &DFITCSECTraderApi::ReqOptOrders);
  ASSERT_EQ(stalled.size(), 2u);
  EXPECT_EQ(FieldText(stalled[1].as<DFITCSecOptOrderRow>().Position), "2");
  YZDFITC_TestStallPosition(0);

  // Trades page the same way (none here: one zeroed row).
  DFITCSecOptTradesReq tq{};
  Put(tq.AccountID, "o1");
  // No trades took place because all five orders rest, which leaves the single zeroed row.
  std::vector<DfitcEvent> t = Ask(41, tq, &DFITCSECTraderApi::ReqOptTrades);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FALSE(t[0].null());
  EXPECT_TRUE(t[0].last);

  // Contracts are not paged: 202 rows, only the last flagged.
  DFITCSecContractsReq cq{};
  Put(cq.AccountID, "o1");
  // The page size of 2 set above still applies, yet all 202 contract rows come in one answer.
  std::vector<DfitcEvent> c = Ask(49, cq, &DFITCSECTraderApi::ReqOptContracts);
  ASSERT_EQ(c.size(), 202u);
  for (std::size_t i = 0; i + 1 < c.size(); ++i) ASSERT_FALSE(c[i].last);
  EXPECT_TRUE(c.back().last);
  const auto& opc = c[0].as<DFITCSecContract>();
  EXPECT_EQ(FieldText(opc.ContractID), "OPC");
  EXPECT_EQ(FieldText(opc.ListingFlag), "1");
  EXPECT_EQ(opc.ExerciseStyle, 0);
  EXPECT_EQ(opc.UnderlyingKind, 2);
  EXPECT_EQ(opc.ContractUnit, 10000);
  EXPECT_DOUBLE_EQ(opc.MarginUnit, 3000);
  EXPECT_DOUBLE_EQ(opc.StrikePrice, 3);
}

TEST_F(DfitcTrader, AnswerShapesErrorsAndEmptyResults) {
  ASSERT_TRUE(Connect());
  OptionLogin();
  // An error: a null structure with the error information, never both.
  YZDFITC_TestErrorFor(44, 70000, 1);
  DFITCSecOptFundsReq fq{};
  Put(fq.AccountID, "o1");
  std::vector<DfitcEvent> e = Ask(44, fq, &DFITCSECTraderApi::ReqOptFunds);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].null());
  EXPECT_EQ(e[0].info.RequestID, fq.RequestID);
  EXPECT_EQ(e[0].info.ErrorID, 70000);
  EXPECT_EQ(::strnlen(e[0].info.ErrorMsg, sizeof e[0].info.ErrorMsg), sizeof e[0].info.ErrorMsg);
  // An empty result: one zeroed structure flagged last, echoing the number.
  DFITCSecAccountReq acct{};
  Put(acct.AccountID, "o1");
  // A fresh option account has no combinations, so the answer is one zeroed row that still carries
  // the RequestID.
  std::vector<DfitcEvent> none = Ask(37, acct, &DFITCSECTraderApi::ReqOptComboPositions);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].null());
  EXPECT_FALSE(none[0].has_info);
  EXPECT_TRUE(none[0].last);
  EXPECT_EQ(none[0].as<DFITCSecComboPosition>().RequestID, acct.RequestID);
  // A kind without service: an empty last answer of its own kind.
  DFITCSecReservedReq r{};
  Put(r.AccountID, "o1");
  std::vector<DfitcEvent> res = Ask(53, r, &DFITCSECTraderApi::ReqOptReserved53);
  ASSERT_EQ(res.size(), 1u);
  // The structure is 168 bytes even though no service stands behind this kind, and no error info
  // is attached.
  EXPECT_EQ(res[0].data.size(), 168u);
  EXPECT_TRUE(res[0].last);
  // The option shareholder query keeps its number at 24 and answers once.
  DFITCSecOptShareholdersReq sh{};
  Put(sh.AccountID, "o1");
  Put(sh.ExchangeID, "SH");
  std::vector<DfitcEvent> s = Ask(46, sh, &DFITCSECTraderApi::ReqOptShareholders);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(FieldText(s[0].as<DFITCSecOptShareholder>().ShareholderID), "A000000002");
  EXPECT_EQ(FieldText(s[0].as<DFITCSecOptShareholder>().ExchangeID), "SH");
  // Trading date, then a notice from the broker's public flow.
  std::vector<DfitcEvent> td = Ask(52, acct, &DFITCSECTraderApi::ReqOptTradingDate);
  ASSERT_EQ(td.size(), 1u);
  EXPECT_EQ(td[0].as<DFITCSecTradingDateRsp>().TradingDate, 20261215);
  // push_bulletin on the core reaches the receiver as kind 3, not tied to any request.
  broker_->with_core([](Core& c) { c.push_bulletin("通知"); });
  std::optional<DfitcEvent> n = spi_.nth(3);
  ASSERT_TRUE(n);
  EXPECT_EQ(FieldText(n->as<DFITCSecNotice>().Content), "通知");
}

TEST_F(DfitcTrader, CreationAndStartFailuresAsConfigured) {
  // The control fails the next creation, so even empty folder arguments give null.
  YZDFITC_TestFailNextCreates(1);
  EXPECT_EQ(DFITCSECTraderApi::CreateDFITCSECTraderApi("", ""), nullptr);
  // A folder under a file cannot be made.
  const std::string file = Folder() + "/plain";
  ASSERT_TRUE(yz::plat::write_file(file, "x", 1));
  // With a plain file at plain, the folder plain/log cannot be made, and creation returns null
  // instead of an object.
  EXPECT_EQ(DFITCSECTraderApi::CreateDFITCSECTraderApi((file + "/log").c_str(), ""), nullptr);
  ASSERT_TRUE(MakeApi());
  // The next start returns the configured -7, and a front string with no valid front gives -1; the
  // normal Connect afterwards shows that neither failure leaves the object unusable.
  YZDFITC_TestFailNextStarts(1, -7);
  EXPECT_EQ(api_->Init(fronts_[0].c_str(), &spi_), -7);
  EXPECT_EQ(api_->Init("nothing valid", &spi_), -1);
  ASSERT_TRUE(Connect());
}

// Release from the test's thread while callbacks run on several library
// threads: it returns after the running ones, and none comes after it.
TEST_F(DfitcTrader, ReleaseDuringCallbacksSpreadOverThreads) {
  // Spread mode lets answers to different requests come on different threads, which the final
  // threads.size() check confirms.
  YZDFITC_TestSetThreadMode(YZDFITC_THREADS_SPREAD);
  ASSERT_TRUE(Connect());
  OptionLogin();
  std::atomic<int> running{0};
  std::atomic<bool> released{false}, late{false};
  // The hook counts the callbacks in progress and sets late if one starts after the release; the 2
  // ms sleep widens the window in which Release can overlap a running callback.
  spi_.set_hook([&](const DfitcEvent&) {
    running.fetch_add(1);
    if (released.load()) late = true;
    yz::plat::sleep_ms(2);
    running.fetch_sub(1);
  });
  DFITCSecContractsReq cq{};
  Put(cq.AccountID, "o1");
  // Twenty contract queries, each with a new RequestID, so the answers can be grouped by request.
  for (int i = 0; i < 20; ++i) {
    cq.RequestID = NextId();
    ASSERT_EQ(api_->ReqOptContracts(&cq), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return spi_.of(49).size() >= 10; }));
  // One request's answers on one thread; the requests spread over several.
  std::map<int, std::set<std::uint32_t>> by_id;
  std::set<std::uint32_t> threads;
  for (const DfitcEvent& e : spi_.of(49)) {
    by_id[e.request_id()].insert(e.thread);
    threads.insert(e.thread);
  }
  // All rows answering one RequestID must arrive on a single thread.
  for (const auto& [id, t] : by_id) EXPECT_EQ(t.size(), 1u) << id;
  // Release returns only after the running callbacks end, so running reads 0 at once; no event
  // arrives in the 100 ms after, and late stays false.
  ReleaseApi();
  released = true;
  EXPECT_EQ(running.load(), 0);
  const std::size_t after = spi_.all().size();
  yz::plat::sleep_ms(100);
  EXPECT_EQ(spi_.all().size(), after);
  EXPECT_FALSE(late.load());
  EXPECT_GT(threads.size(), 1u);
  spi_.set_hook(nullptr);
}

TEST_F(DfitcTrader, ReleaseFromInsideACallbackIsRefused) {
  std::atomic<int> refused{0};
  // The hook reads the pointer through an atomic because it runs on a library thread while the
  // test stores the pointer.
  std::atomic<DFITCSECTraderApi*> api{nullptr};
  spi_.set_hook([&](const DfitcEvent& e) {
    if (e.kind == 15) {
      api.load()->Release();  // refused: the object lives on
      refused.fetch_add(1);
    }
  });
  ASSERT_TRUE(Connect());
  // The pointer is stored before the login, so the hook finds it set when the kind-15 customer
  // answer arrives; the hook ignores every other kind.
  api.store(api_);
  StockLogin();
  DFITCSecAccountReq q{};
  Put(q.AccountID, "s1");
  ASSERT_EQ(Ask(15, q, &DFITCSECTraderApi::ReqStockCustomer).size(), 1u);
  // The answer is recorded before the hook runs: wait for the hook's release.
  EXPECT_TRUE(WaitUntil([&] { return refused.load() == 1; }));
  spi_.set_hook(nullptr);
  // A second query still gets its answer, so the refused Release left the object working.
  EXPECT_EQ(Ask(15, q, &DFITCSECTraderApi::ReqStockCustomer).size(), 1u);
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test

namespace yz::test {
namespace YZ_TEST_UNIT {

// The slots as a caller reaches them: through the object's table of virtual
// operations by number, as the plug-in does, not by name.
TEST_F(DfitcTrader, RequestSlotsReachTheirKinds) {
  ASSERT_TRUE(MakeApi());
  YZDFITC_TestClearRequests();
  using Op = int (*)(DFITCSECTraderApi*, void*);
  // The first word of the object is its table of virtual functions; the calls below go through
  // entries by index, with the object as first argument.
  void** table = *reinterpret_cast<void***>(api_);
  for (int slot = 3; slot <= 51; ++slot) {
    // Request slots 3 to 26 carry kind slot+2 and slots 27 to 51 carry slot+5: slot 6 gives 8 and
    // slot 30 gives 35, the kinds used for ReqStockOrder and ReqOptOrder above.
    const int kind = slot <= 26 ? slot + 2 : slot + 5;
    // Each slot called with a null request returns -1, yet the call is still recorded with its
    // slot and kind.
    EXPECT_EQ(reinterpret_cast<Op>(table[slot])(api_, nullptr), -1) << slot;
    std::vector<YZDFITC_RequestRecord> rec = DfitcRequests();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back().slot, slot);
    EXPECT_EQ(rec.back().kind, kind) << slot;
  }
  using Start = int (*)(DFITCSECTraderApi*, const char*, DFITCSECTraderSpi*);
  using Value = int (*)(DFITCSECTraderApi*, int);
  // Slot 2 takes an int and records it as value; slot 1 is the start, taking the fronts and the
  // receiver, after which the connect event arrives.
  EXPECT_EQ(reinterpret_cast<Value>(table[2])(api_, 7), 0);
  EXPECT_EQ(DfitcRequests().back().value, 7);
  EXPECT_EQ(reinterpret_cast<Start>(table[1])(api_, fronts_[0].c_str(), &spi_), 0);
  EXPECT_TRUE(spi_.nth(1));
}

TEST(DfitcReceiver, SlotsPostTheirKinds) {
  DfitcRecorder spi;
  DFITCSECTraderSpi* base = &spi;
  void** table = *reinterpret_cast<void***>(base);
  using Rsp2 = void (*)(DFITCSECTraderSpi*, void*, DFITCSecRspInfo*);
  using Rsp3 = void (*)(DFITCSECTraderSpi*, void*, DFITCSecRspInfo*, bool);
  using Rtn = void (*)(DFITCSECTraderSpi*, void*);
  // One zeroed, aligned buffer serves as the structure for every slot, and the info pointer is
  // null throughout.
  alignas(8) unsigned char data[2048] = {};
  // Which receiver slots carry is-last and which are returns.
  auto in = [](int slot, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [a, b] : ranges) {
      if (slot >= a && slot <= b) return true;
    }
    return false;
  };
  for (int slot = 4; slot <= 58; ++slot) {
    // Receiver slot s posts kind s+1, except slot 23, which posts 25, and slot 24, which posts 24:
    // slot 4 gives 5, the login answer, and slot 28 gives 29, the stock order return.
    const int kind = slot == 23 ? 25 : slot == 24 ? 24 : slot + 1;
    if (in(slot, {{9, 13}, {15, 15}, {21, 26}, {36, 37}, {39, 42}, {47, 48}, {50, 55}})) {
      reinterpret_cast<Rsp3>(table[slot])(base, data, nullptr, true);
    } else if (in(slot, {{28, 30}, {56, 58}})) {
      reinterpret_cast<Rtn>(table[slot])(base, data);
    } else {
      reinterpret_cast<Rsp2>(table[slot])(base, data, nullptr);
    }
    std::vector<DfitcEvent> all = spi.all();
    // Starting at slot 4, each call must add exactly one event, so after slot s there are s−3.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(slot - 3));
    EXPECT_EQ(all.back().kind, kind) << slot;
  }
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test

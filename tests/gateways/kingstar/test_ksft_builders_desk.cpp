// The Kingstar fills and reply rows against the stand-in and the simulated
// broker on port 0: reference data stored as the answers store it, orders
// and cancels filled from host records and sent, their pushes matched and
// cached, positions and funds as rows.
#include <string>
#include <vector>

#include "ksft_desk.h"
#include "yz/ksft/builders.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

namespace gw = yz::pack::gw;
namespace kb = yz::ksft;

// The host's request record.
struct HostRecord {
  // Sets each named field, then calls AddRecord and MoveFirst, so a builder reading the pack
  // starts on this one record; an empty list gives a record with no fields.
  HostRecord(std::initializer_list<std::pair<const char*, std::string>> fields) {
    for (const auto& [name, value] : fields) pack.SetFieldValue(name, value.c_str());
    pack.AddRecord();
    pack.MoveFirst();
  }
  gw::CPackage pack;
};

// Moves the package to the record, then copies the named field into a 256-char buffer and returns
// it; each call re-seeks, so calls may name records in any order.
std::string Field(gw::CPackage& p, int record, const char* name) {
  char value[256];
  p.GotoRecord(record);
  p.GetFieldValue(name, value, sizeof value);
  return value;
}

class KsftBuildersDesk : public KsftDesk {
 protected:
  // Broker "9999" and investor "00001" match what Positions and the funds query send; the caches
  // are passed at each call, so a builder sees whatever LogInAndLoad and CachePushes have stored
  // so far.
  kb::BuildContext Ctx() const {
    return kb::BuildContext{0, "9999", "00001", "模拟客户", instruments_, exchanges_, products_, orders_, login_};
  }

  // Exchanges and products are loaded before instruments, so the context handed to
  // AddInstrumentRow already carries them; events reported null carry no record and are skipped.
  void LogInAndLoad() {
    ASSERT_TRUE(Connect());
    LoggedIn();
    // The first order placed after this takes exactly this reference, as the first test checks.
    order_ref_ = kb::NextOrderRef(login_);
    gw::CSendPackage rows;
    for (const KsftEvent& e : Query(ks::CThostFtdcQryExchangeField{},
                                    [&](ks::CThostFtdcQryExchangeField* p, int i) { return api_->ReqQryExchange(p, i); })) {
      if (!e.null()) kb::AddExchangeRow(exchanges_, &rows, e.as<ks::CThostFtdcExchangeField>());
    }
    for (const KsftEvent& e : Query(ks::CThostFtdcQryProductField{},
                                    [&](ks::CThostFtdcQryProductField* p, int i) { return api_->ReqQryProduct(p, i); })) {
      if (!e.null()) kb::AddProductRow(products_, &rows, e.as<ks::CThostFtdcProductField>());
    }
    // With no contract code, the query asks for every instrument; the asserts below check that
    // cu2601 and SHFE came back.
    HostRecord all({});
    ks::CThostFtdcQryInstrumentField qi;
    ASSERT_TRUE(kb::FillInstrumentQuery(Ctx(), all.pack, qi));
    for (const KsftEvent& e :
         Query(qi, [&](ks::CThostFtdcQryInstrumentField* p, int i) { return api_->ReqQryInstrument(p, i); })) {
      if (!e.null()) kb::AddInstrumentRow(Ctx(), instruments_, &rows, e.as<ks::CThostFtdcInstrumentField>());
    }
    ASSERT_EQ(instruments_.count("cu2601"), 1u);
    ASSERT_EQ(exchanges_.count("SHFE"), 1u);
  }

  // Fills an order from a host record and sends it; its reference in *ref.
  void Place(const std::string& code, int bsType, int ocType, double price, int amount, std::string* ref) {
    // ExchangeNum 97 is the host number the order tests see sent as SHFE.
    HostRecord r({{"ContractCode", code},
                  {"ExchangeNum", "97"},
                  {"BSType", std::to_string(bsType)},
                  {"OCType", std::to_string(ocType)},
                  {"EntrustPrice", std::to_string(price)},
                  {"EntrustAmount", std::to_string(amount)}});
    ks::CThostFtdcInputOrderField o;
    // One id serves as both the builder's request id and the insert's, and it is kept in sent_ids_
    // so pushes can be matched to it by RequestID.
    const int id = NextId();
    ASSERT_TRUE(kb::FillOrder(Ctx(), r.pack, o, order_ref_, id));
    ASSERT_EQ(api_->ReqOrderInsert(&o, id), 0);
    *ref = o.OrderRef;
    sent_ids_.push_back(id);
  }

  // Stores every order push received so far, in arrival order; several pushes of one order leave a
  // single cached entry.
  void CachePushes() {
    for (const KsftEvent& e : spi_.at_slot(kKsRtnOrder)) orders_.Store(e.as<ks::CThostFtdcOrderField>());
  }

  std::vector<KsftEvent> Positions() {
    ks::CThostFtdcQryInvestorPositionField q{};
    Set(q.BrokerID, "9999");
    Set(q.InvestorID, "00001");
    return Query(q, [&](ks::CThostFtdcQryInvestorPositionField* p, int i) { return api_->ReqQryInvestorPosition(p, i); });
  }

  kb::InstrumentCache instruments_;
  kb::ExchangeCache exchanges_;
  kb::ProductCache products_;
  kb::OrderCache orders_;
  // Request ids in send order; index 0 is the first Place.
  std::vector<int> sent_ids_;
};

// An order filled from the host's record reaches the broker as sent; its
// pushes answer it by this login's ids and the reference sent, and its
// cached state gives the order row.
TEST_F(KsftBuildersDesk, OrderFilledSentAndAnsweredByItsPushes) {
  LogInAndLoad();
  // Taken before Place, because the reference sent must equal it and the next one must not answer.
  const int firstRef = order_ref_;
  std::string ref;
  // At 75010 the order fills, and its 2 lots come back as BargAmount.
  Place("cu2601", 1, 1, 75010, 2, &ref);
  EXPECT_EQ(ref, std::to_string(firstRef)) << "references go on from the login's maximum";
  ASSERT_TRUE(WaitOrderStatus(ref, ks::KS_OST_AllTraded));
  const std::vector<ks::CThostFtdcOrderField> pushes = OrderPushes(ref);
  // A fill gives the order more than one push; every one of them must answer it.
  ASSERT_GE(pushes.size(), 2u);
  for (const ks::CThostFtdcOrderField& p : pushes) {
    EXPECT_TRUE(kb::PushAnswersOrder(login_, p, ref.c_str()));
    EXPECT_FALSE(kb::PushAnswersOrder(login_, p, std::to_string(firstRef + 1).c_str()));
    EXPECT_EQ(p.RequestID, sent_ids_[0]);
  }
  HostRecord request({{"ContractCode", "cu2601"}});
  gw::CSendPackage answer;
  // OrderSysID is SessionID, a dash, then OrderLocalID: session 5 with local id "10" gives "5-10".
  kb::AnswerOrderPush(&answer, 4099, pushes[0], request.pack);
  EXPECT_EQ(Field(answer, 0, "OrderSysID"),
            std::to_string(pushes[0].SessionID) + "-" + Text(pushes[0].OrderLocalID));

  CachePushes();
  ASSERT_EQ(orders_.Orders().size(), 1u) << "every push of one order replaces the cached one";
  gw::CSendPackage rows;
  // The same traded order is offered to both list builders; only 4106 adds a row for it.
  kb::AddOrderRow(Ctx(), &rows, 4106, orders_.Orders()[0]);
  kb::AddOrderRow(Ctx(), &rows, 4107, orders_.Orders()[0]);
  ASSERT_EQ(rows.GetRecordCount(), 1) << "4107 leaves the traded order out";
  EXPECT_EQ(Field(rows, 0, "EntrustState"), "8");
  EXPECT_EQ(Field(rows, 0, "Remark"), "全部成交");
  EXPECT_EQ(Field(rows, 0, "StockCode"), "cu2601");
  EXPECT_EQ(Field(rows, 0, "StockName"), "沪铜2601");
  EXPECT_EQ(Field(rows, 0, "ExchangeName"), "上海期货交易所");
  EXPECT_EQ(Field(rows, 0, "EntrustPrice"), "75010");
  EXPECT_EQ(Field(rows, 0, "Unit"), "5");
  EXPECT_EQ(Field(rows, 0, "BargAmount"), "2");
  EXPECT_EQ(Field(rows, 0, "MarketOrderName"), "限价");
}

// A cancel is answered by its own order's cancelled push, not by the fill
// of another order on the same instrument.
TEST_F(KsftBuildersDesk, CancelAnsweredByItsOwnOrderOnly) {
  LogInAndLoad();
  std::string resting, filled;
  // At 74000 the order rests and can be cancelled; the 75010 order placed next fills, putting a
  // second order's pushes on the same instrument.
  Place("cu2601", 1, 1, 74000, 1, &resting);
  ASSERT_TRUE(WaitOrderStatus(resting, ks::KS_OST_NoTradeQueueing));
  const ks::CThostFtdcOrderField placed = OrderPushes(resting).back();
  Place("cu2601", 1, 1, 75010, 1, &filled);
  // The cancel names the resting order by the exchange number its last push carried.
  HostRecord cancel({{"ContractCode", "cu2601"}, {"EntrustNo", Text(placed.OrderSysID)}, {"ExchangeNum", "97"}});
  ks::CThostFtdcInputOrderActionField a;
  ASSERT_TRUE(kb::FillCancel(Ctx(), cancel.pack, a, order_ref_));
  ASSERT_EQ(api_->ReqOrderAction(&a, NextId()), 0);
  ASSERT_TRUE(WaitOrderStatus(filled, ks::KS_OST_AllTraded));
  ASSERT_TRUE(WaitOrderStatus(resting, ks::KS_OST_Canceled));

  // Across all pushes, exactly one may answer the cancel, and none of the filled order's.
  int answering = 0;
  for (const KsftEvent& e : spi_.at_slot(kKsRtnOrder)) {
    const ks::CThostFtdcOrderField& o = e.as<ks::CThostFtdcOrderField>();
    const bool answers = kb::PushAnswersCancel(cancel.pack, o, login_);
    if (Text(o.OrderRef) == filled) {
      EXPECT_FALSE(answers);
    }
    answering += answers ? 1 : 0;
  }
  EXPECT_EQ(answering, 1);
  // The same order named the other way, by reference, front and session.
  HostRecord byReference({{"ContractCode", "cu2601"},
                          {"OrderID", resting},
                          {"FrontID", std::to_string(placed.FrontID)},
                          {"SessionID", std::to_string(placed.SessionID)}});
  EXPECT_TRUE(kb::PushAnswersCancel(byReference.pack, OrderPushes(resting).back(), login_));
  EXPECT_FALSE(kb::PushAnswersCancel(byReference.pack, OrderPushes(filled).back(), login_));
}

// Positions as rows, a working close order holding volume back; funds as
// 4160's eight rows.
TEST_F(KsftBuildersDesk, PositionsWithWorkingClosesAndFunds) {
  LogInAndLoad();
  auto longCopper = [&]() -> std::string {
    gw::CSendPackage rows;
    for (const KsftEvent& e : Positions()) {
      if (e.null()) continue;
      const ks::CThostFtdcInvestorPositionField& r = e.as<ks::CThostFtdcInvestorPositionField>();
      // Keeps only cu2601 rows with direction '2'; exactly one such row is expected.
      if (Text(r.InstrumentID) != "cu2601" || r.PosiDirection != '2') continue;
      kb::AddPositionRow(Ctx(), &rows, 4104, r);
    }
    // The row count comes back as text so a mismatch shows in the failure message.
    if (rows.GetRecordCount() != 1) return "rows: " + std::to_string(rows.GetRecordCount());
    return Field(rows, 0, "HodeAmount") + "/" + Field(rows, 0, "Available");
  };
  EXPECT_EQ(longCopper(), "2/2");
  std::string closing;
  // A sell to close one lot at 78000 rests without trading, so its lot stays held.
  Place("cu2601", 2, 2, 78000, 1, &closing);
  ASSERT_TRUE(WaitOrderStatus(closing, ks::KS_OST_NoTradeQueueing));
  // The position row reads working orders from the context's order cache; without caching the
  // pushes, Available would stay at 2.
  CachePushes();
  EXPECT_EQ(longCopper(), "2/1");

  ks::CThostFtdcQryTradingAccountField q{};
  Set(q.BrokerID, "9999");
  Set(q.InvestorID, "00001");
  const std::vector<KsftEvent> funds =
      Query(q, [&](ks::CThostFtdcQryTradingAccountField* p, int i) { return api_->ReqQryTradingAccount(p, i); });
  ASSERT_FALSE(funds.empty());
  ASSERT_FALSE(funds[0].null());
  gw::CSendPackage labels;
  // 4160 lays the account out as eight label rows; row 6 has no label in Info1.
  kb::AddFundsRows(&labels, 4160, funds[0].as<ks::CThostFtdcTradingAccountField>());
  ASSERT_EQ(labels.GetRecordCount(), 8);
  EXPECT_EQ(Field(labels, 0, "Info1"), "资金余额");
  EXPECT_EQ(Field(labels, 6, "Info1"), "");
  EXPECT_EQ(Field(labels, 3, "Info3"), "风险度");
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test

// The Kingstar plug-in's requests and their answers through the export
// bodies against the stand-in and the simulated broker on 127.0.0.1, port 0:
// the vendor structure each function number sends, orders answered by their
// first push of this login, batches answered once with a row per order, a
// cancel answered by its own order, and codes too long to send.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kingstar/test_control.h"
#include "ksft_world.h"

namespace yz::test {
namespace YZ_TEST_UNIT {

// Trader slots of the requests.
constexpr int kSlotLogin = 11;
constexpr int kSlotPassword = 14;
constexpr int kSlotOrder = 15;
constexpr int kSlotCancel = 18;
constexpr int kSlotMaxVolume = 19;
constexpr int kSlotExercise = 23;
constexpr int kSlotMarginRate = 36;
constexpr int kSlotSettlement = 42;
constexpr int kSlotQryOrder = 30;
// Receiver slots of the answers the tests inject.
constexpr int kRspOrderInsert = 8;
constexpr int kRtnOrder = 63;
constexpr int kRspQrySettlement = 35;
constexpr int kRspOrderAction = 11;
constexpr int kRtnExecOrder = 70;
constexpr int kRspQryOrder = 23;

template <class T>
T As(const KSFT_CallRecord& r) {
  T out{};
  std::memcpy(&out, r.data, sizeof out);
  return out;
}

class KsftOrders : public KsftWorld {
 protected:
  // A logged-in connection whose instrument cache holds every instrument.
  int Ready(const std::string& accAtt = "3") {
    const int h = Linked(accAtt);
    EXPECT_EQ(Login(h).err, 0);
    const std::size_t before = Replies(h, 4097).size();
    EXPECT_EQ(Send(h, 4097, MakePack({{{"ContractCode", ""}}})), 1);
    EXPECT_TRUE(WaitReplies(h, 4097, before + 1));
    return h;
  }
  // The call the next request at slot makes, after n calls there.
  KSFT_CallRecord NextCall(int slot, std::size_t n) {
    EXPECT_TRUE(WaitUntil([&] { return CallsAt(slot).size() > n; }));
    const std::vector<KSFT_CallRecord> calls = CallsAt(slot);
    return calls.size() > n ? calls[n] : KSFT_CallRecord{};
  }
  KSFT_CallRecord SendAndRecord(int h, int func, const Fields& fields, int slot) {
    const std::size_t n = CallsAt(slot).size();
    EXPECT_EQ(Send(h, func, MakePack({fields})), 1) << func;
    return NextCall(slot, n);
  }
  static Fields OrderFields(const std::string& code, const std::string& price, const std::string& t = "0") {
    return {{"ContractCode", code}, {"ExchangeNum", "97"}, {"BSType", "1"},        {"OCType", "1"},
            {"EntrustPrice", price}, {"EntrustAmount", "1"}, {"MarketOrderType", t}};
  }
  // Holds the broker's answers back.  An order off the price step is only
  // answered (late) with its refusal, never pushed, so the pushes the tests
  // inject are the only ones.
  void HoldBroker() {
    yz::sim::broker::Fault slow;
    slow.type = yz::sim::broker::FaultType::delay;
    slow.delay_ms = static_cast<std::uint32_t>(Scaled(5000));
    broker_->add_fault(slow);
  }
  static constexpr const char* kOffStep = "74005";
  // A push of the order the call sent, as this login's or another session's.
  ks::CThostFtdcOrderField PushOf(int h, const KSFT_CallRecord& call, char status, const char* msg,
                                  int sessionShift = 0) {
    const auto sent = As<ks::CThostFtdcInputOrderField>(call);
    const ks::CThostFtdcRspUserLoginField login = Conn(h)->Context().Login;
    ks::CThostFtdcOrderField o{};
    std::memcpy(o.InstrumentID, sent.InstrumentID, sizeof o.InstrumentID);
    std::memcpy(o.OrderRef, sent.OrderRef, sizeof o.OrderRef);
    std::memcpy(o.ExchangeID, sent.ExchangeID, sizeof o.ExchangeID);
    o.RequestID = call.request_id;
    o.FrontID = login.FrontID;
    o.SessionID = login.SessionID + sessionShift;
    o.OrderStatus = status;
    o.VolumeTotalOriginal = sent.VolumeTotalOriginal;
    std::snprintf(o.OrderLocalID, sizeof o.OrderLocalID, "%s", sent.OrderRef);
    std::snprintf(o.StatusMsg, sizeof o.StatusMsg, "%s", msg);
    return o;
  }
  void Inject(int h, int slot, const void* data, int size, const ks::CThostFtdcRspInfoField* info, int id) {
    ASSERT_EQ(KSFT_TestInjectCallback(Conn(h)->Api().Vendor(), slot, data, size, info, id, 1), 0);
  }
};

// ---- what each function number sends -------------------------------------

// Orders over the account attributes: the price type, time and volume
// conditions each market order type is sent with.
TEST_F(KsftOrders, OrderFillsByAccountAttribute) {
  struct Row {
    const char* accAtt;
    const char* t;
    char price, time, volume;
  };
  const Row rows[] = {
      {"0", "0", '2', '3', '1'},  {"0", "1", '2', '3', '1'},  {"0", "2", '3', '3', '1'},  {"0", "3", '4', '1', '1'},
      {"0", "4", 'G', '1', '1'},  {"0", "5", '4', '3', '3'},  {"0", "6", 'G', '3', '1'},  {"3", "0", '2', '3', '1'},
      {"3", "1", '1', '1', '1'},  {"3", "2", '2', '3', '1'},  {"6", "0", '2', '3', '1'},  {"6", "1", '2', '1', '3'},
      {"6", "2", '3', '3', '1'},  {"6", "3", '3', '1', '3'},  {"6", "4", '3', '1', '1'},  {"9", "1", '2', '1', '3'},
      {"9", "3", '3', '1', '3'},  {"8", "0", '2', '3', '1'},  {"8", "2", '1', '1', '1'},  {"-1", "0", '2', '3', '1'},
      {"-1", "1", '1', '1', '1'}, {"-1", "4", '1', '1', '1'},
  };
  std::string att;
  int h = 0;
  for (const Row& r : rows) {
    if (att != r.accAtt) {
      att = r.accAtt;
      h = Ready(att);
    }
    const KSFT_CallRecord call = SendAndRecord(h, 4099, OrderFields("cu2601", "74000", r.t), kSlotOrder);
    const auto o = As<ks::CThostFtdcInputOrderField>(call);
    const std::string where = std::string("AccAtt ") + r.accAtt + " t " + r.t;
    EXPECT_EQ(o.OrderPriceType, r.price) << where;
    EXPECT_EQ(o.TimeCondition, r.time) << where;
    EXPECT_EQ(o.VolumeCondition, r.volume) << where;
    EXPECT_STREQ(o.InstrumentID, "cu2601") << where;
    EXPECT_STREQ(o.BrokerID, "9999");
    EXPECT_STREQ(o.InvestorID, "00001");
    EXPECT_STREQ(o.ExchangeID, "SHFE");
    EXPECT_EQ(o.Direction, '0');
    EXPECT_EQ(o.LimitPrice, 74000.0);
    EXPECT_EQ(o.VolumeTotalOriginal, 1);
    EXPECT_EQ(o.RequestID, call.request_id) << "the push names the request by this id";
  }
}

// Every other kind a function number sends, field by field.
TEST_F(KsftOrders, FunctionNumbersSendTheirVendorStructures) {
  // A CZCE instrument, which the host knows by its short code.
  StartBroker(KsftScenario() +
              "exchange CZCE 郑州商品交易所\nproduct SR CZCE 白糖\n"
              "instrument SR2609 exchange=CZCE product=SR name=白糖2609 multiplier=10 tick=1 upper=6000 "
              "lower=5000 min=1 max=1000 margin=0.07 last=5500 pre_settlement=5500 bid=5499 ask=5501 depth=5 "
              "level=10\n");
  const int h = Ready();
  struct Row {
    const char* what;
    int func;
    Fields fields;
    int slot;
    std::function<void(const KSFT_CallRecord&)> check;
  };
  const auto exercise = [](char action, char reserve, char close, const char* exchange) {
    return [=](const KSFT_CallRecord& c) {
      const auto e = As<ks::CThostFtdcInputExecOrderField>(c);
      EXPECT_EQ(e.ActionType, action);
      EXPECT_EQ(e.ReservePositionFlag, reserve);
      EXPECT_EQ(e.CloseFlag, close);
      EXPECT_STREQ(e.ExchangeID, exchange);
      EXPECT_STREQ(e.InstrumentID, "m2605-C-3000");
      EXPECT_EQ(e.Volume, 2);
      EXPECT_EQ(e.OffsetFlag, '1');
      EXPECT_EQ(e.PosiDirection, '2');
      EXPECT_EQ(e.RequestID, c.request_id);
    };
  };
  const auto exerciseFields = [](const char* bs, const char* exchange) {
    return Fields{{"ContractCode", "m2605-C-3000"}, {"ExchangeNum", exchange}, {"BSType", bs}, {"EntrustAmount", "2"}};
  };
  const Row rows[] = {
      {"exercise on DCE", 4099, exerciseFields("39", "98"), kSlotExercise, exercise('1', '0', '1', "DCE")},
      {"abandon on CFFEX", 4099, exerciseFields("40", "100"), kSlotExercise, exercise('2', '1', '0', "CFFEX")},
      {"exercise on SHFE", 4099, exerciseFields("39", "97"), kSlotExercise, exercise('1', '1', '0', "SHFE")},
      {"cancel", 4100,
       {{"ContractCode", "cu2601"},
        {"OrderID", "5"},
        {"FrontID", "3"},
        {"SessionID", "77"},
        {"ExchangeNum", "97"},
        {"EntrustNo", "000012"}},
       kSlotCancel,
       [](const KSFT_CallRecord& c) {
         const auto a = As<ks::CThostFtdcInputOrderActionField>(c);
         EXPECT_STREQ(a.OrderRef, "5");
         EXPECT_EQ(a.FrontID, 3);
         EXPECT_EQ(a.SessionID, 77);
         EXPECT_STREQ(a.OrderSysID, "000012");
         EXPECT_STREQ(a.ExchangeID, "SHFE");
         EXPECT_STREQ(a.InstrumentID, "cu2601");
         EXPECT_STREQ(a.BrokerID, "9999");
         EXPECT_STREQ(a.UserID, "00001");
       }},
      {"maximum quantity", 4098,
       {{"ContractCode", "cu2601"}, {"BSType", "2"}, {"ExchangeNum", "97"}},
       kSlotMaxVolume,
       [](const KSFT_CallRecord& c) {
         const auto q = As<ks::CThostFtdcQueryMaxOrderVolumeField>(c);
         EXPECT_STREQ(q.InstrumentID, "cu2601");
         EXPECT_STREQ(q.InvestorID, "00001");
         EXPECT_EQ(q.Direction, '1');
         EXPECT_STREQ(q.ExchangeID, "SHFE");
       }},
      {"CZCE short code in an order", 4099, OrderFields("SR609", "5400"), kSlotOrder,
       [](const KSFT_CallRecord& c) { EXPECT_STREQ(As<ks::CThostFtdcInputOrderField>(c).InstrumentID, "SR2609"); }},
      {"CZCE short code in a margin query", 12315, {{"ContractCode", "SR609"}}, kSlotMarginRate,
       [](const KSFT_CallRecord& c) {
         EXPECT_STREQ(As<ks::CThostFtdcQryInstrumentMarginRateField>(c).InstrumentID, "SR2609");
       }},
      {"settlement", 4166, {{"BeginDate", "20261215"}}, kSlotSettlement,
       [](const KSFT_CallRecord& c) {
         EXPECT_STREQ(As<ks::CThostFtdcQrySettlementInfoField>(c).TradingDay, "20261215");
       }},
      // Passwords come base64 as the host sends them (coreutils base64 of
      // "123456" and "abcdefgh"); the record masks what was deciphered.
      {"password change", 272, {{"OldPwd", "MTIzNDU2"}, {"NewPwd", "YWJjZGVmZ2g="}}, kSlotPassword,
       [](const KSFT_CallRecord& c) {
         const auto u = As<ks::CThostFtdcUserPasswordUpdateField>(c);
         EXPECT_STREQ(u.BrokerID, "9999");
         EXPECT_STREQ(u.UserID, "00001");
         EXPECT_STREQ(u.OldPassword, "******");
         EXPECT_STREQ(u.NewPassword, "********");
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.check(SendAndRecord(h, r.func, r.fields, r.slot));
  }
  const auto login = As<ks::CThostFtdcReqUserLoginField>(CallsAt(kSlotLogin).at(0));
  EXPECT_STREQ(login.BrokerID, "9999");
  EXPECT_STREQ(login.UserID, "00001");
  EXPECT_STREQ(login.Password, "******");
}

// Every served function number, from COM_Send through the vendor call its
// first step makes (none for the numbers that send nothing) to its answer
// with the request's number.
TEST_F(KsftOrders, EveryServedNumberGoesFromSendToItsAnswer) {
  struct Row {
    int func;
    int slot;  // -1: nothing goes to the vendor
    Fields fields;
  };
  const Fields none{{"a", "1"}};
  Fields member = OrderFields("cu2601", "74000");
  member.push_back({"SNO", "1"});
  const Row rows[] = {
      {256, kSlotLogin, {{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", "MTIzNDU2"}}},
      {272, kSlotPassword, {{"OldPwd", "MTIzNDU2"}, {"NewPwd", "MTIzNDU2"}}},
      {304, 33, none},
      {1282, 33, none},
      {4103, 33, none},
      {4160, 33, none},
      {2048, 69, none},
      {2052, 67, none},
      {4097, 40, {{"ContractCode", "cu2601"}}},
      {12305, 40, {{"ContractCode", "cu2601"}}},
      {4098, kSlotMaxVolume, {{"ContractCode", "cu2601"}, {"BSType", "1"}, {"OCType", "1"}, {"ExchangeNum", "97"}}},
      {4099, kSlotOrder, OrderFields("cu2601", "74000")},
      {4100, kSlotCancel, {{"ContractCode", "cu2601"}, {"EntrustNo", "999999"}, {"ExchangeNum", "97"}}},
      {4104, 32, none},
      {4111, 32, none},
      {4146, 32, none},
      {4106, kSlotQryOrder, none},
      {4107, kSlotQryOrder, none},
      {4108, 31, none},
      {4145, 60, none},
      {4166, kSlotSettlement, {{"BeginDate", "20261215"}}},
      {4230, 58, none},
      {4351, kSlotOrder, member},
      {12353, kSlotOrder, member},
      {12299, 38, none},
      {12300, 39, none},
      {12315, kSlotMarginRate, {{"ContractCode", "cu2601"}, {"HedgeType", "0"}}},
      {12324, 45, none},
      {1, -1, none},
      {1281, -1, none},
      {1536, -1, none},
      {4096, -1, none},
      {12321, -1, none},
  };
  // The table is every number the plug-in serves.
  std::vector<int> listed, served;
  for (const Row& r : rows) listed.push_back(r.func);
  for (const Ksft::ChainRow& c : Ksft::kChains) {
    for (int f : c.funcs) {
      if (f != 0) served.push_back(f);
    }
  }
  std::sort(listed.begin(), listed.end());
  std::sort(served.begin(), served.end());
  EXPECT_EQ(listed, served);

  const int h = Linked();
  int req = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.func);
    const std::size_t calls = KsftCalls().size();
    const std::size_t atSlot = r.slot >= 0 ? CallsAt(r.slot).size() : 0;
    const std::size_t before = Replies(h, r.func).size();
    EXPECT_EQ(Send(h, r.func, MakePack({r.fields}, ++req)), 1);
    if (r.slot >= 0) {
      const KSFT_CallRecord call = NextCall(r.slot, atSlot);
      EXPECT_EQ(call.slot, r.slot);
      EXPECT_GT(call.request_id, 0);
    }
    ASSERT_TRUE(WaitReplies(h, r.func, before + 1));
    EXPECT_EQ(Replies(h, r.func).back().req, req);
    if (r.slot < 0) {
      EXPECT_EQ(KsftCalls().size(), calls) << "nothing went to the vendor";
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return Conn(h)->PendingCount() == 0; }));
}

// The settlement statement the vendor sends is answered empty, error 0.
TEST_F(KsftOrders, SettlementAnswersEmptyWithErrorZero) {
  const int h = Ready();
  HoldBroker();
  const KSFT_CallRecord call = SendAndRecord(h, 4166, {{"BeginDate", "20261215"}}, kSlotSettlement);
  ks::CThostFtdcSettlementInfoField statement{};
  std::snprintf(statement.Content, sizeof statement.Content, "%s", "结算单");
  Inject(h, kRspQrySettlement, &statement, sizeof statement, nullptr, call.request_id);
  ASSERT_TRUE(WaitReplies(h, 4166, 1));
  const Report r = Replies(h, 4166)[0];
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

// Order references go on from the login answer's maximum: "10", "11".  The
// broker's maximum is the one after the highest reference it has seen.
TEST_F(KsftOrders, ReferencesGoOnFromTheLoginMaximum) {
  ASSERT_TRUE(Connect());
  LoggedIn();
  ks::CThostFtdcInputOrderField o = KsftOrderField(9, "cu2601", "SHFE", ks::KS_D_Buy, 74000, 1, NextId());
  ASSERT_EQ(api_->ReqOrderInsert(&o, o.RequestID), 0);
  ASSERT_TRUE(WaitUntil([&] { return !OrderPushes("9").empty(); }));
  const int h = Linked();
  ASSERT_EQ(Login(h).err, 0);
  ASSERT_STREQ(Conn(h)->Context().Login.MaxOrderRef, "10");
  EXPECT_STREQ(As<ks::CThostFtdcInputOrderField>(SendAndRecord(h, 4099, OrderFields("cu2601", "74000"), kSlotOrder))
                   .OrderRef,
               "10");
  EXPECT_STREQ(As<ks::CThostFtdcInputOrderField>(SendAndRecord(h, 4099, OrderFields("cu2601", "74000"), kSlotOrder))
                   .OrderRef,
               "11");
}

// A code longer than the vendor's field would be cut to another
// instrument's: answered -1 with its text, nothing sent.
TEST_F(KsftOrders, CodeTooLongIsAnsweredWithNothingSent) {
  const int h = Ready();
  const std::string longCode(31, 'a');
  const int funcs[] = {4099, 4100, 4098, 12315, 4097};
  KSFT_TestClearCalls();
  int req = 60;
  for (int func : funcs) {
    SCOPED_TRACE(func);
    const std::size_t before = Replies(h, func).size();
    EXPECT_EQ(Send(h, func, MakePack({OrderFields(longCode, "74000")}, ++req)), 1);
    ASSERT_TRUE(WaitReplies(h, func, before + 1));
    const Report r = Replies(h, func).back();
    EXPECT_EQ(r.req, req);
    EXPECT_EQ(r.err, -1);
    EXPECT_EQ(r.msg, "输入信息过长");
  }
  EXPECT_EQ(KSFT_TestCallCount(), 0);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

// ---- the order path -------------------------------------------------------

// An order is answered by its first push, once; the later pushes of its
// fill change only the cache.
TEST_F(KsftOrders, OrderAnsweredByItsFirstPush) {
  const int h = Ready();
  EXPECT_EQ(Send(h, 4099, MakePack({OrderFields("cu2601", "75010")}, 31)), 1);
  ASSERT_TRUE(WaitReplies(h, 4099, 1));
  const Report r = Replies(h, 4099)[0];
  EXPECT_EQ(r.req, 31);
  EXPECT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  const std::string session = std::to_string(Conn(h)->Context().Login.SessionID) + "-";
  EXPECT_EQ(r.records[0].at("OrderSysID").rfind(session, 0), 0u) << r.records[0].at("OrderSysID");
  // Once the orders list shows it traded, every push of it has been seen.
  ASSERT_TRUE(WaitUntil([&] {
    const std::size_t n = Replies(h, 4106).size();
    Send(h, 4106, MakePack({{{"a", "1"}}}));
    if (!WaitReplies(h, 4106, n + 1)) return false;
    const Report list = Replies(h, 4106).back();
    return list.records.size() == 1 && list.records[0].at("EntrustState") == "8";
  }));
  EXPECT_EQ(Replies(h, 4099).size(), 1u);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

// A closing order still working holds its volume back from the position
// it closes: the positions answer after the order's answer counts it, as
// the plug-in keeps every order it was told of.
TEST_F(KsftOrders, WorkingCloseOrderHoldsItsVolumeBack) {
  const int h = Ready();
  const auto available = [&]() -> std::string {
    const std::size_t n = Replies(h, 4104).size();
    EXPECT_EQ(Send(h, 4104, MakePack({{{"a", "1"}}})), 1);
    if (!WaitReplies(h, 4104, n + 1)) return "no answer";
    const Report reply = Replies(h, 4104).back();
    for (const auto& row : reply.records) {
      if (row.at("ContractCode") == "cu2601" && row.at("BSType") == "1") return row.at("Available");
    }
    return "no row";
  };
  ASSERT_EQ(available(), "2");
  // A sell to close one lot, far above the market: it rests.
  Fields close = OrderFields("cu2601", "77000");
  for (auto& [name, value] : close) {
    if (name == "BSType") value = "2";
    if (name == "OCType") value = "2";
  }
  EXPECT_EQ(Send(h, 4099, MakePack({close})), 1);
  ASSERT_TRUE(WaitReplies(h, 4099, 1));
  EXPECT_EQ(Replies(h, 4099)[0].err, 0) << Replies(h, 4099)[0].msg;
  EXPECT_EQ(available(), "1");
}

// Refused for flow control, an order is answered with the refusal at once
// and never sent again (it may be re-sent by the host, not by the plug-in).
TEST_F(KsftOrders, OrderRefusedForFlowControlIsAnsweredAtOnce) {
  const int h = Ready();
  Conn(h)->SetSessionTimeoutMs(static_cast<std::uint32_t>(Scaled(60000)));
  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(broker_->refuse_sends(sessions[0], 1000, -3));
  long long took = 0;
  const Report r = SendUntilRefused(h, 4099, MakePack({OrderFields("cu2601", "75010")}, 41), took);
  EXPECT_LT(took, Scaled(3000));
  EXPECT_EQ(r.req, 41);
  EXPECT_NE(r.msg.find("error=-3"), std::string::npos) << r.msg;
  // The refused order went to the vendor once.
  std::map<int, int> calls;  // request id -> calls
  int refusedId = 0;
  for (const KSFT_CallRecord& c : CallsAt(kSlotOrder)) {
    ++calls[c.request_id];
    if (c.result == -3) refusedId = c.request_id;
  }
  ASSERT_NE(refusedId, 0);
  EXPECT_EQ(calls[refusedId], 1);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

// A first push showing the order cancelled refuses it with the order's
// text; a push of another session with the same request id and reference
// answers nothing.
TEST_F(KsftOrders, OrderAnsweredOnlyByThisLoginsPush) {
  const int h = Ready();
  HoldBroker();
  EXPECT_EQ(Send(h, 4099, MakePack({OrderFields("cu2601", kOffStep)}, 32)), 1);
  const KSFT_CallRecord first = NextCall(kSlotOrder, 0);
  const ks::CThostFtdcOrderField refused = PushOf(h, first, '5', "资金不足");
  Inject(h, kRtnOrder, &refused, sizeof refused, nullptr, 0);
  ASSERT_TRUE(WaitReplies(h, 4099, 1));
  const Report r = Replies(h, 4099)[0];
  EXPECT_EQ(r.req, 32);
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.msg, "合约代码cu2601下单失败,失败原因:资金不足");

  EXPECT_EQ(Send(h, 4099, MakePack({OrderFields("cu2601", kOffStep)}, 33)), 1);
  const KSFT_CallRecord second = NextCall(kSlotOrder, 1);
  const ks::CThostFtdcOrderField other = PushOf(h, second, '3', "", 1);
  Inject(h, kRtnOrder, &other, sizeof other, nullptr, 0);
  const ks::CThostFtdcOrderField own = PushOf(h, second, '3', "");
  Inject(h, kRtnOrder, &own, sizeof own, nullptr, 0);
  ASSERT_TRUE(WaitReplies(h, 4099, 2));
  const Report answered = Replies(h, 4099)[1];
  EXPECT_EQ(answered.req, 33);
  EXPECT_EQ(answered.err, 0) << answered.msg;
  ASSERT_EQ(answered.records.size(), 1u);
  EXPECT_EQ(answered.records[0].at("OrderSysID"),
            std::to_string(own.SessionID) + "-" + std::string(own.OrderLocalID));
  EXPECT_EQ(Replies(h, 4099).size(), 2u);
  broker_->clear_faults();
}

// A batch whose front is lost after its first order was placed is answered
// once: the placed order's row as it is, a failure row for each other.
TEST_F(KsftOrders, BatchAtAFrontLossIsAnsweredOnceWithItsPlacedRows) {
  const int h = Ready();
  HoldBroker();
  const std::size_t orders = CallsAt(kSlotOrder).size();
  std::vector<Fields> batch;
  for (const char* sno : {"1", "2", "3"}) {
    Fields f = OrderFields("cu2601", kOffStep);
    f.push_back({"SNO", sno});
    batch.push_back(f);
  }
  EXPECT_EQ(Send(h, 4351, MakePack(batch, 81)), 1);
  const KSFT_CallRecord calls[] = {NextCall(kSlotOrder, orders), NextCall(kSlotOrder, orders + 1),
                                   NextCall(kSlotOrder, orders + 2)};
  const ks::CThostFtdcOrderField accepted0 = PushOf(h, calls[0], '3', "");
  Inject(h, kRtnOrder, &accepted0, sizeof accepted0, nullptr, 0);
  for (std::int64_t s : broker_->sessions()) broker_->drop(s);
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  ASSERT_TRUE(WaitReplies(h, 4351, 1));
  const std::vector<Report> replies = Replies(h, 4351);
  ASSERT_EQ(replies.size(), 1u);
  const Report& r = replies[0];
  EXPECT_EQ(r.req, 81);
  EXPECT_EQ(r.err, 0) << "a header error would hide the rows";
  ASSERT_EQ(r.records.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.records[i].at("SNO"), std::to_string(i + 1));
  EXPECT_EQ(r.records[0].at("ErrorCode"), "1");
  EXPECT_EQ(r.records[1].at("ErrorCode"), "-1");
  EXPECT_EQ(r.records[2].at("ErrorCode"), "-1");
  EXPECT_EQ(r.records[1].at("ErrorMsg"), "前置断开，请求未应答(功能号4351，请求号81)");
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

// A batch of three whose second order is refused is answered once, three
// rows in order, also while an older request holds the same request number.
TEST_F(KsftOrders, BatchAnsweredOnceWithARowPerOrder) {
  struct Case {
    const char* what;
    bool byPush;    // refused by a cancelled first push, else by its answer
    bool withData;  // the refusing answer carries the order
  };
  const Case cases[] = {{"refused with data", false, true}, {"refused without data", false, false},
                        {"cancelled first push", true, true}};
  const int h = Ready();
  HoldBroker();
  int req = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++req;
    const std::size_t orders = CallsAt(kSlotOrder).size();
    const std::size_t lists = Replies(h, 4106).size();
    // The older request of the same number, held by the broker.
    EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}}, req)), 1);
    Fields member = OrderFields("cu2601", kOffStep);
    std::vector<Fields> batch;
    for (const char* sno : {"1", "2", "3"}) {
      Fields f = member;
      f.push_back({"SNO", sno});
      batch.push_back(f);
    }
    const std::size_t before = Replies(h, 4351).size();
    EXPECT_EQ(Send(h, 4351, MakePack(batch, req)), 1);
    const KSFT_CallRecord calls[] = {NextCall(kSlotOrder, orders), NextCall(kSlotOrder, orders + 1),
                                     NextCall(kSlotOrder, orders + 2)};
    const ks::CThostFtdcOrderField accepted0 = PushOf(h, calls[0], '3', "");
    Inject(h, kRtnOrder, &accepted0, sizeof accepted0, nullptr, 0);
    if (c.byPush) {
      const ks::CThostFtdcOrderField cancelled = PushOf(h, calls[1], '5', "已撤单");
      Inject(h, kRtnOrder, &cancelled, sizeof cancelled, nullptr, 0);
    } else {
      ks::CThostFtdcRspInfoField info{};
      info.ErrorID = 31;
      std::snprintf(info.ErrorMsg, sizeof info.ErrorMsg, "%s", "资金不足");
      const auto sent = As<ks::CThostFtdcInputOrderField>(calls[1]);
      Inject(h, kRspOrderInsert, c.withData ? &sent : nullptr, c.withData ? static_cast<int>(sizeof sent) : 0,
             &info, calls[1].request_id);
    }
    const ks::CThostFtdcOrderField accepted2 = PushOf(h, calls[2], '3', "");
    Inject(h, kRtnOrder, &accepted2, sizeof accepted2, nullptr, 0);
    ASSERT_TRUE(WaitReplies(h, 4351, before + 1));
    const Report r = Replies(h, 4351).back();
    EXPECT_EQ(r.req, req);
    ASSERT_EQ(r.records.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.records[i].at("SNO"), std::to_string(i + 1));
    EXPECT_EQ(r.records[0].at("ErrorCode"), "1");
    EXPECT_EQ(r.records[1].at("ErrorCode"), "-1");
    EXPECT_EQ(r.records[2].at("ErrorCode"), "1");
    EXPECT_EQ(r.records[1].at("ErrorMsg"), c.byPush ? "已撤单" : "资金不足");
    EXPECT_EQ(Replies(h, 4106).size(), lists) << "the older request is still waiting";
  }
  EXPECT_EQ(Replies(h, 4351).size(), 3u);
  broker_->clear_faults();
}

// A cancel is answered by its own order showing cancelled, not by the fill
// of another order on the same instrument, whose own answer still comes.
TEST_F(KsftOrders, CancelAnsweredByItsOwnOrder) {
  const int h = Ready();
  const KSFT_CallRecord resting = SendAndRecord(h, 4099, OrderFields("cu2601", "74000"), kSlotOrder);
  ASSERT_TRUE(WaitReplies(h, 4099, 1));
  const ks::CThostFtdcRspUserLoginField login = Conn(h)->Context().Login;
  EXPECT_EQ(Send(h, 4099, MakePack({OrderFields("cu2601", "75010")}, 41)), 1);
  EXPECT_EQ(Send(h, 4100,
                 MakePack({{{"ContractCode", "cu2601"},
                            {"ExchangeNum", "97"},
                            {"OrderID", As<ks::CThostFtdcInputOrderField>(resting).OrderRef},
                            {"FrontID", std::to_string(login.FrontID)},
                            {"SessionID", std::to_string(login.SessionID)}}},
                          42)),
            1);
  ASSERT_TRUE(WaitReplies(h, 4100, 1));
  ASSERT_TRUE(WaitReplies(h, 4099, 2));
  EXPECT_EQ(Replies(h, 4100)[0].req, 42);
  EXPECT_EQ(Replies(h, 4100)[0].err, 0) << Replies(h, 4100)[0].msg;
  EXPECT_EQ(Replies(h, 4099)[1].req, 41);
  EXPECT_EQ(Replies(h, 4099)[1].err, 0) << Replies(h, 4099)[1].msg;
  // The cancel was answered once its order showed cancelled.
  const std::size_t n = Replies(h, 4106).size();
  EXPECT_EQ(Send(h, 4106, MakePack({{{"a", "1"}}})), 1);
  ASSERT_TRUE(WaitReplies(h, 4106, n + 1));
  bool cancelled = false;
  const Report list = Replies(h, 4106).back();
  for (const auto& row : list.records) {
    cancelled = cancelled || (row.at("OrderID") == As<ks::CThostFtdcInputOrderField>(resting).OrderRef &&
                              row.at("EntrustState") == "9");
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

// The vendor accepting a cancel does not answer it, nor does a fill of
// another order on its instrument; its own order showing cancelled does.
TEST_F(KsftOrders, CancelWaitsForItsOrderToShowCancelled) {
  const int h = Ready();
  HoldBroker();
  const KSFT_CallRecord call = SendAndRecord(
      h, 4100, {{"ContractCode", "cu2601"}, {"ExchangeNum", "97"}, {"EntrustNo", "999"}}, kSlotCancel);
  const auto action = As<ks::CThostFtdcInputOrderActionField>(call);
  ks::CThostFtdcRspInfoField ok{};
  Inject(h, kRspOrderAction, &action, sizeof action, &ok, call.request_id);
  ks::CThostFtdcOrderField other{};
  std::snprintf(other.InstrumentID, sizeof other.InstrumentID, "%s", "cu2601");
  std::snprintf(other.ExchangeID, sizeof other.ExchangeID, "%s", "SHFE");
  std::snprintf(other.OrderSysID, sizeof other.OrderSysID, "%s", "998");
  other.OrderStatus = '0';
  Inject(h, kRtnOrder, &other, sizeof other, nullptr, 0);
  ks::CThostFtdcOrderField own = other;
  std::snprintf(own.OrderSysID, sizeof own.OrderSysID, "%s", "999");
  own.OrderStatus = '5';
  // A query behind the injected answers shows they have all been taken.
  const std::size_t lists = Replies(h, 1536).size();
  EXPECT_EQ(Send(h, 1536, MakePack({{{"a", "1"}}})), 1);
  ASSERT_TRUE(WaitReplies(h, 1536, lists + 1));
  EXPECT_TRUE(Replies(h, 4100).empty());
  EXPECT_EQ(Conn(h)->PendingCount(), 1u);
  Inject(h, kRtnOrder, &own, sizeof own, nullptr, 0);
  ASSERT_TRUE(WaitReplies(h, 4100, 1));
  EXPECT_EQ(Replies(h, 4100)[0].err, 0) << Replies(h, 4100)[0].msg;
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

// A cancel the broker carries out is answered within 5 s whichever of its
// order's keys the host names it by: the number without an exchange or with
// the 96 the orders list shows before the exchanges are known, the reference
// with or without front and session.  A cancel the broker refuses because
// the order has filled is answered with the broker's text.
TEST_F(KsftOrders, CancelAnsweredWhicheverKeysNameItsOrder) {
  struct Case {
    const char* what;
    bool fillFirst;
    std::function<Fields(const std::map<std::string, std::string>& row)> keys;
  };
  const auto number = [](const char* exchange) {
    return [exchange](const std::map<std::string, std::string>& row) {
      Fields f{{"ContractCode", "cu2601"}, {"EntrustNo", row.at("EntrustNo")}};
      if (exchange != nullptr) f.push_back({"ExchangeNum", exchange[0] != '\0' ? exchange : row.at("ExchangeNum")});
      return f;
    };
  };
  const auto reference = [](bool frontAndSession) {
    return [frontAndSession](const std::map<std::string, std::string>& row) {
      Fields f{{"ContractCode", "cu2601"}, {"OrderID", row.at("OrderID")}};
      if (frontAndSession) {
        f.push_back({"FrontID", row.at("FrontID")});
        f.push_back({"SessionID", row.at("SessionID")});
      }
      return f;
    };
  };
  const Case cases[] = {
      {"number and exchange", false, number("97")},
      {"number without exchange", false, number(nullptr)},
      {"number with the listed exchange", false, number("")},
      {"reference, front and session", false, reference(true)},
      {"reference alone", false, reference(false)},
      {"filled before the cancel", true, number("97")},
  };
  const int h = Ready();
  int req = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t placed = Replies(h, 4099).size();
    const KSFT_CallRecord call = SendAndRecord(h, 4099, OrderFields("cu2601", "74000"), kSlotOrder);
    ASSERT_TRUE(WaitReplies(h, 4099, placed + 1));
    ASSERT_EQ(Replies(h, 4099).back().err, 0) << Replies(h, 4099).back().msg;
    const std::string ref = As<ks::CThostFtdcInputOrderField>(call).OrderRef;
    // The row the host lists the order with: its keys are what it cancels by.
    std::map<std::string, std::string> row;
    const auto listed = [&](const char* state) {
      return WaitUntil([&] {
        const std::size_t n = Replies(h, 4106).size();
        Send(h, 4106, MakePack({{{"a", "1"}}}));
        if (!WaitReplies(h, 4106, n + 1)) return false;
        const Report list = Replies(h, 4106).back();
        for (const auto& r : list.records) {
          if (r.at("OrderID") == ref && !r.at("EntrustNo").empty() && r.at("EntrustState") == state) row = r;
        }
        return !row.empty();
      });
    };
    ASSERT_TRUE(listed("2"));
    EXPECT_EQ(row.at("ExchangeNum"), "96") << "the exchanges were never asked for";
    if (c.fillFirst) {
      bool filled = false;
      broker_->with_core([&](yz::sim::broker::Core& core) { filled = core.fill_order(row.at("EntrustNo"), 1, 0); });
      ASSERT_TRUE(filled);
      // The plug-in has seen the fill: the broker's refusal answers.
      row.clear();
      ASSERT_TRUE(listed("8"));
    }
    const std::size_t before = Replies(h, 4100).size();
    EXPECT_EQ(Send(h, 4100, MakePack({c.keys(row)}, ++req)), 1);
    if (!WaitReplies(h, 4100, before + 1, 5000)) {
      ADD_FAILURE() << "not answered within 5 s";
      continue;
    }
    const Report r = Replies(h, 4100).back();
    EXPECT_EQ(r.req, req);
    if (c.fillFirst) {
      EXPECT_EQ(r.err, -1);
      EXPECT_EQ(r.msg, "柜台返回错误信息:报单已全部成交或已撤销，不能再撤");
    } else {
      EXPECT_EQ(r.err, 0) << r.msg;
      const yz::sim::broker::Order* o = nullptr;
      char status = 0;
      broker_->with_core([&](yz::sim::broker::Core& core) {
        o = core.order(row.at("EntrustNo"));
        status = o != nullptr && !o->active() ? 'x' : 'a';
      });
      EXPECT_EQ(status, 'x') << "the broker cancelled it";
    }
    EXPECT_TRUE(WaitUntil([&] { return Conn(h)->PendingCount() == 0; }));
  }
  EXPECT_EQ(Replies(h, 4100).size(), std::size(cases));
}

// A pending cancel is answered by the first push that shows its order in a
// final state: cancelled answers it done; filled, or refused by the
// exchange, before the cancel took effect answers it with the order's text.
// A push of the order still working answers nothing.
TEST_F(KsftOrders, CancelAnsweredInEveryFinalStateOfItsOrder) {
  struct Case {
    const char* what;
    char status, submit;
    const char* msg;
    int err;
    const char* text;
  };
  const Case cases[] = {
      {"cancelled", '5', '3', "已撤单", 0, ""},
      {"filled", '0', '3', "全部成交", -1, "柜台返回错误信息:全部成交"},
      {"partly filled, out of the queue", '2', '3', "部分成交", -1, "柜台返回错误信息:部分成交"},
      {"refused by the exchange", '5', '4', "交易所拒绝报单", -1, "柜台返回错误信息:交易所拒绝报单"},
  };
  const int h = Ready();
  HoldBroker();
  int req = 90;
  int number = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sys = std::to_string(++number);
    const std::size_t before = Replies(h, 4100).size();
    const std::size_t calls = CallsAt(kSlotCancel).size();
    EXPECT_EQ(Send(h, 4100, MakePack({{{"ContractCode", "cu2601"}, {"EntrustNo", sys}}}, ++req)), 1);
    NextCall(kSlotCancel, calls);
    ks::CThostFtdcOrderField o{};
    std::snprintf(o.InstrumentID, sizeof o.InstrumentID, "%s", "cu2601");
    std::snprintf(o.ExchangeID, sizeof o.ExchangeID, "%s", "SHFE");
    std::snprintf(o.OrderSysID, sizeof o.OrderSysID, "%s", sys.c_str());
    o.OrderStatus = '1';
    o.OrderSubmitStatus = '3';
    Inject(h, kRtnOrder, &o, sizeof o, nullptr, 0);
    o.OrderStatus = c.status;
    o.OrderSubmitStatus = c.submit;
    std::snprintf(o.StatusMsg, sizeof o.StatusMsg, "%s", c.msg);
    Inject(h, kRtnOrder, &o, sizeof o, nullptr, 0);
    ASSERT_TRUE(WaitReplies(h, 4100, before + 1, 5000));
    const Report r = Replies(h, 4100).back();
    EXPECT_EQ(r.req, req);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.msg, c.text);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  }
  EXPECT_EQ(Replies(h, 4100).size(), std::size(cases));
  broker_->clear_faults();
}

// An answer ends a pending request only when its kind answers the request's
// current step: answers of other kinds that carry the same request id (the
// vendor numbers per session, a late answer of an earlier step) end nothing.
TEST_F(KsftOrders, OnlyAnAnswerOfTheCurrentStepEndsARequest) {
  const int h = Ready();
  HoldBroker();
  const KSFT_CallRecord call = SendAndRecord(h, 4106, {{"a", "1"}}, kSlotQryOrder);
  ks::CThostFtdcSettlementInfoField statement{};
  Inject(h, kRspQrySettlement, &statement, sizeof statement, nullptr, call.request_id);
  ks::CThostFtdcRspInfoField refused{};
  refused.ErrorID = 31;
  std::snprintf(refused.ErrorMsg, sizeof refused.ErrorMsg, "%s", "资金不足");
  ks::CThostFtdcInputOrderField order{};
  Inject(h, kRspOrderInsert, &order, sizeof order, &refused, call.request_id);
  Inject(h, kRspOrderAction, nullptr, 0, &refused, call.request_id);
  // A request behind the injected answers shows they have all been taken.
  const std::size_t marks = Replies(h, 1536).size();
  EXPECT_EQ(Send(h, 1536, MakePack({{{"a", "1"}}})), 1);
  ASSERT_TRUE(WaitReplies(h, 1536, marks + 1));
  EXPECT_TRUE(Replies(h, 4106).empty());
  EXPECT_EQ(Conn(h)->PendingCount(), 1u);
  // Its own answer (an empty list) ends it.
  Inject(h, kRspQryOrder, nullptr, 0, nullptr, call.request_id);
  ASSERT_TRUE(WaitReplies(h, 4106, 1));
  EXPECT_EQ(Replies(h, 4106)[0].err, 0) << Replies(h, 4106)[0].msg;
  EXPECT_TRUE(Replies(h, 4106)[0].records.empty());
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

// A batch whose orders are with the front when it is lost is answered once,
// with its request number, the placed order's row and the loss for the
// others; nothing of it comes after the reconnect.
TEST_F(KsftOrders, BatchAnsweredOnceAtAFrontLoss) {
  const int h = Ready();
  HoldBroker();
  std::vector<Fields> batch;
  for (const char* sno : {"1", "2", "3"}) {
    Fields f = OrderFields("cu2601", kOffStep);
    f.push_back({"SNO", sno});
    batch.push_back(f);
  }
  const std::size_t orders = CallsAt(kSlotOrder).size();
  EXPECT_EQ(Send(h, 4351, MakePack(batch, 61)), 1);
  const KSFT_CallRecord first = NextCall(kSlotOrder, orders);
  NextCall(kSlotOrder, orders + 2);
  const ks::CThostFtdcOrderField placed = PushOf(h, first, '3', "");
  Inject(h, kRtnOrder, &placed, sizeof placed, nullptr, 0);
  const std::size_t marks = Replies(h, 1536).size();
  EXPECT_EQ(Send(h, 1536, MakePack({{{"a", "1"}}})), 1);
  ASSERT_TRUE(WaitReplies(h, 1536, marks + 1));
  ASSERT_TRUE(Replies(h, 4351).empty());

  const std::vector<std::int64_t> sessions = broker_->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  broker_->clear_faults();
  ASSERT_TRUE(broker_->drop(sessions[0]));
  ASSERT_TRUE(WaitReports(h, CallbackDisconnected, 1));
  ASSERT_EQ(Replies(h, 4351).size(), 1u);
  const Report r = Replies(h, 4351)[0];
  EXPECT_EQ(r.req, 61);
  // A row per member: the placed order's own, the loss for the others.
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].at("SNO"), "1");
  EXPECT_EQ(r.records[0].at("ErrorCode"), "1");
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(r.records[i].at("ErrorCode"), "-1");
    EXPECT_EQ(r.records[i].at("ErrorMsg"), "前置断开，请求未应答(功能号4351，请求号61)");
  }
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  ASSERT_TRUE(WaitReports(h, CallbackConnected, 2));
  const std::size_t after = Replies(h, 1536).size();
  EXPECT_EQ(Send(h, 1536, MakePack({{{"a", "1"}}})), 1);
  ASSERT_TRUE(WaitReplies(h, 1536, after + 1));
  EXPECT_EQ(Replies(h, 4351).size(), 1u);
}

// Every answered number reaches the host with its rows: the reply builders
// of the table read the vendor structure of their kind.
TEST_F(KsftOrders, AnswersCarryTheirRows) {
  const int h = Linked();
  const Report login = Login(h);
  ASSERT_EQ(login.records.size(), 1u);
  EXPECT_EQ(login.records[0].at("FAccount"), "00001");
  EXPECT_EQ(login.records[0].at("ClientName"), "模拟客户");
  struct Row {
    int func;
    Fields fields;
    std::size_t minRows;  // 0: none expected
    const char* key;      // a key of the first row, with its value (null: any)
    const char* value;
  };
  const Row rows[] = {
      {12299, {}, 2, "ExchangeNum", nullptr},
      {12300, {}, 3, nullptr, nullptr},
      {4097, {{"ContractCode", ""}}, 3, nullptr, nullptr},
      {304, {}, 1, "Available", nullptr},
      {4160, {}, 8, "Info1", "资金余额"},
      {4104, {}, 1, nullptr, nullptr},
      {4106, {}, 0, nullptr, nullptr},
      {4108, {}, 0, nullptr, nullptr},
      {4145, {}, 0, nullptr, nullptr},
      {12315, {{"ContractCode", "cu2601"}, {"HedgeType", "0"}}, 1, nullptr, nullptr},
      {4098, {{"ContractCode", "cu2601"}, {"BSType", "1"}, {"OCType", "1"}, {"ExchangeNum", "97"}}, 1,
       "ExchangeNum", "SHFE"},
      {12324, {}, 1, "Content", "客户号:00001,客户姓名:模拟客户"},
      {2048, {}, 0, nullptr, nullptr},
      {2052, {}, 0, nullptr, nullptr},
      {4230, {}, 0, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.func);
    const std::size_t before = Replies(h, r.func).size();
    EXPECT_EQ(Send(h, r.func, MakePack({r.fields.empty() ? Fields{{"a", "1"}} : r.fields})), 1);
    ASSERT_TRUE(WaitReplies(h, r.func, before + 1));
    const Report reply = Replies(h, r.func).back();
    EXPECT_EQ(reply.err, 0) << reply.msg;
    if (r.minRows == 0) {
      EXPECT_TRUE(reply.records.empty());
      continue;
    }
    ASSERT_GE(reply.records.size(), r.minRows);
    if (r.key != nullptr) {
      ASSERT_EQ(reply.records[0].count(r.key), 1u) << r.key;
      if (r.value != nullptr) {
        EXPECT_EQ(reply.records[0].at(r.key), r.value);
      }
    }
  }
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
}

// An exercise order is answered by its push of this login with the
// reference sent; another session's push of the same id answers nothing.
TEST_F(KsftOrders, ExerciseOrderAnsweredByThisLoginsPush) {
  const int h = Ready();
  HoldBroker();
  const KSFT_CallRecord call = SendAndRecord(
      h, 4099,
      // More than the position: the broker only refuses it, late.
      {{"ContractCode", "m2605-C-3000"}, {"ExchangeNum", "98"}, {"BSType", "39"}, {"EntrustAmount", "100"}},
      kSlotExercise);
  const auto sent = As<ks::CThostFtdcInputExecOrderField>(call);
  const ks::CThostFtdcRspUserLoginField login = Conn(h)->Context().Login;
  ks::CThostFtdcExecOrderField push{};
  std::memcpy(&push, &sent, sizeof sent < sizeof push ? sizeof sent : sizeof push);
  push.RequestID = call.request_id;
  push.FrontID = login.FrontID;
  push.SessionID = login.SessionID + 1;
  Inject(h, kRtnExecOrder, &push, sizeof push, nullptr, 0);
  const std::size_t lists = Replies(h, 1536).size();
  EXPECT_EQ(Send(h, 1536, MakePack({{{"a", "1"}}})), 1);
  ASSERT_TRUE(WaitReplies(h, 1536, lists + 1));
  EXPECT_TRUE(Replies(h, 4099).empty());
  push.SessionID = login.SessionID;
  Inject(h, kRtnExecOrder, &push, sizeof push, nullptr, 0);
  ASSERT_TRUE(WaitReplies(h, 4099, 1));
  const Report r = Replies(h, 4099)[0];
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_EQ(Conn(h)->PendingCount(), 0u);
  broker_->clear_faults();
}

}  // namespace YZ_TEST_UNIT
}  // namespace yz::test

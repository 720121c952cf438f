// Returns, notices, the margin-monitoring link, bank transfers and the idle
// pass, through the module object (the export bodies) after a real login
// against the simulated broker on port 0.  A second trader session of the
// same user is a stand-in trader interface of its own; the gateway object
// is touched directly only for what the broker cannot produce.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "peer_process.h"
#include "plugin_world.h"

namespace YZ_TEST_UNIT {

using yz::test::CtpRecorder;
using yz::test::Fields;
using yz::test::HostLog;
using yz::test::Report;
using yz::test::WaitUntil;
namespace sb = yz::sim::broker;
namespace st = yz::ctp::state;

// A pack value as written: the byte after each 0x01 is literal.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x01' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

std::string Field(const Report& r, const std::string& key, std::size_t record = 0) {
  if (record >= r.records.size()) return "<no record>";
  auto it = r.records[record].find(key);
  return it == r.records[record].end() ? "<none>" : it->second;
}

// The scenario with an option on cu2601 and a long position in it.
std::string OptionScenario() {
  return yz::test::CtpScenario() +
         "instrument cu2601C75000 exchange=SHFE product=cu class=option option=call strike=75000 "
         "underlying=cu2601 name=铜购75000 multiplier=5 tick=1 upper=9000 lower=1 min=1 max=100 margin=0.1 "
         "last=500 pre_settlement=500 bid=490 ask=510\n"
         "position 00001 cu2601C75000 long 3\n";
}

class CtpReturns : public yz::test::PluginWorld {
 protected:
  // A day limit order of cu2601 that rests in the book (below the bid).
  static Fields RestingOrder(int volume = 1, const std::string& price = "74000") {
    return {{"ContractCode", "cu2601"}, {"BSType", "1"},       {"OCType", "1"},   {"MarketOrderType", "0"},
            {"EntrustPrice", price},    {"EntrustAmount", std::to_string(volume)}, {"ExchangeNum", "97"}};
  }
  // Logged in with the instruments loaded (orders name their instrument
  // from the table).
  bool LoginForOrders(const std::string& accAtt = "3") {
    if (!OpenAndLogin("00001", accAtt)) return false;
    Report r;
    if (!Request(12305, {}, &r)) return false;
    EXPECT_EQ(r.err, 0) << r.msg;
    return r.err == 0;
  }
  // Places a resting order and waits for its answer.
  Report PlaceOrder(int volume = 1) {
    Report r;
    EXPECT_TRUE(Request(12291, RestingOrder(volume), &r));
    EXPECT_EQ(r.err, 0) << r.msg << " " << (r.records.empty() ? "" : Field(r, "ErrMsg"));
    return r;
  }
  // The pushes of one order (by EntrustNo) under a function number.
  std::vector<Report> OrderPushes(int func, const std::string& entrustNo) {
    std::vector<Report> out;
    for (const Report& p : Pushes(func)) {
      if (!p.records.empty() && Field(p, "EntrustNo") == entrustNo) out.push_back(p);
    }
    return out;
  }
  // Index of the first report matching in the whole log, or -1.
  template <class F>
  static int IndexOf(F match) {
    const std::vector<Report> all = HostLog::Get().All();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (match(all[i])) return static_cast<int>(i);
    }
    return -1;
  }
  std::int64_t OwnSession() {
    const std::vector<std::int64_t> s = Sessions();
    EXPECT_EQ(s.size(), 1u);
    return s.empty() ? 0 : s.front();
  }
  // Sets the account pack again, with extra fields.
  // Trade returns first to last, as CTP's thread posts them.
  void PostTrades(int first, int last);
  void SetAccount(const Fields& extra, const std::string& accAtt = "3") {
    Fields f = {{"Account", "00001"}, {"AccAtt", accAtt}, {"BROKER", "9999"}};
    f.insert(f.end(), extra.begin(), extra.end());
    const std::string acct = yz::test::MakePack({f});
    App().SetData(handle_, SetDataAccount, acct.data(), static_cast<int>(acct.size()));
  }
};

// The answer of an order request, then the push of the same return under the
// order-return number of the account attribute.
TEST_F(CtpReturns, OrderAnsweredThenPushedUnderMappedNumber) {
  struct Row {
    const char* accAtt;
    int push;
  };
  const Row rows[] = {{"0", 1296}, {"3", 12293}, {"5", 12419}, {"6", 4106}, {"8", 12293}, {"9", 4106}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("AccAtt ") + row.accAtt);
    ASSERT_TRUE(LoginForOrders(row.accAtt));
    int req = 0;
    ASSERT_GT(Send(12291, RestingOrder(), 1, &req), 0);
    Report answer;
    ASSERT_TRUE(WaitReplyOf(req, &answer));
    EXPECT_EQ(answer.err, 0) << answer.msg;
    EXPECT_EQ(answer.func, 12291);
    ASSERT_EQ(answer.records.size(), 1u);
    const std::string no = Field(answer, "EntrustNo");
    EXPECT_NE(no, "0");
    EXPECT_EQ(Field(answer, "FunctionID"), "12291");
    ASSERT_TRUE(WaitUntil([&] { return !OrderPushes(row.push, no).empty(); }));
    const Report push = OrderPushes(row.push, no).front();
    EXPECT_EQ(push.req, 0);
    EXPECT_EQ(Field(push, "FunctionID"), "<none>");
    // The same row, field by field in order; the answer's ends with the
    // request's FunctionID.
    ASSERT_EQ(answer.ordered.size(), 1u);
    ASSERT_EQ(push.ordered.size(), 1u);
    EXPECT_EQ(answer.ordered[0], push.ordered[0] + "FunctionID=12291;");
    // The answer comes first, then the push of the same return.
    const int a = IndexOf([&](const Report& r) { return r.handle == handle_ && r.req == req; });
    const int p = IndexOf([&](const Report& r) {
      return r.handle == handle_ && r.req == 0 && r.func == row.push && !r.records.empty() &&
             Field(r, "EntrustNo") == no;
    });
    EXPECT_LT(a, p);
    EXPECT_EQ(RepliesOf(req), 1u);
    App().DisConnect(handle_);
  }
}

// Each fill gives an order push and a trade push, and every trade return
// forgets that the positions were loaded.
TEST_F(CtpReturns, PartialFillsPushOrderAndTrade) {
  ASSERT_TRUE(LoginForOrders());
  const Report placed = PlaceOrder(3);
  const std::string no = Field(placed, "EntrustNo");
  const std::string sysId = Field(placed, "OrderSysID");
  for (int fill = 1; fill <= 2; ++fill) {
    SCOPED_TRACE(fill);
    {
      MLocalSection hold(Gateway()->Lock());
      Gateway()->SetDone(Gateway()->GetDone() | st::kPositions);
    }
    bool filled = false;
    broker_->with_core([&](sb::Core& c) { filled = c.fill_order(sysId, 1, 0); });
    ASSERT_TRUE(filled);
    ASSERT_TRUE(WaitPushes(12294, static_cast<std::size_t>(fill)));
    const Report trade = Pushes(12294).back();
    EXPECT_EQ(Field(trade, "EntrustNo"), no);
    EXPECT_EQ(Field(trade, "BargAmount"), "1");
    ASSERT_TRUE(WaitUntil([&] {
      for (const Report& p : OrderPushes(12293, no)) {
        if (Field(p, "BargAmount") == std::to_string(fill)) return true;
      }
      return false;
    }));
    MLocalSection hold(Gateway()->Lock());
    EXPECT_EQ(Gateway()->GetDone() & st::kPositions, 0u);
  }
  EXPECT_EQ(RepliesOf(placed.req), 1u);
}

// Every order and trade return finds the row of its own order in the
// plug-in's order table, fills in any order, also after rows were taken out
// of the table behind the returns' back (a reload): one row per order, each
// with its own traded volume.
TEST_F(CtpReturns, EveryReturnKeepsItsOwnOrderRow) {
  ASSERT_TRUE(LoginForOrders());
  constexpr int kOrders = 5;
  std::vector<std::string> sysIds;
  for (int i = 0; i < kOrders; ++i) sysIds.push_back(Field(PlaceOrder(3), "OrderSysID"));
  // The traded volume of each order's row, and the number of rows.
  const auto table = [&] {
    std::map<std::string, int> traded;
    MLocalSection hold(Gateway()->Lock());
    for (const CThostFtdcOrderField& o : Gateway()->Orders()) {
      std::string id(o.OrderSysID, strnlen(o.OrderSysID, sizeof o.OrderSysID));
      id.erase(0, id.find_first_not_of(' '));
      traded[id] += o.VolumeTraded;
      traded["rows"] += 1;
    }
    return traded;
  };
  std::map<std::string, int> want;
  for (const std::string& id : sysIds) want[id] = 0;
  const auto fill = [&](int order) {
    bool filled = false;
    broker_->with_core([&](sb::Core& c) { filled = c.fill_order(sysIds[static_cast<std::size_t>(order)], 1, 0); });
    ASSERT_TRUE(filled);
    ++want[sysIds[static_cast<std::size_t>(order)]];
  };
  const auto settled = [&] {
    std::map<std::string, int> w = want;
    w["rows"] = kOrders;
    return WaitUntil([&] { return table() == w; });
  };
  for (const int order : {4, 1, 0, 3, 2, 2, 0}) fill(order);
  ASSERT_TRUE(settled()) << "rows: " << table()["rows"];
  {
    // Two rows go; their orders' next returns bring them back.
    MLocalSection hold(Gateway()->Lock());
    auto& rows = Gateway()->Orders();
    rows.erase(rows.begin(), rows.begin() + 2);
  }
  for (const int order : {4, 3, 2, 1, 0}) fill(order);
  ASSERT_TRUE(settled()) << "rows: " << table()["rows"];
}

// A cancel is answered by the cancelled return of its own order, not by the
// return of another order that arrives while the cancel waits.
TEST_F(CtpReturns, CancelAnsweredByItsOwnOrderOnly) {
  ASSERT_TRUE(LoginForOrders());
  const Report a = PlaceOrder();
  const Report b = PlaceOrder();
  const std::string aNo = Field(a, "EntrustNo");
  const std::string bNo = Field(b, "EntrustNo");
  const std::int64_t session = OwnSession();
  // The broker reads nothing of ours while the other order fills.
  broker_->stall_reads(session, true);
  int cancelReq = 0;
  ASSERT_GT(Send(12292,
                 {{"ContractCode", "cu2601"}, {"OrderID", Field(a, "OrderID")}, {"FrontID", Field(a, "FrontID")},
                  {"SessionID", Field(a, "SessionID")}, {"OrderSysID", Field(a, "OrderSysID")},
                  {"ExchangeNum", "97"}},
                 1, &cancelReq),
            0);
  bool filled = false;
  broker_->with_core([&](sb::Core& c) { filled = c.fill_order(Field(b, "OrderSysID"), 1, 0); });
  ASSERT_TRUE(filled);
  ASSERT_TRUE(WaitUntil([&] {
    for (const Report& p : OrderPushes(12293, bNo)) {
      if (Field(p, "BargAmount") == "1") return true;
    }
    return false;
  }));
  EXPECT_EQ(RepliesOf(cancelReq), 0u) << "answered by another order's return";
  broker_->stall_reads(session, false);
  Report answer;
  ASSERT_TRUE(WaitReplyOf(cancelReq, &answer));
  EXPECT_EQ(answer.err, 0) << answer.msg;
  EXPECT_EQ(answer.func, 12292);
  EXPECT_EQ(Field(answer, "EntrustNo"), aNo);
  EXPECT_EQ(Field(answer, "DisEntrustAmount"), "1");
  EXPECT_EQ(RepliesOf(cancelReq), 1u);
}

// Holds the worker inside the host callback of the first trade push after
// Arm, until Open (or the scaled wait ends): what CTP posts meanwhile waits
// in the binding's queue.
class WorkerGate {
 public:
  void Arm(int pushFunc) {
    HostLog::Get().SetHook([this, pushFunc](const Report& r, const char*, int) {
      if (r.req != 0 || r.func != pushFunc) return;
      std::unique_lock<std::mutex> hold(m_);
      if (held_) return;
      held_ = true;
      cv_.notify_all();
      cv_.wait_for(hold, std::chrono::milliseconds(yz::test::Scaled(yz::test::kWaitMs)), [this] { return open_; });
    });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, std::chrono::milliseconds(yz::test::Scaled(yz::test::kWaitMs)), [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(m_);
    open_ = true;
    cv_.notify_all();
  }
  ~WorkerGate() {
    Open();
    HostLog::Get().SetHook(nullptr);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  bool open_ = false;
};

CThostFtdcTradeField TradeReturn(int n) {
  CThostFtdcTradeField t{};
  yz::test::Set(t.BrokerID, "9999");
  yz::test::Set(t.InvestorID, "00001");
  yz::test::Set(t.InstrumentID, "cu2601");
  yz::test::Set(t.ExchangeID, "SHFE");
  yz::test::Set(t.TradeID, "T" + std::to_string(n));
  t.Direction = '0';
  t.Volume = 1;
  t.Price = 75000;
  return t;
}

void CtpReturns::PostTrades(int first, int last) {
  for (int i = first; i <= last; ++i) {
    const CThostFtdcTradeField t = TradeReturn(i);
    Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(85, &t, nullptr, 0, true));
  }
}

// An order return of the given session, front and request number.
CThostFtdcOrderField OrderReturn(int frontId, int sessionId, int requestId, int seq, char status) {
  CThostFtdcOrderField o{};
  yz::test::Set(o.BrokerID, "9999");
  yz::test::Set(o.InvestorID, "00001");
  yz::test::Set(o.InstrumentID, "cu2601");
  yz::test::Set(o.ExchangeID, "SHFE");
  yz::test::Set(o.OrderRef, std::to_string(seq));
  yz::test::Set(o.OrderSysID, std::to_string(seq));
  o.FrontID = frontId;
  o.SessionID = sessionId;
  o.RequestID = requestId;
  o.BrokerOrderSeq = seq;
  o.OrderSubmitStatus = '3';
  o.OrderStatus = status;
  o.Direction = '0';
  o.CombOffsetFlag[0] = '0';
  o.VolumeTotalOriginal = 1;
  return o;
}

// The answer to this session's order, posted by CTP between two runs of
// pushes, keeps its place: every push posted before it reaches the host
// before it, every one posted after it after it; whether it is the order's
// own return, CTP's refusal or the error return.
TEST_F(CtpReturns, OwnAnswerKeepsItsPlaceAmongThePushes) {
  ASSERT_TRUE(OpenAndLogin());
  constexpr int kPushes = 4 * static_cast<int>(CThostFtdcAsyncUser::kDeliverBatch);
  const CThostFtdcRspUserLoginField login = [&] {
    MLocalSection hold(Gateway()->Lock());
    return Gateway()->LoginAnswer();
  }();
  struct Case {
    const char* what;
    bool refused;
  };
  int hostReq = 7000;
  int seq = 5000;
  for (const Case& c : {Case{"own order return", false}, Case{"refusal", true}, Case{"error return", true}}) {
    SCOPED_TRACE(c.what);
    HostLog::Get().Clear();
    const int req = ++hostReq;
    const int number = AddPending(12291, RestingOrder(), req);
    const std::size_t before = Pushes(12294).size();
    WorkerGate gate;
    gate.Arm(12294);
    PostTrades(0, 0);
    ASSERT_TRUE(gate.WaitHeld());
    PostTrades(1, kPushes);
    CThostFtdcRspInfoField refused{};
    refused.ErrorID = 31;
    std::snprintf(refused.ErrorMsg, sizeof refused.ErrorMsg, "%s", "no money");
    CThostFtdcInputOrderField input{};
    input.RequestID = number;
    if (std::string(c.what) == "own order return") {
      const CThostFtdcOrderField o = OrderReturn(login.FrontID, login.SessionID, number, ++seq, '3');
      Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(84, &o, nullptr, 0, true));
    } else if (std::string(c.what) == "refusal") {
      Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(23, &input, &refused, number, true));
    } else {
      Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(86, &input, &refused, 0, true));
    }
    constexpr int kAfter = 8;
    PostTrades(kPushes + 1, kPushes + kAfter);
    gate.Open();
    Report answer;
    ASSERT_TRUE(WaitReplyOf(req, &answer));
    EXPECT_EQ(answer.err != 0, c.refused) << answer.msg;
    ASSERT_TRUE(WaitPushes(12294, before + kPushes + 1 + kAfter));
    const int at = IndexOf([&](const Report& r) { return r.req == req; });
    int pushedBefore = 0;
    int pushedAfter = 0;
    const std::vector<Report> all = HostLog::Get().All();
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
      if (all[i].req != 0 || all[i].func != 12294) continue;
      ++(i < at ? pushedBefore : pushedAfter);
    }
    // The gate's own push and the run behind it, then the answer.
    EXPECT_EQ(pushedBefore, kPushes + 1);
    EXPECT_EQ(pushedAfter, kAfter);
  }
}

// CTP refuses this session's order, then its own return of the order comes,
// both behind queued pushes: each keeps its place, the return does not
// overtake the refusal, which stays the answer; the return is only pushed.
TEST_F(CtpReturns, OwnReturnBehindTheRefusalOfItsOrder) {
  ASSERT_TRUE(OpenAndLogin());
  const CThostFtdcRspUserLoginField login = [&] {
    MLocalSection hold(Gateway()->Lock());
    return Gateway()->LoginAnswer();
  }();
  const int req = 7100;
  const int number = AddPending(12291, RestingOrder(), req);
  WorkerGate gate;
  gate.Arm(12294);
  PostTrades(0, 0);
  ASSERT_TRUE(gate.WaitHeld());
  PostTrades(1, 8);
  CThostFtdcInputOrderField input{};
  input.RequestID = number;
  CThostFtdcRspInfoField refused{};
  refused.ErrorID = 31;
  std::snprintf(refused.ErrorMsg, sizeof refused.ErrorMsg, "%s", "no money");
  Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(23, &input, &refused, number, true));
  const CThostFtdcOrderField o = OrderReturn(login.FrontID, login.SessionID, number, 6001, '3');
  Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(84, &o, nullptr, 0, true));
  gate.Open();
  Report answer;
  ASSERT_TRUE(WaitReplyOf(req, &answer));
  EXPECT_NE(answer.err, 0);
  EXPECT_NE(answer.msg.find("no money"), std::string::npos) << answer.msg;
  ASSERT_TRUE(WaitPushes(12293, 1));
  ASSERT_TRUE(WaitPushes(12294, 9));
  EXPECT_EQ(RepliesOf(req), 1u);
  const int answeredAt = IndexOf([&](const Report& r) { return r.req == req; });
  const int pushedAt = IndexOf([&](const Report& r) { return r.req == 0 && r.func == 12293; });
  const int lastTradeAt = [&] {
    const std::vector<Report> all = HostLog::Get().All();
    int at = -1;
    for (std::size_t i = 0; i < all.size(); ++i) at = all[i].func == 12294 ? static_cast<int>(i) : at;
    return at;
  }();
  EXPECT_LT(answeredAt, pushedAt);
  EXPECT_LT(lastTradeAt, answeredAt) << "the refusal overtook the pushes posted before it";
}

// While a cancel is pending, a return of another session that names its
// order answers it, and CTP's refusal posted after that return finds it
// answered: the refusal does not overtake the return.
TEST_F(CtpReturns, ReturnBeforeRefusalStillAnswersThePendingCancel) {
  ASSERT_TRUE(LoginForOrders());
  const Report a = PlaceOrder();
  broker_->stall_reads(OwnSession(), true);
  WorkerGate gate;
  gate.Arm(12294);
  PostTrades(0, 0);
  ASSERT_TRUE(gate.WaitHeld());
  int cancelReq = 0;
  const int number = Send(12292,
                          {{"ContractCode", "cu2601"}, {"OrderID", Field(a, "OrderID")},
                           {"FrontID", Field(a, "FrontID")}, {"SessionID", Field(a, "SessionID")},
                           {"OrderSysID", Field(a, "OrderSysID")}, {"ExchangeNum", "97"}},
                          1, &cancelReq);
  ASSERT_GT(number, 0);
  // Pushes, then the order cancelled as another session of the user saw it,
  // then CTP's refusal of our cancel.
  PostTrades(1, 8);
  CThostFtdcOrderField cancelled{};
  {
    MLocalSection hold(Gateway()->Lock());
    for (const CThostFtdcOrderField& o : Gateway()->Orders()) {
      if (std::to_string(o.BrokerOrderSeq) == Field(a, "EntrustNo")) cancelled = o;
    }
  }
  ASSERT_NE(cancelled.BrokerOrderSeq, 0);
  cancelled.FrontID += 1000;
  cancelled.SessionID += 1000;
  cancelled.OrderStatus = '5';
  Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(84, &cancelled, nullptr, 0, true));
  CThostFtdcInputOrderActionField action{};
  action.RequestID = number;
  CThostFtdcRspInfoField refused{};
  refused.ErrorID = 26;
  std::snprintf(refused.ErrorMsg, sizeof refused.ErrorMsg, "%s", "报单已全成交或已撤销");
  Gateway()->PostVendorResponse(CThostFtdcAsyncRsp(26, &action, &refused, number, true));
  gate.Open();
  Report answer;
  ASSERT_TRUE(WaitReplyOf(cancelReq, &answer));
  EXPECT_EQ(answer.err, 0) << answer.msg;
  EXPECT_EQ(Field(answer, "EntrustNo"), Field(a, "EntrustNo"));
  ASSERT_TRUE(WaitPushes(12294, 9));
  EXPECT_EQ(RepliesOf(cancelReq), 1u);
}

// Another session of the same user numbers its requests from 1 too: its
// order return carries one of our pending numbers, answers nothing and is
// still pushed.
TEST_F(CtpReturns, OtherSessionReturnAnswersNothingAndIsPushed) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OwnSession();
  broker_->stall_reads(session, true);
  int tradesReq = 0;
  const int pending = Send(12294, {}, 1, &tradesReq);
  ASSERT_GT(pending, 0);

  // The second session: a trader interface of its own, logged in as 00001.
  CtpRecorder spi;
  CThostFtdcTraderApi* api = CThostFtdcTraderApi::CreateFtdcTraderApi((folder_ + "/").c_str());
  ASSERT_NE(api, nullptr);
  api->RegisterSpi(&spi);
  std::string front = broker_->front_addresses().at(0);
  api->RegisterFront(const_cast<char*>(front.c_str()));
  api->SubscribePrivateTopic(THOST_TERT_QUICK);
  api->SubscribePublicTopic(THOST_TERT_QUICK);
  api->Init();
  ASSERT_TRUE(spi.nth("FrontConnected").has_value());
  CThostFtdcAuthenticateField a = yz::test::AuthenticateField();
  ASSERT_EQ(api->ReqAuthenticate(&a, 1), 0);
  ASSERT_FALSE(spi.answers(1).empty());
  CThostFtdcUserLoginField l = yz::test::LoginField();
  ASSERT_EQ(api->ReqUserLogin(&l, 2), 0);
  std::vector<yz::test::CtpEvent> login = spi.answers(2);
  ASSERT_FALSE(login.empty());
  ASSERT_EQ(login.back().error(), 0) << login.back().error_msg();
  CThostFtdcInputOrderField o = yz::test::OrderField(900, "cu2601", CTP_DIRECTION_BUY, 74000, 1);
  o.RequestID = pending;
  ASSERT_EQ(api->ReqOrderInsert(&o, pending), 0);

  ASSERT_TRUE(WaitUntil([&] {
    for (const Report& p : Pushes(12293)) {
      if (Field(p, "OrderID") == "900") return true;
    }
    return false;
  }));
  EXPECT_EQ(RepliesOf(tradesReq), 0u) << "another session's return answered our request";
  // Its refused order: an error return that names no session.
  CThostFtdcInputOrderField bad = yz::test::OrderField(901, "cu2601", CTP_DIRECTION_BUY, 80000, 1);
  bad.RequestID = pending;
  ASSERT_EQ(api->ReqOrderInsert(&bad, pending), 0);
  ASSERT_TRUE(spi.nth("ErrRtnOrderInsert").has_value());
  EXPECT_FALSE(WaitUntil([&] { return RepliesOf(tradesReq) > 0; }, 300)) << "an error return answered our request";
  broker_->stall_reads(session, false);
  Report trades;
  ASSERT_TRUE(WaitReplyOf(tradesReq, &trades));
  EXPECT_EQ(trades.func, 12294);
  EXPECT_EQ(trades.err, 0) << trades.msg;
  for (const auto& rec : trades.records) EXPECT_EQ(rec.count("EntrustState"), 0u);
  api->Release();
}

// Three orders of one batch are answered once, by one reply of three
// records in request order, also when the broker refuses one of them.
TEST_F(CtpReturns, BatchOfThreeAnsweredOnce) {
  ASSERT_TRUE(LoginForOrders());
  for (const char* refused : {"", "80000"}) {
    SCOPED_TRACE(refused[0] == '\0' ? "all accepted" : "the second refused");
    std::vector<Fields> orders;
    for (int sno = 1; sno <= 3; ++sno) {
      Fields f = RestingOrder(sno, sno == 2 && refused[0] != '\0' ? refused : "74000");
      f.push_back({"SNO", std::to_string(sno)});
      orders.push_back(f);
    }
    int req = 0;
    ASSERT_GT(SendRecords(12353, orders, 1, &req), 0);
    Report batch;
    ASSERT_TRUE(WaitReplyOf(req, &batch));
    EXPECT_EQ(batch.err, 0) << batch.msg;
    EXPECT_EQ(batch.func, 12353);
    ASSERT_EQ(batch.records.size(), 3u);
    std::vector<std::string> nos;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Field(batch, "SNO", i), std::to_string(i + 1));
      const bool rejected = i == 1 && refused[0] != '\0';
      EXPECT_EQ(Field(batch, "ErrorCode", i), rejected ? "-1" : "1");
      if (rejected) {
        EXPECT_FALSE(Field(batch, "ErrorMsg", i).empty());
        continue;
      }
      nos.push_back(Field(batch, "EntrustNo", i));
      EXPECT_NE(nos.back(), "0");
    }
    // Every accepted order's returns are pushed.
    ASSERT_TRUE(WaitUntil([&] {
      for (const std::string& no : nos) {
        if (OrderPushes(12293, no).empty()) return false;
      }
      return true;
    }));
    EXPECT_FALSE(WaitUntil([&] { return RepliesOf(req) > 1; }, 300));
  }
}

// Two batches under one host request number (a host's numbers wrap) are
// two batches: each COM_Send is answered once with its own orders, also when
// both wait for the broker at the same time.
TEST_F(CtpReturns, BatchesOfTwoSendsUnderOneRequestNumberStayApart) {
  ASSERT_TRUE(LoginForOrders());
  sb::Fault slow;
  slow.type = sb::FaultType::delay;
  slow.session = OwnSession();
  slow.kind = yz::broker::Kind::order_insert;
  slow.delay_ms = 400;
  broker_->add_fault(slow);
  constexpr int kReq = 7777;
  for (int first : {1, 3}) {
    std::vector<Fields> orders;
    for (int sno = first; sno < first + 2; ++sno) {
      Fields f = RestingOrder(sno);
      f.push_back({"SNO", std::to_string(sno)});
      orders.push_back(f);
    }
    const std::string p = yz::test::MakeRequestPack(orders, kReq);
    ASSERT_GT(App().Send(handle_, 1, 12353, p.data(), static_cast<int>(p.size())), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return RepliesOf(kReq) >= 2; }));
  std::vector<std::vector<std::string>> batches;
  for (const Report& r : HostLog::Get().All()) {
    if (r.kind != CallbackData || r.handle != handle_ || r.req != kReq) continue;
    EXPECT_EQ(r.func, 12353);
    EXPECT_EQ(r.err, 0) << r.msg;
    std::vector<std::string> snos;
    for (std::size_t i = 0; i < r.records.size(); ++i) snos.push_back(Field(r, "SNO", i));
    batches.push_back(snos);
  }
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}));
  EXPECT_FALSE(WaitUntil([&] { return RepliesOf(kReq) > 2; }, 300));
}

// Instrument states are kept: an order of an instrument that does not trade
// becomes a parked order.
TEST_F(CtpReturns, InstrumentStateMakesOrdersParked) {
  ASSERT_TRUE(LoginForOrders());
  YZCTP_TestClearRequests();
  bool set = false;
  broker_->with_core([&](sb::Core& c) { set = c.set_state("cu2601", sb::InstrumentState::no_trading); });
  ASSERT_TRUE(set);
  ASSERT_TRUE(WaitUntil([&] {
    MLocalSection hold(Gateway()->Lock());
    auto it = Gateway()->Statuses().find("cu2601");
    return it != Gateway()->Statuses().end() && it->second.InstrumentStatus == '1';
  }));
  ASSERT_GT(Send(12291, RestingOrder()), 0);
  ASSERT_TRUE(WaitUntil([&] { return CountOf("ReqParkedOrderInsert") == 1; }));
  EXPECT_EQ(CountOf("ReqOrderInsert"), 0u);
}

// Conditional-order errors (the broker has none): an answer of the request
// of this session's number, else a push without records.
TEST_F(CtpReturns, ConditionalOrderError) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OwnSession();
  CThostFtdcRspUserLoginField login{};
  {
    MLocalSection hold(Gateway()->Lock());
    login = Gateway()->LoginAnswer();
  }
  struct Row {
    const char* what;
    bool ownSession;
    bool ownNumber;
    bool answers;
  };
  const Row rows[] = {{"own session and number", true, true, true},
                      {"another session", false, true, false},
                      {"no such request", true, false, false}};
  broker_->stall_reads(session, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int req = 0;
    const int pending = Send(12296, {}, 1, &req);
    ASSERT_GT(pending, 0);
    const std::size_t pushes = Pushes(12425).size();
    CThostFtdcErrorConditionalOrderField e{};
    e.RequestID = row.ownNumber ? pending : pending + 1000;
    e.FrontID = login.FrontID;
    e.SessionID = row.ownSession ? login.SessionID : login.SessionID + 1;
    e.ErrorID = 31;
    yz::test::Set(e.StatusMsg, "条件单触发失败");
    Gateway()->PostResponse(CThostFtdcAsyncRsp(91, &e, nullptr, 0, true));
    if (row.answers) {
      Report r;
      ASSERT_TRUE(WaitReplyOf(req, &r));
      EXPECT_EQ(r.err, -1);
      EXPECT_EQ(r.msg, "条件单触发失败");
      EXPECT_EQ(r.func, 12296);
      EXPECT_TRUE(r.records.empty());
    } else {
      ASSERT_TRUE(WaitPushes(12425, pushes + 1));
      EXPECT_TRUE(Pushes(12425).back().records.empty());
      EXPECT_EQ(RepliesOf(req), 0u);
    }
  }
  broker_->stall_reads(session, false);
}

// CTP's "not ready" (90): a query is sent three times, then answered with
// the error; the orders are no longer in flight, so the next orders query
// goes out.  A holdings request asks for the orders first.
TEST_F(CtpReturns, NotReadyRetriedTwiceThenAnswered) {
  for (int func : {1296, 12304}) {
    SCOPED_TRACE(func);
    ASSERT_TRUE(OpenAndLogin());
    broker_->clear_faults();
    sb::Fault f;
    f.type = sb::FaultType::not_ready;
    f.kind = yz::broker::Kind::qry_order;
    f.count = 3;
    broker_->add_fault(f);
    YZCTP_TestClearRequests();
    Report r;
    ASSERT_TRUE(Request(func, {}, &r));
    EXPECT_EQ(r.err, -1);
    EXPECT_FALSE(r.msg.empty());
    EXPECT_EQ(r.func, func);
    EXPECT_EQ(CountOf("ReqQryOrder"), 3u);
    // Not parked behind a query that ended.
    Report again;
    ASSERT_TRUE(Request(1296, {}, &again));
    EXPECT_EQ(again.err, 0) << again.msg;
    EXPECT_EQ(CountOf("ReqQryOrder"), 4u);
    App().DisConnect(handle_);
  }
}

// An error for a query whose request was dropped meanwhile ends its kind:
// the query parked behind it is sent again and answered.
TEST_F(CtpReturns, DroppedQueryReleasesParkedOnes) {
  ASSERT_TRUE(OpenAndLogin());
  sb::Fault f;
  f.type = sb::FaultType::not_ready;
  f.kind = yz::broker::Kind::qry_order;
  f.count = 1;
  broker_->add_fault(f);
  const std::int64_t session = OwnSession();
  YZCTP_TestClearRequests();
  broker_->stall_reads(session, true);
  const int first = Send(1296, {});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntil([&] { return CountOf("ReqQryOrder") == 1; }));
  int parkedReq = 0;
  ASSERT_GT(Send(1296, {}, 1, &parkedReq), 0);
  {
    MLocalSection hold(Gateway()->Lock());
    EXPECT_EQ(Gateway()->Parked().size(), 1u);
  }
  ASSERT_GE(Send(yz::gateway::FuncCancelQueued, {{"ReqNoList", std::to_string(first)}}), 0);
  broker_->stall_reads(session, false);
  Report r;
  ASSERT_TRUE(WaitReplyOf(parkedReq, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(CountOf("ReqQryOrder"), 2u);
}

// Exercise orders: answered, then pushed under the answered number; a cancel
// is answered by the cancelled return that names its order, not by the
// return of another exercise that arrives while it waits.
TEST_F(CtpReturns, ExerciseOrderAnsweredAndPushed) {
  UseScenario(OptionScenario());
  ASSERT_TRUE(OpenAndLogin());
  const Fields exercise = {{"ContractCode", "cu2601C75000"}, {"ExchangeNum", "97"}, {"EntrustAmount", "1"},
                           {"HedgeType", "0"}};
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    Report r;
    ASSERT_TRUE(Request(12325, exercise, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(r.func, 12325);
    ASSERT_EQ(r.records.size(), 1u);
    ids.push_back(Field(r, "OrderSysID"));
    ASSERT_TRUE(WaitPushes(12327, ids.size()));
    EXPECT_EQ(Field(Pushes(12327).back(), "OrderSysID"), ids.back());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"E1", "E2"}));
  EXPECT_TRUE(Pushes(12394).empty());

  const std::int64_t session = OwnSession();
  broker_->stall_reads(session, true);
  int cancelReq = 0;
  ASSERT_GT(Send(12326, {{"ContractCode", "cu2601C75000"}, {"OrderSysID", "E1"}, {"ExchangeNum", "97"}}, 1,
                 &cancelReq),
            0);
  // The exchange executes the other one meanwhile: a return that answers nothing.
  bool resolved = false;
  broker_->with_core([&](sb::Core& c) { resolved = c.resolve_exec("E2", true, "已执行"); });
  ASSERT_TRUE(resolved);
  ASSERT_TRUE(WaitPushes(12394, 1));
  EXPECT_EQ(Field(Pushes(12394).front(), "OrderSysID"), "E2");
  EXPECT_EQ(RepliesOf(cancelReq), 0u) << "answered by another exercise's return";
  broker_->stall_reads(session, false);
  Report cancel;
  ASSERT_TRUE(WaitReplyOf(cancelReq, &cancel));
  EXPECT_EQ(cancel.err, 0) << cancel.msg;
  EXPECT_EQ(cancel.func, 12326);
  EXPECT_EQ(Field(cancel, "OrderSysID"), "E1");
  ASSERT_TRUE(WaitPushes(12327, 3));
}

// The link of the margin-monitoring centre, parsed by Python's urllib.
TEST_F(CtpReturns, MarginMonitoringLinkParses) {
  const std::string python = yz::test::FindPython("urllib.parse");
  YZ_REQUIRE_PEER(!python.empty(), "python3");
  const char* kScript =
      "import sys\n"
      "from urllib.parse import urlsplit, parse_qsl\n"
      "u = urlsplit(sys.argv[1])\n"
      "print(u.scheme); print(u.netloc); print(u.path); print(repr(u.fragment))\n"
      "for k, v in parse_qsl(u.query, keep_blank_values=True, strict_parsing=True):\n"
      "    print(k + '\\t' + v)\n";
  struct Row {
    const char* what;
    const char* host;  // CFMMCHost; null: not given
    const char* token;
    const char* netloc;
  };
  const Row rows[] = {
      {"plain token, default host", nullptr, "T8024", CYZCTP::kMarginMonitorHost},
      {"separators in the token", nullptr, "a&b+c=d% e#f", CYZCTP::kMarginMonitorHost},
      {"own host", "mm.example.test", "k-1.x_~", "mm.example.test"},
      {"host with a path refused", "evil.test/x?y=1", "T1", CYZCTP::kMarginMonitorHost},
      {"host with a port refused", "evil.test:8443", "T2", CYZCTP::kMarginMonitorHost},
  };
  yz::test::LogCapture capture;
  ASSERT_TRUE(OpenAndLogin());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.host != nullptr) SetAccount({{"CFMMCHost", row.host}});
    broker_->with_core([&](sb::Core& c) { c.next_margin_token("00001", row.token); });
    Report r;
    ASSERT_TRUE(Request(12323, {}, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(r.func, 12323);
    ASSERT_EQ(r.records.size(), 1u);
    const std::string url = Unescaped(Field(r, "Url"));
    EXPECT_EQ(Unescaped(Field(r, "Content")), url);
    const yz::test::RunResult py = yz::test::RunProgram(python, {"-c", kScript, url});
    ASSERT_TRUE(py.ok()) << py.output;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < py.output.size()) {
      const std::size_t nl = py.output.find('\n', at);
      lines.push_back(py.output.substr(at, nl - at));
      at = nl == std::string::npos ? py.output.size() : nl + 1;
    }
    ASSERT_EQ(lines.size(), 8u) << py.output;
    EXPECT_EQ(lines[0], "https");
    EXPECT_EQ(lines[1], row.netloc);
    EXPECT_EQ(lines[2], "/loginByKey.do");
    EXPECT_EQ(lines[3], "''");
    EXPECT_EQ(lines[4], "companyID\t9999");
    EXPECT_EQ(lines[5], "userid\t00001");
    EXPECT_EQ(lines[6].rfind("keyid\t", 0), 0u);
    EXPECT_GT(std::atoi(lines[6].c_str() + 6), 0);
    EXPECT_EQ(lines[7], std::string("passwd\t") + row.token);
    if (std::string(row.token) == "T8024") {
      // A plain token is carried byte for byte.
      EXPECT_NE(url.find("&passwd=T8024"), std::string::npos) << url;
    }
  }
  for (const std::string& line : capture.Lines()) {
    for (const Row& row : rows) EXPECT_EQ(line.find(row.token), std::string::npos) << line;
    EXPECT_EQ(line.find("loginByKey"), std::string::npos) << line;
    EXPECT_EQ(line.find("evil.test"), std::string::npos) << line;
  }
}

// A refused token request is answered with the error; no link follows.
TEST_F(CtpReturns, TokenRequestRefused) {
  ASSERT_TRUE(OpenAndLogin());
  sb::Fault f;
  f.type = sb::FaultType::error;
  f.kind = yz::broker::Kind::qry_margin_token;
  f.error_id = sb::kErrNoInvestor;
  f.count = 1;
  broker_->add_fault(f);
  Report r;
  ASSERT_TRUE(Request(12323, {}, &r));
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.msg, "找不到投资者");
  EXPECT_TRUE(r.records.empty());
}

// A token record of zero bytes (the broker never sends one): one empty record.
TEST_F(CtpReturns, ZeroTokenGivesOneEmptyRecord) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OwnSession();
  broker_->stall_reads(session, true);
  int req = 0;
  ASSERT_GT(Send(12323, {}, 1, &req), 0);
  CThostFtdcCFMMCTradingAccountTokenField zero{};
  Gateway()->PostResponse(CThostFtdcAsyncRsp(100, &zero, nullptr, 0, true));
  Report r;
  ASSERT_TRUE(WaitReplyOf(req, &r));
  broker_->stall_reads(session, false);
  EXPECT_EQ(r.err, 0);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_TRUE(r.records[0].empty());
}

// A trading notice with a line feed: one record, the break escaped.
TEST_F(CtpReturns, TradingNoticeEscapedInOneRecord) {
  ASSERT_TRUE(OpenAndLogin());
  const std::string text = "第一行\n第二行|完";
  bool pushed = false;
  broker_->with_core([&](sb::Core& c) { pushed = c.push_trading_notice("00001", text); });
  ASSERT_TRUE(pushed);
  ASSERT_TRUE(WaitPushes(12424, 1));
  const Report n = Pushes(12424).front();
  ASSERT_EQ(n.records.size(), 1u);
  EXPECT_EQ(Unescaped(Field(n, "NoticeContent")), text);
  EXPECT_EQ(Field(n, "Investor"), "00001");
  EXPECT_EQ(Field(n, "BROKER"), "9999");
  EXPECT_EQ(Field(n, "ComType"), "1");
  EXPECT_NE(n.bytes.find("\x01\n"), std::string::npos);
}

// --- bank ---

class CtpBank : public CtpReturns {
 protected:
  static Fields Transfer(const std::string& method, const std::string& money = "100") {
    return {{"BankID", "1"},          {"BAccount", "6222000000000001"}, {"BankPwd", "654321"},
            {"FundPwd", "123456"},    {"Money", money},                 {"Method", method},
            {"MoneyType", "1"}};
  }
};

// The bank list comes from the tables loaded at login, whatever BankID the
// request names.
TEST_F(CtpBank, BankListFromLoginTables) {
  ASSERT_TRUE(OpenAndLogin());
  YZCTP_TestClearRequests();
  for (const Fields& f : {Fields{}, Fields{{"BankID", "1"}}, Fields{{"BankID", "7"}}}) {
    SCOPED_TRACE(f.empty() ? "no BankID" : f[0].second);
    for (int func : {12307, 2048}) {
      Report r;
      ASSERT_TRUE(Request(func, f, &r));
      EXPECT_EQ(r.err, 0) << r.msg;
      EXPECT_EQ(r.func, func);
      ASSERT_EQ(r.records.size(), 1u);
      EXPECT_EQ(Field(r, "BankID"), "1");
      EXPECT_EQ(Field(r, "BankName"), "工商银行");
      EXPECT_EQ(Field(r, "BAccount"), "6222000000000001");
    }
  }
  EXPECT_EQ(CountOf("ReqQryTransferBank") + CountOf("ReqQryAccountregister"), 0u);
}

TEST_F(CtpBank, TransferEachWayAndBalance) {
  UseScenario([] {
    std::string s = yz::test::CtpScenario();
    const std::string b = "balance=500000\n";
    s.replace(s.rfind(b), b.size(), "balance=500.5\n");
    return s;
  }());
  ASSERT_TRUE(OpenAndLogin());
  Report balance;
  ASSERT_TRUE(Request(12310, {{"BankID", "1"}, {"BAccount", "6222000000000001"}, {"BankPwd", "654321"},
                              {"FundPwd", "123456"}, {"MoneyType", "1"}},
                      &balance));
  EXPECT_EQ(balance.err, 0) << balance.msg;
  ASSERT_EQ(balance.records.size(), 1u);
  EXPECT_EQ(Field(balance, "Money"), "500.50");

  struct Row {
    const char* method;
    double deposit, withdraw;
  };
  for (const Row& row : {Row{"1", 100, 0}, Row{"2", 100, 100}}) {
    SCOPED_TRACE(row.method);
    Report r;
    ASSERT_TRUE(Request(12308, Transfer(row.method), &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(r.func, 12308);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(Field(r, "FundBankNO").substr(0, 1), "B");
    broker_->with_core([&](sb::Core& c) {
      const std::optional<sb::FundsView> v = c.funds("00001");
      ASSERT_TRUE(v.has_value());
      EXPECT_DOUBLE_EQ(v->deposit, row.deposit);
      EXPECT_DOUBLE_EQ(v->withdraw, row.withdraw);
    });
  }
}

// The bank refuses after the broker accepted: ErrCode -1 with the bank's
// text; the transfer records list it with its error.
TEST_F(CtpBank, RejectionAfterAcceptanceAndTransferRecords) {
  ASSERT_TRUE(OpenAndLogin());
  Report ok;
  ASSERT_TRUE(Request(12308, Transfer("1", "200"), &ok));
  EXPECT_EQ(ok.err, 0) << ok.msg;
  broker_->with_core([&](sb::Core& c) { c.bank_reject_next("00001", 1, "冻结"); });
  Report refused;
  ASSERT_TRUE(Request(12308, Transfer("1", "300"), &refused));
  // The stand-in reports the bank's refusal as CTP error 120 with its text.
  EXPECT_EQ(refused.err, -1);
  EXPECT_EQ(refused.msg, "银行拒绝转账");

  Report list;
  ASSERT_TRUE(Request(12311, {{"BankID", "1"}, {"MoneyType", "1"}}, &list));
  EXPECT_EQ(list.err, 0) << list.msg;
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(Field(list, "Money", 0), "200.00");
  EXPECT_EQ(Field(list, "BankName", 0), "工商银行");
  EXPECT_EQ(Field(list, "BankResult", 0), "");
  EXPECT_EQ(Field(list, "BankResultName", 0), "");
  EXPECT_EQ(Field(list, "Reason", 0), "");
  EXPECT_EQ(Field(list, "Money", 1), "300.00");
  EXPECT_EQ(Field(list, "BankResult", 1), "4");
  EXPECT_EQ(Field(list, "BankResultName", 1), "CTP:120");
  EXPECT_EQ(Field(list, "Reason", 1), "银行拒绝转账");
  EXPECT_EQ(Field(list, "FundBankNO", 1).substr(0, 1), "B");
}

// A transfer the bank starts carries no request of ours, and a result that
// names a pending request of another kind answers nothing either.
TEST_F(CtpBank, ResultMatchingNoRequestDropped) {
  ASSERT_TRUE(OpenAndLogin());
  const std::size_t before = HostLog::Get().All().size();
  bool started = false;
  broker_->with_core([&](sb::Core& c) { started = c.bank_transfer("00001", "1", 100.0); });
  ASSERT_TRUE(started);
  const std::int64_t session = OwnSession();
  broker_->stall_reads(session, true);
  int fundsReq = 0;
  const int pending = Send(12296, {}, 1, &fundsReq);
  ASSERT_GT(pending, 0);
  CThostFtdcRspTransferField stray{};
  stray.RequestID = pending;
  yz::test::Set(stray.BankSerial, "B77");
  Gateway()->PostResponse(CThostFtdcAsyncRsp(118, &stray, nullptr, 0, true));
  CThostFtdcQueryBankBalanceField balance{};
  balance.RequestID = pending;
  Gateway()->PostResponse(CThostFtdcAsyncRsp(122, &balance, nullptr, 0, true));
  EXPECT_FALSE(WaitUntil([&] { return RepliesOf(fundsReq) > 0; }, 300));
  broker_->stall_reads(session, false);
  Report funds;
  ASSERT_TRUE(WaitReplyOf(fundsReq, &funds));
  EXPECT_EQ(funds.err, 0) << funds.msg;
  EXPECT_EQ(Field(funds, "FundBankNO"), "<none>");
  // Nothing else reached the host.
  const std::vector<Report> all = HostLog::Get().All();
  for (std::size_t i = before; i < all.size(); ++i) {
    if (all[i].handle == handle_) {
      EXPECT_EQ(all[i].req, fundsReq) << "func " << all[i].func;
    }
  }
}

// Error returns of transfers and balances answer the waiting request with
// CTP's error, and the host is called without the gateway lock held.
TEST_F(CtpBank, ErrorReturnsAnsweredOutsideTheLock) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OwnSession();
  broker_->stall_reads(session, true);
  struct Row {
    const char* what;
    int func;
    int code;
  };
  const Row rows[] = {{"bank to futures", 12308, 123}, {"futures to bank", 12308, 124}, {"balance", 12310, 127}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int req = 0;
    const int pending = Send(row.func, Transfer(row.code == 124 ? "2" : "1"), 1, &req);
    ASSERT_GT(pending, 0);
    CYZCTP* c = Gateway();
    std::atomic<bool> entered{false};
    std::atomic<bool> locked{false};
    std::atomic<bool> free{false};
    std::thread probe;
    struct Joined {
      std::thread& t;
      ~Joined() {
        if (t.joinable()) t.join();
      }
    } joined{probe};
    // Another thread takes the gateway lock while the host is called.
    HostLog::Get().SetHook([&](const Report& r, const char*, int) {
      if (r.req != req || entered.load()) return;
      probe = std::thread([&] {
        MLocalSection hold(c->Lock());
        locked = true;
      });
      free = WaitUntil([&] { return locked.load(); }, 1000);
      entered = true;
    });
    CThostFtdcRspInfoField info{};
    info.ErrorID = 124;
    yz::test::Set(info.ErrorMsg, "银行账户余额不足");
    if (row.code == 127) {
      CThostFtdcReqQueryAccountField f{};
      f.RequestID = pending;
      Gateway()->PostResponse(CThostFtdcAsyncRsp(row.code, &f, &info, 0, true));
    } else {
      CThostFtdcReqTransferField f{};
      f.RequestID = pending;
      Gateway()->PostResponse(CThostFtdcAsyncRsp(row.code, &f, &info, 0, true));
    }
    Report r;
    ASSERT_TRUE(WaitReplyOf(req, &r));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    HostLog::Get().SetHook(nullptr);
    EXPECT_EQ(r.err, -1);
    EXPECT_EQ(r.msg, "银行账户余额不足");
    EXPECT_EQ(r.func, row.func);
    EXPECT_TRUE(r.records.empty());
    EXPECT_TRUE(free.load()) << "the host was called under the gateway lock";
  }
  broker_->stall_reads(session, false);
}

// A transfer record's error text and bank name are written with escaping,
// '=' included.
TEST_F(CtpBank, TransferRecordReasonEscaped) {
  UseScenario([] {
    std::string s = yz::test::CtpScenario();
    const std::string name = "name=工商银行";
    s.replace(s.find(name), name.size(), "name=工商=银行");
    return s;
  }());
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OwnSession();
  broker_->stall_reads(session, true);
  int req = 0;
  const int pending = Send(12311, {{"BankID", "1"}, {"MoneyType", "1"}}, 1, &req);
  ASSERT_GT(pending, 0);
  const std::string text = "拒绝=原因|第二行\n完";
  CThostFtdcTransferSerialField s{};
  yz::test::Set(s.BankSerial, "B9");
  yz::test::Set(s.BankID, "1");
  yz::test::Set(s.TradeDate, "20260105");
  s.TradeAmount = 10;
  s.ErrorID = 7;
  yz::test::Set(s.ErrorMsg, text);
  CThostFtdcRspInfoField ok{};
  Gateway()->PostResponse(CThostFtdcAsyncRsp(81, &s, &ok, pending, true));
  Report r;
  ASSERT_TRUE(WaitReplyOf(req, &r));
  broker_->stall_reads(session, false);
  EXPECT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(Unescaped(Field(r, "Reason")), text);
  EXPECT_NE(r.bytes.find("\x01=原因"), std::string::npos);
  EXPECT_EQ(Unescaped(Field(r, "BankName")), "工商=银行");
  EXPECT_NE(r.bytes.find("工商\x01=银行"), std::string::npos);
  EXPECT_EQ(Field(r, "BankResultName"), "CTP:7");
  EXPECT_EQ(Field(r, "TradeDate"), "20260105");
  EXPECT_EQ(Field(r, "FundBankNO"), "B9");
}

// --- idle pass ---

TEST_F(CtpReturns, IdlePassAfterInstrumentsOrdersThenPositionsOnce) {
  UseScenario(yz::test::TwoInvestorScenario());
  ASSERT_TRUE(OpenAndLogin());
  YZCTP_TestClearRequests();
  EXPECT_FALSE(WaitUntil([&] { return CountOf("ReqQryOrder") + CountOf("ReqQryInvestorPosition") > 0; }, 500));
  Report instruments;
  ASSERT_TRUE(Request(12305, {}, &instruments));
  ASSERT_EQ(instruments.err, 0) << instruments.msg;
  ASSERT_TRUE(WaitUntil([&] { return CountOf("ReqQryInvestorPosition") == 2; }));
  const std::vector<YZCTP_RequestRecord> orders = RequestsOf("ReqQryOrder");
  const std::vector<YZCTP_RequestRecord> positions = RequestsOf("ReqQryInvestorPosition");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].request_id, orders[1].request_id);
  EXPECT_EQ(positions[0].request_id, positions[1].request_id);
  EXPECT_NE(orders[0].request_id, positions[0].request_id);
  auto investor = [](const YZCTP_RequestRecord& r) {
    return yz::test::Text(reinterpret_cast<const CThostFtdcQryOrderField*>(r.data)->InvestorID);
  };
  EXPECT_EQ(investor(orders[0]), "00001");
  EXPECT_EQ(investor(orders[1]), "00002");
  EXPECT_EQ(yz::test::Text(reinterpret_cast<const CThostFtdcQryOrderField*>(orders[0].data)->BrokerID), "9999");
  EXPECT_FALSE(WaitUntil([&] { return CountOf("ReqQryOrder") > 2 || CountOf("ReqQryInvestorPosition") > 2; }, 500));
  // The orders are loaded: the host's orders query is answered from them.
  Report cached;
  ASSERT_TRUE(Request(1296, {}, &cached));
  EXPECT_EQ(cached.err, 0) << cached.msg;
  EXPECT_EQ(CountOf("ReqQryOrder"), 2u);
}

// The idle pass's order query refused as not ready (it has no request to
// retry): the kind is no longer in flight, and the next pass asks again.
TEST_F(CtpReturns, IdleOrderQueryNotReadyAskedAgain) {
  ASSERT_TRUE(OpenAndLogin());
  sb::Fault f;
  f.type = sb::FaultType::not_ready;
  f.kind = yz::broker::Kind::qry_order;
  f.count = 1;
  broker_->add_fault(f);
  YZCTP_TestClearRequests();
  Report instruments;
  ASSERT_TRUE(Request(12305, {}, &instruments));
  ASSERT_TRUE(WaitUntil([&] { return CountOf("ReqQryOrder") == 2; }));
  const std::vector<YZCTP_RequestRecord> orders = RequestsOf("ReqQryOrder");
  EXPECT_NE(orders[0].request_id, orders[1].request_id);
  Report cached;
  ASSERT_TRUE(Request(1296, {}, &cached));
  EXPECT_EQ(cached.err, 0) << cached.msg;
  EXPECT_EQ(CountOf("ReqQryOrder"), 2u);
}

// An orders request that comes while the idle pass's query runs is parked
// and answered from the orders once they are in.
TEST_F(CtpReturns, ParkedRequestReleasedAfterIdleAnswer) {
  ASSERT_TRUE(OpenAndLogin());
  sb::Fault slow;
  slow.type = sb::FaultType::delay;
  slow.kind = yz::broker::Kind::qry_order;
  slow.delay_ms = static_cast<std::uint32_t>(yz::test::Scaled(600));
  broker_->add_fault(slow);
  YZCTP_TestClearRequests();
  Report instruments;
  ASSERT_TRUE(Request(12305, {}, &instruments));
  ASSERT_TRUE(WaitUntil([&] { return CountOf("ReqQryOrder") == 1; }));
  int req = 0;
  ASSERT_GT(Send(1296, {}, 1, &req), 0);
  {
    MLocalSection hold(Gateway()->Lock());
    EXPECT_EQ(Gateway()->Parked().size(), 1u);
  }
  Report r;
  ASSERT_TRUE(WaitReplyOf(req, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(CountOf("ReqQryOrder"), 1u);
  MLocalSection hold(Gateway()->Lock());
  EXPECT_TRUE(Gateway()->Parked().empty());
}

}  // namespace

// Reference tables and answers from the caches, through the module object
// against the simulated broker on port 0 after a real login; where the
// broker cannot produce a case (a lost request, an answer queued behind
// another), CTP answers are posted to the connection's worker directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_world.h"

namespace YZ_TEST_UNIT {

using yz::test::Fields;
using yz::test::HostLog;
using yz::test::Report;
using yz::test::Set;
using yz::test::WaitUntil;
namespace sb = yz::sim::broker;
namespace st = yz::ctp::state;

constexpr int kShfe = 97;

std::vector<std::string> Column(const Report& r, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& rec : r.records) {
    auto it = rec.find(name);
    out.push_back(it == rec.end() ? std::string("<none>") : it->second);
  }
  return out;
}

// The test scenario without its broker notice.
std::string WithoutNotice(std::string s) {
  const auto at = s.find("notice ");
  if (at != std::string::npos) s.erase(at, s.find('\n', at) - at + 1);
  return s;
}

class CtpCached : public yz::test::PluginWorld {
 protected:
  // A CTP answer of one record (or none) posted to the worker as if the
  // receiver had copied it.
  template <class T>
  void Post(int code, const T* data, int id, int errorId = 0, const char* msg = "", bool last = true) {
    CThostFtdcRspInfoField info{};
    info.ErrorID = errorId;
    Set(info.ErrorMsg, msg);
    Gateway()->PostResponse(CThostFtdcAsyncRsp(code, data, &info, id, last));
  }
  // A request record made on the gateway object, as if it had been sent.
  void AddRequest(int number, int func, int hostReq) {
    MLocalSection hold(Gateway()->Lock());
    PendingRequest* r = Gateway()->AddPendingRequest(number);
    r->FuncNo = func;
    r->ReqNum = static_cast<std::uint16_t>(hostReq);
    r->SendNo = static_cast<std::uint64_t>(hostReq);
    r->RequestPack.reset(CYZCTP::NewRecvPack());
  }
  // Marks a query kind in flight (its request gone) and sends one request
  // of that kind, both under one hold of the lock, so no idle pass comes in
  // between.  The plug-in request number.
  int SendWhileInFlight(std::uint32_t bit, int func, int* hostReq) {
    static int next = 30000;
    *hostReq = ++next;
    const std::string p = yz::test::MakeRequestPack({{}}, *hostReq);
    MLocalSection hold(Gateway()->Lock());
    Gateway()->SetAwait(Gateway()->GetAwait() | bit);
    return Gateway()->Send(1, func, p.data(), static_cast<int>(p.size()));
  }
  std::uint32_t Done() {
    MLocalSection hold(Gateway()->Lock());
    return Gateway()->GetDone();
  }
  std::size_t IndexOfReply(int hostReq) {
    const std::vector<Report> all = HostLog::Get().All();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].kind == CallbackData && all[i].req == hostReq) return i;
    }
    return all.size();
  }
};

// 200 instruments answered once; the second request is answered from the
// table without a CTP query, and the table's filters apply.
TEST_F(CtpCached, InstrumentsLoadOnceThenAnswerFromTheTable) {
  UseScenario(yz::test::CtpScenarioWithInstruments(198));
  ASSERT_TRUE(OpenAndLogin());
  const std::size_t before = CountOf("ReqQryInstrument");
  Report r;
  ASSERT_TRUE(Request(12305, {}, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(r.records.size(), 200u);
  EXPECT_EQ(CountOf("ReqQryInstrument"), before + 1);
  EXPECT_NE(Done() & st::kInstruments, 0u);

  struct Case {
    int func;
    Fields fields;
    std::size_t records;
  };
  const Case cases[] = {
      {12305, {}, 200},
      {4097, {}, 200},
      {12305, {{"ContractCode", "ZZ017"}}, 1},  // codes ignore case
      {4097, {{"StockCode", "zz017"}}, 1},
      {12305, {{"ExchangeNum", std::to_string(kShfe)}}, 200},
      {12305, {{"ExchangeNum", "98"}}, 0},
      {12305, {{"ProductID", "ag"}}, 1},
      {12305, {{"ContractCode", "cu2601"}, {"ProductID", "ag"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func);
    ASSERT_TRUE(Request(c.func, c.fields, &r));
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.records.size(), c.records);
  }
  EXPECT_EQ(CountOf("ReqQryInstrument"), before + 1) << "answered from the table";
}

// Price decimals per instrument, from its tick.
TEST_F(CtpCached, PriceDecimalsFollowTheTick) {
  std::string s = yz::test::CtpScenario();
  s += "instrument t02 exchange=SHFE product=cu name=T02 tick=0.2\n"
       "instrument t005 exchange=SHFE product=cu name=T005 tick=0.05\n"
       "instrument t1 exchange=SHFE product=cu name=T1 tick=1\n"
       "instrument t0001 exchange=SHFE product=cu name=T0001 tick=0.001\n";
  UseScenario(s);
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12305, {}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  const std::pair<const char*, std::pair<const char*, const char*>> want[] = {
      {"t02", {"1", "0.2"}}, {"t005", {"2", "0.05"}}, {"t1", {"0", "1"}}, {"t0001", {"3", "0.001"}}, {"cu2601", {"0", "10"}}};
  for (const auto& w : want) {
    const std::string code = w.first;
    const auto& d = w.second;
    SCOPED_TRACE(code);
    auto it = std::find_if(r.records.begin(), r.records.end(), [&](const auto& rec) {
      return rec.count("ContractCode") != 0 && rec.at("ContractCode") == code;
    });
    ASSERT_NE(it, r.records.end());
    EXPECT_EQ(it->at("PriceDecimal"), d.first);
    EXPECT_EQ(it->at("PriceStep"), d.second);
  }
  MLocalSection hold(Gateway()->Lock());
  EXPECT_EQ(Gateway()->Instruments().at("t005").Decimals, 2);
}

// A failed load answers the error, leaves the table not loaded, and the
// next request asks CTP again.
TEST_F(CtpCached, FailedReferenceLoadAnswersTheErrorAndAsksAgain) {
  ASSERT_TRUE(OpenAndLogin());
  struct Case {
    int func;
    yz::broker::Kind kind;
    const char* op;
    std::uint32_t bit;
  };
  const Case cases[] = {
      {12299, yz::broker::Kind::qry_exchange, "ReqQryExchange", st::kExchanges},
      {12300, yz::broker::Kind::qry_product, "ReqQryProduct", st::kProducts},
      {12305, yz::broker::Kind::qry_instrument, "ReqQryInstrument", st::kInstruments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func);
    sb::Fault fault;
    fault.type = sb::FaultType::error;
    fault.kind = c.kind;
    fault.count = 1;
    fault.error_id = 9999;  // no CTP code of its own: the text passes
    fault.error_msg = "table query failed";
    broker_->add_fault(fault);
    const std::size_t before = CountOf(c.op);
    Report r;
    ASSERT_TRUE(Request(c.func, {}, &r));
    EXPECT_EQ(r.err, -1);
    EXPECT_EQ(r.msg, "table query failed");
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(Done() & c.bit, 0u);
    ASSERT_TRUE(Request(c.func, {}, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_FALSE(r.records.empty());
    EXPECT_EQ(CountOf(c.op), before + 2);
    EXPECT_NE(Done() & c.bit, 0u);
  }
}

// Trading codes: refused before login, from the login's table after it.
TEST_F(CtpCached, TradingCodesBeforeAndAfterLogin) {
  ASSERT_NE(Open(), 0);
  Report r;
  ASSERT_TRUE(Request(304, {}, &r));
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.msg, "没有登录，无法发送请求(304)");
  EXPECT_TRUE(r.records.empty());
  ASSERT_TRUE(Login(&r));
  ASSERT_EQ(r.err, 0) << r.msg;
  const int before = YZCTP_TestRequestCount();
  ASSERT_TRUE(Request(304, {}, &r));
  EXPECT_EQ(r.err, 0);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].at("FAccount"), "00001");
  EXPECT_EQ(r.records[0].at("ExchangeNum"), std::to_string(kShfe));
  EXPECT_EQ(r.records[0].at("SAccount"), "01000001");
  EXPECT_EQ(YZCTP_TestRequestCount(), before) << "no CTP query";
}

// Exchanges and products from their tables, with their filters.
TEST_F(CtpCached, ExchangesAndProductsFromTheirTables) {
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12299, {}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(Column(r, "ExchangeName"), std::vector<std::string>{"SHFE"});
  ASSERT_TRUE(Request(12299, {{"ExchangeNum", std::to_string(kShfe)}}, &r));
  EXPECT_EQ(Column(r, "ExchangeNum"), std::vector<std::string>{std::to_string(kShfe)});
  ASSERT_TRUE(Request(12299, {{"ExchangeNum", "98"}}, &r));
  EXPECT_TRUE(r.records.empty());
  ASSERT_TRUE(Request(12300, {}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  std::vector<std::string> ids = Column(r, "ProductID");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ag", "cu"}));
  ASSERT_TRUE(Request(12300, {{"ProductID", "CU"}}, &r));
  EXPECT_EQ(Column(r, "ProductID"), std::vector<std::string>{"cu"});
  ASSERT_TRUE(Request(12300, {{"ExchangeNum", "99"}}, &r));
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(CountOf("ReqQryExchange"), 1u);
  EXPECT_EQ(CountOf("ReqQryProduct"), 1u);
}

// The exercisable quantity: the long position less what pending closing
// orders hold; 0 without a long position.
TEST_F(CtpCached, ExercisableQuantityFromTheLongPosition) {
  UseScenario(yz::test::CtpScenario() + "position 00001 cu2601 long 5 price=75000\n");
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12304, {}, &r));  // the position answer refills the rows
  ASSERT_EQ(r.err, 0) << r.msg;
  auto quantity = [&](const char* code) {
    Report q;
    EXPECT_TRUE(Request(4098, {{"ContractCode", code}, {"BSType", "39"}, {"ExchangeNum", std::to_string(kShfe)}}, &q));
    EXPECT_EQ(q.err, 0) << q.msg;
    EXPECT_EQ(q.records.size(), 1u);
    if (q.records.empty()) return std::string("<none>");
    EXPECT_EQ(q.records[0].at("ContractCode"), code);
    EXPECT_EQ(q.records[0].at("StockAmount"), q.records[0].at("MaxEntrustAmount"));
    EXPECT_EQ(q.records[0].at("ExchangeNum"), std::to_string(kShfe));
    return q.records[0].at("MaxEntrustAmount");
  };
  EXPECT_EQ(quantity("cu2601"), "5");
  EXPECT_EQ(quantity("CU2601"), "5");
  EXPECT_EQ(quantity("ag2612"), "0");
  // A resting order closing 2 lots holds them.
  ASSERT_TRUE(Request(12305, {}, &r));  // orders name loaded instruments
  ASSERT_TRUE(Request(12291, {{"ContractCode", "cu2601"}, {"ExchangeNum", std::to_string(kShfe)}, {"BSType", "2"},
                              {"OCType", "2"}, {"HedgeType", "1"}, {"EntrustPrice", "77000"}, {"EntrustAmount", "2"}},
                      &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_TRUE(WaitUntil([&] {
    MLocalSection hold(Gateway()->Lock());
    for (const CThostFtdcOrderField& o : Gateway()->Orders()) {
      if (o.VolumeTotal == 2 && o.OrderStatus == '3') return true;
    }
    return false;
  }));
  EXPECT_EQ(quantity("cu2601"), "3");
  EXPECT_EQ(CountOf("ReqQueryMaxOrderVolume"), 0u);
}

// The volume pending orders hold of a position, case by case.
TEST_F(CtpCached, FrozenCloseVolumeCountsClosingOrdersOfTheOtherSide) {
  ASSERT_NE(Open(), 0);
  CThostFtdcInvestorPositionField p{};
  Set(p.InstrumentID, "cu2601");
  p.PosiDirection = '2';  // long
  p.HedgeFlag = '1';
  p.Position = 10;
  struct Case {
    const char* what;
    const char* instrument;
    char direction, offset, hedge, status;
    int volume;
    bool counts;
  };
  const Case cases[] = {
      {"sell close", "cu2601", '1', '1', '1', '3', 2, true},
      {"other case", "CU2601", '1', '3', '1', '1', 3, true},
      {"cancelled", "cu2601", '1', '1', '1', '5', 4, false},
      {"opening", "cu2601", '1', '0', '1', '3', 5, false},
      {"same side", "cu2601", '0', '1', '1', '3', 6, false},
      {"other hedge", "cu2601", '1', '1', '3', '3', 7, false},
      {"other instrument", "ag2612", '1', '1', '1', '3', 8, false},
  };
  MLocalSection hold(Gateway()->Lock());
  std::int64_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CThostFtdcOrderField o{};
    Set(o.InstrumentID, c.instrument);
    o.Direction = c.direction;
    o.CombOffsetFlag[0] = c.offset;
    o.CombHedgeFlag[0] = c.hedge;
    o.OrderStatus = c.status;
    o.VolumeTotal = c.volume;
    Gateway()->Orders().push_back(o);
    if (c.counts) expected += c.volume;
    EXPECT_EQ(Gateway()->FrozenCloseVolume(p), expected);
  }
  CThostFtdcInvestorPositionField none = p;
  none.Position = 0;
  EXPECT_EQ(Gateway()->FrozenCloseVolume(none), 0);
}

// Notices: the broker's, or one line per investor when it has none.
TEST_F(CtpCached, NoticesOrOneLinePerInvestor) {
  struct Case {
    std::string scenario;
    std::vector<std::string> contents;
    std::vector<std::string> indexes;  // the notices' sequence labels
  };
  const Case cases[] = {
      {yz::test::CtpScenario(), {"欢迎使用模拟交易系统"}, {"1"}},
      {WithoutNotice(yz::test::TwoInvestorScenario()),
       {"客户名称:模拟客户\t客户号:00001", "客户名称:第二客户\t客户号:00002"},
       {"<none>", "<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents.size());
    UseScenario(c.scenario);
    ASSERT_TRUE(OpenAndLogin());
    EXPECT_EQ(Done() & st::kNotices, 0u);
    Report r;
    ASSERT_TRUE(Request(12324, {}, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(Column(r, "Content"), c.contents);
    EXPECT_EQ(Column(r, "Index"), c.indexes);
    EXPECT_NE(Done() & st::kNotices, 0u);
    App().Delete(handle_);
  }
}

// A CTP answer already queued is answered before a cached answer asked for
// after it arrived: the loaded table answers its request at once.
TEST_F(CtpCached, CachedAnswerNeverOvertakesAnEarlierCtpAnswer) {
  ASSERT_TRUE(OpenAndLogin());
  AddRequest(900, 12305, 4242);
  // The worker is held inside the host callback of a refusal.
  std::atomic<bool> held{false}, release{false};
  HostLog::Get().SetHook([&](const Report& r, const char*, int) {
    if (r.func != 1 || held) return;
    held = true;
    WaitUntil([&] { return release.load(); });
  });
  ASSERT_GT(Send(1, {}, 1), 0);  // refused: "不支持的功能(1)"
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  CThostFtdcInstrumentField inst{};
  Set(inst.InstrumentID, "cu2601");
  Set(inst.ExchangeID, "SHFE");
  inst.PriceTick = 10;
  Post(50, &inst, 900);
  int codesReq = 0;
  ASSERT_GT(Send(304, {}, 1, &codesReq), 0);
  EXPECT_GE(Gateway()->GetResponseCount(), 2u);
  release = true;
  Report a, b;
  ASSERT_TRUE(WaitReplyOf(4242, &a));
  ASSERT_TRUE(WaitReplyOf(codesReq, &b));
  HostLog::Get().SetHook(nullptr);
  EXPECT_EQ(Column(a, "ContractCode"), std::vector<std::string>{"cu2601"});
  EXPECT_LT(IndexOfReply(4242), IndexOfReply(codesReq));
}

// An exercise-order answer that no request waits for still loads the table,
// and the requests parked behind it are answered from it.
TEST_F(CtpCached, ExecOrderTableLoadsWithoutAWaitingRequest) {
  ASSERT_TRUE(OpenAndLogin());
  int req = 0;
  ASSERT_GT(SendWhileInFlight(st::kExecOrders, 12327, &req), 0);  // parked
  CThostFtdcExecOrderField e{};
  Set(e.InstrumentID, "cu2601");
  Set(e.ExchangeID, "SHFE");
  e.BrokerExecOrderSeq = 31;
  e.Volume = 1;
  Post(74, &e, 901);
  Report r;
  ASSERT_TRUE(WaitReplyOf(req, &r));
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(Column(r, "EntrustNo"), std::vector<std::string>{"31"});
  EXPECT_NE(Done() & st::kExecOrders, 0u);
  EXPECT_EQ(CountOf("ReqQryExecOrder"), 0u);
  // Filters of the cached answer.
  ASSERT_TRUE(Request(4145, {{"ContractCode", "CU2601"}, {"ExchangeNum", std::to_string(kShfe)}}, &r));
  EXPECT_EQ(r.records.size(), 1u);
  ASSERT_TRUE(Request(4145, {{"ContractCode", "ag2612"}, {"ExchangeNum", std::to_string(kShfe)}}, &r));
  EXPECT_TRUE(r.records.empty());
  ASSERT_TRUE(Request(4145, {{"ContractCode", "ag2612"}}, &r));  // a code alone is no filter
  EXPECT_EQ(r.records.size(), 1u);
}

// Exercise orders asked for in a session: loaded once, then cached.
TEST_F(CtpCached, ExecOrdersLoadedOnceThenCached) {
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12327, {}, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  ASSERT_TRUE(Request(4145, {}, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(CountOf("ReqQryExecOrder"), 1u);
}

// A parked-order chain whose request is gone ends the orders query: the
// requests parked behind it send their own.
TEST_F(CtpCached, ParkedOrderChainWithoutRequestReleasesTheParkedOrders) {
  for (int code : {108, 109}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(OpenAndLogin());
    int req = 0;
    const int number = SendWhileInFlight(st::kOrders, 12293, &req);  // parked
    ASSERT_GT(number, 0);
    const std::size_t before = CountOf("ReqQryParkedOrder");
    if (code == 108) {
      CThostFtdcParkedOrderField q{};
      Set(q.ParkedOrderID, "P1");
      Post(code, &q, 902);
    } else {
      CThostFtdcParkedOrderActionField a{};
      Set(a.ParkedOrderActionID, "A1");
      Post(code, &a, 902);
    }
    Report r;
    ASSERT_TRUE(WaitReplyOf(req, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    const std::vector<YZCTP_RequestRecord> sent = RequestsOf("ReqQryParkedOrder");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().request_id, number);
    EXPECT_NE(Done() & st::kOrders, 0u);
    App().Delete(handle_);
  }
}

// The futures order query asks for the parked orders, their actions, then
// the orders, all under the request's number and for its investor; a CTP
// error inside the chain is not reported.
TEST_F(CtpCached, FuturesOrderChainUnderOneNumberIgnoresItsErrors) {
  ASSERT_TRUE(OpenAndLogin());
  sb::Fault fault;
  fault.type = sb::FaultType::error;
  fault.kind = yz::broker::Kind::qry_parked_order;
  fault.count = 1;
  fault.error_id = 9999;
  fault.error_msg = "parked query failed";
  broker_->add_fault(fault);
  int host = 0;
  const int number = Send(12293, {}, 1, &host);
  ASSERT_GT(number, 0);
  Report r;
  ASSERT_TRUE(WaitReplyOf(host, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_NE(Done() & st::kOrders, 0u);
  for (const char* op : {"ReqQryParkedOrder", "ReqQryParkedOrderAction", "ReqQryOrder"}) {
    SCOPED_TRACE(op);
    const std::vector<YZCTP_RequestRecord> sent = RequestsOf(op);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request_id, number);
  }
  CThostFtdcQryParkedOrderActionField action{};
  std::memcpy(&action, RequestsOf("ReqQryParkedOrderAction")[0].data, sizeof action);
  EXPECT_STREQ(action.BrokerID, "9999");
  EXPECT_STREQ(action.InvestorID, "00001");
  CThostFtdcQryOrderField order{};
  std::memcpy(&order, RequestsOf("ReqQryOrder")[0].data, sizeof order);
  EXPECT_STREQ(order.BrokerID, "9999");
  EXPECT_STREQ(order.InvestorID, "00001");
}

// Reference answers that no request waits for change nothing: no entry, no
// loaded bit.
TEST_F(CtpCached, ReferenceAnswersWithoutRequestChangeNothing) {
  ASSERT_TRUE(OpenAndLogin());
  CThostFtdcExchangeField exchange{};
  Set(exchange.ExchangeID, "ZZZ");
  CThostFtdcProductField product{};
  Set(product.ProductID, "zz");
  CThostFtdcInstrumentField inst{};
  Set(inst.InstrumentID, "zz01");
  Post(48, &exchange, 903);
  Post(49, &product, 904);
  Post(50, &inst, 905);
  // Answered after the three on the same worker.
  Report r;
  ASSERT_TRUE(Request(304, {}, &r));
  EXPECT_EQ(Done() & (st::kExchanges | st::kProducts | st::kInstruments), 0u);
  MLocalSection hold(Gateway()->Lock());
  EXPECT_EQ(Gateway()->Exchanges().count("ZZZ"), 0u);
  EXPECT_EQ(Gateway()->Products().count("zz"), 0u);
  EXPECT_EQ(Gateway()->Instruments().count("zz01"), 0u);
}

// Futures orders from the caches: orders alone, or the parked entries and
// the orders that pass the filters; the cancellable query leaves out what
// can no longer be cancelled.
TEST_F(CtpCached, FuturesOrdersWithParkedEntriesAndFilters) {
  ASSERT_TRUE(OpenAndLogin());
  {
    MLocalSection hold(Gateway()->Lock());
    auto order = [](int seq, const char* code, char status) {
      CThostFtdcOrderField o{};
      o.BrokerOrderSeq = seq;
      Set(o.InstrumentID, code);
      Set(o.ExchangeID, "SHFE");
      o.OrderStatus = status;
      return o;
    };
    Gateway()->Orders() = {order(1, "cu2601", '3'), order(2, "cu2601", '0'), order(3, "cu2601", '5'),
                           order(4, "ag2612", '1')};
    auto parked = [](const char* id, char status) {
      CThostFtdcParkedOrderField q{};
      Set(q.ParkedOrderID, id);
      Set(q.InstrumentID, "cu2601");
      q.Status = status;
      return q;
    };
    Gateway()->ParkedOrders() = {parked("P1", '1'), parked("P2", '2'), parked("P3", '3')};
    auto action = [](const char* id, char status) {
      CThostFtdcParkedOrderActionField a{};
      Set(a.ParkedOrderActionID, id);
      a.Status = status;
      return a;
    };
    Gateway()->ParkedActions() = {action("A1", '1'), action("A3", '3')};
    Gateway()->SetDone(Gateway()->GetDone() | st::kOrders);
  }
  const std::string shfe = std::to_string(kShfe);
  struct Case {
    int func;
    Fields fields;
    std::vector<std::string> entrustNos;
  };
  const std::vector<Case> cases = {
      {12293, {}, {"1", "2", "3", "4"}},
      {12317, {}, {"P1", "A1", "1", "4"}},
      {12293, {{"EntrustNo", "3"}}, {"P1", "P2", "P3", "A1", "A3", "3"}},
      {12317, {{"EntrustNo", "2"}}, {"P1", "A1"}},
      {12293, {{"ContractCode", "CU2601"}, {"ExchangeNum", shfe}}, {"P1", "P2", "P3", "A1", "A3", "1", "2", "3"}},
      {12317, {{"StockCode", "cu2601"}, {"ExchangeNum", shfe}}, {"P1", "A1", "1"}},
      {12293, {{"ContractCode", "cu2601"}}, {"1", "2", "3", "4"}},  // a code alone is no filter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.func << " case " << (&c - cases.data()));
    Report r;
    ASSERT_TRUE(Request(c.func, c.fields, &r));
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(Column(r, "EntrustNo"), c.entrustNos);
  }
  EXPECT_EQ(CountOf("ReqQryOrder") + CountOf("ReqQryParkedOrder"), 0u);
}

// Orders and trades of the first table through their answer handlers.
TEST_F(CtpCached, CachedOrdersAndTradesSelectTheirRecords) {
  ASSERT_TRUE(OpenAndLogin());
  {
    MLocalSection hold(Gateway()->Lock());
    auto order = [](int seq, const char* code) {
      CThostFtdcOrderField o{};
      o.BrokerOrderSeq = seq;
      Set(o.InstrumentID, code);
      Set(o.ExchangeID, "SHFE");
      o.OrderStatus = '3';
      return o;
    };
    Gateway()->Orders() = {order(1, "cu2601"), order(2, "ag2612"), order(3, "cu2601")};
    auto trade = [](const char* id, int seq, const char* code) {
      CThostFtdcTradeField t{};
      Set(t.TradeID, id);
      t.BrokerOrderSeq = seq;
      Set(t.InstrumentID, code);
      Set(t.ExchangeID, "SHFE");
      return t;
    };
    Gateway()->Trades() = {trade("T1", 1, "cu2601"), trade("T2", 2, "ag2612")};
    Gateway()->SetDone(Gateway()->GetDone() | st::kOrders | st::kTrades);
  }
  const std::string shfe = std::to_string(kShfe);
  struct Case {
    int func;
    Fields fields;
    std::vector<std::string> entrustNos;
  };
  const std::vector<Case> cases = {
      {1296, {}, {"1", "2", "3"}},
      {1296, {{"EntrustNo", "3"}}, {"3"}},
      {4106, {{"ContractCode", "CU2601"}, {"ExchangeNum", shfe}}, {"1", "3"}},
      {1296, {{"StockCode", "ag2612"}, {"ContractCode", "cu2601"}, {"ExchangeNum", shfe}}, {"2"}},
      {4106, {{"StockCode", "ag2612"}, {"ContractCode", "cu2601"}, {"ExchangeNum", shfe}}, {"1", "3"}},
      {12294, {}, {"1", "2"}},
      {12294, {{"EntrustNo", "t2"}}, {"2"}},
      {1297, {{"StockCode", "cu2601"}, {"ExchangeNum", shfe}}, {"1"}},
      {4108, {{"ContractCode", "cu2601"}, {"ExchangeNum", shfe}, {"EntrustNo", "T2"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.func << " case " << (&c - cases.data()));
    Report r;
    ASSERT_TRUE(Request(c.func, c.fields, &r));
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(Column(r, "EntrustNo"), c.entrustNos);
  }
}

// A maximum quantity once answered comes from the cache, the query built
// again as the dispatcher built it.
TEST_F(CtpCached, MaxQuantityFromTheCache) {
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12305, {}, &r));
  const Fields query = {{"ContractCode", "cu2601"}, {"BSType", "1"}, {"OCType", "1"}, {"HedgeType", "1"},
                        {"ExchangeNum", std::to_string(kShfe)}};
  ASSERT_TRUE(Request(12306, query, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  const std::string amount = r.records[0].at("MaxEntrustAmount");
  EXPECT_EQ(CountOf("ReqQueryMaxOrderVolume"), 1u);
  ASSERT_TRUE(Request(12306, query, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(Column(r, "MaxEntrustAmount"), std::vector<std::string>{amount});
  EXPECT_EQ(CountOf("ReqQueryMaxOrderVolume"), 1u) << "answered from the cache";
}

// Margin rates, position details and the settlement statement become
// records; instrument fields come from the tables once they are loaded.
TEST_F(CtpCached, MarginRatesPositionDetailsAndSettlement) {
  UseScenario(yz::test::CtpScenario() + "position 00001 cu2601 long 2 price=75000\n"
                                        "statement 00001 20261214 结算单|第一行\\n第二行\n");
  ASSERT_TRUE(OpenAndLogin());
  Report r;
  ASSERT_TRUE(Request(12315, {{"ContractCode", "cu2601"}}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].at("ContractCode"), "") << "the instrument is not loaded yet";
  EXPECT_EQ(r.records[0].at("ExchangeName"), "");
  EXPECT_EQ(r.records[0].at("BailRatio1"), "0.10");

  ASSERT_TRUE(Request(12299, {}, &r));
  ASSERT_TRUE(Request(12305, {}, &r));
  ASSERT_TRUE(Request(12300, {}, &r));
  ASSERT_TRUE(Request(12315, {{"ContractCode", "cu2601"}}, &r));
  ASSERT_EQ(r.records.size(), 1u);
  const auto& m = r.records[0];
  EXPECT_EQ(m.at("ContractCode"), "cu2601");
  EXPECT_EQ(m.at("ContractName"), "沪铜2601");
  EXPECT_EQ(m.at("ExchangeName"), "上海期货交易所");
  EXPECT_EQ(m.at("ExchangeNum"), std::to_string(kShfe));
  EXPECT_EQ(m.at("Unit"), "5");
  EXPECT_EQ(m.at("PriceStep"), "10");
  EXPECT_EQ(m.at("PriceDecimal"), "0");
  EXPECT_EQ(m.at("MoneyType"), "1");

  ASSERT_TRUE(Request(12302, {{"ContractCode", "cu2601"}, {"ExchangeNum", std::to_string(kShfe)}}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_FALSE(r.records.empty());
  const auto& d = r.records[0];
  EXPECT_EQ(d.at("ContractCode"), "cu2601");
  EXPECT_EQ(d.at("BSType"), "1");
  EXPECT_EQ(d.at("Deposite"), "2");
  EXPECT_EQ(d.at("OpenPrice"), "75000");
  EXPECT_EQ(d.at("ExchangeNum"), std::to_string(kShfe));

  ASSERT_TRUE(Request(12314, {{"BeginDate", "20261214"}}, &r));
  ASSERT_EQ(r.err, 0) << r.msg;
  ASSERT_FALSE(r.records.empty());
  EXPECT_NE(r.bytes.find("\x01|"), std::string::npos) << "the statement's '|' is escaped";
}

// Answers of queries the gateway never sends: the header (and CTP's error);
// four of them carry records.
TEST_F(CtpCached, AnswersOfQueriesNeverSent) {
  ASSERT_TRUE(OpenAndLogin());
  CThostFtdcTradingNoticeField notice{};
  Set(notice.FieldContent, "注意|风险");
  CThostFtdcTradingNoticeField empty{};
  CThostFtdcCFMMCTradingAccountKeyField key{};
  Set(key.ParticipantID, "0101");
  Set(key.AccountID, "00001");
  key.KeyID = 7;
  Set(key.CurrentKey, "KEY123");
  CThostFtdcCFMMCTradingAccountKeyField zeroKey{};
  CThostFtdcPlaceholderField none{};
  CThostFtdcInstrumentCommissionRateField rate{};
  int number = 950;
  int host = 5000;
  // Trading notices: one record per notice that says something.
  AddRequest(number, 9001, host);
  {
    CThostFtdcRspInfoField info{};
    Gateway()->PostResponse(CThostFtdcAsyncRsp(110, &notice, &info, number, false));
    Gateway()->PostResponse(CThostFtdcAsyncRsp(110, &empty, &info, number, true));
  }
  Report r;
  ASSERT_TRUE(WaitReplyOf(host, &r));
  EXPECT_EQ(r.func, 9001);
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_NE(r.bytes.find("注意\x01|风险"), std::string::npos);
  // Margin-monitoring keys: a link, or an empty one for an all-zero key;
  // the record after an all-zero key still arrives.
  AddRequest(++number, 9002, ++host);
  {
    CThostFtdcRspInfoField info{};
    Gateway()->PostResponse(CThostFtdcAsyncRsp(58, &key, &info, number, false));
    Gateway()->PostResponse(CThostFtdcAsyncRsp(58, &zeroKey, &info, number, false));
    Gateway()->PostResponse(CThostFtdcAsyncRsp(58, &key, &info, number, true));
  }
  ASSERT_TRUE(WaitReplyOf(host, &r));
  const std::string link =
      std::string("https://") + CYZCTP::kMarginMonitorHost +
      "/loginByKey.do?companyID=0101&userid=00001&keyid=7&passwd=KEY123";
  EXPECT_EQ(Column(r, "Url"), (std::vector<std::string>{link, "", link}));
  // Header only, with CTP's error when there is one.
  struct Case {
    int code;
    const void* data;
    int error;
  };
  const Case cases[] = {{47, &rate, 0}, {47, &rate, 17}, {57, &none, 0}, {112, &none, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    AddRequest(++number, 9003, ++host);
    CThostFtdcRspInfoField info{};
    info.ErrorID = c.error;
    Set(info.ErrorMsg, c.error != 0 ? "refused" : "");
    Gateway()->PostResponse(CThostFtdcAsyncRsp(c.code, c.data, &info, number, true));
    ASSERT_TRUE(WaitReplyOf(host, &r));
    EXPECT_EQ(r.err, c.error != 0 ? -1 : 0);
    EXPECT_TRUE(r.records.empty());
  }
}

}  // namespace

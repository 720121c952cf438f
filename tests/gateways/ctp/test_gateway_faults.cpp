// Requests against a failing front, through the module object against the
// simulated broker on port 0: a front lost while queries are in flight, a
// front that refuses every send, an answer too large for the pack's pieces,
// refused packs of several records, order returns that come before the
// reference tables, and a host callback that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../fault_life.h"
#include "plugin_world.h"
#include "yz/broker/front_client.h"
#include "yz/gateway/common/reply_bytes.h"
#include "yz/gateway/common/request_engine.h"

namespace YZ_TEST_UNIT {

using yz::test::Fields;
using yz::test::HostLog;
using yz::test::Report;
using yz::test::WaitUntil;
namespace sb = yz::sim::broker;
namespace st = yz::ctp::state;

class CtpFaults : public yz::test::PluginWorld {
 protected:
  std::int64_t OnlySession() {
    std::vector<std::int64_t> s;
    WaitUntil([&] {
      s = Sessions();
      return s.size() == 1;
    });
    return s.empty() ? 0 : s.front();
  }
  bool BrokerGot(yz::broker::Kind kind) {
    return WaitUntil([&] {
      for (const sb::RequestRecord& r : broker_->requests()) {
        if (r.kind == kind) return true;
      }
      return false;
    });
  }
  bool FrontConnected() {
    return WaitUntil([&] {
      CYZCTP* c = Gateway();
      MLocalSection hold(c->Lock());
      return (c->GetDone() & st::kFront) != 0;
    });
  }
  // Packages of a report's bytes.
  static int Packages(const Report& r) {
    int n = 0;
    int offset = 0;
    const int len = static_cast<int>(r.bytes.size());
    while (offset < len) {
      yz::pack::PackageInfo info{};
      if (yz::pack::gw::GetPackageInfo(r.bytes.data() + offset, len - offset, &info) != 1) break;
      offset += info.Total;
      ++n;
    }
    return n;
  }
};

// The front is lost while two queries wait for their answers: each is
// answered with an error under its own request number before the loss is
// reported, nothing stays pending, and after CTP's own reconnection the next
// login and query work.
TEST_F(CtpFaults, FrontLostMidQueryAnswersEveryPendingRequest) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OnlySession();
  ASSERT_NE(session, 0);
  for (yz::broker::Kind kind : {yz::broker::Kind::qry_instrument, yz::broker::Kind::qry_exchange}) {
    sb::Fault f;
    f.type = sb::FaultType::delay;
    f.session = session;
    f.kind = kind;
    f.delay_ms = 120000;
    broker_->add_fault(f);
  }
  int contracts = 0;
  int exchanges = 0;
  ASSERT_GT(Send(12305, {}, 1, &contracts), 0);
  ASSERT_GT(Send(12299, {}, 1, &exchanges), 0);
  ASSERT_TRUE(BrokerGot(yz::broker::Kind::qry_instrument));
  ASSERT_TRUE(BrokerGot(yz::broker::Kind::qry_exchange));
  const std::size_t lost = HostLog::Get().Count(CallbackDisconnected);
  ASSERT_TRUE(broker_->drop(session));
  ASSERT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackDisconnected) > lost; }));
  for (const auto& [req, func] : {std::pair{contracts, 12305}, std::pair{exchanges, 12299}}) {
    SCOPED_TRACE(func);
    Report r;
    ASSERT_TRUE(WaitReplyOf(req, &r, 0));
    EXPECT_EQ(r.func, func);
    EXPECT_EQ(r.err, -1);
    // The same text as every plug-in's front-loss answer.
    char text[256];
    yz::gateway::FormatFrontLost(text, sizeof text, func, req);
    EXPECT_EQ(r.msg, text);
    EXPECT_EQ(RepliesOf(req), 1u);
  }
  std::size_t answersBeforeLoss = 0;
  for (const Report& r : HostLog::Get().All()) {
    if (r.kind == CallbackDisconnected) break;
    answersBeforeLoss += (r.req == contracts || r.req == exchanges) ? 1 : 0;
  }
  EXPECT_EQ(answersBeforeLoss, 2u);
  {
    CYZCTP* c = Gateway();
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->PendingCount(), 0u);
  }

  broker_->clear_faults();
  ASSERT_TRUE(FrontConnected());
  Report login;
  ASSERT_TRUE(Login(&login));
  EXPECT_EQ(login.err, 0) << login.msg;
  Report r;
  ASSERT_TRUE(Request(12305, {}, &r));
  EXPECT_EQ(r.err, 0) << r.msg;
  EXPECT_EQ(r.records.size(), 2u);
}

// Each record of a host pack is a request of its own: a pack of two
// queries pending at a front loss gets two loss answers, one per record
// (not one per host request number), and nothing stays pending.
TEST_F(CtpFaults, FrontLostAnswersEachRecordOfAPackOnce) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OnlySession();
  ASSERT_NE(session, 0);
  sb::Fault f;
  f.type = sb::FaultType::delay;
  f.session = session;
  f.kind = yz::broker::Kind::qry_instrument;
  f.delay_ms = 120000;
  broker_->add_fault(f);
  int req = 0;
  ASSERT_GT(SendRecords(12305, {{{"SNO", "1"}}, {{"SNO", "2"}}}, 1, &req), 0);
  {
    CYZCTP* c = Gateway();
    MLocalSection hold(c->Lock());
    ASSERT_EQ(c->PendingCount(), 2u);
  }
  ASSERT_TRUE(BrokerGot(yz::broker::Kind::qry_instrument));
  const std::size_t lost = HostLog::Get().Count(CallbackDisconnected);
  ASSERT_TRUE(broker_->drop(session));
  ASSERT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackDisconnected) > lost; }));
  char text[256];
  yz::gateway::FormatFrontLost(text, sizeof text, 12305, req);
  std::size_t before = 0;
  for (const Report& r : HostLog::Get().All()) {
    if (r.kind == CallbackDisconnected) break;
    if (r.kind != CallbackData || r.req != req) continue;
    ++before;
    EXPECT_EQ(r.func, 12305);
    EXPECT_EQ(r.err, -1);
    EXPECT_EQ(r.msg, text);
  }
  EXPECT_EQ(before, 2u);
  EXPECT_FALSE(WaitUntil([&] { return RepliesOf(req) > 2; }, 300));
  CYZCTP* c = Gateway();
  MLocalSection hold(c->Lock());
  EXPECT_EQ(c->PendingCount(), 0u);
}

// A front that refuses every send (flow control, -3): a query and an order
// are answered with an error once they have waited longer than the limit,
// instead of being retried for ever; once the front sends again, a new
// connection logs in.
TEST_F(CtpFaults, FrontThrottlingForEverAnswersWithAnError) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OnlySession();
  ASSERT_NE(session, 0);
  const int limit = yz::test::Scaled(300);
  Gateway()->SetRefusedWaitMs(static_cast<std::uint32_t>(limit));
  // A front takes at most 1000 refusals at a time, so a front that throttles
  // for ever sends a new count long before the last one can run out (the
  // worker retries about once a millisecond).
  std::atomic<bool> throttling{true};
  ASSERT_TRUE(broker_->refuse_sends(session, 1000, yz::broker::kSendTooManyQueries));
  std::thread rethrottle([&] {
    while (throttling.load()) {
      broker_->refuse_sends(session, 1000, yz::broker::kSendTooManyQueries);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  struct StopThrottle {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~StopThrottle() {
      flag = false;
      if (thread.joinable()) thread.join();
    }
  } stopThrottle{throttling, rethrottle};
  // Funds queries until the refusals have begun (the throttle frame travels
  // like any other): the first refused one is answered with the error.
  Report funds;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Request(12296, {}, &funds, 1));
    if (funds.err != 0) break;
  }
  ASSERT_EQ(funds.err, -1) << "the front never refused";
  EXPECT_NE(funds.msg.find("CTP流量控制"), std::string::npos) << funds.msg;

  int order = 0;
  int query = 0;
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_GT(Send(12291,
                 {{"ContractCode", "cu2601"},
                  {"BSType", "1"},
                  {"OCType", "1"},
                  {"EntrustPrice", "74000"},
                  {"EntrustAmount", "1"},
                  {"ExchangeNum", "97"}},
                 1, &order),
            0);
  ASSERT_GT(Send(12296, {}, 1, &query), 0);
  for (int req : {order, query}) {
    Report r;
    ASSERT_TRUE(WaitReplyOf(req, &r));
    EXPECT_EQ(r.err, -1);
    EXPECT_NE(r.msg.find("CTP流量控制"), std::string::npos) << r.msg;
  }
  // Refused until the limit, not answered at the first refusal.
  const auto waited = std::chrono::steady_clock::now() - sentAt;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), limit);

  throttling = false;
  rethrottle.join();
  ASSERT_TRUE(broker_->refuse_sends(session, 0, yz::broker::kSendTooManyQueries));
  EXPECT_EQ(App().DisConnect(handle_), -1);
  const std::string servers = ServerPack();
  App().SetData(handle_, SetDataServers, servers.data(), static_cast<int>(servers.size()));
  const std::size_t before = ConnectedCount(handle_);
  ASSERT_EQ(App().Connect(handle_), 1);
  ASSERT_TRUE(WaitUntil([&] { return ConnectedCount(handle_) > before; }));
  Report login;
  ASSERT_TRUE(Login(&login));
  EXPECT_EQ(login.err, 0) << login.msg;
}

// A contracts answer that needs more than 127 pieces reaches the host as an
// error answer with the request's numbers and the too-large text; an answer
// of exactly 127 pieces still arrives whole.  The instrument table is loaded
// from the broker, then filled with contracts whose records are all of one
// size, so that every piece holds the same number of them.
TEST_F(CtpFaults, ContractsAnswerOverThePieceLimitIsAnErrorAnswer) {
  ASSERT_TRUE(OpenAndLogin());
  Report loaded;
  ASSERT_TRUE(Request(12305, {}, &loaded));
  ASSERT_EQ(loaded.err, 0) << loaded.msg;
  CYZCTP* c = Gateway();
  InstrumentEntry model{};
  {
    MLocalSection hold(c->Lock());
    model = c->Instruments().at("cu2601");
  }
  auto answerWith = [&](int n, Report* out) {
    {
      MLocalSection hold(c->Lock());
      auto& table = c->Instruments();
      table.clear();
      for (int i = 0; i < n; ++i) {
        InstrumentEntry e = model;
        std::snprintf(e.Field.InstrumentID, sizeof e.Field.InstrumentID, "zz%05d", i);
        std::snprintf(e.Field.ExchangeInstID, sizeof e.Field.ExchangeInstID, "zz%05d", i);
        table[e.Field.InstrumentID] = e;
      }
    }
    // Up to 127 full pieces under the sanitizers: more than one usual wait.
    int number = 0;
    return Send(12305, {}, 1, &number) > 0 && WaitReplyOf(number, out, 3 * yz::test::kWaitMs);
  };
  // The records of one piece, from the first package of a small answer.
  Report small;
  ASSERT_TRUE(answerWith(1000, &small));
  ASSERT_EQ(small.err, 0) << small.msg;
  yz::pack::PackageInfo info{};
  ASSERT_EQ(yz::pack::gw::GetPackageInfo(small.bytes.data(), static_cast<int>(small.bytes.size()), &info), 1);
  yz::pack::gw::CPackage first;
  yz::pack::gw::UnPackage(small.bytes.data(), info.Total, &info, &first);
  const int perPiece = first.GetRecordCount();
  ASSERT_GT(perPiece, 1);
  ASSERT_EQ(Packages(small), (1000 + perPiece - 1) / perPiece) << "records of one size, pieces of one count";

  const int most = 127 * perPiece;
  Report whole;
  ASSERT_TRUE(answerWith(most, &whole));
  EXPECT_EQ(whole.err, 0) << whole.msg;
  EXPECT_EQ(static_cast<int>(whole.records.size()), most);
  EXPECT_EQ(Packages(whole), 127);
  Report over;
  ASSERT_TRUE(answerWith(most + 1, &over));
  EXPECT_EQ(over.err, -1);
  EXPECT_EQ(over.func, 12305);
  EXPECT_EQ(over.req, whole.req + 1) << "the request's own number";
  EXPECT_NE(over.msg.find("应答数据过大(" + std::to_string(most + 1) + "条记录)"), std::string::npos)
      << over.msg;
  EXPECT_EQ(Packages(over), 1);
}

// A pack of several records that the dispatcher refuses sends none of them:
// COM_Send's negative result, no CTP request, no request left pending.
TEST_F(CtpFaults, RefusedPackQueuesNoRecord) {
  ASSERT_TRUE(OpenAndLogin());
  struct Case {
    const char* name;
    int func;
  };
  for (const Case& k : {Case{"function refused", 4101}, Case{"login with every step done", 256}}) {
    SCOPED_TRACE(k.name);
    const std::vector<Fields> records(3, k.func == 256 ? LoginFields() : Fields{{"ContractCode", "cu2601"}});
    const int requests = YZCTP_TestRequestCount();
    EXPECT_EQ(SendRecords(k.func, records), -1);
    EXPECT_EQ(YZCTP_TestRequestCount(), requests);
    CYZCTP* c = Gateway();
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->PendingCount(), 0u);
  }
}

// An order return that comes before any reference query leaves no blank
// instrument, exchange or product behind: the lists the cached answers give
// later hold only what CTP returned.
TEST_F(CtpFaults, OrderReturnBeforeReferenceQueriesAddsNoBlankRows) {
  ASSERT_TRUE(OpenAndLogin());
  CThostFtdcOrderField o{};
  yz::test::Set(o.BrokerID, "9999");
  yz::test::Set(o.InvestorID, "00001");
  yz::test::Set(o.InstrumentID, "cu2601");
  yz::test::Set(o.ExchangeID, "SHFE");
  yz::test::Set(o.OrderRef, "77");
  o.BrokerOrderSeq = 901;
  o.OrderStatus = '3';
  o.OrderSubmitStatus = '3';
  o.Direction = '0';
  o.CombOffsetFlag[0] = '0';
  o.VolumeTotalOriginal = 1;
  Gateway()->PostResponse(CThostFtdcAsyncRsp(84, &o, nullptr, 0, true));
  ASSERT_TRUE(WaitPushes(12293, 1));
  {
    CYZCTP* c = Gateway();
    MLocalSection hold(c->Lock());
    EXPECT_TRUE(c->Instruments().empty());
    EXPECT_TRUE(c->Exchanges().empty());
    EXPECT_TRUE(c->Products().empty());
  }
  struct Case {
    int func;
    const char* name;  // a field every record must fill
    std::size_t records;
  };
  for (const Case& k :
       {Case{12305, "ContractCode", 2}, Case{12299, "ExchangeName", 1}, Case{12300, "ProductID", 2}}) {
    SCOPED_TRACE(k.func);
    Report r;
    ASSERT_TRUE(Request(k.func, {}, &r));
    EXPECT_EQ(r.err, 0) << r.msg;
    EXPECT_EQ(r.records.size(), k.records);
    for (const auto& rec : r.records) EXPECT_FALSE(rec.at(k.name).empty());
  }
}

// A host callback that throws, with a query still queued: the life after
// the fault through the exports (fault_life.h), with the reconnect made
// inside the loss report and after it.
TEST_F(CtpFaults, LifeAfterAThrowingHostCallback) {
  using Exports = yz::gateway::PluginExports<CYZThostFtdcApp, CYZThostFtdcTraits>;
  for (yz::test::AfterFault how : {yz::test::AfterFault::kInsideReport, yz::test::AfterFault::kAfterReport}) {
    SCOPED_TRACE(how == yz::test::AfterFault::kInsideReport ? "inside the report" : "after the report");
    HostLog::Get().Clear();
    ASSERT_TRUE(OpenAndLogin());
    const int h = handle_;
    // COM_Send gives the plug-in's request number: 1 for any accepted.
    const auto send = [h](int func, const Fields& fields, int req) {
      const std::string p = yz::test::MakeRequestPack({fields}, req);
      const int r = Exports::Send(h, 1, func, p.data(), static_cast<int>(p.size()));
      return r > 0 ? 1 : r;
    };
    yz::test::FaultDrive d;
    d.handle = h;
    d.queryFunc = 12299;
    d.query = [send](int req) { return send(12299, {}, req); };
    d.login = [send](int req) { return send(FuncLogin, LoginFields(), req); };
    d.connect = [h] { return Exports::Connect(h); };
    d.disconnect = [h] { return Exports::DisConnect(h); };
    yz::test::CheckLifeAfterFault(d, how);
    EXPECT_EQ(Exports::Delete(h), 1);
  }
}

// A host callback that throws through the worker's delivery ends the
// connection as a front loss: the request the broker holds is answered with
// the front-loss text, the loss is reported once, the worker has ended and
// later sends are refused.
TEST_F(CtpFaults, ThrowingHostCallbackEndsTheConnectionAsAFrontLoss) {
  ASSERT_TRUE(OpenAndLogin());
  const std::int64_t session = OnlySession();
  ASSERT_NE(session, 0);
  sb::Fault f;
  f.type = sb::FaultType::delay;
  f.session = session;
  f.kind = yz::broker::Kind::qry_instrument;
  f.delay_ms = 120000;
  broker_->add_fault(f);
  int held = 0;
  ASSERT_GT(Send(12305, {}, 1, &held), 0);
  ASSERT_TRUE(BrokerGot(yz::broker::Kind::qry_instrument));
  const std::size_t lost = HostLog::Get().Count(CallbackDisconnected);
  // The exchanges answer is the one the host throws on.
  HostLog::Get().SetHook([](const Report& r, const char*, int) {
    if (r.kind == CallbackData && r.func == 12299) throw std::runtime_error("host");
  });
  ASSERT_GT(Send(12299, {}), 0);
  ASSERT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackDisconnected) > lost; }));
  ASSERT_TRUE(WaitUntil([&] { return !Gateway()->IsWorking(); }));
  HostLog::Get().SetHook(nullptr);
  EXPECT_EQ(HostLog::Get().Count(CallbackDisconnected), lost + 1);
  Report r;
  ASSERT_TRUE(WaitReplyOf(held, &r, 0));
  EXPECT_EQ(RepliesOf(held), 1u);
  EXPECT_EQ(r.func, 12305);
  EXPECT_EQ(r.err, -1);
  char text[256];
  yz::gateway::FormatFrontLost(text, sizeof text, 12305, held);
  EXPECT_EQ(r.msg, text);
  {
    CYZCTP* c = Gateway();
    MLocalSection hold(c->Lock());
    EXPECT_EQ(c->PendingCount(), 0u);
  }
  EXPECT_EQ(Send(12305, {}), -1);
  broker_->clear_faults();
  // A new connect on the same connection works again.
  EXPECT_EQ(App().DisConnect(handle_), -1);
  const std::size_t before = ConnectedCount(handle_);
  ASSERT_EQ(App().Connect(handle_), 1);
  ASSERT_TRUE(WaitUntil([&] { return ConnectedCount(handle_) > before; }, 3000));
  Report login;
  ASSERT_TRUE(Login(&login));
  EXPECT_EQ(login.err, 0) << login.msg;
}

// A host callback that throws on a bank answer's delivery: the connection
// ends as a front loss and the answer's pack is freed with the stack (the
// leak check of the sanitizer build sees every pack).
TEST_F(CtpFaults, ThrowingHostCallbackOnABankAnswerLeaksNothing) {
  ASSERT_TRUE(OpenAndLogin());
  const std::size_t lost = HostLog::Get().Count(CallbackDisconnected);
  std::atomic<int> thrown{0};
  HostLog::Get().SetHook([&thrown](const Report& r, const char*, int) {
    if (r.kind == CallbackData && r.func == 2052) {
      ++thrown;
      throw std::runtime_error("host");
    }
  });
  ASSERT_GT(Send(2052, {{"BankID", "1"}, {"MoneyType", "4"}}), 0);
  ASSERT_TRUE(WaitUntil([&] { return HostLog::Get().Count(CallbackDisconnected) > lost; }));
  ASSERT_TRUE(WaitUntil([&] { return !Gateway()->IsWorking(); }));
  HostLog::Get().SetHook(nullptr);
  EXPECT_EQ(thrown.load(), 1);
  EXPECT_EQ(HostLog::Get().Count(CallbackDisconnected), lost + 1);
}

}  // namespace YZ_TEST_UNIT

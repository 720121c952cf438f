// The life of a request in RequestEngine, over a fake vendor of this file
// (its records, its scripted results, a host that keeps what it is told):
// every accepted record is answered once, with its function and request
// numbers, by the vendor, a refusal, the front loss or the session time-out;
// a front loss answers what the vendor took and keeps what is queued, a
// batch once with the rows of its members; Accept splits a host pack and
// passes over records without a chain; flow control refuses an order at
// once and holds a query until the time-out; a delivery gets bytes of its
// own when nested, its error package when too large, and leaves no password
// behind; the worker's passes take each step in turn, end at a stop, and a
// body that throws ends the connection as a front loss.
#include <gtest/gtest.h>
#include <yz/pack/package_gw.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gw_reply.h"
#include "yz/gateway/common/bounded_queue.h"
#include "yz/gateway/common/locked_queue.h"
#include "yz/gateway/common/post_signal.h"
#include "yz/gateway/common/request_engine.h"
#include "yz/gateway/common/thread.h"
#include "yz/platform/sync.h"
#include "yz/platform/time.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

namespace gw = yz::pack::gw;
namespace key = yz::gateway::key;
using yz::gateway::Refusal;
using yz::test::Report;
using yz::test::WaitUntil;

// The fake vendor's kinds: below 100 orders, from 100 queries.
constexpr int kOrderKind = 20;
constexpr int kQueryKind = 135;
constexpr int kQueryNextKind = 139;
constexpr int kOrderFunc = 4099;
constexpr int kQueryFunc = 4106;
constexpr int kBatchFunc = 4351;
constexpr int kFlowControlA = -2;
constexpr int kFlowControlB = -3;
constexpr char kRecordSecret[] = "Rq5vNs81";

struct FakeRequest : yz::gateway::PendingRecord<gw::CPackage, gw::CSendPackage> {};

// A vendor request as queued: the id its answer names, its kind, and a
// text that goes with it and is wiped with every copy let go.
struct FakeRecord {
  std::int32_t Id = 0;
  std::int32_t Kind = 0;
  char Secret[16] = {};
};

class FakeHold {
 public:
  explicit FakeHold(yz::plat::CriticalSection* lock) : lock_(*lock) { lock_.lock(); }
  ~FakeHold() { lock_.unlock(); }
  FakeHold(const FakeHold&) = delete;
  FakeHold& operator=(const FakeHold&) = delete;

 private:
  yz::plat::CriticalSection& lock_;
};

// Copies of records the engine wiped.
std::atomic<int> g_wiped{0};

struct FakeVendor {
  using Request = FakeRequest;
  using RecvPack = gw::CPackage;
  using SendPack = gw::CSendPackage;
  using Lock = yz::plat::CriticalSection;
  using Hold = FakeHold;
  static void CopyRecord(RecvPack& host, int i, RecvPack& out) { host.CopyRecord(i, &out); }
  static bool IsBatchFunc(int funcNo) noexcept { return funcNo == kBatchFunc; }
  static void AddBatchFailureRow(SendPack* reply, RecvPack& request, const char* text) {
    reply->NewRecord();
    reply->SetFieldInt(key::SNO, request.GetFieldInt(key::SNO));
    reply->SetFieldInt(key::ErrorCode, -1);
    reply->SetFieldValue(key::ErrorMsg, text);
    reply->AddRecord();
  }
  static std::int32_t IdOf(const FakeRecord& r) noexcept { return r.Id; }
  static std::int32_t KindOf(const FakeRecord& r) noexcept { return r.Kind; }
  static void WipeRecord(FakeRecord& r) noexcept {
    std::memset(r.Secret, 0, sizeof r.Secret);
    g_wiped.fetch_add(1);
  }
  static bool IsFlowControl(int result) noexcept { return result == kFlowControlA || result == kFlowControlB; }
  static bool IsOrderKind(int kind) noexcept { return kind < 100; }
};
using Engine = yz::gateway::RequestEngine<FakeVendor>;
using Queue = yz::gateway::LockedQueue<FakeRecord, yz::plat::CriticalSection>;

std::string FrontLost(int func, int req) {
  char text[128];
  yz::gateway::FormatFrontLost(text, sizeof text, func, req);
  return text;
}

std::string RefusalText(Refusal why, int result) {
  const char* what = why == Refusal::kFlowControl ? "flow control" : why == Refusal::kTimedOut ? "timed out" : "failed";
  return std::string(what) + " " + std::to_string(result);
}

// What reached the host, decoded, in order.
class Host {
 public:
  yz::gateway::HostSink Sink() { return {&Host::Notify, this}; }
  std::vector<Report> Reports() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_.size();
  }
  // Run inside each report, before it is kept (set before any report).
  std::function<void(int kind, const char* data, int len)> during;
  std::atomic<bool> throws{false};

 private:
  static int Notify(const void* owner, const void*, int kind, const char* data, int len) {
    auto* self = static_cast<Host*>(const_cast<void*>(owner));
    if (self->throws.load()) throw std::runtime_error("host");
    Report r = yz::test::Decode(0, kind, data, len);
    if (self->during) self->during(kind, data, len);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->reports_.push_back(std::move(r));
    return 1;
  }
  mutable std::mutex lock_;
  std::vector<Report> reports_;
};

// A fake plug-in connection: COM_Send through Accept, a queue per lane of
// the vendor, a vendor whose results are scripted and whose answers the test
// gives, and the answers delivered with no lock held.
struct Link {
  yz::plat::CriticalSection lock;
  Host host;
  Engine engine{lock, this, host.Sink()};
  Queue orders;
  Queue queries;
  // The vendor's results, one per execute; then afterScript.
  std::deque<int> script;
  int afterScript = 0;
  // Run inside execute, before its result.
  std::function<void(FakeRecord&)> inside;
  // What went to the vendor and what was refused (the sending thread only).
  std::vector<FakeRecord> executed;
  std::vector<Refusal> refusals;
  // The SNO of each request id, and answers not yet delivered (lock held).
  std::map<std::int32_t, int> snoOf;
  std::vector<std::unique_ptr<gw::CSendPackage>> answers;

  // One COM_Send: a record per SNO, each with chain.
  int Send(int func, int reqNum, const std::vector<int>& snos, const yz::gateway::KindChain& chain) {
    gw::CPackage pack;
    for (int sno : snos) {
      pack.NewRecord();
      pack.SetFieldInt(key::SNO, sno);
      pack.AddRecord();
    }
    FakeHold hold(&lock);
    return engine.Accept(
        7, func, reqNum, pack,
        [&chain](gw::CPackage&, yz::gateway::KindChain& out) {
          out = chain;
          return true;
        },
        [this](FakeRequest& e) { return Start(e); });
  }
  // The request's next step queued (lock held).
  int Start(FakeRequest& e) {
    const std::int32_t kind = Engine::NextStep(e);
    if (kind == 0) return -1;
    snoOf[e.Serial] = e.RequestPack->GetFieldInt(key::SNO);
    FakeRecord r;
    r.Id = e.Serial;
    r.Kind = kind;
    std::memcpy(r.Secret, kRecordSecret, sizeof kRecordSecret);
    (FakeVendor::IsOrderKind(kind) ? orders : queries).Push(r);
    return 1;
  }
  // One step of the worker on queue, then the answers it made delivered.
  bool SendOne(Queue& queue) {
    const bool worked = engine.SendQueued(
        queue,
        [this](FakeRecord& r) {
          executed.push_back(r);
          if (inside) inside(r);
          int result = afterScript;
          if (!script.empty()) {
            result = script.front();
            script.pop_front();
          }
          return result;
        },
        [this](const FakeRecord& r, Refusal why, int result) {
          refusals.push_back(why);
          CompleteLocked(r.Id, result, RefusalText(why, result).c_str());
        });
    DeliverAnswers();
    return worked;
  }
  // Both queues until neither has work; each vendor request answered at
  // once when answer is set.
  void Drain(bool answer) {
    for (int guard = 0; guard < 100000; ++guard) {
      const std::size_t before = executed.size();
      const bool a = SendOne(queries);
      const bool b = SendOne(orders);
      if (answer) {
        for (std::size_t i = before; i < executed.size(); ++i) Answer(executed[i].Id);
      }
      if (!a && !b) return;
    }
    ADD_FAILURE() << "the queues never emptied";
  }
  // The vendor's answer to request id: a row for its step, or the error of
  // a refusal; the next step, or the request's one answer (lock held).
  void CompleteLocked(std::int32_t id, int result, const char* text) {
    FakeRequest* e = engine.Find(id);
    if (e == nullptr) return;
    e->Executed = false;
    gw::CSendPackage& reply = Engine::ReplyPack(*e);
    if (FakeVendor::IsBatchFunc(e->FuncNo)) {
      if (reply.GetRecordCount() == 0) {
        reply.NewRecord();
        reply.SetFieldInt(key::SNO, e->RequestPack->GetFieldInt(key::SNO));
        reply.SetFieldInt(key::ErrorCode, result < 0 ? -1 : 1);
        reply.SetFieldValue(key::ErrorMsg, text);
        reply.AddRecord();
      }
      if (engine.BatchAnswered(e->SendNo)) answers.push_back(engine.TakeBatch(e->SendNo, e->FuncNo, e->ReqNum));
      return;
    }
    if (result < 0) {
      e->Chain.clear();
      reply.SetErrInfo(-1, text);
    } else {
      reply.NewRecord();
      reply.SetFieldInt(key::SNO, e->RequestPack->GetFieldInt(key::SNO));
      reply.SetFieldInt("Step", e->CurrentKind);
      reply.AddRecord();
    }
    if (!e->Chain.empty() && Start(*e) >= 0) return;
    answers.push_back(engine.Finish(id));
  }
  void Answer(std::int32_t id) {
    {
      FakeHold hold(&lock);
      CompleteLocked(id, 0, "");
    }
    DeliverAnswers();
  }
  void DeliverAnswers() {
    std::vector<std::unique_ptr<gw::CSendPackage>> out;
    {
      FakeHold hold(&lock);
      out.swap(answers);
    }
    for (auto& reply : out) engine.Deliver(CallbackData, reply.get());
  }
  std::size_t Pending() {
    FakeHold hold(&lock);
    return engine.Count();
  }
};

// ---- every record answered once ----------------------------------------------

TEST(GatewayRequestLife, EveryAcceptedRecordIsAnsweredOnce) {
  struct Case {
    const char* what;
    int func;
    yz::gateway::KindChain chain;
    std::deque<int> results;
    // Drives the request to its answer.
    std::function<void(Link&, yz::plat::ScopedFakeTime&)> drive;
    int err;
    std::string msg;
    std::vector<int> steps;  // the Step of each row
    std::size_t executes;
  };
  const auto answerOnce = [](Link& l, yz::plat::ScopedFakeTime&) {
    ASSERT_TRUE(l.SendOne(l.queries));
    l.Answer(1);
  };
  const std::vector<Case> cases = {
      {"the vendor's answer", kQueryFunc, {kQueryKind}, {}, answerOnce, 0, "", {kQueryKind}, 1},
      {"two steps, one answer",
       kQueryFunc,
       {kQueryKind, kQueryNextKind},
       {},
       [](Link& l, yz::plat::ScopedFakeTime&) {
         for (int step = 0; step < 2; ++step) {
           ASSERT_TRUE(l.SendOne(l.queries));
           l.Answer(1);
         }
       },
       0,
       "",
       {kQueryKind, kQueryNextKind},
       2},
      {"the vendor's refusal",
       kQueryFunc,
       {kQueryKind},
       {-1},
       [](Link& l, yz::plat::ScopedFakeTime&) { ASSERT_TRUE(l.SendOne(l.queries)); },
       -1,
       RefusalText(Refusal::kFailed, -1),
       {},
       1},
      {"an order refused for flow control",
       kOrderFunc,
       {kOrderKind},
       {kFlowControlA},
       [](Link& l, yz::plat::ScopedFakeTime&) { ASSERT_TRUE(l.SendOne(l.orders)); },
       -1,
       RefusalText(Refusal::kFlowControl, kFlowControlA),
       {},
       1},
      {"the front loss",
       kOrderFunc,
       {kOrderKind},
       {},
       [](Link& l, yz::plat::ScopedFakeTime&) {
         ASSERT_TRUE(l.SendOne(l.orders));
         l.engine.AnswerLost(false);
       },
       -1,
       FrontLost(kOrderFunc, 21),
       {},
       1},
      {"the front loss in the second step",
       kQueryFunc,
       {kQueryKind, kQueryNextKind},
       {},
       [](Link& l, yz::plat::ScopedFakeTime&) {
         ASSERT_TRUE(l.SendOne(l.queries));
         l.Answer(1);
         ASSERT_TRUE(l.SendOne(l.queries));
         l.engine.AnswerLost(false);
       },
       -1,
       FrontLost(kQueryFunc, 21),
       {},
       2},
      {"a query held by flow control past the session time-out",
       kQueryFunc,
       {kQueryKind},
       {kFlowControlB, kFlowControlA, kFlowControlB},
       [](Link& l, yz::plat::ScopedFakeTime& time) {
         EXPECT_FALSE(l.SendOne(l.queries));
         time.advance(yz::gateway::kSessionTimeoutMs);
         EXPECT_FALSE(l.SendOne(l.queries));
         EXPECT_EQ(l.host.Count(), 0u);
         time.advance(1);
         EXPECT_TRUE(l.SendOne(l.queries));
       },
       -1,
       RefusalText(Refusal::kTimedOut, kFlowControlB),
       {},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yz::plat::ScopedFakeTime time;
    Link l;
    l.script = c.results;
    ASSERT_EQ(l.Send(c.func, 21, {5}, c.chain), 1);
    EXPECT_EQ(l.host.Count(), 0u);
    c.drive(l, time);
    ASSERT_EQ(l.host.Count(), 1u);
    EXPECT_EQ(l.Pending(), 0u);
    // Nothing answers it again: what is left in the queues, every request
    // lost, the time-out, a late answer of the vendor.
    time.advance(2 * yz::gateway::kSessionTimeoutMs);
    l.Drain(false);
    l.engine.AnswerLost(true);
    l.Answer(1);
    const std::vector<Report> reports = l.host.Reports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    EXPECT_EQ(r.kind, CallbackData);
    EXPECT_EQ(r.func, c.func);
    EXPECT_EQ(r.req, 21);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.msg, c.msg);
    ASSERT_EQ(r.records.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(r.records[i].at("SNO"), "5");
      EXPECT_EQ(r.records[i].at("Step"), std::to_string(c.steps[i]));
    }
    EXPECT_EQ(l.executed.size(), c.executes);
  }
}

// ---- front loss -----------------------------------------------------------------

// One COM_Send of the front-loss test.
struct Sent {
  int func;
  int req;
  std::vector<int> snos;
};

// What the host is to get for one COM_Send: rows by SNO with their
// ErrorCode and ErrorMsg (a batch), or the header's error (one record).
struct Expected {
  int err = 0;
  std::string msg;
  std::vector<std::pair<int, std::string>> rows;  // SNO, "code|text"
};

void ExpectReports(const std::vector<Report>& reports, const std::vector<Sent>& sent,
                   const std::map<int, Expected>& expected) {
  std::map<int, const Report*> byReq;
  for (const Report& r : reports) {
    EXPECT_TRUE(byReq.emplace(r.req, &r).second) << "request " << r.req << " answered twice";
  }
  EXPECT_EQ(byReq.size(), expected.size());
  for (const Sent& s : sent) {
    const auto want = expected.find(s.req);
    const auto got = byReq.find(s.req);
    if (want == expected.end()) {
      EXPECT_EQ(got, byReq.end()) << "request " << s.req << " answered out of turn";
      continue;
    }
    ASSERT_NE(got, byReq.end()) << "request " << s.req << " not answered";
    const Report& r = *got->second;
    SCOPED_TRACE("request " + std::to_string(s.req));
    EXPECT_EQ(r.func, s.func);
    EXPECT_EQ(r.err, want->second.err);
    EXPECT_EQ(r.msg, want->second.msg);
    if (s.func != kBatchFunc) continue;
    ASSERT_EQ(r.records.size(), want->second.rows.size());
    for (std::size_t i = 0; i < r.records.size(); ++i) {
      EXPECT_EQ(r.records[i].at("SNO"), std::to_string(want->second.rows[i].first));
      EXPECT_EQ(r.records[i].at("ErrorCode") + "|" + r.records[i].at("ErrorMsg"), want->second.rows[i].second);
    }
  }
}

TEST(GatewayRequestLife, FrontLossAnswersWhatTheVendorTookAndKeepsWhatIsQueued) {
  for (int total : {8, 64, 256}) {
    for (bool everyRequest : {false, true}) {
      SCOPED_TRACE(std::to_string(total) + (everyRequest ? " records, every request" : " records, the front's"));
      Link l;
      // Sends in turn: a query, an order, a batch of up to four orders.
      std::vector<Sent> sent;
      for (int sno = 1; sno <= total;) {
        const int n = static_cast<int>(sent.size());
        Sent s{n % 3 == 0 ? kQueryFunc : n % 3 == 1 ? kOrderFunc : kBatchFunc, n + 1, {}};
        const int members = s.func == kBatchFunc ? std::min(4, total - sno + 1) : 1;
        for (int i = 0; i < members; ++i) s.snos.push_back(sno++);
        ASSERT_EQ(l.Send(s.func, s.req, s.snos, {s.func == kQueryFunc ? kQueryKind : kOrderKind}), 1);
        sent.push_back(s);
      }
      ASSERT_EQ(l.Pending(), static_cast<std::size_t>(total));
      // The vendor takes the first half of each queue and answers every
      // third request it took.
      const std::size_t queries = l.queries.Count(), orders = l.orders.Count();
      for (std::size_t i = 0; i < (queries + 1) / 2; ++i) ASSERT_TRUE(l.SendOne(l.queries));
      for (std::size_t i = 0; i < (orders + 1) / 2; ++i) ASSERT_TRUE(l.SendOne(l.orders));
      std::set<int> taken, answered;
      for (std::size_t i = 0; i < l.executed.size(); ++i) {
        const int sno = l.snoOf.at(l.executed[i].Id);
        taken.insert(sno);
        if (i % 3 != 0) continue;
        answered.insert(sno);
        l.Answer(l.executed[i].Id);
      }
      // Before the loss only the requests answered whole have their answer.
      std::map<int, Expected> before, lost, after;
      for (const Sent& s : sent) {
        bool allAnswered = true, anyTaken = false;
        Expected e;
        for (int sno : s.snos) {
          allAnswered = allAnswered && answered.count(sno) > 0;
          anyTaken = anyTaken || (taken.count(sno) > 0 && answered.count(sno) == 0);
          e.rows.emplace_back(sno, answered.count(sno) ? "1|" : "-1|" + FrontLost(s.func, s.req));
        }
        if (allAnswered) {
          for (auto& row : e.rows) row.second = "1|";
          before[s.req] = e;
        } else if (anyTaken || everyRequest) {
          if (s.func != kBatchFunc) {
            e.err = -1;
            e.msg = FrontLost(s.func, s.req);
          }
          lost[s.req] = e;
        } else {
          for (auto& row : e.rows) row.second = "1|";
          after[s.req] = e;
        }
      }
      ASSERT_FALSE(lost.empty());
      ExpectReports(l.host.Reports(), sent, before);
      const std::size_t executes = l.executed.size();

      l.engine.AnswerLost(everyRequest);
      std::vector<Report> reports = l.host.Reports();
      reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(before.size()));
      ExpectReports(reports, sent, lost);
      // The queued ones are kept for the next front (or dropped with their
      // requests when every request was lost); each answered at last once.
      std::size_t kept = 0;
      for (const auto& [req, e] : after) kept += sent[static_cast<std::size_t>(req - 1)].snos.size();
      EXPECT_EQ(l.Pending(), kept);
      EXPECT_EQ(l.queries.Count() + l.orders.Count(), static_cast<std::size_t>(total) - executes);
      l.Drain(true);
      EXPECT_EQ(l.executed.size(), executes + kept);
      reports = l.host.Reports();
      reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(before.size() + lost.size()));
      ExpectReports(reports, sent, after);
      EXPECT_EQ(l.host.Count(), sent.size());
      EXPECT_EQ(l.Pending(), 0u);
    }
  }
}

// ---- Accept -----------------------------------------------------------------

TEST(GatewayRequestLife, AcceptSplitsThePackAndPassesOverRecordsWithoutAChain) {
  // Each record names its fate: "q" a chain of one query, "none" no chain,
  // "empty" an empty one, "fail" a start that fails, "zero" one that gives 0.
  struct Case {
    const char* what;
    std::vector<std::string> records;
    int result;
    std::vector<std::int32_t> serials;  // left pending
  };
  const Case cases[] = {
      {"a pack without records", {}, -1, {}},
      {"each record a request", {"q", "q", "q"}, 1, {1, 2, 3}},
      {"the last without a chain", {"q", "none"}, 1, {1}},
      {"none with a chain", {"none", "none"}, -1, {}},
      {"an empty chain", {"empty", "q", "empty"}, 1, {1}},
      {"the last start fails", {"q", "fail"}, -1, {1}},
      {"the first start fails", {"fail", "q"}, 1, {2}},
      {"the last start gives 0", {"q", "zero"}, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yz::plat::CriticalSection lock;
    Engine engine(lock, nullptr, {});
    gw::CPackage pack;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      pack.NewRecord();
      pack.SetFieldValue("Fate", c.records[i].c_str());
      pack.SetFieldInt(key::SNO, static_cast<int>(i) + 1);
      pack.AddRecord();
    }
    const auto chainOf = [](gw::CPackage& record, yz::gateway::KindChain& chain) {
      char fate[16] = {};
      record.GetFieldValue("Fate", fate, sizeof fate);
      if (std::strcmp(fate, "none") == 0) return false;
      if (std::strcmp(fate, "empty") != 0) chain = {kQueryKind, kQueryNextKind};
      return true;
    };
    std::vector<std::int32_t> started;
    const auto start = [&started](FakeRequest& e) {
      started.push_back(e.Serial);
      char fate[16] = {};
      e.RequestPack->GetFieldValue("Fate", fate, sizeof fate);
      if (std::strcmp(fate, "fail") == 0) return -1;
      return std::strcmp(fate, "zero") == 0 ? 0 : 1;
    };
    // The k-th record with a chain has serial k.
    std::vector<int> snoOfSerial = {0};
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      if (c.records[i] != "none" && c.records[i] != "empty") snoOfSerial.push_back(static_cast<int>(i) + 1);
    }
    FakeHold hold(&lock);
    EXPECT_EQ(engine.Accept(9, kQueryFunc, 33, pack, chainOf, start), c.result);
    std::vector<std::int32_t> pending;
    std::set<std::uint64_t> sends;
    engine.ForEach([&](auto& e) {
      const std::int32_t serial = e.Serial;
      pending.push_back(serial);
      EXPECT_EQ(engine.Find(serial), &e);
      EXPECT_EQ(e.CallerValue, 9);
      EXPECT_EQ(e.FuncNo, kQueryFunc);
      EXPECT_EQ(e.ReqNum, 33);
      EXPECT_EQ(e.Chain, (yz::gateway::KindChain{kQueryKind, kQueryNextKind}));
      EXPECT_EQ(e.ReplyPack, nullptr);
      // The one record it serves.
      ASSERT_NE(e.RequestPack, nullptr);
      EXPECT_EQ(e.RequestPack->GetRecordCount(), 1);
      ASSERT_LT(static_cast<std::size_t>(serial), snoOfSerial.size());
      EXPECT_EQ(e.RequestPack->GetFieldInt(key::SNO), snoOfSerial[static_cast<std::size_t>(serial)]);
      sends.insert(e.SendNo);
    });
    EXPECT_EQ(pending, c.serials);
    EXPECT_LE(sends.size(), 1u);
    // A start is made for each record with a chain, with serials from 1.
    EXPECT_EQ(started.size() + 1, snoOfSerial.size());
    for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i], static_cast<std::int32_t>(i) + 1);
  }
}

TEST(GatewayRequestLife, SerialsStartAgainAfterAResetAndEachSendIsABatchOfItsOwn) {
  Link l;
  ASSERT_EQ(l.Send(kQueryFunc, 1, {1, 2, 3}, {kQueryKind}), 1);
  std::uint64_t firstSend = 0;
  {
    FakeHold hold(&l.lock);
    ASSERT_NE(l.engine.Find(3), nullptr);
    firstSend = l.engine.Find(3)->SendNo;
    // A vendor id drawn from the serials: the counter's value, then moved on.
    EXPECT_EQ(l.engine.TakeSerial(), 3);
    EXPECT_EQ(l.engine.TakeSerial(), 4);
    l.engine.Reset();
    EXPECT_EQ(l.engine.Count(), 0u);
    EXPECT_EQ(l.engine.Find(1), nullptr);
  }
  l.queries.Clear();
  ASSERT_EQ(l.Send(kBatchFunc, 1, {7, 8}, {kOrderKind}), 1);
  ASSERT_EQ(l.Send(kBatchFunc, 1, {9}, {kOrderKind}), 1);
  {
    FakeHold hold(&l.lock);
    std::vector<std::int32_t> serials;
    l.engine.ForEach([&](const auto& e) { serials.push_back(e.Serial); });
    ASSERT_EQ(serials, (std::vector<std::int32_t>{1, 2, 3}));
    // The same request number twice: two batches, told apart by the send.
    EXPECT_NE(l.engine.Find(1)->SendNo, firstSend);
    EXPECT_EQ(l.engine.Find(1)->SendNo, l.engine.Find(2)->SendNo);
    EXPECT_NE(l.engine.Find(2)->SendNo, l.engine.Find(3)->SendNo);
  }
  // The second batch is whole with its one member; the first waits for its
  // second.
  l.Drain(false);
  l.Answer(3);
  l.Answer(1);
  ASSERT_EQ(l.host.Count(), 1u);
  l.Answer(2);
  const std::vector<Report> reports = l.host.Reports();
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(reports[0].records.size(), 1u);
  EXPECT_EQ(reports[0].records[0].at("SNO"), "9");
  ASSERT_EQ(reports[1].records.size(), 2u);
  EXPECT_EQ(reports[1].records[0].at("SNO"), "7");
  EXPECT_EQ(reports[1].records[1].at("SNO"), "8");
  EXPECT_EQ(l.Pending(), 0u);
}

TEST(GatewayRequestLife, ABatchIsAnsweredOnceWithARowPerMemberInSerialOrder) {
  struct Case {
    const char* what;
    std::vector<int> snos;
    std::deque<int> results;           // of each member's execute
    std::vector<std::int32_t> answer;  // the members the vendor answers, in turn
    std::vector<std::string> rows;     // "SNO|ErrorCode"
  };
  const Case cases[] = {
      {"answered in turn", {7, 8, 9}, {0, 0, 0}, {1, 2, 3}, {"7|1", "8|1", "9|1"}},
      {"answered backwards", {7, 8, 9}, {0, 0, 0}, {3, 2, 1}, {"7|1", "8|1", "9|1"}},
      {"a member refused", {7, 8, 9}, {0, -1, 0}, {3, 1}, {"7|1", "8|-1", "9|1"}},
      {"every member refused", {7, 8}, {-1, -1}, {}, {"7|-1", "8|-1"}},
      {"a SNO twice: the later row goes before", {7, 7}, {-1, 0}, {2}, {"7|1", "7|-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link l;
    l.script = c.results;
    ASSERT_EQ(l.Send(kBatchFunc, 44, c.snos, {kOrderKind}), 1);
    l.Drain(false);
    for (std::int32_t id : c.answer) {
      EXPECT_EQ(l.host.Count(), 0u);
      l.Answer(id);
    }
    const std::vector<Report> reports = l.host.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].func, kBatchFunc);
    EXPECT_EQ(reports[0].req, 44);
    EXPECT_EQ(reports[0].err, 0);
    std::vector<std::string> rows;
    for (const auto& r : reports[0].records) rows.push_back(r.at("SNO") + "|" + r.at("ErrorCode"));
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(l.Pending(), 0u);
  }
}

// ---- flow control -------------------------------------------------------------

TEST(GatewayRequestLife, FlowControlRefusesAnOrderAtOnceAndHoldsAQueryUntilTheTimeOut) {
  constexpr std::uint64_t kTimeOut = yz::gateway::kSessionTimeoutMs;
  struct Case {
    const char* what;
    std::int32_t kind;
    std::deque<int> results;
    std::vector<std::uint64_t> waits;  // ms before each try
    std::vector<bool> worked;          // what each try returned
    std::vector<Refusal> refusals;
    std::size_t executes;
    bool withVendor;  // the request is with the vendor at the end
  };
  const Case cases[] = {
      {"an order, flow control -2", kOrderKind, {kFlowControlA}, {0, 0, 0}, {true, false, false},
       {Refusal::kFlowControl}, 1, false},
      {"an order, flow control -3", kOrderKind, {kFlowControlB}, {0, kTimeOut}, {true, false},
       {Refusal::kFlowControl}, 1, false},
      {"an order the vendor refuses", kOrderKind, {-4}, {0, 0}, {true, false}, {Refusal::kFailed}, 1, false},
      {"a query the vendor refuses", kQueryKind, {-1}, {0, 0}, {true, false}, {Refusal::kFailed}, 1, false},
      {"a query held, then sent", kQueryKind, {kFlowControlA, kFlowControlB, 0}, {0, 10, kTimeOut - 10, 0},
       {false, false, true, false}, {}, 3, true},
      {"a query held past the time-out", kQueryKind, {kFlowControlA, kFlowControlA, kFlowControlB},
       {0, kTimeOut, 1, 0}, {false, false, true, false}, {Refusal::kTimedOut}, 3, false},
      {"a query taken at once", kQueryKind, {0}, {kTimeOut * 2, 0}, {true, false}, {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yz::plat::ScopedFakeTime time;
    Link l;
    l.script = c.results;
    ASSERT_EQ(l.Send(FakeVendor::IsOrderKind(c.kind) ? kOrderFunc : kQueryFunc, 4, {1}, {c.kind}), 1);
    Queue& queue = FakeVendor::IsOrderKind(c.kind) ? l.orders : l.queries;
    const int wipedBefore = g_wiped.load();
    std::vector<bool> worked;
    for (std::uint64_t wait : c.waits) {
      time.advance(wait);
      worked.push_back(l.SendOne(queue));
    }
    EXPECT_EQ(worked, c.worked);
    EXPECT_EQ(l.refusals, c.refusals);
    ASSERT_EQ(l.executed.size(), c.executes);
    // Every copy popped is wiped; the vendor saw the record whole.
    EXPECT_EQ(g_wiped.load() - wipedBefore, static_cast<int>(c.executes));
    EXPECT_STREQ(l.executed.back().Secret, kRecordSecret);
    EXPECT_EQ(queue.Count(), 0u);
    {
      FakeHold hold(&l.lock);
      const FakeRequest* e = l.engine.Find(1);
      EXPECT_EQ(e != nullptr, c.withVendor);
      if (e != nullptr) {
        EXPECT_TRUE(e->Executed);
      }
    }
    const std::vector<Report> reports = l.host.Reports();
    ASSERT_EQ(reports.size(), c.refusals.size());
    if (!c.refusals.empty()) {
      EXPECT_EQ(reports[0].err, -1);
      EXPECT_EQ(reports[0].req, 4);
      EXPECT_EQ(reports[0].msg, RefusalText(c.refusals[0], c.results.back()));
    }
  }
}

TEST(GatewayRequestLife, RecordsOfRequestsAnsweredResetOrMovedOnAreDropped) {
  struct Case {
    const char* what;
    // Changes the request (lock held) after its record is queued.
    std::function<void(Link&)> change;
    std::size_t executes;  // of the first record popped: 0 when dropped
  };
  const Case cases[] = {
      {"the request answered", [](Link& l) { l.engine.Finish(1); }, 0},
      {"the requests reset", [](Link& l) { l.engine.Reset(); }, 0},
      {"the step moved on",
       [](Link& l) {
         // The next step queued behind the first one's record.
         l.Start(*l.engine.Find(1));
       },
       0},
      {"the record queued twice", [](Link& l) { l.queries.Push(FakeRecord{1, kQueryKind, {}}); }, 1},
      {"nothing changed", [](Link&) {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link l;
    ASSERT_EQ(l.Send(kQueryFunc, 4, {1}, {kQueryKind, kQueryNextKind}), 1);
    {
      FakeHold hold(&l.lock);
      c.change(l);
    }
    const std::size_t queued = l.queries.Count();
    const int wipedBefore = g_wiped.load();
    // The first record is popped whether or not it goes.
    EXPECT_TRUE(l.SendOne(l.queries));
    EXPECT_EQ(l.executed.size(), c.executes);
    EXPECT_EQ(l.queries.Count(), queued - 1);
    EXPECT_EQ(g_wiped.load() - wipedBefore, 1);
    // What follows goes to the vendor only if its request still waits for it.
    l.Drain(false);
    for (const FakeRecord& r : l.executed) {
      FakeHold hold(&l.lock);
      const FakeRequest* e = l.engine.Find(r.Id);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->CurrentKind, r.Kind);
    }
    EXPECT_LE(l.executed.size(), 1u);
    EXPECT_TRUE(l.refusals.empty());
  }
  // A request ended while the vendor had its record: its refusal reaches nobody.
  Link l;
  l.script = {-1};
  l.inside = [&l](FakeRecord& r) {
    FakeHold hold(&l.lock);
    l.engine.Erase(r.Id);
  };
  ASSERT_EQ(l.Send(kQueryFunc, 4, {1}, {kQueryKind}), 1);
  EXPECT_TRUE(l.SendOne(l.queries));
  EXPECT_EQ(l.executed.size(), 1u);
  EXPECT_TRUE(l.refusals.empty());
  EXPECT_EQ(l.host.Count(), 0u);
}

// ---- delivery -----------------------------------------------------------------

std::unique_ptr<gw::CSendPackage> Reply(int func, int req, int rows, const char* password = nullptr) {
  auto reply = std::make_unique<gw::CSendPackage>();
  reply->SetFuncID(static_cast<unsigned short>(func));
  reply->SetReqNum(static_cast<unsigned short>(req));
  for (int i = 0; i < rows; ++i) {
    reply->NewRecord();
    reply->SetFieldInt(key::SNO, i + 1);
    reply->SetFieldValue("Text", ("row " + std::to_string(func) + "-" + std::to_string(i)).c_str());
    if (password != nullptr) reply->SetFieldValue(key::TradePwd, password);
    reply->AddRecord();
  }
  return reply;
}

bool Holds(const void* data, std::size_t size, std::string_view text) {
  return data != nullptr && std::string_view(static_cast<const char*>(data), size).find(text) != std::string_view::npos;
}

TEST(GatewayRequestLife, DeliverHandsTheHostTheReplyOrItsErrorPackage) {
  Link l;
  // No pack: the kind alone.
  EXPECT_EQ(l.engine.Deliver(CallbackConnected, nullptr), 1);
  // Too large for the pieces of a package: the error package, with the
  // reply's numbers.
  constexpr int kRows = 40000;
  auto large = std::make_unique<gw::CSendPackage>();
  large->SetFuncID(kQueryFunc);
  large->SetReqNum(61);
  for (int i = 0; i < kRows; ++i) {
    large->NewRecord();
    large->SetFieldInt(key::SNO, i);
    large->SetFieldValue("Text", std::string(40, 'y').c_str());
    large->AddRecord();
  }
  EXPECT_EQ(l.engine.Deliver(CallbackData, large.get()), 1);
  auto small = Reply(kQueryFunc, 62, 3);
  EXPECT_EQ(l.engine.Deliver(CallbackData, small.get()), 1);
  const std::vector<Report> reports = l.host.Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, CallbackConnected);
  EXPECT_TRUE(reports[0].bytes.empty());
  EXPECT_EQ(reports[1].func, kQueryFunc);
  EXPECT_EQ(reports[1].req, 61);
  EXPECT_EQ(reports[1].err, -1);
  char text[128];
  std::snprintf(text, sizeof text, yz::gateway::kReplyTooLargeText, kRows);
  EXPECT_EQ(reports[1].msg, text);
  EXPECT_TRUE(reports[1].records.empty());
  EXPECT_EQ(reports[2].req, 62);
  ASSERT_EQ(reports[2].records.size(), 3u);
  EXPECT_EQ(reports[2].records[2].at("Text"), "row 4106-2");
}

TEST(GatewayRequestLife, ADeliveryFromInsideTheHostGetsBytesOfItsOwn) {
  // A report made from inside the host's callback, twice over, on the same
  // thread: each gets its own reply, and the outer ones stay as they were.
  Link l;
  std::vector<std::unique_ptr<gw::CSendPackage>> replies;
  for (int depth = 0; depth < 3; ++depth) replies.push_back(Reply(4100 + depth, 70 + depth, 40 * (depth + 1)));
  int depth = 0;
  std::vector<bool> intact;
  l.host.during = [&](int, const char* data, int len) {
    const std::string before(data, static_cast<std::size_t>(len));
    const int mine = depth++;
    if (mine + 1 < static_cast<int>(replies.size())) {
      l.engine.Deliver(CallbackData, replies[static_cast<std::size_t>(mine + 1)].get());
    }
    intact.push_back(before == std::string(data, static_cast<std::size_t>(len)));
  };
  l.engine.Deliver(CallbackData, replies[0].get());
  EXPECT_EQ(intact, (std::vector<bool>{true, true, true}));
  const std::vector<Report> reports = l.host.Reports();
  ASSERT_EQ(reports.size(), 3u);
  // Kept innermost first: each was decoded before its inner ones ran.
  for (int i = 0; i < 3; ++i) {
    const Report& r = reports[static_cast<std::size_t>(2 - i)];
    EXPECT_EQ(r.func, 4100 + i);
    EXPECT_EQ(r.req, 70 + i);
    ASSERT_EQ(r.records.size(), static_cast<std::size_t>(40 * (i + 1)));
    EXPECT_EQ(r.records.back().at("Text"), "row " + std::to_string(4100 + i) + "-" + std::to_string(40 * (i + 1) - 1));
  }
  // The thread's buffer is free again: the next delivery is not nested.
  depth = static_cast<int>(replies.size());
  intact.clear();
  auto next = Reply(4200, 80, 2);
  l.engine.Deliver(CallbackData, next.get());
  EXPECT_EQ(intact, (std::vector<bool>{true}));
  EXPECT_EQ(l.host.Reports().back().req, 80);
}

TEST(GatewayRequestLife, AReplyHoldingAPasswordLeavesNoneBehind) {
  constexpr char kPassword[] = "Pw7xQ2mZ";
  struct Case {
    const char* what;
    bool nested;
    bool secret;
  };
  const Case cases[] = {
      {"a reply with a password", false, true},
      {"one delivered from inside the host", true, true},
      {"a reply without", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link l;
    auto outer = Reply(4110, 90, 2);
    auto reply = Reply(4111, 91, 2, c.secret ? kPassword : nullptr);
    const char* seen = nullptr;
    std::size_t seenLen = 0;
    l.host.during = [&](int, const char* data, int len) {
      if (c.nested && data != nullptr && seen == nullptr && Holds(data, static_cast<std::size_t>(len), "4110")) {
        seen = data;  // the outer bytes: they must be left alone
        l.engine.Deliver(CallbackData, reply.get());
        return;
      }
      if (!c.nested) {
        seen = data;
        seenLen = static_cast<std::size_t>(len);
      }
    };
    if (c.nested) {
      l.engine.Deliver(CallbackData, outer.get());
    } else {
      l.engine.Deliver(CallbackData, reply.get());
    }
    const std::vector<Report> reports = l.host.Reports();
    ASSERT_EQ(reports.size(), c.nested ? 2u : 1u);
    // The host got the reply whole.
    const Report& r = reports[0];
    EXPECT_EQ(r.func, 4111);
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[1].count("TradePwd") ? r.records[1].at("TradePwd") : "", c.secret ? kPassword : "");
    // After the call: no copy in the bytes the host was handed (the
    // thread's buffer, which lives on), nor in the pack's records or its
    // package buffer, which its owner frees.
    if (!c.nested) {
      EXPECT_EQ(Holds(seen, seenLen, kPassword), false);
      EXPECT_EQ(Holds(seen, seenLen, "row 4111-1"), !c.secret);
    }
    char value[64] = {};
    reply->GotoRecord(1);
    reply->GetFieldValue("Text", value, sizeof value);
    EXPECT_EQ(std::string(value), c.secret ? "" : "row 4111-1");
    gw::CBlockArray& packages = reply->GetPackageBuffer();
    EXPECT_FALSE(Holds(packages.Data(), static_cast<std::size_t>(packages.GetAllocated()), kPassword));
    // An outer reply without a password keeps what it holds.
    if (c.nested) {
      outer->GotoRecord(1);
      outer->GetFieldValue("Text", value, sizeof value);
      EXPECT_STREQ(value, "row 4110-1");
    }
  }
}

// ---- the worker's passes ------------------------------------------------------

// The text lines of the worker objects below.
std::atomic<int> g_threadTexts{0};
void CountText(const char*) { g_threadTexts.fetch_add(1); }

// A worker whose steps are what the test gives it.
struct Passes {
  yz::gateway::PostSignal posted;
  std::vector<std::function<bool()>> steps;
  static std::int32_t Body(void* self) {
    auto* p = static_cast<Passes*>(self);
    yz::gateway::RunPasses(
        p->posted, [p] { return p->steps[0](); }, [p] { return p->steps[1](); }, [p] { return p->steps[2](); });
    return 0;
  }
};

TEST(GatewayRequestLife, PassesTakeABoundedBatchOfEachStepInTurn) {
  static_assert(yz::gateway::kPassBatch == 1, "the sequence below is of single records");
  Passes p;
  // A flood on the first step, three and two records on the others.
  int left[3] = {1000, 3, 2};
  std::string sequence;
  std::atomic<bool> done{false};
  for (int i = 0; i < 3; ++i) {
    p.steps.push_back([&, i] {
      if (left[i] == 0) {
        if (left[0] + left[1] + left[2] == 0) done = true;
        return false;
      }
      --left[i];
      sequence += static_cast<char>('a' + i);
      return true;
    });
  }
  CYZThread worker("Fake", &CountText);
  ASSERT_EQ(worker.Start(&Passes::Body, &p, "passes"), 1);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  worker.Stop(5000);
  std::int32_t code = -1;
  ASSERT_TRUE(worker.GetExitCode(code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sequence, "abcabcab" + std::string(997, 'a'));
}

TEST(GatewayRequestLife, AStopEndsThePassesBusyOrIdle) {
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "a step that always has work" : "no work at all");
    Passes p;
    std::atomic<int> calls{0};
    for (int i = 0; i < 3; ++i) {
      p.steps.push_back([&, i] {
        calls.fetch_add(1);
        return busy && i == 1;
      });
    }
    CYZThread worker("Fake", &CountText);
    ASSERT_EQ(worker.Start(&Passes::Body, &p, "passes"), 1);
    ASSERT_TRUE(WaitUntil([&] { return calls.load() > 30; }));
    const auto start = yz::test::Clock::now();
    worker.Stop(5000);
    EXPECT_LT(yz::test::MsSince(start), yz::test::PromptMs(1000, 5000));
    std::int32_t code = -1;
    ASSERT_TRUE(worker.GetExitCode(code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(worker.Faulted());
  }
}

// A connection's worker over the engine: a flood of vendor events, the
// queued requests of both lanes, and a fault on demand.
struct Worker {
  Link link;
  yz::gateway::BoundedQueue<int> events{16384};
  yz::gateway::PostSignal posted;
  std::atomic<int> eventsTaken{0};
  std::atomic<int> eventsWhenSent{-1};
  std::atomic<int> executes{0};
  std::atomic<bool> fail{false};

  bool ProcessEvent() {
    if (fail.load()) throw std::runtime_error("event");
    int event = 0;
    if (!events.Pop(event)) return false;
    eventsTaken.fetch_add(1);
    return true;
  }
  static std::int32_t Body(void* self) {
    auto* w = static_cast<Worker*>(self);
    yz::gateway::RunPasses(
        w->posted, [w] { return w->ProcessEvent(); }, [w] { return w->link.SendOne(w->link.orders); },
        [w] { return w->link.SendOne(w->link.queries); });
    return 0;
  }
  static void OnFault(void* self) { static_cast<Worker*>(self)->link.engine.EndAfterFault(); }
};

TEST(GatewayRequestLife, AQueryHeldByFlowControlNeitherStopsThePassNorIsStarved) {
  yz::plat::ScopedFakeTime time;
  Worker w;
  constexpr int kEvents = 5000;
  for (int i = 0; i < kEvents; ++i) w.events.Push(i);
  // The vendor holds the query back as long as it is asked.
  w.link.afterScript = kFlowControlA;
  w.link.inside = [&w](FakeRecord&) {
    if (w.eventsWhenSent.load() < 0) w.eventsWhenSent = w.eventsTaken.load();
    w.executes.fetch_add(1);
  };
  ASSERT_EQ(w.link.Send(kQueryFunc, 5, {1}, {kQueryKind}), 1);
  CYZThread worker("Fake", &CountText);
  ASSERT_EQ(worker.Start(&Worker::Body, &w, "worker"), 1);
  // Tried behind at most one batch of the flood, and again and again while
  // the flood goes through.
  ASSERT_TRUE(WaitUntil([&] { return w.eventsTaken.load() == kEvents && w.executes.load() > 3; }));
  EXPECT_LE(w.eventsWhenSent.load(), static_cast<int>(yz::gateway::kPassBatch));
  EXPECT_EQ(w.link.host.Count(), 0u);
  time.advance(yz::gateway::kSessionTimeoutMs + 1);
  ASSERT_TRUE(WaitUntil([&] { return w.link.host.Count() == 1; }));
  worker.Stop(5000);
  const Report r = w.link.host.Reports()[0];
  EXPECT_EQ(r.req, 5);
  EXPECT_EQ(r.msg, RefusalText(Refusal::kTimedOut, kFlowControlA));
  EXPECT_EQ(w.link.Pending(), 0u);
}

TEST(GatewayRequestLife, ABodyThatThrowsEndsTheConnectionAsAFrontLoss) {
  for (bool hostThrows : {false, true}) {
    SCOPED_TRACE(hostThrows ? "a host that throws too" : "a host that takes the reports");
    Worker w;
    // A query and an order with the vendor; a batch with one member
    // answered, the other queued.
    ASSERT_EQ(w.link.Send(kQueryFunc, 1, {1}, {kQueryKind}), 1);
    ASSERT_EQ(w.link.Send(kOrderFunc, 2, {2}, {kOrderKind}), 1);
    ASSERT_EQ(w.link.Send(kBatchFunc, 3, {3, 4}, {kOrderKind}), 1);
    ASSERT_TRUE(w.link.SendOne(w.link.queries));
    ASSERT_TRUE(w.link.SendOne(w.link.orders));
    ASSERT_TRUE(w.link.SendOne(w.link.orders));
    w.link.Answer(3);
    ASSERT_EQ(w.link.host.Count(), 0u);
    w.link.host.throws = hostThrows;
    w.fail = true;
    const int textsBefore = g_threadTexts.load();
    CYZThread worker("Fake", &CountText);
    worker.SetFaultHandler(&Worker::OnFault);
    ASSERT_EQ(worker.Start(&Worker::Body, &w, "worker"), 1);
    ASSERT_TRUE(WaitUntil([&] { return worker.Faulted(); }));
    std::int32_t code = 0;
    ASSERT_TRUE(WaitUntil([&] { return worker.GetExitCode(code); }));
    EXPECT_EQ(code, -1);
    EXPECT_EQ(g_threadTexts.load() - textsBefore, 1);
    const std::uint32_t thread = worker.GetThreadId();
    worker.Stop(5000);
    EXPECT_EQ(w.link.Pending(), 0u);
    const std::vector<Report> reports = w.link.host.Reports();
    if (hostThrows) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    // Every request answered, the queued one too, then the loss.
    ASSERT_EQ(reports.size(), 4u);
    for (const Report& r : reports) EXPECT_EQ(r.thread, thread);
    EXPECT_EQ(reports[0].req, 1);
    EXPECT_EQ(reports[0].msg, FrontLost(kQueryFunc, 1));
    EXPECT_EQ(reports[1].req, 2);
    EXPECT_EQ(reports[1].msg, FrontLost(kOrderFunc, 2));
    EXPECT_EQ(reports[2].req, 3);
    EXPECT_EQ(reports[2].err, 0);
    ASSERT_EQ(reports[2].records.size(), 2u);
    EXPECT_EQ(reports[2].records[0].at("ErrorCode"), "1");
    EXPECT_EQ(reports[2].records[1].at("ErrorCode"), "-1");
    EXPECT_EQ(reports[2].records[1].at("ErrorMsg"), FrontLost(kBatchFunc, 3));
    EXPECT_EQ(reports[3].kind, CallbackDisconnected);
    EXPECT_TRUE(reports[3].bytes.empty());
  }
}

}  // namespace YZ_TEST_UNIT

// Time-outs of plug-in sessions through the exports, for each fake plug-in:
// a query the plug-in takes and never answers reaches OnReqTimeout once the
// platform's (fake) clock is a second past the limit of the plug-in
// sessions' 15000 ms time-out (150 s), its late answer reaches OnAnsLast,
// and ten thousand sends the plug-in refuses leave nothing to report.  The
// time-out reports and the plug-in's reports take turns: no two callbacks
// of a session at once, no time-out reported for a request whose answer
// was delivered, a scan that finds an answer being delivered leaves its
// reports to the plug-in's thread, and a host that calls into the plug-in
// from OnReqTimeout is not held up by the turn.  Links the exports' static
// form, whose clock the test replaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <YZTradeCOM.h>
#include <yz/comm/plugin_scan.h>
#include <yz/platform/bytes.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/time.h>

#include "hub_events.h"
#include "traffic_fixture.h"
#include "yz/sim/fakeplugin.h"
#include "yz_test.h"

namespace {

namespace scan = yz::comm::plugin_scan;

using yz::test::HubEvents;
using yz::test::TwoPasses;
using yz::test::WaitUntil;

constexpr const char* kFakes[] = {"FakeCtp", "FakeKsft", "FakeXSpeed"};
constexpr uint64_t kPastLimitMs = 151'000;  // a second past 15000 ms / 100 s

std::string Answer(int func, int req) {
  return yz::test::Package(func, req, 0, 0, 1, true, yz::test::PackText("PushDataFlag=0|"));
}

// A plug-in session of a fake through the exports, connected; its handles.
struct FakeSession {
  int h = 0;
  int plugin = 0;
};

FakeSession Open(yz::sim::FakePluginControl& fake, const std::string& name, CComCallBack* callback) {
  FakeSession out;
  const std::string bin = yz::plat::module_dir();
  if (!fake.Load(bin + yz::plat::kPathSep + name + ".dll")) return out;
  fake.Reset();
  const int h = COM_Create();
  if (h <= 0) return out;
  COM_SetCallBack(h, callback);
  _tagConnectInfo info;
  info.Clear();
  yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2);
  std::memcpy(info.bytes + _tagConnectInfo::kPluginFolderOffset, bin.data(), bin.size());
  const std::string file = name + ".dll";
  std::memcpy(info.bytes + _tagConnectInfo::kPluginFileOffset, file.data(), file.size());
  std::memcpy(info.bytes + _tagConnectInfo::kAccountOffset, "8800123", 7);
  COM_SetConnectInfo(h, &info, bin.c_str());
  const auto creates = fake.Calls("COM_Create");
  if (creates.size() != 1 || COM_Connect(h) != 1) {
    COM_Delete(h);
    return out;
  }
  out.h = h;
  out.plugin = yz::sim::FakePluginControl::HandleOf(creates[0]);
  return out;
}

// The trade manager's callback object, checking that its calls come one at a
// time: an atomic count of the calls inside (overlaps counted), and a plain
// count ThreadSanitizer watches.  Each call records its thread and may hold
// the caller: spinMs of busy work, or a wait for Release while held_ names
// its kind.
class TurnCalls final : public CComCallBack {
 public:
  struct Call {
    char what;
    int req;
    std::thread::id thread;
  };
  int OnAnsLast(int, POSITION, int, _tagAnsNode* node) override {
    Enter('L', node->ReqAtt.ReqNum);
    return 0;
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode* node) override {
    Enter('P', node->ReqAtt.ReqNum);
    return 0;
  }
  int OnReqTimeout(int hCom, _tagReqAtt* att) override {
    Enter('T', att->ReqNum);
    if (on_timeout_) on_timeout_(hCom, att->ReqNum);
    return 0;
  }
  int OnDisConnect(int) override {
    Enter('D', 0);
    return 0;
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_.size();
  }
  int Overlaps() const { return overlaps_.load(); }
  void Spin(int us) { spin_us_ = us; }
  // The next call of this kind waits inside until Release.
  void Hold(char what) {
    std::lock_guard<std::mutex> hold(mu_);
    held_ = what;
    entered_ = released_ = false;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::milliseconds(yz::test::Scaled(yz::test::kWaitMs)),
                        [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Called inside each OnReqTimeout after it is recorded.
  void OnTimeout(std::function<void(int hCom, int req)> f) { on_timeout_ = std::move(f); }

 private:
  void Enter(char what, int req) {
    if (inside_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    ++plain_;  // unguarded: two calls at once are a race ThreadSanitizer reports
    {
      std::unique_lock<std::mutex> hold(mu_);
      calls_.push_back({what, req, std::this_thread::get_id()});
      if (held_ == what) {
        held_ = 0;
        entered_ = true;
        cv_.notify_all();
        cv_.wait(hold, [&] { return released_; });
      }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us_.load());
    while (std::chrono::steady_clock::now() < until) {
    }
    inside_.fetch_sub(1);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  char held_ = 0;
  bool entered_ = false, released_ = false;
  std::atomic<int> inside_{0}, overlaps_{0}, spin_us_{0};
  int plain_ = 0;
  std::function<void(int, int)> on_timeout_;
};

TEST(ExportsPluginTimeouts, ASwallowedQueryTimesOutAndRefusedSendsLeaveNothing) {
  yz::plat::ScopedFakeTime clock;
  const std::string bin = yz::plat::module_dir();
  ASSERT_EQ(COM_Startup(), 1);
  for (const std::string name : {"FakeCtp", "FakeKsft", "FakeXSpeed"}) {
    SCOPED_TRACE(name);
    yz::sim::FakePluginControl fake;
    ASSERT_TRUE(fake.Load(bin + yz::plat::kPathSep + name + ".dll"));
    fake.Reset();
    const int h = COM_Create();
    ASSERT_GT(h, 0);
    HubEvents calls;
    ASSERT_EQ(COM_SetCallBack(h, &calls), 0);
    _tagConnectInfo info;
    info.Clear();
    yz::plat::store_le32(info.bytes + _tagConnectInfo::kCommModeOffset, 2);
    std::memcpy(info.bytes + _tagConnectInfo::kPluginFolderOffset, bin.data(), bin.size());
    const std::string file = name + ".dll";
    std::memcpy(info.bytes + _tagConnectInfo::kPluginFileOffset, file.data(), file.size());
    std::memcpy(info.bytes + _tagConnectInfo::kAccountOffset, "8800123", 7);
    COM_SetConnectInfo(h, &info, bin.c_str());
    const auto creates = fake.Calls("COM_Create");
    ASSERT_EQ(creates.size(), 1u);
    const int pluginHandle = yz::sim::FakePluginControl::HandleOf(creates[0]);
    ASSERT_EQ(COM_Connect(h), 1);

    CYZPack pack;
    pack.NewRecord();
    pack.SetFieldValue("InstrumentID", "IF2701");
    pack.AddRecord();
    fake.SetSendReports("");  // taken, never answered
    const int req = COM_Send(h, 1, 5, 6, 300, &pack);
    ASSERT_GT(req, 0);
    fake.SetResult("COM_Send", -1);
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(COM_Send(h, 1, i, 0, 301, &pack), -1) << i;
    EXPECT_EQ(COM_SendSync(h, 1, 0, 0, 302, &pack), -1);

    clock.advance(150'000);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(calls.Count(), 0u);
    clock.advance(1'000);
    ASSERT_TRUE(yz::test::WaitScanned([&] { return calls.Count() > 0; }));
    ASSERT_TRUE(TwoPasses());
    auto events = calls.All();
    ASSERT_EQ(events.size(), 1u);  // the refused sends left no entry behind
    EXPECT_EQ(events[0].what, 'T');
    EXPECT_EQ(events[0].hCom, h);
    EXPECT_EQ(events[0].func, 300);
    EXPECT_EQ(events[0].req, req);
    EXPECT_EQ(events[0].param1, 5);
    EXPECT_EQ(events[0].param2, 6);

    // The late answer is its request's answer.
    EXPECT_EQ(fake.Report(pluginHandle, 5,
                          yz::test::Package(300, req, 0, 0, 1, true, yz::test::PackText("PushDataFlag=0|"))),
              0);
    events = calls.All();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, 'L');
    EXPECT_EQ(events[1].req, req);
    EXPECT_EQ(events[1].param1, 5);
    fake.Reset();
    COM_Delete(h);
  }
  EXPECT_EQ(COM_Cleanup(), 1);
  EXPECT_FALSE(scan::Running());
}

}  // namespace

namespace {

// Answers race the time-outs of their requests: every request of a round is
// past the limit when the plug-in starts answering them, one after another,
// while the scan is woken again and again.  No call overlaps another, every
// request gets one answer, and none is reported after its answer.  The
// rounds go on until the reports have come between the answers in a few
// of them.
TEST(ExportsPluginTimeouts, AnswersRacingTheirTimeOutsAreNeverReportedAfterThemNorBesideACall) {
  yz::plat::ScopedFakeTime clock;
  ASSERT_EQ(COM_Startup(), 1);
  for (const char* name : kFakes) {
    SCOPED_TRACE(name);
    yz::sim::FakePluginControl fake;
    TurnCalls calls;
    const FakeSession s = Open(fake, name, &calls);
    ASSERT_GT(s.h, 0);
    fake.SetSendReports("");  // taken, answered below
    calls.Spin(100);
    CYZPack pack;
    pack.NewRecord();
    pack.SetFieldValue("InstrumentID", "IF2701");
    pack.AddRecord();
    constexpr int kRequests = 48;
    int crossed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(yz::test::Scaled(20'000));
    for (int round = 0; round < 60 && crossed < 3 && std::chrono::steady_clock::now() < deadline; ++round) {
      const std::size_t from = calls.Count();
      std::vector<int> reqs;
      for (int i = 0; i < kRequests; ++i) {
        const int req = COM_Send(s.h, 1, 0, 0, 300, &pack);
        ASSERT_GT(req, 0);
        reqs.push_back(req);
      }
      // The first answer is in before the requests come due; the others
      // race the reports.
      std::atomic<bool> first{false}, due{false}, answered{false};
      std::thread plugin([&] {
        for (std::size_t i = 0; i < reqs.size(); ++i) {
          fake.Report(s.plugin, 5, Answer(300, reqs[i]));
          first = true;
          while (!due.load()) std::this_thread::yield();
        }
        answered = true;
      });
      while (!first.load()) std::this_thread::yield();
      clock.advance(kPastLimitMs);
      due = true;
      while (!answered.load()) {
        scan::WakeNow();
        std::this_thread::yield();
      }
      plugin.join();
      ASSERT_TRUE(TwoPasses());
      const auto all = calls.Calls();
      std::map<int, int> answers;
      std::size_t firstL = all.size(), lastL = 0;
      for (std::size_t i = from; i < all.size(); ++i) {
        const TurnCalls::Call& c = all[i];
        if (c.what == 'L') {
          ++answers[c.req];
          if (firstL == all.size()) firstL = i;
          lastL = i;
        } else {
          ASSERT_EQ(c.what, 'T');
          EXPECT_EQ(answers[c.req], 0) << "request " << c.req << " reported after its answer";
        }
      }
      for (int req : reqs) EXPECT_EQ(answers[req], 1) << req;
      bool between = false;
      for (std::size_t i = firstL; i < lastL; ++i) between = between || all[i].what == 'T';
      if (between) ++crossed;
    }
    EXPECT_EQ(calls.Overlaps(), 0);
    EXPECT_GE(crossed, 1) << "no round had its time-outs reported between its answers";
    fake.Reset();
    COM_Delete(s.h);
  }
  EXPECT_EQ(COM_Cleanup(), 1);
}

// A scan that finds a request due while an answer of the session is being
// delivered leaves the report to the plug-in's thread, which makes it once
// the answer's call has returned; a time-out report in progress holds the
// plug-in's next report until it has returned.
TEST(ExportsPluginTimeouts, TheScanAndThePluginTakeTurns) {
  yz::plat::ScopedFakeTime clock;
  ASSERT_EQ(COM_Startup(), 1);
  for (const char* name : kFakes) {
    SCOPED_TRACE(name);
    yz::sim::FakePluginControl fake;
    TurnCalls calls;
    const FakeSession s = Open(fake, name, &calls);
    ASSERT_GT(s.h, 0);
    fake.SetSendReports("");
    CYZPack pack;
    pack.NewRecord();
    pack.SetFieldValue("InstrumentID", "IF2701");
    pack.AddRecord();
    const int x = COM_Send(s.h, 1, 0, 0, 300, &pack);
    const int y = COM_Send(s.h, 1, 0, 0, 301, &pack);
    ASSERT_GT(x, 0);
    ASSERT_GT(y, 0);

    // x's answer is inside OnAnsLast when y comes due.
    calls.Hold('L');
    std::thread answer([&] { fake.Report(s.plugin, 5, Answer(300, x)); });
    ASSERT_TRUE(calls.WaitHeld());
    clock.advance(kPastLimitMs);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(calls.Count(), 1u) << "reported beside the answer";
    calls.Release();
    answer.join();
    auto all = calls.Calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].what, 'L');
    EXPECT_EQ(all[0].req, x);
    EXPECT_EQ(all[1].what, 'T');
    EXPECT_EQ(all[1].req, y);
    EXPECT_EQ(all[1].thread, all[0].thread) << "not on the plug-in's thread";

    // y is reported again on the scanning thread; its answer waits meanwhile.
    calls.Hold('T');
    clock.advance(kPastLimitMs);
    scan::WakeNow();
    ASSERT_TRUE(calls.WaitHeld());
    std::thread late([&] { fake.Report(s.plugin, 5, Answer(301, y)); });
    EXPECT_FALSE(WaitUntil([&] { return calls.Count() > 3; }, 300)) << "answered beside the report";
    calls.Release();
    late.join();
    all = calls.Calls();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].what, 'T');
    EXPECT_NE(all[2].thread, all[0].thread);
    EXPECT_EQ(all[3].what, 'L');
    EXPECT_EQ(all[3].req, y);
    EXPECT_EQ(calls.Overlaps(), 0);
    fake.Reset();
    COM_Delete(s.h);
  }
  EXPECT_EQ(COM_Cleanup(), 1);
}

// From inside OnReqTimeout the trade manager sends a synchronous request on
// the same session: its answer, which the plug-in's thread delivers, is not
// held up by the report in progress.
TEST(ExportsPluginTimeouts, ASyncRequestFromInsideATimeOutReportIsAnswered) {
  yz::plat::ScopedFakeTime clock;
  ASSERT_EQ(COM_Startup(), 1);
  for (const char* name : kFakes) {
    SCOPED_TRACE(name);
    yz::sim::FakePluginControl fake;
    TurnCalls calls;
    const FakeSession s = Open(fake, name, &calls);
    ASSERT_GT(s.h, 0);
    CYZPack pack;
    pack.NewRecord();
    pack.SetFieldValue("InstrumentID", "IF2701");
    pack.AddRecord();
    fake.SetSendReports("");
    const int req = COM_Send(s.h, 1, 0, 0, 300, &pack);
    ASSERT_GT(req, 0);
    std::atomic<int> sync{0};
    std::atomic<long long> tookMs{-1};
    calls.OnTimeout([&](int hCom, int) {
      fake.SetSendReports("a");
      const auto start = std::chrono::steady_clock::now();
      sync = COM_SendSync(hCom, 1, 0, 0, 302, &pack);
      tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                   .count();
    });
    clock.advance(kPastLimitMs);
    ASSERT_TRUE(yz::test::WaitScanned([&] { return tookMs.load() >= 0; }));
    EXPECT_GT(sync.load(), 0);
    EXPECT_LT(tookMs.load(), 15'000);
    fake.Reset();
    COM_Delete(s.h);
  }
  EXPECT_EQ(COM_Cleanup(), 1);
}

}  // namespace

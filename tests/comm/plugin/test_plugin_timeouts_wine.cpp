// Time-outs of plug-in sessions, against the fake plug-ins: a request the
// plug-in takes and never answers is reported by the library's scanning
// thread once its age passes the session's time-out / 100 seconds, and again
// every such period until an answer comes; a refused send leaves no entry;
// the scan outlives no deleted session and stops with the registry's
// cleanup.  The clock is the platform's fake one; the thread's passes are
// woken by hand and counted.  Runs natively, under ThreadSanitizer and under
// wine64 with the fakes built as DLLs.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "scan_passes.h"
#include "yz/comm/plugin_scan.h"
#include "yz/platform/time.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using yz::sim::FakePluginControl;
namespace comm = yz::comm;
namespace scan = yz::comm::plugin_scan;

constexpr const char* kFakes[] = {"FakeCtp", "FakeKsft", "FakeXSpeed"};
constexpr uint64_t kLimitMs = 150'000;  // 15000 ms / 100, in seconds

// Calls made since index `from`, one letter each.
std::string Letters(const RecordingCallBack& cb, std::size_t from) {
  std::string out;
  const auto calls = cb.Calls();
  for (std::size_t i = from; i < calls.size(); ++i) out += calls[i].what;
  return out;
}

bool WaitCalls(const RecordingCallBack& cb, std::size_t n) {
  return WaitScanned([&] { return cb.Count() >= n; });
}

std::string Answer(int func, int req) { return Package(func, req, 0, 0, 1, true, PackText("PushDataFlag=0|")); }

class PluginTimeouts : public PluginHost {
 protected:
  // A connected session of the fake with the plug-in sessions' time-out.
  std::shared_ptr<comm::CYZTradeComm> Connected(const std::string& name, int* h) {
    int rc = 0;
    auto s = Bound(name, h, &rc);
    s->SetTimeOut(comm::CYZTradeComm::kDefaultTimeOut);
    EXPECT_EQ(s->PluginConnect(), 1) << name;
    return s;
  }
  // check(fake, session, handle) on a connected session of each fake, until
  // a fatal failure.
  template <class Check>
  void ForEachFake(Check check) {
    for (const char* name : kFakes) {
      SCOPED_TRACE(name);
      FakePluginControl fake;
      ASSERT_TRUE(Fake(name, fake));
      int h = 0;
      auto s = Connected(name, &h);
      check(fake, s, h);
      if (HasFatalFailure()) return;
    }
  }
  std::unique_ptr<yz::pack::hub::CPackage> pack_ = OneRecord({{"InstrumentID", "IF2701"}});
};

TEST_F(PluginTimeouts, AnUnansweredRequestIsReportedEveryLimitUntilItsAnswer) {
  yz::plat::ScopedFakeTime clock;
  ForEachFake([&](FakePluginControl& fake, const std::shared_ptr<comm::CYZTradeComm>& s, int h) {
    fake.SetSendReports("");  // taken, never answered
    const std::size_t from = calls_.Count();
    const int req = s->ComSend(h, 1, 7, 8, 300, pack_.get(), 0);
    ASSERT_GT(req, 0);

    // At the limit nothing; a second past it, one report of the request.
    clock.advance(kLimitMs);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(Letters(calls_, from), "");
    clock.advance(1'000);
    ASSERT_TRUE(WaitCalls(calls_, from + 1));
    CallRecord t = calls_.Calls().back();
    EXPECT_EQ(t.what, 'T');
    EXPECT_EQ(t.hCom, h);
    EXPECT_EQ(t.reqNum, req);
    EXPECT_EQ(t.funcId, 300);

    // Renewed: again one limit later, not before.
    clock.advance(kLimitMs);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(Letters(calls_, from), "T");
    clock.advance(1'000);
    ASSERT_TRUE(WaitCalls(calls_, from + 2));
    EXPECT_EQ(Letters(calls_, from), "TT");

    // The late answer is the request's answer; then nothing more.
    EXPECT_EQ(fake.Report(s->GetPluginHandle(), 5, Answer(300, req)), 0);
    EXPECT_EQ(Letters(calls_, from), "TTL");
    EXPECT_EQ(calls_.Calls().back().reqNum, req);
    EXPECT_EQ(calls_.Calls().back().push, comm::PushKindAnswer);
    EXPECT_EQ(s->GetQueue().GetCount(), 0);
    clock.advance(kLimitMs + 1'000);
    ASSERT_TRUE(TwoPasses());
    EXPECT_EQ(Letters(calls_, from), "TTL");
    mng_.DeleteCom(h);
  });
}

TEST_F(PluginTimeouts, ARefusedSendLeavesNoEntry) {
  yz::plat::ScopedFakeTime clock;
  ForEachFake([&](FakePluginControl& fake, const std::shared_ptr<comm::CYZTradeComm>& s, int h) {
    fake.SetResult("COM_Send", -1);
    const std::size_t from = calls_.Count();
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(s->ComSend(h, 1, i, 0, 300, pack_.get(), 0), -1) << i;
    EXPECT_EQ(s->ComSend(h, 1, 0, 0, 301, pack_.get(), 1), -1);
    EXPECT_EQ(s->GetQueue().GetCount(), 0);
    // One request taken beside them: its report is the only one.
    fake.SetResult("COM_Send", 5);
    const int req = s->ComSend(h, 1, 0, 0, 302, pack_.get(), 0);
    ASSERT_GT(req, 0);
    EXPECT_EQ(s->GetQueue().GetCount(), 1);
    clock.advance(kLimitMs + 1'000);
    ASSERT_TRUE(WaitCalls(calls_, from + 1));
    ASSERT_TRUE(TwoPasses());
    ASSERT_EQ(calls_.Count(), from + 1);
    EXPECT_EQ(calls_.Calls().back().what, 'T');
    EXPECT_EQ(calls_.Calls().back().reqNum, req);
    fake.Reset();  // the fake's record of the sends goes too
    mng_.DeleteCom(h);
  });
}

// Holds the scanning thread inside OnReqTimeout until released.
class BlockingCallBack final : public RecordingCallBack {
 public:
  int OnReqTimeout(int hCom, comm::_tagReqAtt* att) override {
    std::unique_lock<std::mutex> hold(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(hold, [&] { return released_; });
    // Read after the release: freed memory if the session's deletion did not
    // wait for this call.
    ++timeouts_;
    hold.unlock();
    return RecordingCallBack::OnReqTimeout(hCom, att);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::milliseconds(Scaled(kWaitMs)), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
  int timeouts_ = 0;
};

TEST_F(PluginTimeouts, DeleteWaitsForATimeoutCallbackInProgress) {
  yz::plat::ScopedFakeTime clock;
  FakePluginControl fake;
  ASSERT_TRUE(Fake("FakeKsft", fake));
  int h = 0;
  auto s = Connected("FakeKsft", &h);
  auto* blocking = new BlockingCallBack;
  s->SetCallBack(blocking);
  fake.SetSendReports("");
  ASSERT_GT(s->ComSend(h, 1, 0, 0, 300, pack_.get(), 0), 0);
  s.reset();  // the registry's, and the scan's while it runs
  clock.advance(kLimitMs + 1'000);
  scan::WakeNow();
  ASSERT_TRUE(blocking->WaitEntered());
  // COM_Delete, then the trade manager frees its callback object.
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    mng_.DeleteCom(h);
    deleted = true;
    delete blocking;
  });
  // Not while the callback runs.
  EXPECT_FALSE(WaitUntil([&] { return deleted.load(); }, 300));
  blocking->Release();
  deleter.join();
  EXPECT_TRUE(deleted.load());
  // The thread goes on with its passes.
  EXPECT_TRUE(TwoPasses());
}

// Deletes its own session from inside the report, as a trade manager may.
class DeletingCallBack : public RecordingCallBack {
 public:
  explicit DeletingCallBack(comm::CComMng& mng) : mng_(mng) {}
  int OnReqTimeout(int hCom, comm::_tagReqAtt* att) override {
    RecordingCallBack::OnReqTimeout(hCom, att);
    mng_.DeleteCom(hCom);
    return 0;
  }

 private:
  comm::CComMng& mng_;
};

TEST_F(PluginTimeouts, ATimeoutCallbackMayDeleteItsSession) {
  yz::plat::ScopedFakeTime clock;
  FakePluginControl fake;
  ASSERT_TRUE(Fake("FakeCtp", fake));
  DeletingCallBack deleting(mng_);
  int h = 0;
  auto s = Connected("FakeCtp", &h);
  s->SetCallBack(&deleting);
  fake.SetSendReports("");
  // Two requests: the scan of the session ends with its deletion.
  ASSERT_GT(s->ComSend(h, 1, 0, 0, 300, pack_.get(), 0), 0);
  ASSERT_GT(s->ComSend(h, 1, 0, 0, 301, pack_.get(), 0), 0);
  s.reset();
  clock.advance(kLimitMs + 1'000);
  ASSERT_TRUE(WaitCalls(deleting, 1));
  ASSERT_TRUE(WaitUntil([&] { return mng_.GetCounts().sessions == 0; }));
  ASSERT_TRUE(TwoPasses());
  EXPECT_EQ(deleting.Count(), 1u);
  const auto deletes = fake.Calls("COM_Delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_NE(deletes[0].find(" rc=1"), std::string::npos) << deletes[0];
}

TEST_F(PluginTimeouts, CleanupStopsTheScanAndTheNextSessionStartsIt) {
  yz::plat::ScopedFakeTime clock;
  FakePluginControl fake;
  ASSERT_TRUE(Fake("FakeXSpeed", fake));
  mng_.CleanupAll();
  EXPECT_FALSE(scan::Running());
  // Set up but neither connected nor sending: nothing to scan yet.
  int h = 0, rc = 0;
  auto s = Bound("FakeXSpeed", &h, &rc);
  s->SetTimeOut(comm::CYZTradeComm::kDefaultTimeOut);
  EXPECT_FALSE(scan::Running());
  fake.SetSendReports("");
  ASSERT_GT(s->ComSend(h, 1, 0, 0, 300, pack_.get(), 0), 0);
  EXPECT_TRUE(scan::Running());
  // After the cleanup no session is reported, though the test still holds it.
  mng_.CleanupAll();
  EXPECT_FALSE(scan::Running());
  clock.advance(kLimitMs + 1'000);
  // The next session's connect starts it again.
  int h2 = 0;
  auto next = Connected("FakeXSpeed", &h2);
  EXPECT_TRUE(scan::Running());
  EXPECT_TRUE(TwoPasses());
  EXPECT_EQ(calls_.Count(), 0u);
  // It scans the new session.
  ASSERT_GT(next->ComSend(h2, 1, 0, 0, 301, pack_.get(), 0), 0);
  clock.advance(kLimitMs + 1'000);
  ASSERT_TRUE(WaitCalls(calls_, 1));
  EXPECT_EQ(calls_.Calls()[0].hCom, h2);
}

}  // namespace

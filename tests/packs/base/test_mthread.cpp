// MThread: its name, suspend and resume, the stop time-out clamp, a thread
// that ignores its stop, and the watchdog (CheckAll) driven by the fake tick
// count: its 10 s gate, the growing threshold, recovery, and the process-wide
// list that destroyed threads leave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yz/base/error_code.h"
#include "yz/base/mthread.h"
#include "yz/platform/time.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::Clock;
using yz::test::MsSince;
using yz::test::WaitUntil;

// Stop waits at most 5000 ms (the clamp); a stop that ends promptly takes far
// less than that even on a loaded machine.
const long long kPromptStop = yz::test::PromptMs(2500, 5000);

// Texts of one sink (watchdog reports or stop reports), for the life of a test.
struct Texts {
  std::mutex lock;
  std::vector<std::string> texts;
  void Add(const char* t) {
    std::lock_guard<std::mutex> hold(lock);
    texts.emplace_back(t);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    out.swap(texts);
    return out;
  }
};
Texts g_watchdog;
Texts g_stops;
void OnWatchdog(const char* text) { g_watchdog.Add(text); }
void OnStop(const char* text) { g_stops.Add(text); }

class StopReports {
 public:
  StopReports() {
    g_stops.Take();
    previous_ = yz::base::SetThreadStopReport(&OnStop);
  }
  ~StopReports() { yz::base::SetThreadStopReport(previous_); }

 private:
  yz::base::ThreadStopReport previous_;
};

struct Beating {
  MThread thread;
  std::atomic<bool> entered{false};
  std::atomic<int> beats{0};
  std::atomic<bool> ended{false};
};

uint32_t Beats(void* arg) {
  auto* b = static_cast<Beating*>(arg);
  b->entered = true;
  while (!b->thread.IsStopping()) {
    b->thread.Heartbeat();
    ++b->beats;
    MThread::Sleep(1);
  }
  b->ended = true;
  return 0;
}

// Waits for its stop and never beats.
uint32_t Idles(void* arg) {
  auto* t = static_cast<MThread*>(arg);
  while (!t->IsStopping()) MThread::Sleep(1);
  return 0;
}

std::string NameOf(const MThread& t) {
  char name[64];
  t.GetName(name, sizeof(name));
  return name;
}

TEST(MThread, NameIsKeptTerminatedWithin31Bytes) {
  MThread t;
  EXPECT_EQ(NameOf(t), "未命名线程");
  EXPECT_EQ(t.GetData(), -1);
  EXPECT_EQ(t.GetStopTimeout(), 5000);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(t.IsStopped());
  EXPECT_STREQ(t.GetRuntimeClass()->GetName(), "MThread");

  const std::string longName(40, 'n');
  ASSERT_EQ(t.Start(longName.c_str(), &Idles, &t), 1);
  EXPECT_EQ(NameOf(t), std::string(31, 'n'));
  char small[6];
  t.GetName(small, sizeof(small));
  EXPECT_STREQ(small, "nnnnn");
  t.Stop(5000);
  ASSERT_EQ(t.Start("ctp_queue", &Idles, &t), 1);
  EXPECT_EQ(NameOf(t), "ctp_queue");
  t.SetData(42);
  EXPECT_EQ(t.GetData(), 42);
  t.Stop(5000);
}

TEST(MThread, CooperativeThreadStopsWithinTheBound) {
  StopReports reports;
  Beating b;
  ASSERT_EQ(b.thread.Start("worker", &Beats, &b), 1);
  EXPECT_TRUE(b.thread.IsRunning());
  EXPECT_FALSE(b.thread.IsStopped());
  EXPECT_FALSE(b.thread.IsStopping());
  ASSERT_TRUE(WaitUntil([&] { return b.beats.load() > 2; }));
  const auto t0 = Clock::now();
  b.thread.Stop(5000);
  EXPECT_LT(MsSince(t0), kPromptStop);
  EXPECT_TRUE(b.ended.load());
  EXPECT_TRUE(b.thread.IsStopping());
  EXPECT_TRUE(b.thread.IsStopped());
  EXPECT_FALSE(b.thread.IsRunning());
  EXPECT_TRUE(g_stops.Take().empty());
}

TEST(MThread, SuspendHoldsTheThreadAtItsNextHeartbeat) {
  Beating b;
  // Started suspended: the procedure is not entered until resumed.
  ASSERT_EQ(b.thread.Start("suspended", &Beats, &b, true), 1);
  EXPECT_FALSE(b.thread.IsRunning());
  EXPECT_FALSE(b.thread.IsStopped());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(b.entered.load());
  ASSERT_EQ(b.thread.Resume(), 1);
  EXPECT_TRUE(b.thread.IsRunning());
  ASSERT_TRUE(WaitUntil([&] { return b.beats.load() > 2; }));

  // A thread just past its heartbeat when suspended beats once more before
  // the next heartbeat holds it; nothing beyond that, however long it waits.
  ASSERT_EQ(b.thread.Suspend(), 1);
  EXPECT_FALSE(b.thread.IsRunning());
  const int at_suspend = b.beats.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(130));
  const int held = b.beats.load();
  EXPECT_LE(held, at_suspend + 1);
  ASSERT_EQ(b.thread.Resume(), 1);
  EXPECT_TRUE(b.thread.IsRunning());
  ASSERT_TRUE(WaitUntil([&] { return b.beats.load() > held + 2; }));

  // A stop is never held back by a suspension.
  ASSERT_EQ(b.thread.Suspend(), 1);
  const auto t0 = Clock::now();
  b.thread.Stop(5000);
  EXPECT_LT(MsSince(t0), kPromptStop);
  EXPECT_TRUE(b.ended.load());
}

TEST(MThread, StopBeforeResumeSkipsTheProcedure) {
  Beating b;
  ASSERT_EQ(b.thread.Start("never", &Beats, &b, true), 1);
  b.thread.Stop(5000);
  EXPECT_TRUE(b.thread.IsStopped());
  EXPECT_FALSE(b.entered.load());
}

TEST(MThread, SuspendAndResumeWithoutAThreadReportTheSystemError) {
  MThread t;
  for (int r : {t.Suspend(), t.Resume()}) {
    EXPECT_TRUE(MErrorCode::IsSystemError(r)) << std::hex << r;
    EXPECT_LT(r, 0);
  }
  EXPECT_FALSE(t.IsRunning());
  EXPECT_TRUE(MErrorCode::IsSystemError(t.Start("none", nullptr, nullptr)));
  EXPECT_TRUE(t.IsStopped());
}

// State of a thread that ignores its stop, held by the thread itself.
struct Stubborn {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
};

uint32_t IgnoresStop(void* arg) {
  auto* s = static_cast<Stubborn*>(arg);
  s->started = true;
  while (!s->release.load()) MThread::Sleep(1);
  return 0;
}

TEST(MThread, StopTimeoutIsClampedAndKeptForTheDestructor) {
  struct Case {
    int given;
    int kept;
  };
  for (Case c : {Case{0, 1}, Case{-1, 1}, Case{1, 1}, Case{2, 2}, Case{300, 300}, Case{5000, 5000},
                 Case{5001, 5000}, Case{60000, 5000}}) {
    MThread t;
    t.Stop(c.given);
    EXPECT_EQ(t.GetStopTimeout(), c.kept) << c.given;
    EXPECT_TRUE(t.IsStopping());
  }
}

// A thread that ignores its stop: waited for the clamped time only, reported,
// let go (terminated on Windows), and the process goes on.  The destructor
// stops with the time-out of the last Stop: 1 ms, not 5000.
TEST(MThread, ThreadThatIgnoresItsStopIsReportedAndLetGo) {
  StopReports reports;
  std::vector<std::shared_ptr<Stubborn>> states;
  std::vector<std::weak_ptr<Stubborn>> watch;
  for (int round = 0; round < 2; ++round) {
    auto state = std::make_shared<Stubborn>();
    watch.push_back(state);
    auto t = std::make_unique<MThread>();
    t->Stop(-1);
    ASSERT_EQ(t->Start(round == 0 ? "stubborn-stop" : "stubborn-dtor", &IgnoresStop, state.get(), false, state),
              1);
    ASSERT_TRUE(WaitUntil([&] { return state->started.load(); }));
    const auto t0 = Clock::now();
    if (round == 0) {
      t->Stop(0);
      EXPECT_TRUE(t->IsStopped());
      EXPECT_FALSE(t->IsRunning());
    }
    t.reset();
    EXPECT_LT(MsSince(t0), yz::test::PromptMs(2000, 5000)) << round;
    states.push_back(std::move(state));
  }
  const auto texts = g_stops.Take();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("[stubborn-stop]"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("1毫秒"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("[stubborn-dtor]"), std::string::npos) << texts[1];

  std::vector<Stubborn*> raw;
  for (auto& s : states) raw.push_back(s.get());
  states.clear();  // only the threads hold their state now
  if (!yz::plat::stop_can_terminate()) {
    for (size_t i = 0; i < raw.size(); ++i) {
      EXPECT_FALSE(watch[i].expired());
      raw[i]->release = true;
    }
    EXPECT_TRUE(WaitUntil([&] { return watch[0].expired() && watch[1].expired(); }));
  }
}

// Watchdog ------------------------------------------------------------------

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override { g_watchdog.Take(); }
  // One pass after advancing the fake clock by ms; the texts it reported.
  std::vector<std::string> PassAfter(uint64_t ms) {
    time_.advance(ms);
    MThread::CheckAll(&OnWatchdog);
    return g_watchdog.Take();
  }
  yz::plat::ScopedFakeTime time_;
};

std::string Silent(const char* name, int ms, int data) {
  return std::string("线程[") + name + "]已经停止响应" + std::to_string(ms) + "毫秒[附加数据：" +
         std::to_string(data) + "]";
}

std::string Recovered(const char* name, int data) {
  return std::string("线程[") + name + "]恢复正常[附加数据：" + std::to_string(data) + "]";
}

TEST_F(Watchdog, GateOfTenSecondsSinceThePassOrAConstruction) {
  MThread t;  // restarts the watchdog stopwatch
  ASSERT_EQ(t.Start("never-beats", &Idles, &t), 1);
  MThread unstarted;  // held no thread: never reported
  EXPECT_TRUE(PassAfter(9999).empty());
  // The gated pass did not restart the stopwatch: one more ms opens it.
  // A heartbeat that was never started counts from tick 0, far beyond what
  // the text's number can hold.
  std::vector<std::string> texts = PassAfter(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], Silent("never-beats", 2147483647, -1));

  EXPECT_TRUE(PassAfter(9999).empty());
  { MThread late; }  // a construction restarts the stopwatch
  EXPECT_TRUE(PassAfter(1).empty());
  EXPECT_TRUE(PassAfter(9998).empty());
  EXPECT_EQ(PassAfter(1).size(), 1u);
  t.Stop(5000);
  EXPECT_TRUE(PassAfter(60000).empty());  // no thread held any more
}

// Passes at a fixed interval over a thread that beat once at time 0: the
// seconds at which it is reported.
TEST_F(Watchdog, SilentThreadIsReportedAtTheGrowingThreshold) {
  struct Case {
    int interval_s;
    int until_s;
    std::vector<int> reported_s;
  };
  const Case cases[] = {
      // 10 s passes: at 20 s (1 x 20 s); then the threshold (n x 20 s) runs
      // ahead of the silence until it stops at 600 s, and every pass from
      // there reports.
      {10, 630, {20, 600, 610, 620, 630}},
      {20, 100, {20, 40, 60, 80, 100}},
      {15, 90, {30, 45, 60}},
      {30, 90, {30, 60, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.interval_s) + " s");
    MThread t;
    ASSERT_EQ(t.Start("wd", &Idles, &t), 1);
    t.SetData(7);
    t.Heartbeat();  // from this thread: the watchdog reads only the stopwatch
    std::vector<int> seen;
    for (int s = c.interval_s; s <= c.until_s; s += c.interval_s) {
      for (const std::string& text : PassAfter(uint64_t(c.interval_s) * 1000)) {
        EXPECT_EQ(text, Silent("wd", s * 1000, 7));
        seen.push_back(s);
      }
    }
    EXPECT_EQ(seen, c.reported_s);

    // Beating again: one recovery text, then silence; the count starts over.
    t.Heartbeat();
    EXPECT_EQ(PassAfter(10000), std::vector<std::string>{Recovered("wd", 7)});
    EXPECT_TRUE(PassAfter(9999).empty());  // gated
    EXPECT_EQ(PassAfter(1), std::vector<std::string>{Silent("wd", 20000, 7)});
    t.Stop(5000);
  }
}

TEST_F(Watchdog, BeatingThreadIsNeverReported) {
  Beating b;
  ASSERT_EQ(b.thread.Start("beating", &Beats, &b), 1);
  for (int i = 0; i < 20; ++i) {
    const int before = b.beats.load();
    time_.advance(10000);
    // A beat taken after the clock moved.
    ASSERT_TRUE(WaitUntil([&] { return b.beats.load() > before + 1; }));
    MThread::CheckAll(&OnWatchdog);
  }
  EXPECT_TRUE(g_watchdog.Take().empty());
  b.thread.Stop(5000);
}

// Destroyed threads leave the list: a pass never reads them.  Threads are
// built, started, stopped and destroyed on other threads while passes walk
// the list (ThreadSanitizer checks the locking).
TEST_F(Watchdog, DestroyedThreadsLeaveTheList) {
  {
    auto gone = std::make_unique<MThread>();
    ASSERT_EQ(gone->Start("gone", &Idles, gone.get()), 1);
  }
  MThread alive;
  ASSERT_EQ(alive.Start("alive", &Idles, &alive), 1);
  alive.Heartbeat();
  EXPECT_EQ(PassAfter(20000), std::vector<std::string>{Silent("alive", 20000, -1)});

  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 4; ++i) {
    churn.emplace_back([] {
      for (int k = 0; k < 40; ++k) {
        MThread t;
        if (k % 2 == 0) {
          t.Start("churn", &Idles, &t);
          t.SetData(k);
        }
        MThread::Sleep(0);
      }
    });
  }
  std::thread passes([&] {
    while (!done.load()) {
      time_.advance(10000);
      MThread::CheckAll(&OnWatchdog);
      MThread::Sleep(0);
    }
  });
  for (auto& c : churn) c.join();
  done = true;
  passes.join();
  g_watchdog.Take();

  for (const std::string& text : PassAfter(10000)) EXPECT_EQ(text.find("churn"), std::string::npos) << text;
  alive.Stop(5000);
}

}  // namespace

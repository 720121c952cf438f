// YZThread: cooperative stop within the bound, the process-wide stop-all
// flag, a thread that ignores its stop (reported, the process goes on, its
// state kept alive), a thread that stops itself, and waits without limit.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yz/base/yzthread.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::Clock;
using yz::test::MsSince;
using yz::test::WaitUntil;

// A stop that ends promptly takes far less than the 5000 ms it may wait,
// even on a loaded machine.
const long long kPromptStop = yz::test::PromptMs(2500, 5000);

// Captures the stop reports for the life of the object.
class ReportCapture {
 public:
  ReportCapture() { previous_ = yz::base::SetThreadStopReport(&Record); }
  ~ReportCapture() { yz::base::SetThreadStopReport(previous_); }
  static std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
  }
  static void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    texts_.clear();
  }

 private:
  static void Record(const char* text) {
    std::lock_guard<std::mutex> hold(lock_);
    texts_.emplace_back(text);
  }
  static inline std::mutex lock_;
  static inline std::vector<std::string> texts_;
  yz::base::ThreadStopReport previous_;
};

struct Worker {
  YZThread thread;
  std::atomic<int> loops{0};
  std::atomic<bool> ended{false};
};

uint32_t Cooperative(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  while (!w->thread.IsStopping()) {
    ++w->loops;
    YZThread::Sleep(1);
  }
  w->ended = true;
  return 0;
}

TEST(YZThread, CooperativeThreadStopsWithinTheBound) {
  ReportCapture reports;
  ReportCapture::Clear();
  Worker w;
  EXPECT_TRUE(w.thread.IsStopping());  // true until started
  ASSERT_EQ(w.thread.Start(&Cooperative, &w, "CYZTradeComm::RecvThread"), 1);
  EXPECT_FALSE(w.thread.IsStopping());
  EXPECT_NE(w.thread.GetThreadId(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return w.loops.load() > 2; }));
  const auto t0 = Clock::now();
  w.thread.Stop(5000);
  EXPECT_LT(MsSince(t0), kPromptStop);
  EXPECT_TRUE(w.ended.load());
  EXPECT_FALSE(w.thread.HasThread());
  EXPECT_TRUE(ReportCapture::Texts().empty());
}

TEST(YZThread, StopAllUntilTheNextStart) {
  Worker a, b;
  ASSERT_EQ(a.thread.Start(&Cooperative, &a), 1);
  YZThread::StopAll();
  EXPECT_TRUE(a.thread.IsStopping());
  EXPECT_TRUE(b.thread.IsStopping());
  ASSERT_TRUE(WaitUntil([&] { return a.ended.load(); }));
  // Any start clears the pending stop-all, for every object.
  ASSERT_EQ(b.thread.Start(&Cooperative, &b), 1);
  EXPECT_FALSE(b.thread.IsStopping());
  EXPECT_FALSE(a.thread.IsStopping());
  a.thread.Stop(5000);
  b.thread.Stop(5000);
  EXPECT_TRUE(b.ended.load());
}

// State of a thread that ignores its stop flag; held by the thread through
// keep_alive, so that it outlives the owner's handle.
struct Stubborn {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
};

uint32_t IgnoresStop(void* arg) {
  auto* s = static_cast<Stubborn*>(arg);
  s->started = true;
  while (!s->release.load()) YZThread::Sleep(1);
  s->ended = true;
  return 0;
}

TEST(YZThread, ThreadThatIgnoresItsStopIsReportedAndLetGo) {
  ReportCapture reports;
  ReportCapture::Clear();
  auto state = std::make_shared<Stubborn>();
  std::weak_ptr<Stubborn> watch = state;
  {
    YZThread t;
    ASSERT_EQ(t.Start(&IgnoresStop, state.get(), "stubborn", state), 1);
    ASSERT_TRUE(WaitUntil([&] { return state->started.load(); }));
    const auto t0 = Clock::now();
    t.Stop(100);
    const long long waited = MsSince(t0);
    EXPECT_GE(waited, 90);  // Windows' waits may end up to a timer tick early
    EXPECT_LT(waited, 100 + kPromptStop);
    EXPECT_FALSE(t.HasThread());
  }  // the destructor has nothing left to stop
  const auto texts = ReportCapture::Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("stubborn"), std::string::npos);

  Stubborn* raw = state.get();
  state.reset();  // only the thread holds its state now
  if (yz::plat::stop_can_terminate()) {
    // Windows: terminated; its state is deliberately never freed.
    EXPECT_FALSE(raw->ended.load());
  } else {
    // Linux: never killed; it ends by itself, and then lets its state go.
    EXPECT_FALSE(watch.expired());
    raw->release = true;
    EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
  }
}

struct SelfStopper {
  YZThread thread;
  std::atomic<long long> stop_took{-1};
  std::atomic<bool> ended{false};
};

uint32_t StopsItself(void* arg) {
  auto* s = static_cast<SelfStopper*>(arg);
  const auto t0 = Clock::now();
  s->thread.Stop(5000);  // must not wait for itself
  s->stop_took = MsSince(t0);
  const bool stopping = s->thread.IsStopping();
  s->ended = true;
  return stopping ? 0 : 1;
}

TEST(YZThread, ThreadThatStopsItselfDoesNotWaitForItself) {
  ReportCapture reports;
  ReportCapture::Clear();
  SelfStopper s;
  ASSERT_EQ(s.thread.Start(&StopsItself, &s), 1);
  ASSERT_TRUE(WaitUntil([&] { return s.ended.load(); }));
  EXPECT_GE(s.stop_took.load(), 0);
  EXPECT_LT(s.stop_took.load(), kPromptStop);
  EXPECT_TRUE(s.thread.IsStopping());
  // The owner reaps the thread that stopped itself.
  const auto t0 = Clock::now();
  s.thread.Stop(5000);
  EXPECT_LT(MsSince(t0), kPromptStop);
  EXPECT_FALSE(s.thread.HasThread());
  EXPECT_TRUE(ReportCapture::Texts().empty());
}

uint32_t SleepsThenEnds(void* arg) {
  YZThread::Sleep(150);  // ignores the flag, but ends
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return 0;
}

TEST(YZThread, InfiniteStopWaitsForTheEnd) {
  ReportCapture reports;
  ReportCapture::Clear();
  std::atomic<bool> ended{false};
  YZThread t;
  // Timed from before the start, so the whole sleep lies inside.
  const auto t0 = Clock::now();
  ASSERT_EQ(t.Start(&SleepsThenEnds, &ended), 1);
  t.Stop(yz::plat::kInfinite);
  EXPECT_TRUE(ended.load());
  EXPECT_GE(MsSince(t0), 150);
  EXPECT_TRUE(ReportCapture::Texts().empty());
}

TEST(YZThread, FailedStartKeepsTheFlagCleared) {
  YZThread t;
  EXPECT_EQ(t.Start(nullptr, nullptr), -1);
  EXPECT_FALSE(t.HasThread());
  EXPECT_FALSE(t.IsStopping());
  t.Stop(0);
  EXPECT_TRUE(t.IsStopping());
}

}  // namespace

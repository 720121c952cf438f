// The plug-ins' worker thread: stops of a fresh object and twice, a body
// that ignores its stop event (let go natively, terminated under wine64), a
// body that throws (one text line, result -1, the fault handler), a restart
// that stops the previous run, and a body that stops and rearms its own run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "yz/gateway/common/thread.h"
#include "yz/platform/sync.h"
#include "yz/platform/thread.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::test::Scaled;
using yz::test::WaitUntil;

// The text lines of every CYZThread of this program.
struct Lines {
  std::mutex lock;
  std::vector<std::string> lines;

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return std::move(lines);
  }
};
Lines g_lines;

void Capture(const char* text) {
  std::lock_guard<std::mutex> hold(g_lines.lock);
  g_lines.lines.emplace_back(text);
}

// What a body does; shared so that a run let go keeps it.
struct Work {
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<int> spins{0};
  std::atomic<int> faults{0};
  std::atomic<bool> sawStop{false};
  std::atomic<std::uint32_t> id{0};
  int code = 0;
};

std::int32_t UntilStopped(void* arg) {
  auto* w = static_cast<Work*>(arg);
  w->id = yz::plat::current_thread_id();
  w->running = true;
  while (CYZThread::WaitForStop(1) == yz::plat::WaitResult::timeout) {
  }
  return w->code;
}

// Ignores its stop event until released; then it checks that the event is
// still there to see.
std::int32_t IgnoresStop(void* arg) {
  auto* w = static_cast<Work*>(arg);
  w->running = true;
  while (!w->release) {
    ++w->spins;
    yz::plat::sleep_ms(1);
  }
  w->sawStop = CYZThread::WaitForStop(0) == yz::plat::WaitResult::signaled;
  w->finished = true;
  return 0;
}

std::int32_t Throws(void* arg) {
  static_cast<Work*>(arg)->running = true;
  throw 42;
}

void CountFault(void* arg) { ++static_cast<Work*>(arg)->faults; }

TEST(GatewayThread, StopFreshAndTwice) {
  g_lines.Take();
  CYZThread t("Ksft工作线程", &Capture);
  EXPECT_STREQ(t.GetName(), "");
  const auto start = yz::test::Clock::now();
  t.Stop(5000);
  EXPECT_LT(yz::test::MsSince(start), yz::test::PromptMs(1000, 5000));
  EXPECT_FALSE(t.HasThread());
  EXPECT_EQ(t.GetThreadId(), 0u);
  std::int32_t code = 0;
  EXPECT_FALSE(t.GetExitCode(code));

  Work w;
  w.code = 7;
  ASSERT_EQ(t.Start(&UntilStopped, &w, "Ksft工作线程"), 1);
  EXPECT_TRUE(t.HasThread());
  ASSERT_TRUE(WaitUntil([&] { return w.running.load(); }));
  EXPECT_EQ(t.GetThreadId(), w.id.load());
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_FALSE(t.GetExitCode(code));
  t.Stop(5000);
  EXPECT_FALSE(t.HasThread());
  EXPECT_EQ(t.GetThreadId(), 0u);
  ASSERT_TRUE(t.GetExitCode(code));
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(t.Faulted());
  t.Stop(5000);  // nothing left to stop
  EXPECT_FALSE(t.HasThread());
  EXPECT_TRUE(g_lines.Take().empty());
}

TEST(GatewayThread, Names) {
  CYZThread t("XSpeedStock工作线程");
  const std::pair<const char*, const char*> names[] = {{nullptr, "未命名"}, {"", ""}, {"Ksft工作线程", "Ksft工作线程"}};
  for (auto [in, want] : names) {
    t.SetName(in);
    EXPECT_STREQ(t.GetName(), want);
  }
  Work w;
  ASSERT_EQ(t.Start(&UntilStopped, &w, nullptr), 1);
  EXPECT_STREQ(t.GetName(), "未命名");
  t.Stop(5000);
}

// A restart stops the previous run first: at most one thread per object.
TEST(GatewayThread, StartStopsThePreviousRun) {
  CYZThread t("Ksft工作线程", &Capture);
  Work first, second;
  first.code = 1;
  second.code = 2;
  ASSERT_EQ(t.Start(&UntilStopped, &first, "a"), 1);
  ASSERT_TRUE(WaitUntil([&] { return first.running.load(); }));
  ASSERT_EQ(t.Start(&UntilStopped, &second, "b"), 1);
  ASSERT_TRUE(WaitUntil([&] { return second.running.load(); }));
  EXPECT_NE(first.id.load(), second.id.load());
  EXPECT_EQ(t.GetThreadId(), second.id.load());
  std::int32_t code = 0;
  EXPECT_FALSE(t.GetExitCode(code));  // the second run's, still running
  t.Stop(5000);
  ASSERT_TRUE(t.GetExitCode(code));
  EXPECT_EQ(code, 2);
}

// A body that stops its own object and rearms it (a disconnect and a
// connect made inside a host callback) runs on; the next Stop ends it.
TEST(GatewayThread, BodyRearmedAfterItsOwnStopRunsOn) {
  struct Self {
    CYZThread* thread = nullptr;
    std::atomic<bool> stoppedBefore{false};
    std::atomic<bool> rearmed{false};
    std::atomic<int> passes{0};
  };
  CYZThread t("Ksft工作线程", &Capture);
  Self self;
  self.thread = &t;
  const auto body = [](void* arg) -> std::int32_t {
    auto* s = static_cast<Self*>(arg);
    s->thread->Stop(5000);
    s->stoppedBefore = CYZThread::StopRequested();
    s->rearmed = s->thread->Rearm();
    while (!CYZThread::StopRequested()) {
      ++s->passes;
      yz::plat::sleep_ms(1);
    }
    return 3;
  };
  ASSERT_EQ(t.Start(body, &self, "a"), 1);
  ASSERT_TRUE(WaitUntil([&] { return self.passes.load() > 2; }));
  EXPECT_TRUE(self.stoppedBefore.load());
  EXPECT_TRUE(self.rearmed.load());
  // Not the body's thread: nothing changes.
  EXPECT_FALSE(t.Rearm());
  std::int32_t code = 0;
  EXPECT_FALSE(t.GetExitCode(code));
  t.Stop(5000);
  ASSERT_TRUE(t.GetExitCode(code));
  EXPECT_EQ(code, 3);
  // Outside any run the stop is always requested.
  EXPECT_TRUE(CYZThread::StopRequested());
}

TEST(GatewayThread, BodyIgnoringTheStopEvent) {
  g_lines.Take();
  auto w = std::make_shared<Work>();
  auto t = std::make_unique<CYZThread>("Ksft工作线程", &Capture);
  ASSERT_EQ(t->Start(&IgnoresStop, w.get(), "Ksft工作线程", w), 1);
  ASSERT_TRUE(WaitUntil([&] { return w->running.load(); }));
  const std::uint32_t timeout = static_cast<std::uint32_t>(Scaled(100));
  const auto start = yz::test::Clock::now();
  t->Stop(timeout);
  EXPECT_GE(yz::test::MsSince(start), static_cast<long long>(timeout));
  EXPECT_FALSE(t->HasThread());
  EXPECT_EQ(t->GetThreadId(), 0u);
  const std::vector<std::string> lines = g_lines.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[CYZThread::Stop]线程[Ksft工作线程](", 0), 0u) << lines[0];
  // The object goes; the run keeps its own state.
  t.reset();
  if (yz::plat::stop_can_terminate()) {
    EXPECT_NE(lines[0].find("已强制终止"), std::string::npos) << lines[0];
    const int spins = w->spins;
    yz::plat::sleep_ms(static_cast<std::uint32_t>(Scaled(50)));
    EXPECT_EQ(w->spins.load(), spins);
    EXPECT_FALSE(w->finished.load());
  } else {
    EXPECT_NE(lines[0].find("不再等待，任其自行结束"), std::string::npos) << lines[0];
    const int spins = w->spins;
    ASSERT_TRUE(WaitUntil([&] { return w->spins.load() > spins; })) << "the thread was stopped";
    w->release = true;
    ASSERT_TRUE(WaitUntil([&] { return w->finished.load(); }));
    EXPECT_TRUE(w->sawStop.load());
  }
}

TEST(GatewayThread, ThrowingBody) {
  g_lines.Take();
  struct Row {
    const char* prefix;
    const char* name;
  };
  const Row rows[] = {
      {"Ksft工作线程", "Ksft工作线程"},
      {"XSpeedStock工作线程", "XSpeedStock工作线程"},
      // Cut to 63 bytes on a character: the prefix's four ASCII bytes leave
      // an odd count for the name's two-byte characters.
      {"Ksft", "工作线程工作线程工作线程工作线程工作线程工作线程工作线程工作线程"},
  };
  for (const Row& r : rows) {
    Work w;
    CYZThread t(r.prefix, &Capture);
    t.SetFaultHandler(&CountFault);
    ASSERT_EQ(t.Start(&Throws, &w, r.name), 1);
    const std::uint32_t id = t.GetThreadId();
    std::int32_t code = 0;
    ASSERT_TRUE(WaitUntil([&] { return t.GetExitCode(code) && w.faults.load() == 1; })) << r.name;
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(t.Faulted());
    EXPECT_TRUE(t.HasThread());  // kept until Stop
    t.Stop(5000);
    EXPECT_TRUE(t.Faulted());
    EXPECT_EQ(w.faults.load(), 1);

    const std::vector<std::string> lines = g_lines.Take();
    ASSERT_EQ(lines.size(), 1u) << r.name;
    std::string full = std::string(r.prefix) + r.name + "(" + std::to_string(id) + ")发生异常！";
    if (full.size() > 63) {
      // Whole characters only: the name is two-byte characters after four
      // ASCII bytes, so an even cut point past them.
      full.resize(62);
    }
    EXPECT_EQ(lines[0], full);
    EXPECT_LE(lines[0].size(), 63u);

    // A new run starts without the fault.
    Work calm;
    ASSERT_EQ(t.Start(&UntilStopped, &calm, r.name), 1);
    EXPECT_FALSE(t.Faulted());
    t.Stop(5000);
    EXPECT_EQ(w.faults.load(), 1);
  }
}

}  // namespace YZ_TEST_UNIT

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "yz/platform/thread.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::plat;
using yz::test::Clock;
using yz::test::MsSince;
using yz::test::WaitUntil;

// The bound for waits and stops that should end promptly, and the most such
// a call may take: far below the bound, so a call that ran into it fails.
const uint32_t kBound = static_cast<uint32_t>(yz::test::Scaled(yz::test::kWaitMs));
const long long kPrompt = kBound / 2;

TEST(Thread, RunsBodyAndReportsExitCodeAndId) {
  Thread t;
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(t.id(), 0u);
  std::atomic<uint32_t> inside_id{0};
  std::atomic<bool> inside_current{false};
  ASSERT_TRUE(t.start("worker", [&](const StopToken& token) -> uint32_t {
    inside_id = current_thread_id();
    inside_current = t.is_current();
    return token.stop_requested() ? 1u : 42u;
  }));
  EXPECT_TRUE(t.joinable());
  EXPECT_NE(t.id(), 0u);
  EXPECT_NE(t.id(), current_thread_id());
  EXPECT_FALSE(t.is_current());
  ASSERT_EQ(t.wait(kBound), ThreadWait::ended);
  EXPECT_TRUE(t.ended());
  EXPECT_EQ(t.exit_code(), std::optional<uint32_t>(42u));
  EXPECT_EQ(inside_id.load(), t.id());
  EXPECT_TRUE(inside_current.load());
  EXPECT_FALSE(t.threw());
  // A thread that ended by itself stops at once and releases the handle.
  EXPECT_EQ(t.stop(kBound), StopResult::ended);
  EXPECT_FALSE(t.joinable());
}

TEST(Thread, EmptyHandleHasNothingToWaitForOrStop) {
  Thread t;
  EXPECT_EQ(t.wait(0), ThreadWait::no_thread);
  EXPECT_EQ(t.stop(0), StopResult::no_thread);
  EXPECT_FALSE(t.suspend());
  EXPECT_FALSE(t.resume());
  EXPECT_FALSE(t.exit_code().has_value());
}

TEST(Thread, CooperativeThreadStopsWithinBound) {
  // One body sleeps on the stop event, the other polls the flag.
  Thread::Body bodies[] = {
      [](const StopToken& token) -> uint32_t {
        while (token.wait_for_stop(10'000) != WaitResult::signaled) {
        }
        return 7;
      },
      [](const StopToken& token) -> uint32_t {
        while (!token.stop_requested()) sleep_ms(5);
        return 7;
      },
  };
  for (auto& body : bodies) {
    Thread t;
    ASSERT_TRUE(t.start("coop", body));
    sleep_ms(30);
    EXPECT_FALSE(t.ended());
    EXPECT_EQ(t.wait(50), ThreadWait::timed_out);
    auto start = Clock::now();
    EXPECT_EQ(t.stop(kBound), StopResult::ended);
    EXPECT_LT(MsSince(start), kPrompt);
    EXPECT_FALSE(t.joinable());
  }
}

TEST(Thread, ThreadIgnoringStopIsLeftOrKilledAndCallerGoesOn) {
  // Everything the body uses is held by its captures.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto beats = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<std::atomic<int>> beats_alive = beats;
  Thread t;
  ASSERT_TRUE(t.start("stubborn", [release, beats](const StopToken&) -> uint32_t {
    while (!release->load()) {
      ++*beats;
      sleep_ms(2);
    }
    return 0;
  }));
  ASSERT_TRUE(WaitUntil([&] { return beats->load() > 0; }));

  auto start = Clock::now();
  StopResult result = t.stop(200, 0xFFFFFFFFu);
  long long took = MsSince(start);
  EXPECT_GE(took, 180);  // Windows' waits may end up to a timer tick early
  EXPECT_LT(took, 200 + kPrompt);
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(result, stop_can_terminate() ? StopResult::terminated : StopResult::not_stopped);

  int before = beats->load();
  if (result == StopResult::not_stopped) {
    // Left alive: still beating on state the caller no longer holds a handle to.
    EXPECT_TRUE(WaitUntil([&] { return beats->load() > before; }));
    release->store(true);
    beats.reset();
    // Its captures go once it returns by itself.
    EXPECT_TRUE(WaitUntil([&] { return beats_alive.expired(); }));
  } else {
    sleep_ms(60);
    EXPECT_EQ(beats->load(), before) << "a terminated thread must not run on";
  }
}

TEST(Thread, UnstoppableThreadDoesNotSpoilProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child stops a thread that never ends and leaves main while it runs:
  // the exit must be clean and prompt.
  EXPECT_EXIT(
      {
        auto spin = std::make_shared<std::atomic<long>>(0);
        Thread t;
        t.start("forever", [spin](const StopToken&) -> uint32_t {
          for (;;) {
            ++*spin;
            sleep_ms(1);
          }
        });
        while (spin->load() == 0) sleep_ms(1);
        StopResult r = t.stop(50);
        std::exit(r == StopResult::not_stopped || r == StopResult::terminated ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Thread, StoppingOrWaitingOnItselfIsRefusedAtOnce) {
  Thread t;
  std::atomic<int> stop_result{-1};
  std::atomic<int> wait_result{-1};
  std::atomic<long long> took{-1};
  ASSERT_TRUE(t.start("self", [&](const StopToken& token) -> uint32_t {
    auto start = Clock::now();
    stop_result = static_cast<int>(t.stop(kBound));
    wait_result = static_cast<int>(t.wait(kBound));
    took = MsSince(start);
    return token.stop_requested() ? 1u : 5u;
  }));
  ASSERT_EQ(t.wait(kBound), ThreadWait::ended);
  EXPECT_EQ(stop_result.load(), static_cast<int>(StopResult::refused_self));
  EXPECT_EQ(wait_result.load(), static_cast<int>(ThreadWait::refused_self));
  EXPECT_LT(took.load(), kPrompt);
  // The refusal changed nothing: no stop was requested, the handle survived.
  EXPECT_EQ(t.exit_code(), std::optional<uint32_t>(5u));
  EXPECT_TRUE(t.joinable());
}

TEST(Thread, StartSuspendedRunsOnlyAfterResume) {
  Thread t;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(t.start("later", [&](const StopToken&) -> uint32_t {
    ran = true;
    return 3;
  }, /*suspended=*/true));
  EXPECT_TRUE(t.suspended());
  EXPECT_NE(t.id(), 0u);
  sleep_ms(80);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(t.wait(0), ThreadWait::timed_out);
  ASSERT_TRUE(t.resume());
  ASSERT_EQ(t.wait(kBound), ThreadWait::ended);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(t.exit_code(), std::optional<uint32_t>(3u));
}

TEST(Thread, StopBeforeResumeSkipsTheBody) {
  Thread t;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(t.start("never", [&](const StopToken&) -> uint32_t {
    ran = true;
    return 3;
  }, /*suspended=*/true));
  auto start = Clock::now();
  EXPECT_EQ(t.stop(kBound), StopResult::ended);
  EXPECT_LT(MsSince(start), kPrompt);
  EXPECT_FALSE(ran.load());
}

TEST(Thread, SuspendHoldsThreadAtSafePointUntilResumeOrStop) {
  auto count = std::make_shared<std::atomic<int>>(0);
  Thread t;
  ASSERT_TRUE(t.start("gated", [count](const StopToken& token) -> uint32_t {
    while (token.safe_point()) {
      ++*count;
      sleep_ms(1);
    }
    return 9;
  }));
  ASSERT_TRUE(WaitUntil([&] { return count->load() > 0; }));

  // Nested like Win32 suspend counts: two suspends need two resumes.  A
  // thread just past its safe point when the gate closes counts once more
  // before the next one holds it; nothing beyond that, however long it waits.
  ASSERT_TRUE(t.suspend());
  ASSERT_TRUE(t.suspend());
  const int at_suspend = count->load();
  sleep_ms(100);
  EXPECT_LE(count->load(), at_suspend + 1);
  ASSERT_TRUE(t.resume());
  EXPECT_TRUE(t.suspended());
  sleep_ms(60);
  EXPECT_LE(count->load(), at_suspend + 1);
  const int held = count->load();
  ASSERT_TRUE(t.resume());
  EXPECT_FALSE(t.suspended());
  EXPECT_TRUE(WaitUntil([&] { return count->load() > held; }));

  // A stop is never held back by the gate.
  ASSERT_TRUE(t.suspend());
  sleep_ms(20);
  auto start = Clock::now();
  EXPECT_EQ(t.stop(kBound), StopResult::ended);
  EXPECT_LT(MsSince(start), kPrompt);
}

TEST(Thread, FreeSafePointAndTokenReachTheRunningThread) {
  Thread t;
  std::atomic<int> seen{0};
  std::atomic<bool> bothSaw{false};
  ASSERT_TRUE(t.start("free", [&](const StopToken&) -> uint32_t {
    // No token passed down: the thread finds its own.
    StopToken own = current_stop_token();
    if (own.empty()) return 1;
    while (safe_point()) {
      if (current_stop_requested()) break;
      ++seen;
      sleep_ms(1);
    }
    bothSaw = own.stop_requested() && current_stop_requested();
    return bothSaw ? 2u : 3u;
  }));
  ASSERT_TRUE(WaitUntil([&] { return seen.load() > 0; }));
  EXPECT_EQ(t.stop(kBound), StopResult::ended);
  // The stop reached the loop (through safe_point or the free flag); both agree.
  EXPECT_TRUE(bothSaw.load());
  // Outside any Thread run the free forms are inert.
  EXPECT_TRUE(current_stop_token().empty());
  EXPECT_TRUE(safe_point());
  EXPECT_EQ(current_stop_token().wait_for_stop(0), WaitResult::failed);
  EXPECT_FALSE(current_stop_requested());
}

TEST(Thread, ProcFormPassesArgumentAndReleasesKeepAlive) {
  struct Block {
    std::atomic<int> value{0};
  };
  auto block = std::make_shared<Block>();
  std::weak_ptr<Block> alive = block;
  Block* raw = block.get();
  Thread t;
  ASSERT_TRUE(t.start_proc("proc", [](void* arg) -> uint32_t {
    static_cast<Block*>(arg)->value = 11;
    return 12;
  }, raw, false, std::move(block)));
  ASSERT_EQ(t.wait(kBound), ThreadWait::ended);
  EXPECT_EQ(t.exit_code(), std::optional<uint32_t>(12u));
  // The run dropped its keep-alive reference on its way out.
  EXPECT_TRUE(alive.expired());
}

TEST(Thread, EscapingExceptionEndsRunWithAllBitsSet) {
  Thread t;
  ASSERT_TRUE(t.start("thrower", [](const StopToken&) -> uint32_t {
    throw std::runtime_error("boom");
  }));
  ASSERT_EQ(t.wait(kBound), ThreadWait::ended);
  EXPECT_TRUE(t.threw());
  EXPECT_EQ(t.exit_code(), std::optional<uint32_t>(0xFFFFFFFFu));
}

TEST(Thread, HandleReleasedWhileRunningNeitherBlocksNorKills) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    Thread t;
    ASSERT_TRUE(t.start(u"\u5347\u7EA7\u4E0B\u8F7D", [release, finished](const StopToken&) -> uint32_t {
      while (!release->load()) sleep_ms(2);
      *finished = true;
      return 0;
    }));
    // The body runs until released, so a close that waited for it would
    // hang: a watchdog releases it late, and the close must have returned
    // with the body still running.
    std::thread watchdog([release] {
      const auto start = Clock::now();
      while (!release->load() && MsSince(start) < kBound) sleep_ms(5);
      release->store(true);
    });
    t.close();
    EXPECT_FALSE(finished->load()) << "close waited for the thread";
    EXPECT_FALSE(t.joinable());
    release->store(true);
    watchdog.join();
  }
  EXPECT_TRUE(WaitUntil([&] { return finished->load(); }));
}

TEST(Thread, RestartAfterEndRunsAFreshRun) {
  Thread t;
  ASSERT_TRUE(t.start("run", [](const StopToken&) -> uint32_t { return 1; }));
  ASSERT_EQ(t.wait(kBound), ThreadWait::ended);
  uint32_t first = t.id();
  ASSERT_TRUE(t.start("\xC9\xFD\xBC\xB6\xCD\xAC\xB2\xBD", [](const StopToken& token) -> uint32_t {
    while (!token.stop_requested()) sleep_ms(1);
    return 2;
  }));
  EXPECT_FALSE(t.ended());
  EXPECT_FALSE(t.stop_requested()) << "the new run starts with a clear stop flag";
  (void)first;
  EXPECT_EQ(t.stop(kBound), StopResult::ended);
}

// A stop that arrives before the new thread has reached its function must not
// keep the function from running, nor let stop report the end before the
// function has returned.  Stopping right after start hits that window in most
// rounds, so many rounds catch it reliably.
TEST(Thread, StopRightAfterStartStillRunsTheFunctionToItsEnd) {
  struct Case {
    const char* what;
    bool suspended;  // started suspended, resumed before the stop
    uint32_t stop_ms;
  };
  const Case cases[] = {
      {"running, infinite stop", false, kInfinite},
      {"running, timed stop", false, kBound},
      {"resumed, infinite stop", true, kInfinite},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 200; ++round) {
      auto ran = std::make_shared<std::atomic<bool>>(false);
      Thread t;
      ASSERT_TRUE(t.start("early", [ran](const StopToken&) -> uint32_t {
        *ran = true;
        return 0;
      }, c.suspended)) << c.what;
      if (c.suspended) {
        ASSERT_TRUE(t.resume()) << c.what;
      }
      ASSERT_EQ(t.stop(c.stop_ms), StopResult::ended) << c.what << ", round " << round;
      ASSERT_TRUE(ran->load()) << c.what << ", round " << round;
    }
  }
  // The C form used by the thread classes, with a function that ignores the
  // flag for a while: the infinite stop lasts until it has returned.
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> done{false};
    Thread t;
    // Timed from before the start, so the whole sleep lies inside.
    const auto start = Clock::now();
    ASSERT_TRUE(t.start_proc("late", [](void* arg) -> uint32_t {
      sleep_ms(30);
      static_cast<std::atomic<bool>*>(arg)->store(true);
      return 0;
    }, &done));
    ASSERT_EQ(t.stop(kInfinite), StopResult::ended);
    EXPECT_TRUE(done.load()) << "round " << round;
    EXPECT_GE(MsSince(start), 30) << "round " << round;
  }
}

// A thread may release its own handle at once, even while start is still
// busy on the starting thread; the run then ends on its own and frees all it
// held.  Both forms: the function returns right away (its state may go while
// start still runs) or stays a moment.
TEST(Thread, ThreadClosingItsOwnHandleDuringStartHarmsNoOne) {
  for (uint32_t linger_ms : {0u, 1u}) {
    for (int round = 0; round < 200; ++round) {
      auto held = std::make_shared<int>(round);
      std::weak_ptr<int> alive = held;
      std::atomic<bool> closed{false};
      {
        Thread t;
        ASSERT_TRUE(t.start("selfclose", [&t, &closed, linger_ms, held](const StopToken&) -> uint32_t {
          t.close();
          closed = true;
          if (linger_ms != 0) sleep_ms(linger_ms);
          return 0;
        })) << "round " << round;
        held.reset();
        ASSERT_TRUE(WaitUntil([&] { return closed.load(); })) << "round " << round;
        EXPECT_FALSE(t.joinable());
        EXPECT_EQ(t.stop(0), StopResult::no_thread);
      }
      // Detached by its own close, the run still lets go of its captures.
      ASSERT_TRUE(WaitUntil([&] { return alive.expired(); })) << "round " << round;
    }
  }
}

TEST(Thread, SleepLastsAtLeastItsTime) {
  for (uint32_t ms : {0u, 1u, 60u}) {
    auto start = Clock::now();
    sleep_ms(ms);
    long long took = MsSince(start);
    EXPECT_GE(took + 20, static_cast<long long>(ms)) << ms;
    EXPECT_LT(took, ms + kPrompt) << ms;
  }
  yield_thread();
}

// The calling thread's processor time grows while it works, not while it
// sleeps.
TEST(Thread, CpuTimeCountsWorkNotSleep) {
  uint64_t before = thread_cpu_us();
  sleep_ms(50);
  EXPECT_LT(thread_cpu_us() - before, 20000u) << "a sleep counted as work";
  // Work until 20 ms of processor time have been used: a starved machine
  // stretches the real time this takes, not the count.
  before = thread_cpu_us();
  const auto start = Clock::now();
  volatile uint64_t sum = 0;
  while (thread_cpu_us() - before < 20000) {
    for (int i = 0; i < 10000; ++i) sum = sum + static_cast<uint64_t>(i);
    ASSERT_LT(MsSince(start), yz::test::Scaled(20000)) << "the processor time does not grow";
  }
}

}  // namespace

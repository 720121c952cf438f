#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "yz/platform/error.h"
#include "yz/platform/sync.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::plat;
using yz::test::Clock;
using yz::test::MsSince;
using yz::test::WaitUntil;

// Windows may end a wait up to one timer tick (15.6 ms) early; a loaded
// machine may end it late.  Beyond these bounds the wait is wrong.
constexpr long long kEarly = 20;
const long long kLate = yz::test::Scaled(1500);
// The bound for waits that should end long before it.
const uint32_t kBound = static_cast<uint32_t>(yz::test::Scaled(yz::test::kWaitMs));

TEST(Event, TimedWaitEndsWithinItsBound) {
  for (auto mode : {Event::Reset::manual, Event::Reset::automatic}) {
    Event e(mode);
    ASSERT_TRUE(e.valid());
    for (uint32_t ms : {0u, 150u}) {
      auto start = Clock::now();
      EXPECT_EQ(e.wait(ms), WaitResult::timeout);
      long long took = MsSince(start);
      EXPECT_GE(took, static_cast<long long>(ms) - kEarly) << "ms=" << ms;
      EXPECT_LE(took, ms + kLate) << "ms=" << ms;
    }
  }
}

TEST(Event, WaiterWakesPromptlyOnSet) {
  for (auto mode : {Event::Reset::manual, Event::Reset::automatic}) {
    Event e(mode);
    std::atomic<int> result{-1};
    std::atomic<long long> woke_at{0};
    auto start = Clock::now();
    std::thread waiter([&] {
      result = static_cast<int>(e.wait(kInfinite));
      woke_at = MsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long long set_at = MsSince(start);
    ASSERT_TRUE(e.set());
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::signaled));
    EXPECT_GE(woke_at.load(), set_at);
    EXPECT_LE(woke_at.load() - set_at, kLate);
  }
}

// A script of set (S), reset (R), wait(0) that must succeed (+) or time out
// (-), run on one thread from a given start state.
struct EventScript {
  Event::Reset mode;
  bool initially_set;
  const char* steps;
};

TEST(Event, ManualAndAutoResetSemantics) {
  const EventScript scripts[] = {
      {Event::Reset::manual, false, "-S+++R-"},
      {Event::Reset::manual, true, "++R-S+"},
      {Event::Reset::manual, false, "SS+R-"},
      {Event::Reset::automatic, false, "-S+-"},
      {Event::Reset::automatic, true, "+-"},
      {Event::Reset::automatic, false, "SS+-"},  // two sets with no waiter count once
      {Event::Reset::automatic, false, "SR-"},
      {Event::Reset::automatic, true, "R-S+-"},
  };
  for (const auto& s : scripts) {
    Event e(s.mode, s.initially_set);
    EXPECT_EQ(e.manual_reset(), s.mode == Event::Reset::manual);
    std::string trace;
    for (const char* p = s.steps; *p; ++p) {
      switch (*p) {
        case 'S': ASSERT_TRUE(e.set()); trace += 'S'; break;
        case 'R': ASSERT_TRUE(e.reset()); trace += 'R'; break;
        default: trace += e.wait(0) == WaitResult::signaled ? '+' : '-'; break;
      }
    }
    EXPECT_EQ(trace, s.steps) << "manual=" << (s.mode == Event::Reset::manual)
                              << " initially_set=" << s.initially_set;
  }
}

TEST(Event, ManualSetReleasesAllWaitersAutoSetReleasesOne) {
  struct Case {
    Event::Reset mode;
    int released_by_one_set;
  };
  for (const Case c : {Case{Event::Reset::manual, 3}, Case{Event::Reset::automatic, 1}}) {
    Event e(c.mode);
    std::atomic<int> released{0};
    std::atomic<int> waiting{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        ++waiting;
        if (e.wait(kBound) == WaitResult::signaled) ++released;
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return waiting.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into their waits
    e.set();
    ASSERT_TRUE(WaitUntil([&] { return released.load() >= c.released_by_one_set; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(released.load(), c.released_by_one_set);
    // An auto-reset event hands one set to one waiter: two more sets free the rest.
    if (c.mode == Event::Reset::automatic) {
      e.set();
      ASSERT_TRUE(WaitUntil([&] { return released.load() == 2; }));
      e.set();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
  }
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  CriticalSection cs;
  auto other_try = [&cs] {
    bool got = false;
    std::thread t([&] {
      got = cs.try_lock();
      if (got) cs.unlock();
    });
    t.join();
    return got;
  };
  cs.lock();
  {
    CriticalSectionLock nested(cs);  // the owner enters again
    EXPECT_TRUE(cs.try_lock());
    cs.unlock();
    EXPECT_FALSE(other_try());
  }
  // One level still held: the section must not be free yet.
  EXPECT_FALSE(other_try());
  cs.unlock();
  EXPECT_TRUE(other_try());
}

TEST(CriticalSection, SerialisesUnsynchronisedCounter) {
  CriticalSection cs;
  long counter = 0;  // deliberately not atomic
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        CriticalSectionLock hold(cs);
        counter = counter + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(Semaphore, CreationRefusesBadCounts) {
  struct Case {
    int32_t initial, maximum;
    bool valid;
  };
  const Case cases[] = {{0, 1, true},  {1, 1, true},   {5, 0x7FFFFFFF, true}, {2, 1, false},
                        {-1, 5, false}, {0, 0, false}, {0, -3, false}};
  for (const auto& c : cases) {
    set_last_error(0);
    Semaphore s(c.initial, c.maximum);
    EXPECT_EQ(s.valid(), c.valid) << c.initial << "/" << c.maximum;
    if (!c.valid) {
      EXPECT_EQ(last_error(), error_invalid_parameter()) << c.initial << "/" << c.maximum;
      EXPECT_EQ(s.wait(0), WaitResult::failed);
      EXPECT_FALSE(s.release(1));
    }
  }
}

TEST(Semaphore, ReleaseReportsPreviousCountAndRefusesToPassMaximum) {
  Semaphore s(1, 3);
  ASSERT_TRUE(s.valid());
  int32_t previous = -1;
  ASSERT_TRUE(s.release(2, &previous));
  EXPECT_EQ(previous, 1);
  // Full: every release is refused and the count stays at the maximum.
  for (int32_t n : {1, 2, 0x7FFFFFFF}) {
    set_last_error(0);
    previous = -1;
    EXPECT_FALSE(s.release(n, &previous)) << n;
    EXPECT_EQ(last_error(), error_too_many_posts()) << n;
    EXPECT_EQ(previous, -1) << "a refused release reports nothing";
  }
  for (int32_t n : {0, -1}) {
    EXPECT_FALSE(s.release(n)) << n;
    EXPECT_EQ(last_error(), error_invalid_parameter()) << n;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.wait(0), WaitResult::signaled) << i;
  EXPECT_EQ(s.wait(0), WaitResult::timeout);
  ASSERT_TRUE(s.release(1, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(Semaphore, TimedWaitAndWakeOnRelease) {
  Semaphore s(0, 10);
  auto start = Clock::now();
  EXPECT_EQ(s.wait(120), WaitResult::timeout);
  EXPECT_GE(MsSince(start), 120 - kEarly);
  EXPECT_LE(MsSince(start), 120 + kLate);

  // release(3) frees three blocked waiters at once, and no fourth until one
  // more release.
  std::atomic<int> got{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (s.wait(kBound) == WaitResult::signaled) ++got;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(s.release(3));
  ASSERT_TRUE(WaitUntil([&] { return got.load() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(got.load(), 3);
  ASSERT_TRUE(s.release(1));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(got.load(), 4);
}

// A word's sleep: it ends at once when the word no longer holds the value
// seen, within its bound when nothing changes it, and when another thread
// changes it and wakes the sleeper (without limit, so only the wake ends it).
TEST(WordWait, SleepsOnlyWhileTheWordHoldsTheValueSeen) {
  std::atomic<uint32_t> word{7};
  auto start = Clock::now();
  wait_on_word(word, 6, kInfinite);
  EXPECT_LE(MsSince(start), kLate) << "a word already changed sleeps";

  start = Clock::now();
  wait_on_word(word, 7, 150);
  EXPECT_LE(MsSince(start), 150 + kLate);

  std::atomic<bool> asleep{false};
  std::thread sleeper([&] {
    asleep = true;
    while (word.load() == 7) wait_on_word(word, 7, kInfinite);
  });
  ASSERT_TRUE(WaitUntil([&] { return asleep.load(); }));
  word.store(8);
  wake_word(word);
  sleeper.join();
  EXPECT_EQ(word.load(), 8u);
}

}  // namespace

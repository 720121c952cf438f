// The worker's post signal: a wait ends at once for a post made after its
// count was read, whether the post comes before the wait or while the worker
// sleeps, and ends by itself at its bound when nothing is posted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "yz/gateway/common/post_signal.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::gateway::PostSignal;
using yz::test::Clock;
using yz::test::MsSince;
using yz::test::PromptMs;

// Far longer than any prompt answer: a wait that runs to it has missed a post.
constexpr unsigned kLongWaitMs = 60000;

TEST(GatewayPostSignal, WaitEndsForPostsAfterItsCount) {
  struct Case {
    const char* name;
    int postsBeforeCount;
    int postsAfterCount;
  };
  const Case cases[] = {
      {"one post after the count", 0, 1},
      {"posts before and after the count", 3, 1},
      {"several posts after the count", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostSignal signal;
    for (int i = 0; i < c.postsBeforeCount; ++i) signal.Notify();
    const std::uint64_t seen = signal.Count();
    for (int i = 0; i < c.postsAfterCount; ++i) signal.Notify();
    EXPECT_NE(signal.Count(), seen);
    const auto start = Clock::now();
    signal.Wait(seen, kLongWaitMs);
    EXPECT_LT(MsSince(start), PromptMs(1000, kLongWaitMs));
  }
}

TEST(GatewayPostSignal, WaitWithoutPostEndsAtItsBound) {
  PostSignal signal;
  const std::uint64_t seen = signal.Count();
  const auto start = Clock::now();
  signal.Wait(seen, 20);
  // Ends by itself: well before the time a lost bound would take.
  EXPECT_LT(MsSince(start), PromptMs(5000, kLongWaitMs));
  EXPECT_EQ(signal.Count(), seen);
}

// Rounds of a worker that reads the count, says so and waits, and a poster
// that posts once it has heard: many posts land while the worker sleeps,
// and each must wake it.  The first wait that runs long ends the rounds.
TEST(GatewayPostSignal, PostWakesSleepingWorker) {
  constexpr int kRounds = 300;
  const unsigned bound = static_cast<unsigned>(yz::test::Scaled(3000));
  const long long prompt = PromptMs(1000, bound);
  PostSignal signal;
  std::atomic<int> ready{0};
  std::atomic<int> woken{0};
  std::atomic<bool> slow{false};
  std::thread worker([&] {
    for (int round = 1; round <= kRounds; ++round) {
      const std::uint64_t seen = signal.Count();
      ready.store(round);
      const auto start = Clock::now();
      signal.Wait(seen, bound);
      if (MsSince(start) >= prompt) slow.store(true);
      woken.store(round);
      if (slow.load()) return;
    }
  });
  for (int round = 1; round <= kRounds && !slow.load(); ++round) {
    while (ready.load() < round) std::this_thread::yield();
    signal.Notify();
    while (woken.load() < round) std::this_thread::yield();
  }
  worker.join();
  EXPECT_FALSE(slow.load()) << "a post left the worker asleep until its bound";
}

}  // namespace YZ_TEST_UNIT

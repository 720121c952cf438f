// The worker's post signal: a wait ends at once for a post made after its
// count was read, whether the post comes before the wait or while the worker
// sleeps, and ends by itself at its bound when nothing is posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "yz/gateway/common/post_signal.h"
#include "yz/platform/thread.h"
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
// that posts once it has heard: in every other round only after the
// longest look a wait makes before it sleeps has ended, so many posts land
// while the worker sleeps, and each must wake it; the others land while it
// looks.
// The first wait that runs long ends the rounds.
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
    if (round % 2 == 0) {
      // A sleep this short may not sleep at all on Windows: the clock is watched.
      const auto until = Clock::now() + std::chrono::microseconds(2 * PostSignal::kLongSpinUs);
      while (Clock::now() < until) std::this_thread::yield();
    }
    signal.Notify();
    while (woken.load() < round) std::this_thread::yield();
  }
  worker.join();
  EXPECT_FALSE(slow.load()) << "a post left the worker asleep until its bound";
}

// After a wait that a post ended the worker looks for the next post before
// it sleeps: a post then still ends the wait at once, and without one the
// wait still ends by itself.
TEST(GatewayPostSignal, WaitAfterAPostEndsAsAnyWait) {
  for (const bool posted : {true, false}) {
    SCOPED_TRACE(posted ? "posted while it looks" : "nothing posted");
    PostSignal signal;
    std::uint64_t seen = signal.Count();
    signal.Notify();
    signal.Wait(seen, kLongWaitMs);  // ended by the post
    seen = signal.Count();
    std::thread poster;
    if (posted) poster = std::thread([&] { signal.Notify(); });
    const auto start = Clock::now();
    signal.Wait(seen, posted ? kLongWaitMs : 20);
    EXPECT_LT(MsSince(start), PromptMs(posted ? 1000 : 5000, kLongWaitMs));
    if (poster.joinable()) poster.join();
    EXPECT_EQ(signal.Count() != seen, posted);
  }
}

// Makes signal's next looks long ones: a wait whose look runs out and whose
// sleep a post ends some hundreds of microseconds after it began.  Whether
// that was seen (a starved machine may post too late).
bool ArmLongLook(PostSignal& signal) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint64_t seen = signal.Count();
    std::atomic<bool> ready{false};
    std::thread poster([&] {
      while (!ready.load()) std::this_thread::yield();
      const auto until = Clock::now() + std::chrono::microseconds(2 * PostSignal::kSpinUs);
      while (Clock::now() < until) std::this_thread::yield();
      signal.Notify();
    });
    const auto start = Clock::now();
    ready.store(true);
    signal.Wait(seen, kLongWaitMs);
    const auto waitedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    poster.join();
    // Ended by the post after the look (no sooner than it was made) and
    // well within the long look's reach.
    if (waitedUs >= 2 * PostSignal::kSpinUs && waitedUs <= PostSignal::kLongSpinUs * 9 / 10) return true;
    // Ended by the post, so the next attempt looks first again.
  }
  return false;
}

// The look before a sleep follows only a wait that a post ended: a worker
// left idle, its waits running to their bound one after another, uses next
// to no processor time (with a look before every sleep it would spend about
// one look a wait: 34 ms over these 100 waits on a quiet machine), also
// after a post that came just after a look had run out, which makes the
// next looks long ones.  The cheapest of a few rounds counts: the fault
// costs its looks in every round, while a starved machine rarely inflates
// all of them.
TEST(GatewayPostSignal, IdleWorkerCostsNoCore) {
  constexpr std::uint64_t kWaits = 100;
  constexpr int kRounds = 5;
  for (const bool longLook : {false, true}) {
    SCOPED_TRACE(longLook ? "after a post just after a look" : "after a post");
    const std::uint64_t lookUs = longLook ? PostSignal::kLongSpinUs : PostSignal::kSpinUs;
    // One look is allowed for (the wait after the post), and for each wait's
    // own system calls half a short look (a sanitized build on a starved
    // machine spends up to a third of one on them), or 5 % of the time where
    // that is more: Windows counts a thread's time in scheduler ticks
    // (15.6 ms), and its 1 ms waits last about a tick each.
    std::uint64_t bestOverUs = UINT64_MAX;
    std::uint64_t bestCpuUs = 0;
    std::int64_t bestElapsedUs = 0;
    for (int round = 0; round < kRounds && bestOverUs != 0; ++round) {
      PostSignal signal;
      std::uint64_t seen = signal.Count();
      signal.Notify();
      signal.Wait(seen, kLongWaitMs);
      if (longLook && !ArmLongLook(signal)) continue;
      seen = signal.Count();
      const std::uint64_t cpuBefore = yz::plat::thread_cpu_us();
      const auto start = Clock::now();
      for (std::uint64_t i = 0; i < kWaits; ++i) signal.Wait(seen, 1);
      const auto elapsedUs =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      const std::uint64_t cpuUs = yz::plat::thread_cpu_us() - cpuBefore;
      const std::uint64_t allowed =
          lookUs + std::max<std::uint64_t>(kWaits * PostSignal::kSpinUs / 2,
                                           static_cast<std::uint64_t>(elapsedUs) / 20);
      const std::uint64_t overUs = cpuUs > allowed ? cpuUs - allowed : 0;
      if (overUs < bestOverUs) {
        bestOverUs = overUs;
        bestCpuUs = cpuUs;
        bestElapsedUs = elapsedUs;
      }
    }
    // A machine too starved to arm a long look in any round tests nothing.
    if (bestOverUs == UINT64_MAX) continue;
    EXPECT_EQ(bestOverUs, 0u) << "cheapest of " << kRounds << " rounds: " << bestCpuUs
                              << " us of processor over " << bestElapsedUs << " us";
  }
}

}  // namespace YZ_TEST_UNIT

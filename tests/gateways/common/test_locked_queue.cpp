// The shared locked queue under both lock kinds: order of several producers
// against one consumer (run under ThreadSanitizer), the put-back head, and
// the wipe hook on every copy the queue lets go of.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "yz/base/locks.h"
#include "yz/gateway/common/locked_queue.h"
#include "yz/section/section.h"

namespace YZ_TEST_UNIT {

// secret marks a copy that the wipe hook must count.
struct Item {
  int producer = 0;
  int seq = 0;
  bool secret = false;
};

std::atomic<int> Wiped{0};
struct CountWipe {
  // The hook clears secret after counting, so a copy it sees twice is counted only once.
  void operator()(Item& r) const noexcept {
    if (r.secret) ++Wiped;
    r.secret = false;
  }
};

template <class Lock>
class GatewayLockedQueue : public ::testing::Test {};
using Locks = ::testing::Types<MCriticalSection, YZCriticalSection, std::mutex>;
TYPED_TEST_SUITE(GatewayLockedQueue, Locks);

TYPED_TEST(GatewayLockedQueue, EachProducersOrderKept) {
  yz::gateway::LockedQueue<Item, TypeParam> queue;
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      // The callback sets seq to i, so each producer's records carry 0, 1, 2 and so on in push
      // order.
      for (int i = 0; i < kEach; ++i) queue.Push(Item{p, 0}, [i](Item& r) { r.seq = i; });
    });
  }
  int next[kProducers] = {};
  int taken = 0;
  Item r;
  while (taken < kProducers * kEach) {
    if (!queue.Pop(r)) {
      std::this_thread::yield();
      continue;
    }
    // Producers interleave, yet each one's records must come out in its own order.
    ASSERT_EQ(r.seq, next[r.producer]) << "producer " << r.producer;
    ++next[r.producer];
    ++taken;
    // A put-back record is the next one taken.
    if (taken % 97 == 0) {
      queue.PutBack(r);
      Item again;
      ASSERT_TRUE(queue.Pop(again));
      EXPECT_EQ(again.producer, r.producer);
      EXPECT_EQ(again.seq, r.seq);
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_FALSE(queue.Pop(r));
  EXPECT_EQ(queue.Count(), 0u);
}

TYPED_TEST(GatewayLockedQueue, EveryCopyLetGoIsWiped) {
  Wiped = 0;
  {
    yz::gateway::LockedQueue<Item, TypeParam, CountWipe> queue;
    // Pop wipes the queue's own copy (1). RemoveIf drops seq 1, 3, 5, 7 and 9 (6 in all), leaving
    // 2, 4, 6 and 8. Clear wipes those four (10), and the destructor wipes the last three pushes
    // (13).
    for (int i = 0; i < 10; ++i) queue.Push(Item{0, i, true});
    Item r;
    ASSERT_TRUE(queue.Pop(r));
    EXPECT_TRUE(r.secret) << "the taken copy is the caller's";
    EXPECT_EQ(Wiped.load(), 1);
    EXPECT_EQ(queue.RemoveIf([](const Item& x) { return x.seq % 2 == 1; }), 5);
    EXPECT_EQ(Wiped.load(), 6);
    EXPECT_EQ(queue.Count(), 4u);
    queue.Clear();
    EXPECT_EQ(Wiped.load(), 10);
    for (int i = 0; i < 3; ++i) queue.Push(Item{0, i, true});
  }
  EXPECT_EQ(Wiped.load(), 13) << "freed with the queue";
}

}  // namespace YZ_TEST_UNIT

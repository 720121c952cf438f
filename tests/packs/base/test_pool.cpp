// The slot pool: hand-out order, exhaustion, return order, size 0, and the
// locked form shared by threads that take and return slots.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "yz/base/queues.h"

namespace YZ_TEST_UNIT {

TEST(ResourceRecord, HandsOutInOrderThenRefusesAndReusesLast) {
  MResourceRecordSt pool;
  ASSERT_EQ(pool.Init(64), 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(pool.Get(), i);
  EXPECT_EQ(pool.Get(), MErrorCode::kResourceNoneFree);
  EXPECT_EQ(pool.Put(5), 1);
  EXPECT_EQ(pool.Get(), 5);
  EXPECT_EQ(pool.Get(), MErrorCode::kResourceNoneFree);
}

TEST(ResourceRecord, ReturnedNumbersQueueBehindTheFreeOnes) {
  MResourceRecordSt pool;
  ASSERT_EQ(pool.Init(4), 1);
  EXPECT_EQ(pool.Get(), 0);
  EXPECT_EQ(pool.Get(), 1);
  EXPECT_EQ(pool.Put(0), 1);
  // 2 and 3 were free before 0 came back.
  EXPECT_EQ(pool.Get(), 2);
  EXPECT_EQ(pool.Get(), 3);
  EXPECT_EQ(pool.Get(), 0);
  // A full pool refuses a further number and keeps its order.
  MResourceRecordSt full;
  ASSERT_EQ(full.Init(3), 1);
  EXPECT_EQ(full.Put(9), MErrorCode::kResourceFull);
  EXPECT_EQ(full.GetFreeCount(), 3u);
  EXPECT_EQ(full.Get(), 0);
}

TEST(ResourceRecord, SizeZeroAndBadCountsAnswerEmptyAndFull) {
  struct Case {
    const char* what;
    bool init;
    std::uint32_t n;
    int init_result;
  };
  const Case cases[] = {
      {"never initialised", false, 0, 1},
      {"zero slots", true, 0, 1},
      {"above the limit", true, 65535, MErrorCode::kResourceNoMemory},
  };
  for (const Case& c : cases) {
    MResourceRecordSt pool;
    if (c.init) {
      EXPECT_EQ(pool.Init(c.n), c.init_result) << c.what;
    }
    EXPECT_EQ(pool.Get(), MErrorCode::kResourceNoneFree) << c.what;
    EXPECT_EQ(pool.Put(1), MErrorCode::kResourceFull) << c.what;
  }
  MResourceRecordSt biggest;
  ASSERT_EQ(biggest.Init(65534), 1);
  EXPECT_EQ(biggest.GetFreeCount(), 65534u);
  int last = -1;
  for (int i = 0; i < 65534; ++i) last = biggest.Get();
  EXPECT_EQ(last, 65533);
  EXPECT_EQ(biggest.Get(), MErrorCode::kResourceNoneFree);
}

// Threads take slots and give them back; at no time may two threads hold the
// same number, and every number is free again at the end.
TEST(ResourceRecordMt, NoNumberIsHeldTwice) {
  MResourceRecordMt pool;
  ASSERT_EQ(pool.Init(16), 1);
  std::atomic<int> owners[16] = {};
  std::atomic<bool> twice{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const int n = pool.Get();
        if (n < 0) continue;
        if (owners[n].fetch_add(1) != 0) twice = true;
        owners[n].fetch_sub(1);
        while (pool.Put(static_cast<std::uint16_t>(n)) != 1) std::this_thread::yield();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(twice);
  std::set<int> seen;
  for (int i = 0; i < 16; ++i) seen.insert(pool.Get());
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 15);
}

}  // namespace

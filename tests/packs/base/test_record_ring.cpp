// The record ring: capacity, order across the wrap, size 0, and the locked
// form with several producers and one consumer.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "yz/base/queues.h"

namespace YZ_TEST_UNIT {

struct Rec {
  std::uint32_t producer;
  std::uint32_t sequence;
  char text[6];
};

TEST(LoopGroup, SixtyFourHoldSixtyThreeInOrder) {
  MLoopGroupSt<Rec> ring;
  ASSERT_EQ(ring.Init(64), 1);
  Rec out{};
  EXPECT_EQ(ring.Get(out), MErrorCode::kLoopGroupEmpty);
  for (std::uint32_t i = 0; i < 63; ++i) ASSERT_EQ(ring.Put(Rec{0, i, "abcde"}), 1) << i;
  EXPECT_EQ(ring.Put(Rec{0, 63, "x"}), MErrorCode::kLoopGroupFull);
  EXPECT_EQ(ring.GetCount(), 63u);
  // Drain half, refill across the end of the array, and read all in order.
  for (std::uint32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(ring.Get(out), 1);
    ASSERT_EQ(out.sequence, i);
  }
  for (std::uint32_t i = 63; i < 103; ++i) ASSERT_EQ(ring.Put(Rec{0, i, "fghij"}), 1) << i;
  EXPECT_EQ(ring.Put(Rec{}), MErrorCode::kLoopGroupFull);
  for (std::uint32_t i = 40; i < 103; ++i) {
    ASSERT_EQ(ring.Get(out), 1);
    EXPECT_EQ(out.sequence, i);
    EXPECT_STREQ(out.text, i < 63 ? "abcde" : "fghij");
  }
  EXPECT_EQ(ring.Get(out), MErrorCode::kLoopGroupEmpty);
}

TEST(LoopGroup, SizeZeroAnswersFullAndEmpty) {
  MLoopGroupSt<Rec> never;
  Rec r{};
  EXPECT_EQ(never.Put(r), MErrorCode::kLoopGroupFull);
  EXPECT_EQ(never.Get(r), MErrorCode::kLoopGroupEmpty);
  MLoopGroupMt<Rec> cleared;
  ASSERT_EQ(cleared.Init(4), 1);
  ASSERT_EQ(cleared.Put(r), 1);
  cleared.Clear();
  EXPECT_EQ(cleared.Put(r), MErrorCode::kLoopGroupFull);
  EXPECT_EQ(cleared.Get(r), MErrorCode::kLoopGroupEmpty);
  MLoopGroupSt<Rec> one;  // one record of room holds none
  ASSERT_EQ(one.Init(1), 1);
  EXPECT_EQ(one.Put(r), MErrorCode::kLoopGroupFull);
}

// Each producer's records must arrive complete and in its own order.
TEST(LoopGroupMt, ProducersKeepTheirOrder) {
  // Every full or empty ring costs the spinning threads a turn of the
  // scheduler; on two loaded cores 60000 records through 16 slots took more
  // than two minutes.  64 slots still fill and wrap hundreds of times.
  MLoopGroupMt<Rec> ring;
  ASSERT_EQ(ring.Init(64), 1);
  constexpr std::uint32_t kEach = 5000;
  constexpr int kProducers = 3;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&ring, p] {
      for (std::uint32_t i = 0; i < kEach;) {
        Rec r{static_cast<std::uint32_t>(p), i, {}};
        r.text[0] = static_cast<char>('a' + p);
        if (ring.Put(r) == 1) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::uint32_t next[kProducers] = {};
  bool ok = true;
  for (std::uint32_t got = 0; got < kEach * kProducers;) {
    Rec r{};
    if (ring.Get(r) != 1) {
      std::this_thread::yield();
      continue;
    }
    ok = ok && r.producer < kProducers && r.sequence == next[r.producer] && r.text[0] == 'a' + int(r.producer);
    if (r.producer < kProducers) ++next[r.producer];
    ++got;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ring.IsEmpty());
}

}  // namespace

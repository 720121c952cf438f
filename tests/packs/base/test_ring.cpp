// The byte ring: wrap-around, full and empty, size 0, and the locked form
// shared by a producer and a consumer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "yz/base/queues.h"

namespace YZ_TEST_UNIT {

std::string Take(MCharLoopGroupSt& ring, std::uint32_t maximum) {
  std::string out(maximum, '\0');
  const int n = ring.Get(out.data(), maximum);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

TEST(CharLoopGroup, TenBytesHoldNineAndWrapAroundTheEnd) {
  MCharLoopGroupSt ring;
  ASSERT_EQ(ring.Init(10), 1);
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.Put("abcdefghi", 9), 9);
  EXPECT_EQ(ring.Put("j", 1), MErrorCode::kCharLoopFull);
  EXPECT_EQ(ring.GetCount(), 9u);
  EXPECT_EQ(Take(ring, 4), "abcd");
  // Write index at 9: "1234" goes into the last byte and the first three.
  EXPECT_EQ(ring.Put("1234", 4), 4);
  EXPECT_EQ(ring.Put("x", 1), MErrorCode::kCharLoopFull);
  // A maximum beyond the contents returns only what is there, in order,
  // across the wrap.
  EXPECT_EQ(Take(ring, 100), "efghi1234");
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(Take(ring, 5), "");
}

TEST(CharLoopGroup, RefusedPutKeepsContentsAndIndices) {
  MCharLoopGroupSt ring;
  ASSERT_EQ(ring.Init(8), 1);
  ASSERT_EQ(ring.Put("hello", 5), 5);
  EXPECT_EQ(ring.Put("abc", 3), MErrorCode::kCharLoopFull);  // 2 free
  EXPECT_EQ(ring.Put("ab", 2), 2);
  EXPECT_EQ(Take(ring, 8), "helloab");
}

TEST(CharLoopGroup, EveryStartOffsetAndLengthRoundTrips) {
  // For each start offset of the write index and each length that fits,
  // the bytes come back unchanged: catches an off-by-one in the wrap split.
  constexpr std::uint16_t kSize = 13;
  for (std::uint16_t offset = 0; offset < kSize; ++offset) {
    for (std::uint32_t len = 0; len < kSize; ++len) {
      MCharLoopGroupSt ring;
      ASSERT_EQ(ring.Init(kSize), 1);
      std::vector<std::uint8_t> pad(offset, 0xEE);
      if (offset != 0) {
        ASSERT_EQ(ring.Put(pad.data(), offset), offset);
        ASSERT_EQ(Take(ring, offset).size(), offset);
      }
      std::string data;
      for (std::uint32_t i = 0; i < len; ++i) data += static_cast<char>('A' + (i * 7 + offset) % 26);
      ASSERT_EQ(ring.Put(data.data(), len), static_cast<int>(len)) << offset << "/" << len;
      EXPECT_EQ(Take(ring, kSize), data) << offset << "/" << len;
    }
  }
}

TEST(CharLoopGroup, ResetClearAndSizeZeroAnswerFullAndEmpty) {
  MCharLoopGroupSt never;  // never initialised
  EXPECT_TRUE(never.IsEmpty());
  EXPECT_EQ(never.Put("a", 1), MErrorCode::kCharLoopFull);
  char c;
  EXPECT_EQ(never.Get(&c, 1), 0);
  EXPECT_EQ(never.GetFree(), 0u);

  MCharLoopGroupSt ring;
  ASSERT_EQ(ring.Init(4), 1);
  ASSERT_EQ(ring.Put("abc", 3), 3);
  ring.Reset();
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.Put("xyz", 3), 3);
  EXPECT_EQ(Take(ring, 3), "xyz");
  ring.Clear();
  EXPECT_EQ(ring.GetSize(), 0);
  EXPECT_EQ(ring.Put("a", 1), MErrorCode::kCharLoopFull);
  // Re-initialising throws the contents away.
  ASSERT_EQ(ring.Init(4), 1);
  ASSERT_EQ(ring.Put("ab", 2), 2);
  ASSERT_EQ(ring.Init(4), 1);
  EXPECT_TRUE(ring.IsEmpty());

  MCharLoopGroupMt locked;
  EXPECT_EQ(locked.Put("a", 1), MErrorCode::kCharLoopFull);
  EXPECT_EQ(locked.Get(&c, 1), 0);
}

TEST(CharLoopGroup, RuntimeClassesNameTheirBases) {
  MCharLoopGroupMt mt;
  const MRuntimeClass* rc = mt.GetRuntimeClass();
  ASSERT_STREQ(rc->GetName(), "MCharLoopGroupMt");
  ASSERT_STREQ(rc->GetBase()->GetName(), "MCharLoopGroupSt");
  EXPECT_STREQ(rc->GetBase()->GetBase()->GetName(), "MObject");
}

// A producer writes a numbered byte stream in uneven chunks, retrying while
// the ring is full; the consumer must read the same stream back in order.
TEST(CharLoopGroupMt, ProducerAndConsumerSeeOneOrderedStream) {
  MCharLoopGroupMt ring;
  ASSERT_EQ(ring.Init(97), 1);
  constexpr std::uint32_t kTotal = 200000;
  std::thread producer([&] {
    std::uint8_t chunk[31];
    std::uint32_t next = 0;
    std::uint32_t size = 1;
    while (next < kTotal) {
      const std::uint32_t n = std::min<std::uint32_t>(size, kTotal - next);
      for (std::uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>((next + i) * 31u);
      if (ring.Put(chunk, n) == static_cast<int>(n)) {
        next += n;
        size = size % 31 + 1;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::uint32_t got = 0;
  bool ordered = true;
  std::uint8_t buf[53];
  while (got < kTotal) {
    const int n = ring.Get(buf, sizeof buf);
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    for (int i = 0; i < n; ++i) ordered = ordered && buf[i] == static_cast<std::uint8_t>((got + i) * 31u);
    got += static_cast<std::uint32_t>(n);
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(got, kTotal);
  EXPECT_TRUE(ring.IsEmpty());
}

}  // namespace

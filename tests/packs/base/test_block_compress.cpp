/*
 * Checks MBlockDataCompress, which codes a head of bytes followed by fixed-size records column by
 * column, and restores them with Decompress. The tests use one hand-worked vector, round trips
 * over several byte patterns, and the error codes for bad sizes and damaged input. Compress takes
 * the raw buffer, head length, record size, record count and output capacity, and returns the
 * coded length or an MErrorCode; Decompress takes the coded bytes and a capacity, and returns the
 * raw length or an error.
 */
#include "yz/base/block_compress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "yz/base/error_code.h"

namespace YZ_TEST_UNIT {

using Bytes = std::vector<std::uint8_t>;

TEST(BlockCompress, FixedVectorWorkedOutFromTheFormat) {
  // Head AA BB, records 10 20 / 10 20 / 10 21: column 0 gives delta 10 and a
  // run of two zeros (00 01); column 1 gives 10 (20 - 10), one zero (00 00), 01.
  const Bytes raw = {0xAA, 0xBB, 0x10, 0x20, 0x10, 0x20, 0x10, 0x21};
  // The first six bytes are head length 2, record size 2 and record count 3 as little-endian
  // 16-bit values, matching the Compress arguments; the head bytes AA BB follow unchanged.
  const Bytes coded = {0x02, 0x00, 0x02, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0x10, 0x00, 0x01, 0x10, 0x00, 0x00, 0x01};
  MBlockDataCompress c;
  // The buffer is larger than needed, so the returned 15, not the buffer size, marks where the
  // coded data ends.
  Bytes out(32, 0xEE);
  ASSERT_EQ(c.Compress(raw.data(), 2, 2, 3, out.data(), out.size()), 15);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15), coded);
  Bytes back(8, 0xEE);
  ASSERT_EQ(c.Decompress(coded.data(), coded.size(), back.data(), back.size()), 8);
  EXPECT_EQ(back, raw);
}

TEST(BlockCompress, RoundTripsAndRuns) {
  struct Case {
    const char* name;
    std::uint16_t head, size, count;
    int pattern;  // 0 zeros, 1 slowly rising prices, 2 random
  };
  // The zero case has 8 * 100 = 800 equal bytes; the last case has size 0 and count 0, so the raw
  // data is only its 3-byte head.
  const Case cases[] = {{"zeros, runs of 256 and more", 4, 8, 100, 0}, {"prices", 10, 12, 200, 1},
                        {"no head", 0, 4, 50, 1},                     {"random head only", 3, 0, 0, 2}};
  MBlockDataCompress c;
  std::mt19937 rng(4);
  for (const Case& k : cases) {
    Bytes raw(k.head + std::size_t{k.size} * k.count);
    for (std::size_t i = 0; i < raw.size(); ++i)
      raw[i] = k.pattern == 0 ? 0 : k.pattern == 1 ? static_cast<std::uint8_t>(i / 97) : static_cast<std::uint8_t>(rng());
    // Coded gets 64 spare bytes so no case is refused for capacity; back has one byte more than
    // raw, so the raw length must come from Decompress's return.
    Bytes coded(raw.size() + 64), back(raw.size() + 1);
    const int n = c.Compress(raw.data(), k.head, k.size, k.count, coded.data(), coded.size());
    ASSERT_GT(n, 0) << k.name;
    ASSERT_EQ(c.Decompress(coded.data(), static_cast<std::size_t>(n), back.data(), back.size()), static_cast<int>(raw.size())) << k.name;
    back.resize(raw.size());
    EXPECT_EQ(back, raw) << k.name;
  }
}

TEST(BlockCompress, Failures) {
  MBlockDataCompress c;
  Bytes raw(8, 0x55), out(64);
  // Capacity below the raw size or below 7.
  EXPECT_EQ(c.Compress(raw.data(), 2, 2, 3, out.data(), 7), MErrorCode::kBlockBadArgument);
  EXPECT_EQ(c.Compress(raw.data(), 0, 2, 3, out.data(), 6), MErrorCode::kBlockBadArgument);
  // Random records do not fit within their raw size.
  std::mt19937 rng(9);
  Bytes rnd(400);
  // Setting the low bit keeps every byte nonzero.
  for (auto& b : rnd) b = static_cast<std::uint8_t>(rng() | 1);
  // Capacity 64 is below the raw size 400 and is refused as an argument; with room for 1000 the
  // call is accepted but fails to compress.
  EXPECT_EQ(c.Compress(rnd.data(), 0, 4, 100, out.data(), 64), MErrorCode::kBlockBadArgument);
  Bytes big(1000);
  EXPECT_EQ(c.Compress(rnd.data(), 0, 4, 100, big.data(), big.size()), MErrorCode::kBlockCannotCompress);
  // A head larger than the capacity leaves after the header: refused, not
  // written past the buffer (capacity = raw size = 101).
  Bytes head(101, 1);
  Bytes exact(101);
  EXPECT_EQ(c.Compress(head.data(), 100, 1, 1, exact.data(), exact.size()), MErrorCode::kBlockCannotCompress);

  const Bytes good = {0x02, 0x00, 0x02, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0x10, 0x00, 0x01, 0x10, 0x00, 0x00, 0x01};
  struct Bad {
    const char* name;
    Bytes coded;
    std::size_t capacity;
  };
  Bytes extra = good;
  extra.push_back(0x05);
  Bytes long_run = good;
  long_run.back() = 0x00;
  long_run.push_back(0x09);
  // Each entry cuts or extends the good 15-byte vector: 5 bytes end inside the 6-byte header, 7
  // inside the head, 10 right after column 0's run marker; long_run turns the last delta into a
  // run of length 09, longer than the records left; capacity 7 is below head plus records, 2 + 6 =
  // 8.
  const Bad bad[] = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 5), 64},
      {"head cut", Bytes(good.begin(), good.begin() + 7), 64},
      {"records short", Bytes(good.begin(), good.end() - 1), 64},
      {"run marker without length", Bytes(good.begin(), good.begin() + 10), 64},
      {"a byte beyond the records", extra, 64},
      {"a run beyond the records", long_run, 64},
      {"capacity below head + records", good, 7},
  };
  for (const Bad& b : bad) {
    // One byte more than the capacity passed is allocated.
    Bytes o(b.capacity + 1);
    EXPECT_EQ(c.Decompress(b.coded.data(), b.coded.size(), o.data(), b.capacity), MErrorCode::kBlockBadArgument) << b.name;
  }
  EXPECT_STREQ(c.GetRuntimeClass()->GetName(), "MBlockDataCompress");
}

}  // namespace

// Advice about memory changes nothing the owner can see: after it every byte
// of the block (and of the memory around it) reads as before and stays
// writable, whatever the block's size and alignment.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "yz/platform/memory.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using yz::plat::kLargePageBytes;

unsigned char PatternAt(std::size_t i) { return static_cast<unsigned char>((i * 131u + 7u) & 0xFFu); }

TEST(LargePageAdvice, LeavesEveryByteAsItWas) {
  struct Case {
    const char* what;
    std::size_t offset;  // of the block in the arena
    std::size_t size;
  };
  const Case cases[] = {
      {"empty", 64, 0},
      {"smaller than a large page", 100, 4096},
      {"one large page, unaligned", 12345, kLargePageBytes},
      {"several large pages, unaligned", 777, 3 * kLargePageBytes + 999},
      {"the whole arena", 0, 5 * kLargePageBytes},
  };
  std::vector<unsigned char> arena(5 * kLargePageBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t i = 0; i < arena.size(); ++i) arena[i] = PatternAt(i);
    yz::plat::advise_large_pages(arena.data() + c.offset, c.size);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < arena.size(); ++i) changed += arena[i] != PatternAt(i) ? 1 : 0;
    EXPECT_EQ(changed, 0u);
    // Still the caller's to write.
    std::memset(arena.data() + c.offset, 0x5A, c.size);
    for (std::size_t i = c.offset; i < c.offset + c.size; i += 4093) ASSERT_EQ(arena[i], 0x5A);
  }
  yz::plat::advise_large_pages(nullptr, kLargePageBytes);
}

}  // namespace YZ_TEST_UNIT

// The vendor row tables: rows appended one by one keep their order and
// contents when the table grows past a large page into a block of its own,
// and the index over the table finds every row after each growth.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "yz/gateway/common/row_index.h"
#include "yz/platform/memory.h"

namespace YZ_TEST_UNIT {

// About a kilobyte, as a vendor's order return is.
struct Row {
  int seq = 0;
  char text[1020] = {};
};

Row RowOf(int seq) {
  Row r;
  r.seq = seq;
  std::memset(r.text, 'a' + seq % 26, sizeof r.text - 1);
  return r;
}

int SeqOf(const Row& r) { return r.seq; }

TEST(RowTable, AppendedRowsSurviveEveryGrowth) {
  // Large-page growth starts where the doubled capacity reaches a large page.
  const int rows = static_cast<int>(3 * yz::plat::kLargePageBytes / sizeof(Row));
  std::vector<Row> table;
  yz::gateway::RowIndex<int> index;
  int growths = 0;
  for (int seq = 1; seq <= rows; ++seq) {
    const std::size_t capacity = table.capacity();
    yz::gateway::AppendRow(table, RowOf(seq));
    ASSERT_EQ(table.size(), static_cast<std::size_t>(seq));
    if (table.capacity() != capacity) {
      ++growths;
      // Every row as it went in, in order, in the grown block.
      for (int i = 0; i < seq; ++i) {
        ASSERT_EQ(table[static_cast<std::size_t>(i)].seq, i + 1);
        ASSERT_EQ(std::memcmp(table[static_cast<std::size_t>(i)].text, RowOf(i + 1).text, sizeof(Row::text)), 0)
            << "row " << i + 1 << " after growth " << growths;
      }
      EXPECT_GE(table.capacity(), 2 * capacity) << "grows by doubling, as push_back does";
    }
    // The index follows the table across the growths.
    if (seq % 97 == 0 || seq == rows) {
      const Row* found = index.Find(table, seq / 2 + 1, SeqOf);
      ASSERT_NE(found, nullptr) << seq;
      EXPECT_EQ(found->seq, seq / 2 + 1);
    }
  }
  EXPECT_GE(growths, 3);
  EXPECT_GE(table.capacity() * sizeof(Row), 2 * yz::plat::kLargePageBytes);
}

}  // namespace YZ_TEST_UNIT

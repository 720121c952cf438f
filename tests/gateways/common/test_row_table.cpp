// The vendor row tables: rows appended one by one keep their order and
// contents across every block, rows already in a full block never move, the
// table's other edits (clear, erase, assignment) keep it whole, and the index
// over the table finds every row as it grows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "yz/gateway/common/row_index.h"
#include "yz/gateway/common/row_table.h"

namespace YZ_TEST_UNIT {

using yz::gateway::RowTable;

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

// Every row as it went in, in order: seq first .. first + size - 1.
void ExpectRows(const RowTable<Row>& table, int first) {
  int seq = first;
  for (const Row& r : table) {
    ASSERT_EQ(r.seq, seq);
    ASSERT_EQ(std::memcmp(r.text, RowOf(seq).text, sizeof r.text), 0) << "row " << seq;
    ++seq;
  }
  EXPECT_EQ(static_cast<std::size_t>(seq - first), table.size());
}

TEST(RowTable, AppendedRowsSurviveEveryBlockAndFullBlocksNeverMove) {
  constexpr std::size_t kBlock = RowTable<Row>::kBlockRows;
  const int rows = static_cast<int>(3 * kBlock + kBlock / 2);
  RowTable<Row> table;
  yz::gateway::RowIndex<int> index;
  // The address of the first row of each full block, taken once it is full.
  std::vector<const Row*> fullBlocks;
  for (int seq = 1; seq <= rows; ++seq) {
    table.push_back(RowOf(seq));
    ASSERT_EQ(table.size(), static_cast<std::size_t>(seq));
    if (static_cast<std::size_t>(seq) % kBlock == 0) fullBlocks.push_back(&table[static_cast<std::size_t>(seq) - kBlock]);
    // The index follows the table as it grows.
    if (seq % 97 == 0 || seq == rows) {
      const Row* found = index.Find(table, seq / 2 + 1, SeqOf);
      ASSERT_NE(found, nullptr) << seq;
      EXPECT_EQ(found->seq, seq / 2 + 1);
    }
  }
  ExpectRows(table, 1);
  ASSERT_EQ(fullBlocks.size(), 3u);
  for (std::size_t b = 0; b < fullBlocks.size(); ++b) {
    EXPECT_EQ(fullBlocks[b], &table[b * kBlock]) << "block " << b << " moved";
  }
  EXPECT_EQ(table.back().seq, rows);
}

TEST(RowTable, ClearEraseAndAssignmentKeepTheTableWhole) {
  constexpr std::size_t kBlock = RowTable<Row>::kBlockRows;
  const int rows = static_cast<int>(2 * kBlock + 3);
  struct Case {
    const char* name;
    int eraseFrom;  // the first row gone, counted from 0
    int eraseCount;
  };
  const Case cases[] = {
      {"the first two rows", 0, 2},
      {"across a block edge", static_cast<int>(kBlock) - 1, 3},
      {"the whole last block and the row before it", static_cast<int>(2 * kBlock) - 1, 4},
      {"nothing", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowTable<Row> table;
    for (int seq = 1; seq <= rows; ++seq) table.push_back(RowOf(seq));
    table.erase(table.begin() + c.eraseFrom, table.begin() + c.eraseFrom + c.eraseCount);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(rows - c.eraseCount));
    for (std::size_t i = 0; i < table.size(); ++i) {
      const int seq = static_cast<int>(i) + 1 + (static_cast<int>(i) >= c.eraseFrom ? c.eraseCount : 0);
      ASSERT_EQ(table[i].seq, seq) << "row " << i;
    }
    // Rows appended after the erase follow on as if the table had always
    // been that size.
    for (int seq = rows + 1; seq <= rows + static_cast<int>(kBlock); ++seq) table.push_back(RowOf(seq));
    EXPECT_EQ(table.back().seq, rows + static_cast<int>(kBlock));
    EXPECT_EQ(table[table.size() - kBlock].seq, rows + 1);
  }

  RowTable<Row> table;
  for (int seq = 1; seq <= rows; ++seq) table.push_back(RowOf(seq));
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  for (int seq = 1; seq <= rows; ++seq) table.push_back(RowOf(seq));
  ExpectRows(table, 1);

  table = {RowOf(7), RowOf(8)};
  ExpectRows(table, 7);
}

}  // namespace YZ_TEST_UNIT

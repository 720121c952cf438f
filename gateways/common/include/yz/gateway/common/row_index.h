// An index over a table of vendor rows held in a vector, so that a return
// finds its row without a walk over the day's rows.  The table stays the
// vector the queries and the cached answers read; the index follows it:
// rows appended since the last look-up are indexed on the next one, a table
// that shrank or a hit on a row that no longer holds its key rebuilds the
// index.  Code that replaces rows in place calls Reset.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "yz/platform/memory.h"

namespace yz::gateway {

// Appends row to a table that grows row by row through the day.  Past a
// large page a table grows (doubling, as push_back would) into a block
// advised for large pages before its rows are copied in: each first touch
// of a small page is a fault, which a table of thousands of returns would
// otherwise take every few rows on the worker.
template <class Row>
void AppendRow(std::vector<Row>& rows, const Row& row) {
  if (rows.size() == rows.capacity()) {
    const std::size_t want = rows.capacity() < 8 ? 8 : 2 * rows.capacity();
    if (want * sizeof(Row) >= yz::plat::kLargePageBytes) {
      std::vector<Row> grown;
      grown.reserve(want);
      yz::plat::advise_large_pages(grown.data(), grown.capacity() * sizeof(Row));
      grown.assign(rows.begin(), rows.end());
      rows.swap(grown);
    }
  }
  rows.push_back(row);
}

template <class Key, class Hash = std::hash<Key>>
class RowIndex {
 public:
  // The first row whose key (keyOf of the row) equals key, or null.
  template <class Row, class KeyOf>
  Row* Find(std::vector<Row>& rows, const Key& key, KeyOf keyOf) {
    for (int pass = 0; pass < 2; ++pass) {
      if (indexed_ > rows.size()) Reset();
      for (; indexed_ < rows.size(); ++indexed_) at_.emplace(keyOf(rows[indexed_]), indexed_);
      const auto it = at_.find(key);
      if (it == at_.end()) return nullptr;
      if (keyOf(rows[it->second]) == key) return &rows[it->second];
      Reset();  // the rows changed behind the index
    }
    return nullptr;
  }
  // Forgets every row: the next look-up indexes the table afresh.
  void Reset() {
    at_.clear();
    indexed_ = 0;
  }

 private:
  std::unordered_map<Key, std::size_t, Hash> at_;
  std::size_t indexed_ = 0;
};

}  // namespace yz::gateway

// An index over a table of vendor rows (a RowTable, or a vector), so that a
// return finds its row without a walk over the day's rows.  The table stays
// what the queries and the cached answers read; the index follows it:
// rows appended since the last look-up are indexed on the next one, a table
// that shrank or a hit on a row that no longer holds its key rebuilds the
// index.  Code that replaces rows in place calls Reset.
#pragma once

#include <cstddef>
#include <type_traits>
#include <unordered_map>

namespace yz::gateway {

template <class Key, class Hash = std::hash<Key>>
class RowIndex {
 public:
  // The first row whose key (keyOf of the row) equals key, or null.
  template <class Rows, class KeyOf>
  auto Find(Rows& rows, const Key& key, KeyOf keyOf) -> std::remove_reference_t<decltype(rows[0])>* {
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

// A table of vendor rows that grows row by row through the day (the order
// and trade returns).  Rows live in blocks of one large page each, which
// never move: an append copies only its own row, where a vector's doubling
// copied the whole table into fresh pages on the worker, a stall of
// milliseconds once the table held tens of thousands of rows.  The first
// block grows as a vector does up to its full size, so a table of a few
// rows costs a few rows.  Full blocks are advised for large pages.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "yz/platform/memory.h"

namespace yz::gateway {

template <class Row>
class RowTable {
 public:
  // Rows a block holds: one large page of them.
  static constexpr std::size_t kBlockRows =
      sizeof(Row) >= yz::plat::kLargePageBytes ? 1 : yz::plat::kLargePageBytes / sizeof(Row);

  template <class Table, class Value>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iter() = default;
    Iter(Table* table, std::size_t at) : table_(table), at_(at) {}
    reference operator*() const { return (*table_)[at_]; }
    pointer operator->() const { return &(*table_)[at_]; }
    Iter& operator++() {
      ++at_;
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++at_;
      return was;
    }
    Iter operator+(difference_type n) const { return Iter(table_, at_ + static_cast<std::size_t>(n)); }
    difference_type operator-(const Iter& other) const {
      return static_cast<difference_type>(at_) - static_cast<difference_type>(other.at_);
    }
    bool operator==(const Iter& other) const { return at_ == other.at_; }
    bool operator!=(const Iter& other) const { return at_ != other.at_; }
    std::size_t Index() const { return at_; }

   private:
    Table* table_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = Iter<RowTable, Row>;
  using const_iterator = Iter<const RowTable, const Row>;

  RowTable() = default;
  RowTable(std::initializer_list<Row> rows) { append(rows.begin(), rows.size()); }
  RowTable& operator=(std::initializer_list<Row> rows) {
    clear();
    append(rows.begin(), rows.size());
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Row& operator[](std::size_t i) noexcept { return blocks_[i / kBlockRows][i % kBlockRows]; }
  const Row& operator[](std::size_t i) const noexcept { return blocks_[i / kBlockRows][i % kBlockRows]; }
  Row& back() noexcept { return (*this)[size_ - 1]; }

  iterator begin() noexcept { return iterator(this, 0); }
  iterator end() noexcept { return iterator(this, size_); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size_); }

  void push_back(const Row& row) {
    if (blocks_.empty() || Full(blocks_.back())) Grow();
    blocks_.back().push_back(row);
    ++size_;
  }
  void append(const Row* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) push_back(rows[i]);
  }
  // The rows [first, last) leave; the rows after them move up.
  template <class It>
  void erase(It first, It last) {
    const std::size_t from = first.Index();
    const std::size_t gone = last.Index() - from;
    for (std::size_t i = from; i + gone < size_; ++i) (*this)[i] = (*this)[i + gone];
    for (std::size_t i = 0; i < gone; ++i) {
      blocks_.back().pop_back();
      --size_;
      if (blocks_.back().empty() && blocks_.size() > 1) blocks_.pop_back();
    }
  }
  // Every row goes; the first block keeps its room, the others are freed.
  void clear() {
    if (blocks_.empty()) return;
    blocks_.resize(1);
    blocks_.front().clear();
    size_ = 0;
  }

 private:
  static bool Full(const std::vector<Row>& block) {
    return block.size() == block.capacity() || block.size() >= kBlockRows;
  }
  // Room for the next row: the first block doubles up to a full block, the
  // blocks after it come full-sized.  Every block but the last holds
  // kBlockRows rows, which is what indexing relies on.
  void Grow() {
    if (blocks_.size() == 1 && blocks_.front().size() < kBlockRows) {
      std::vector<Row>& first = blocks_.front();
      const std::size_t want = first.capacity() < 8 ? 8 : 2 * first.capacity();
      first.reserve(want < kBlockRows ? want : kBlockRows);
      return;
    }
    const bool first = blocks_.empty();
    std::vector<Row>& block = blocks_.emplace_back();
    block.reserve(first && kBlockRows > 8 ? 8 : kBlockRows);
    if (!first) yz::plat::advise_large_pages(block.data(), kBlockRows * sizeof(Row));
  }

  std::vector<std::vector<Row>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace yz::gateway

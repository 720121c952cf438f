// A table of vendor rows that grows row by row through the day (the order
// and trade returns).  Rows live in blocks of one large page each, which
// never move: an append copies only its own row, where a vector's doubling
// copied the whole table into fresh pages on the worker, a stall of
// milliseconds once the table held tens of thousands of rows.  The first
// block grows as a vector does up to its full size, so a table of a few
// rows costs a few rows.  The blocks after it are aligned to a large page
// and advised for one, so filling them takes one fault a block.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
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
    Iter operator+(difference_type n) const { return Iter(table_, at_ + static_cast<std::size_t>(n)); }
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
  RowTable(const RowTable&) = delete;
  RowTable& operator=(const RowTable&) = delete;
  RowTable& operator=(std::initializer_list<Row> rows) {
    clear();
    append(rows.begin(), rows.size());
    return *this;
  }
  ~RowTable() {
    for (std::size_t b = 0; b < blocks_.size(); ++b) Free(b);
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
    if (size_ == Room()) Grow();
    std::memcpy(static_cast<void*>(&(*this)[size_]), &row, sizeof(Row));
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
    size_ -= gone;
    while (blocks_.size() > 1 && size_ <= (blocks_.size() - 1) * kBlockRows) {
      Free(blocks_.size() - 1);
      blocks_.pop_back();
    }
  }
  // Every row goes; the first block keeps its room, the others are freed.
  void clear() {
    while (blocks_.size() > 1) {
      Free(blocks_.size() - 1);
      blocks_.pop_back();
    }
    size_ = 0;
  }

 private:
  // The rows the blocks hold before the next one is needed.
  std::size_t Room() const noexcept {
    return blocks_.size() <= 1 ? first_rows_ : blocks_.size() * kBlockRows;
  }
  // Room for the next row: the first block doubles up to a full block (its
  // rows copied along, at most a block of them), the blocks after it come
  // full-sized, aligned to a large page and advised for large pages.
  void Grow() {
    if (first_rows_ < kBlockRows) {
      const std::size_t want = first_rows_ == 0 ? 8 : 2 * first_rows_;
      const std::size_t rows = want < kBlockRows ? want : kBlockRows;
      Row* grown = static_cast<Row*>(::operator new(rows * sizeof(Row)));
      if (!blocks_.empty()) {
        std::memcpy(static_cast<void*>(grown), blocks_.front(), size_ * sizeof(Row));
        Free(0);
        blocks_.front() = grown;
      } else {
        blocks_.push_back(grown);
      }
      first_rows_ = rows;
      return;
    }
    blocks_.reserve(blocks_.size() + 1);
    Row* block = static_cast<Row*>(::operator new(kBlockBytes, std::align_val_t{yz::plat::kLargePageBytes}));
    yz::plat::advise_large_pages(block, kBlockBytes);
    blocks_.push_back(block);
  }
  void Free(std::size_t b) noexcept {
    if (b == 0) {
      ::operator delete(static_cast<void*>(blocks_[b]));
    } else {
      ::operator delete(static_cast<void*>(blocks_[b]), std::align_val_t{yz::plat::kLargePageBytes});
    }
  }

  static_assert(std::is_trivially_copyable_v<Row> && std::is_trivially_destructible_v<Row>,
                "rows are vendor structures, copied as bytes");
  static constexpr std::size_t kBlockBytes = kBlockRows * sizeof(Row);

  // Every block but the last holds kBlockRows rows, which indexing relies on.
  std::vector<Row*> blocks_;
  // The rows the first block has room for: fewer than kBlockRows until it
  // has grown to a full block.
  std::size_t first_rows_ = 0;
  std::size_t size_ = 0;
};

}  // namespace yz::gateway

// CYZList: a doubly linked list in the manner of the list the trade manager
// passes in, whose positions are 32-bit ids on every build.
//
// A position is a positive 31-bit number drawn from a counter, never an
// address.  Nodes live in one table whose size is a power of two; a node sits
// in the slot given by the low bits of its position, so a look-up is one
// index and one compare.  A position that was removed, or never handed out,
// finds a free slot or a slot holding another position and is refused:
// Lookup returns null and the walking calls return 0.  (A stale position is
// taken for a new one only after the counter has come round, 2^31 nodes
// later.)  The table doubles when it is half full and keeps its size when
// nodes go, so appends after warm-up allocate nothing.
//
// Not thread-safe: its owner locks.
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace yz::comm {

// An answer position or a list position; 0 is the null position.
using POSITION = std::uint32_t;

template <class T>
class CYZList {
 public:
  CYZList() = default;
  CYZList(const CYZList&) = delete;
  CYZList& operator=(const CYZList&) = delete;

  int GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  POSITION GetHeadPosition() const { return head_; }
  POSITION GetTailPosition() const { return tail_; }

  // The new node's position, or 0 when no memory is left.
  POSITION AddTail(const T& value) { return Insert(value, tail_, 0); }
  POSITION AddHead(const T& value) { return Insert(value, 0, head_); }

  bool IsValid(POSITION pos) const { return Slot(pos) != nullptr; }
  // The value at pos, or null for a position that is not in the list.
  T* Lookup(POSITION pos) {
    Node* n = Slot(pos);
    return n != nullptr ? &n->value : nullptr;
  }
  const T* Lookup(POSITION pos) const {
    const Node* n = Slot(pos);
    return n != nullptr ? &n->value : nullptr;
  }
  // Neighbours of pos; 0 at either end and for a position not in the list.
  POSITION Next(POSITION pos) const {
    const Node* n = Slot(pos);
    return n != nullptr ? n->next : 0;
  }
  POSITION Prev(POSITION pos) const {
    const Node* n = Slot(pos);
    return n != nullptr ? n->prev : 0;
  }

  // Removes the node at pos; false when pos is not in the list.
  bool RemoveAt(POSITION pos) {
    Node* n = Slot(pos);
    if (n == nullptr) return false;
    if (n->prev != 0) Slot(n->prev)->next = n->next; else head_ = n->next;
    if (n->next != 0) Slot(n->next)->prev = n->prev; else tail_ = n->prev;
    *n = Node{};
    --count_;
    return true;
  }

  void RemoveAll() {
    for (Node& n : slots_) n = Node{};
    head_ = tail_ = 0;
    count_ = 0;
  }

 private:
  struct Node {
    POSITION id = 0;  // 0: free slot
    POSITION prev = 0;
    POSITION next = 0;
    T value{};
  };
  static constexpr POSITION kMaxPosition = 0x7FFFFFFF;
  static constexpr std::size_t kFirstSize = 16;

  std::size_t Mask() const { return slots_.size() - 1; }

  Node* Slot(POSITION pos) {
    if (pos == 0 || slots_.empty()) return nullptr;
    Node& n = slots_[pos & Mask()];
    return n.id == pos ? &n : nullptr;
  }
  const Node* Slot(POSITION pos) const {
    if (pos == 0 || slots_.empty()) return nullptr;
    const Node& n = slots_[pos & Mask()];
    return n.id == pos ? &n : nullptr;
  }

  // Keeps the table at most half full; false when no memory is left.
  bool Reserve() {
    const std::size_t needed = static_cast<std::size_t>(count_ + 1) * 2;
    if (needed <= slots_.size()) return true;
    std::size_t size = slots_.empty() ? kFirstSize : slots_.size() * 2;
    while (size < needed) size *= 2;
    try {
      std::vector<Node> grown(size);
      // Two positions in distinct slots of the old table differ in its
      // mask bits, so they never meet in the larger table either.
      for (Node& n : slots_)
        if (n.id != 0) grown[n.id & (size - 1)] = std::move(n);
      slots_.swap(grown);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  POSITION NewPosition() {
    // At least half the slots are free, so the search ends within the table.
    for (;;) {
      counter_ = counter_ >= kMaxPosition ? 1 : counter_ + 1;
      if (slots_[counter_ & Mask()].id == 0) return counter_;
    }
  }

  POSITION Insert(const T& value, POSITION prev, POSITION next) {
    if (!Reserve()) return 0;
    const POSITION pos = NewPosition();
    Node& n = slots_[pos & Mask()];
    n.id = pos;
    n.prev = prev;
    n.next = next;
    n.value = value;
    if (prev != 0) Slot(prev)->next = pos; else head_ = pos;
    if (next != 0) Slot(next)->prev = pos; else tail_ = pos;
    ++count_;
    return pos;
  }

  std::vector<Node> slots_;
  POSITION head_ = 0;
  POSITION tail_ = 0;
  POSITION counter_ = 0;
  int count_ = 0;
};

}  // namespace yz::comm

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

  int GetCount() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }
  POSITION GetHeadPosition() const { return m_nHead; }
  POSITION GetTailPosition() const { return m_nTail; }

  // The new node's position, or 0 when no memory is left.
  POSITION AddTail(const T& value) { return Insert(value, m_nTail, 0); }
  POSITION AddHead(const T& value) { return Insert(value, 0, m_nHead); }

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
    if (n->prev != 0) Slot(n->prev)->next = n->next; else m_nHead = n->next;
    if (n->next != 0) Slot(n->next)->prev = n->prev; else m_nTail = n->prev;
    *n = Node{};
    --m_nCount;
    return true;
  }

  void RemoveAll() {
    for (Node& n : m_Slots) n = Node{};
    m_nHead = m_nTail = 0;
    m_nCount = 0;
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

  std::size_t Mask() const { return m_Slots.size() - 1; }

  Node* Slot(POSITION pos) {
    if (pos == 0 || m_Slots.empty()) return nullptr;
    Node& n = m_Slots[pos & Mask()];
    return n.id == pos ? &n : nullptr;
  }
  const Node* Slot(POSITION pos) const {
    if (pos == 0 || m_Slots.empty()) return nullptr;
    const Node& n = m_Slots[pos & Mask()];
    return n.id == pos ? &n : nullptr;
  }

  // Keeps the table at most half full; false when no memory is left.
  bool Reserve() {
    const std::size_t needed = static_cast<std::size_t>(m_nCount + 1) * 2;
    if (needed <= m_Slots.size()) return true;
    std::size_t size = m_Slots.empty() ? kFirstSize : m_Slots.size() * 2;
    while (size < needed) size *= 2;
    try {
      std::vector<Node> grown(size);
      // Two positions in distinct slots of the old table differ in its
      // mask bits, so they never meet in the larger table either.
      for (Node& n : m_Slots)
        if (n.id != 0) grown[n.id & (size - 1)] = std::move(n);
      m_Slots.swap(grown);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  POSITION NewPosition() {
    // At least half the slots are free, so the search ends within the table.
    for (;;) {
      m_nCounter = m_nCounter >= kMaxPosition ? 1 : m_nCounter + 1;
      if (m_Slots[m_nCounter & Mask()].id == 0) return m_nCounter;
    }
  }

  POSITION Insert(const T& value, POSITION prev, POSITION next) {
    if (!Reserve()) return 0;
    const POSITION pos = NewPosition();
    Node& n = m_Slots[pos & Mask()];
    n.id = pos;
    n.prev = prev;
    n.next = next;
    n.value = value;
    if (prev != 0) Slot(prev)->next = pos; else m_nHead = pos;
    if (next != 0) Slot(next)->prev = pos; else m_nTail = pos;
    ++m_nCount;
    return pos;
  }

  std::vector<Node> m_Slots;
  POSITION m_nHead = 0;
  POSITION m_nTail = 0;
  POSITION m_nCounter = 0;
  int m_nCount = 0;
};

}  // namespace yz::comm

// LockedQueue: a first-in, first-out list of records held by value, under a
// lock of its own, with a wipe hook that runs on every copy the queue lets
// go of (taken, removed, cleared or freed with the queue), so a record that
// held a password leaves nothing behind in freed memory.
//
// Lock is any lock with lock()/unlock() (MCriticalSection) or
// Enter()/Leave() (YZCriticalSection).  The lock is held only while a record
// is copied in or out or the list is walked; the wipe hook runs under it.
//
// A taken record's node, wiped, is kept for the next push (up to kSpareNodes
// of them), so a queue in steady use allocates nothing per record and no
// node goes back to the heap of another thread.
#pragma once

#include <cstddef>
#include <list>
#include <utility>

namespace yz::gateway {

// The wipe hook of records that never hold a secret.
struct NoWipe {
  template <class T>
  void operator()(T&) const noexcept {}
};

// The list of a queue, without a lock: records by value, the wipe hook run
// on every copy it lets go of, and up to kSpareNodes wiped nodes of taken
// records kept for the next append.  The owner holds its lock around every
// call.
template <class T, class Wipe = NoWipe, std::size_t Spare = 64>
class RecordList {
 public:
  static constexpr std::size_t kSpareNodes = Spare;

  RecordList() = default;
  ~RecordList() { Clear(); }
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  // At the tail, on a spare node when there is one.
  void Append(const T& record) {
    if (spare_.empty()) {
      items_.push_back(record);
      return;
    }
    spare_.front() = record;
    items_.splice(items_.end(), spare_, spare_.begin());
  }
  // A new tail, on a spare node when there is one (else a value-initialised
  // one), for the caller to fill.
  T& AppendSlot() {
    if (spare_.empty()) return items_.emplace_back();
    items_.splice(items_.end(), spare_, spare_.begin());
    return items_.back();
  }
  T& Back() { return items_.back(); }
  const T& Front() const { return items_.front(); }
  // The head into out; false when the list is empty.
  bool PopFront(T& out) {
    return PopFront(out, [](T& r) -> T& { return r; });
  }
  // The part of the head that part(head) names into out.
  template <class Out, class Part>
  bool PopFront(Out& out, Part part) {
    if (items_.empty()) return false;
    out = part(items_.front());
    Wipe{}(items_.front());
    if (spare_.size() < kSpareNodes) {
      spare_.splice(spare_.begin(), items_, items_.begin());
    } else {
      items_.pop_front();
    }
    return true;
  }
  void PushFront(const T& record) { items_.push_front(record); }
  template <class Pred>
  int RemoveIf(Pred& pred) {
    int removed = 0;
    for (auto it = items_.begin(); it != items_.end();) {
      if (pred(static_cast<const T&>(*it))) {
        Wipe{}(*it);
        it = items_.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }
  void Clear() {
    for (T& r : items_) Wipe{}(r);
    items_.clear();
  }
  std::size_t Size() const noexcept { return items_.size(); }

 private:
  std::list<T> items_;
  std::list<T> spare_;  // wiped nodes of taken records
};

template <class T, class Lock, class Wipe = NoWipe>
class LockedQueue {
 public:
  using Record = T;
  static constexpr std::size_t kSpareNodes = RecordList<T, Wipe>::kSpareNodes;

  LockedQueue() = default;
  // Waits once for a holder still inside, then wipes every record.
  ~LockedQueue() {
    Enter();
    Leave();
  }
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;

  void Push(const T& record) {
    Hold hold(*this);
    list_.Append(record);
  }
  // Push, with stamp run on the queued copy under the lock (a generation,
  // the time of posting).
  template <class Stamp>
  void Push(const T& record, Stamp stamp) {
    Hold hold(*this);
    list_.Append(record);
    stamp(list_.Back());
  }
  // The head into out; false when the queue is empty.
  bool Pop(T& out) {
    Hold hold(*this);
    return list_.PopFront(out);
  }
  // Before the current head, so it is the next one taken.
  void PutBack(const T& record) {
    Hold hold(*this);
    list_.PushFront(record);
  }
  // Removes (and wipes) the records the predicate names; how many.
  template <class Pred>
  int RemoveIf(Pred pred) {
    Hold hold(*this);
    return list_.RemoveIf(pred);
  }
  void Clear() {
    Hold hold(*this);
    list_.Clear();
  }
  std::size_t Count() const {
    Hold hold(*this);
    return list_.Size();
  }

 private:
  void Enter() const {
    if constexpr (requires(Lock& l) { l.Enter(); }) {
      lock_.Enter();
    } else {
      lock_.lock();
    }
  }
  void Leave() const {
    if constexpr (requires(Lock& l) { l.Leave(); }) {
      lock_.Leave();
    } else {
      lock_.unlock();
    }
  }
  struct Hold {
    explicit Hold(const LockedQueue& q) : queue(q) { queue.Enter(); }
    ~Hold() { queue.Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    const LockedQueue& queue;
  };

  mutable Lock lock_;
  RecordList<T, Wipe> list_;
};

}  // namespace yz::gateway

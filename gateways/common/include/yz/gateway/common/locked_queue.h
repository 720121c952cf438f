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

template <class T, class Lock, class Wipe = NoWipe>
class LockedQueue {
 public:
  static constexpr std::size_t kSpareNodes = 64;

  LockedQueue() = default;
  // Waits once for a holder still inside, then wipes every record.
  ~LockedQueue() {
    Enter();
    Leave();
    for (T& r : items_) Wipe{}(r);
  }
  LockedQueue(const LockedQueue&) = delete;
  LockedQueue& operator=(const LockedQueue&) = delete;

  void Push(const T& record) {
    Hold hold(*this);
    Append(record);
  }
  // Push, with stamp run on the queued copy under the lock (a generation,
  // the time of posting).
  template <class Stamp>
  void Push(const T& record, Stamp stamp) {
    Hold hold(*this);
    Append(record);
    stamp(items_.back());
  }
  // The head into out; false when the queue is empty.
  bool Pop(T& out) {
    Hold hold(*this);
    if (items_.empty()) return false;
    out = items_.front();
    Wipe{}(items_.front());
    if (spare_.size() < kSpareNodes) {
      spare_.splice(spare_.begin(), items_, items_.begin());
    } else {
      items_.pop_front();
    }
    return true;
  }
  // Before the current head, so it is the next one taken.
  void PutBack(const T& record) {
    Hold hold(*this);
    items_.push_front(record);
  }
  // Removes (and wipes) the records the predicate names; how many.
  template <class Pred>
  int RemoveIf(Pred pred) {
    Hold hold(*this);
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
    Hold hold(*this);
    for (T& r : items_) Wipe{}(r);
    items_.clear();
  }
  std::size_t Count() const {
    Hold hold(*this);
    return items_.size();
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
  // At the tail, on a spare node when there is one.
  void Append(const T& record) {
    if (spare_.empty()) {
      items_.push_back(record);
      return;
    }
    spare_.front() = record;
    items_.splice(items_.end(), spare_, spare_.begin());
  }
  struct Hold {
    explicit Hold(const LockedQueue& q) : queue(q) { queue.Enter(); }
    ~Hold() { queue.Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    const LockedQueue& queue;
  };

  mutable Lock lock_;
  std::list<T> items_;
  std::list<T> spare_;  // wiped nodes of taken records
};

}  // namespace yz::gateway

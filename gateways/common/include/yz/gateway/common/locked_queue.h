// LockedQueue: a first-in, first-out list of records held by value, under a
// lock of its own, with a wipe hook that runs on every copy the queue lets
// go of (taken, removed, cleared or freed with the queue), so a record that
// held a password leaves nothing behind in freed memory.
//
// Lock is any lock with lock()/unlock() (MCriticalSection) or
// Enter()/Leave() (YZCriticalSection).  The lock is held only while a record
// is copied in or out or the list is walked; the wipe hook runs under it.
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
    items_.push_back(record);
  }
  // Push, with stamp run on the queued copy under the lock (a generation,
  // the time of posting).
  template <class Stamp>
  void Push(const T& record, Stamp stamp) {
    Hold hold(*this);
    items_.push_back(record);
    stamp(items_.back());
  }
  // The head into out; false when the queue is empty.
  bool Pop(T& out) {
    Hold hold(*this);
    if (items_.empty()) return false;
    out = items_.front();
    Wipe{}(items_.front());
    items_.pop_front();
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
  struct Hold {
    explicit Hold(const LockedQueue& q) : queue(q) { queue.Enter(); }
    ~Hold() { queue.Leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    const LockedQueue& queue;
  };

  mutable Lock lock_;
  std::list<T> items_;
};

}  // namespace yz::gateway

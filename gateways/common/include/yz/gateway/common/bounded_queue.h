// BoundedQueue: the answer/event queue of a plug-in connection.
//
// The vendor's threads append copies of its callbacks; the worker takes
// them.  When the queue holds its bound, a poster waits until the worker has
// taken a record, so a vendor that floods its callbacks is held on its own
// thread (its socket then fills and the peer's flow control takes over) and
// memory stays bounded.  Nothing is dropped.  A post never waits when it is
// made on the worker's own thread (a vendor that calls back inside a
// request), while the queue is stopping (a disconnect, a worker that ended),
// or once the worker has taken nothing for kStallMs: a worker held up
// elsewhere never deadlocks a vendor thread that it waits for.
//
// Two lanes.  A record is posted as an answer that goes first (kFirst), an
// answer that keeps its place (kInOrder) or a push (kPush); the lanes share
// the lock and the bound.  Answers are taken in their posting order, pushes
// in theirs; a kFirst answer is taken before every push, any other record
// only after every record posted before it.  So an answer overtakes pushes
// and never another answer, and a push never overtakes anything.  Posts
// that name no lane are kFirst: a plug-in that never posts a push keeps one
// first-in, first-out list.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "yz/gateway/common/locked_queue.h"

namespace yz::gateway {

// The bound of a connection's answer/event queue: records, and bytes.
inline constexpr std::size_t kEventQueueRecords = 4096;
inline constexpr std::size_t kEventQueueBytes = std::size_t{8} << 20;

// The calling thread's id, as SetConsumer expects it.
std::uint32_t CurrentThreadId() noexcept;

// The lane of a posted record (see BoundedQueue).
enum class Lane : unsigned char { kFirst, kInOrder, kPush };

template <class T, class Wipe = NoWipe>
class BoundedQueue {
 public:
  // A worker that takes nothing for this long no longer holds posters.
  static constexpr std::uint32_t kStallMs = 1000;
  static constexpr std::size_t DefaultBound() noexcept {
    return std::max<std::size_t>(1, std::min(kEventQueueRecords, kEventQueueBytes / sizeof(T)));
  }

  explicit BoundedQueue(std::size_t bound = DefaultBound()) : bound_(std::max<std::size_t>(1, bound)) {}
  // Waits once for a holder still inside, then wipes every record.
  ~BoundedQueue() { std::lock_guard<std::mutex> hold(lock_); }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t Bound() const noexcept { return bound_; }
  // The thread that takes the records (the worker); 0 for none.
  void SetConsumer(std::uint32_t threadId) noexcept { consumer_.store(threadId, std::memory_order_release); }
  // While set, no post waits; setting it releases the waiting posters.
  void SetStopping(bool stopping) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = stopping;
    }
    if (stopping) room_.notify_all();
  }

  void Push(const T& record) {
    Push(record, [](T&) {});
  }
  // Push, with stamp run on the queued copy under the lock.
  template <class Stamp>
  void Push(const T& record, Stamp stamp, Lane lane = Lane::kFirst) {
    std::unique_lock<std::mutex> hold(lock_);
    if (SizeLocked() >= bound_ && !stopping_ && consumer_.load(std::memory_order_acquire) != CurrentThreadId()) {
      AwaitRoom(hold);
    }
    stamp(AppendLocked(record, lane));
  }
  // A local answer of the plug-in (a refusal, an echo): never waits, as its
  // poster may hold the connection's lock; bounded by the requests taken.
  void PushLocal(const T& record) {
    PushLocal(record, [](T&) {});
  }
  template <class Stamp>
  void PushLocal(const T& record, Stamp stamp, Lane lane = Lane::kFirst) {
    std::lock_guard<std::mutex> hold(lock_);
    stamp(AppendLocked(record, lane));
  }
  bool Pop(T& out) { return PopMany(&out, 1) == 1; }
  // Up to max records into out[0..), in the order they are to be handled,
  // under one hold of the lock; how many.
  std::size_t PopMany(T* out, std::size_t max) {
    std::size_t n = 0;
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      while (n < max && PopLocked(out[n])) ++n;
      if (n == 0) return 0;
      taken_ += n;
      wake = waiters_ > 0;
    }
    if (wake) room_.notify_all();
    return n;
  }
  // Before the current head of the answers, so it is the next one taken;
  // never waits.
  void PutBack(const T& record) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_.PushFront(Entry{record, 0, true});
  }
  template <class Pred>
  int RemoveIf(Pred pred) {
    int removed = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto named = [&pred](const Entry& e) { return pred(static_cast<const T&>(e.record)); };
      removed = answers_.RemoveIf(named) + pushes_.RemoveIf(named);
    }
    room_.notify_all();
    return removed;
  }
  void Clear() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      answers_.Clear();
      pushes_.Clear();
    }
    room_.notify_all();
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return SizeLocked();
  }
  // Posts that waited for room so far.
  std::uint64_t Waits() const {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_;
  }

 private:
  // Until there is room, the queue stops, or the consumer has taken nothing
  // for kStallMs.
  void AwaitRoom(std::unique_lock<std::mutex>& hold) {
    ++waits_;
    ++waiters_;
    for (;;) {
      const std::uint64_t taken = taken_;
      const bool woken = room_.wait_for(hold, std::chrono::milliseconds(kStallMs), [&] {
        return SizeLocked() < bound_ || stopping_ || taken_ != taken;
      });
      if (!woken || stopping_ || SizeLocked() < bound_) break;
    }
    --waiters_;
  }

  // A queued record, its place in the posting order, and whether it may
  // go before the pushes posted earlier.
  struct Entry {
    T record;
    std::uint64_t seq;
    bool first;
  };
  struct WipeEntry {
    void operator()(Entry& e) const noexcept { Wipe{}(e.record); }
  };
  // Each lane keeps the nodes of about 128 KiB of taken records, so a queue
  // that swings by a few hundred records allocates nothing.
  static constexpr std::size_t kLaneSpare = std::max<std::size_t>(64, (std::size_t{128} << 10) / sizeof(Entry));
  using EntryList = RecordList<Entry, WipeEntry, kLaneSpare>;

  std::size_t SizeLocked() const noexcept { return answers_.Size() + pushes_.Size(); }
  T& AppendLocked(const T& record, Lane lane) {
    Entry& e = (lane == Lane::kPush ? pushes_ : answers_).AppendSlot();
    e.record = record;
    e.seq = ++posted_;
    e.first = lane == Lane::kFirst;
    return e.record;
  }
  // The next record to handle: the head of the answers when it may go
  // first or came before the head of the pushes, else the head of the
  // pushes.
  bool PopLocked(T& out) {
    EntryList* from = &answers_;
    if (pushes_.Size() > 0) {
      if (answers_.Size() == 0) {
        from = &pushes_;
      } else {
        const Entry& a = answers_.Front();
        if (!a.first && a.seq > pushes_.Front().seq) from = &pushes_;
      }
    }
    return from->PopFront(out, [](Entry& e) -> T& { return e.record; });
  }

  const std::size_t bound_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  EntryList answers_;
  EntryList pushes_;
  std::uint64_t posted_ = 0;
  std::atomic<std::uint32_t> consumer_{0};
  bool stopping_ = false;
  int waiters_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace yz::gateway

// The request life the plug-ins share: the session time-out, the front-loss
// answer's text, the bounded answer/event queue with back-pressure, the fair
// worker pass and the guard of a worker's run count.
//
// BoundedQueue.  The vendor's threads append copies of its callbacks; the
// worker takes them.  When the queue holds its bound, a poster waits until
// the worker has taken a record, so a vendor that floods its callbacks is
// held on its own thread (its socket then fills and the peer's flow control
// takes over) and memory stays bounded.  Nothing is dropped.  A post never
// waits when it is made on the worker's own thread (a vendor that calls back
// inside a request), while the queue is stopping (a disconnect, a worker
// that ended), or once the worker has taken nothing for kStallMs: a worker
// held up elsewhere never deadlocks a vendor thread that it waits for.
//
// The fair pass.  A worker pass takes at most kPassBatch records of each of
// its steps in turn (events, queued requests, local answers): one event,
// one request of each queue and one local answer a pass, for every vendor.
//
// Answers first.  A BoundedQueue over an AnswersFirst store keeps two lanes
// under its one lock and bound: the answers to the session's own requests,
// and the pushes.  A take gives the oldest answer whenever one is queued, so
// in a storm of pushes an answer waits for the one push being handed over,
// not for every push queued before it.  Each lane keeps its own order.  A
// record of the kAfterPushes lane (a front event) goes with the answers but
// is not taken before the pushes queued ahead of it, and a record that must
// keep its order with a request's answers (a push that ends or feeds one)
// belongs in the answer lane.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "yz/gateway/common/locked_queue.h"

namespace yz::gateway {

// How long a request still waiting to be sent (held by flow control) waits
// before it is answered with an error: the host's own wait for an answer.
inline constexpr std::uint32_t kSessionTimeoutMs = 15000;

// The answer of a request the vendor took and will not answer, its front
// having gone; the function and request numbers follow.
inline constexpr char kFrontLostFormat[] = "前置断开，请求未应答(功能号%d，请求号%d)";
// The text into out (NUL-terminated, cut to n - 1 bytes); its length.
int FormatFrontLost(char* out, std::size_t n, int funcNo, int reqNum) noexcept;

// The bound of a connection's answer/event queue: records, and bytes.
inline constexpr std::size_t kEventQueueRecords = 4096;
inline constexpr std::size_t kEventQueueBytes = std::size_t{8} << 20;
// A worker pass takes at most this many records of each step.
inline constexpr std::size_t kPassBatch = 1;

// Runs step (a callable returning whether it found work) at most max times,
// or until it finds none or stopped() holds; how many times it found work.
template <class Step, class Stopped>
std::size_t RunBatch(std::size_t max, Step&& step, Stopped&& stopped) {
  std::size_t done = 0;
  while (done < max && !stopped() && step()) ++done;
  return done;
}

// Decrements a worker's run count when the run ends, by return or by throw.
class RunGuard {
 public:
  explicit RunGuard(std::atomic<int>& runs) noexcept : runs_(runs) {}
  ~RunGuard() { runs_.fetch_sub(1, std::memory_order_acq_rel); }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  std::atomic<int>& runs_;
};

// The calling thread's id, as SetConsumer expects it.
std::uint32_t CurrentThreadId() noexcept;

// The lane of a record in an AnswersFirst store.
enum class Lane : std::uint8_t {
  kAnswer,       // an answer to the session's own request
  kPush,         // a push of the vendor's own
  kAfterPushes,  // with the answers, taken only after the pushes before it
};

// The store of a BoundedQueue that takes answers before pushes.  LaneOf is a
// callable giving a record's Lane.  The owner holds its lock around every
// call; the wipe hook runs on every copy it lets go of.
template <class T, class Wipe, class LaneOf>
class AnswersFirst {
 public:
  AnswersFirst() = default;
  AnswersFirst(const AnswersFirst&) = delete;
  AnswersFirst& operator=(const AnswersFirst&) = delete;

  void Append(const T& record) {
    const Lane lane = LaneOf{}(record);
    if (lane == Lane::kPush) {
      pushes_.Append(record);
      ++pushes_in_;
      last_ = &pushes_.Back();
      return;
    }
    // Held behind the pushes queued now, when there are any.
    if (lane == Lane::kAfterPushes && pushes_in_ != pushes_out_) holds_.push_back({answers_in_, pushes_in_});
    answers_.Append(record);
    ++answers_in_;
    last_ = &answers_.Back();
  }
  // The record appended last.
  T& Back() { return *last_; }
  // The oldest answer, unless it waits for pushes; else the oldest push.
  bool PopFront(T& out) {
    if (answers_.Size() > 0) {
      const bool held = !holds_.empty() && holds_.front().answer == answers_out_ &&
                        pushes_out_ < holds_.front().pushes;
      if (!held) {
        answers_.PopFront(out);
        if (!holds_.empty() && holds_.front().answer == answers_out_) holds_.pop_front();
        ++answers_out_;
        return true;
      }
    }
    if (!pushes_.PopFront(out)) return false;
    ++pushes_out_;
    return true;
  }
  void Clear() {
    answers_.Clear();
    pushes_.Clear();
    holds_.clear();
    answers_out_ = answers_in_;
    pushes_out_ = pushes_in_;
  }
  std::size_t Size() const noexcept { return answers_.Size() + pushes_.Size(); }

 private:
  // An answer-lane record (by its number) and the pushes to take before it.
  struct Hold {
    std::uint64_t answer;
    std::uint64_t pushes;
  };

  RecordList<T, Wipe> answers_;
  RecordList<T, Wipe> pushes_;
  std::deque<Hold> holds_;
  // Records appended to and taken from each lane so far.
  std::uint64_t answers_in_ = 0, answers_out_ = 0;
  std::uint64_t pushes_in_ = 0, pushes_out_ = 0;
  T* last_ = nullptr;
};

// Store: the list of records (RecordList, first in first out, by default;
// AnswersFirst).  PutBack and RemoveIf need a store that offers PushFront and
// RemoveIf.
template <class T, class Wipe = NoWipe, class Store = RecordList<T, Wipe>>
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
  void Push(const T& record, Stamp stamp) {
    std::unique_lock<std::mutex> hold(lock_);
    if (list_.Size() >= bound_ && !stopping_ && consumer_.load(std::memory_order_acquire) != CurrentThreadId()) {
      AwaitRoom(hold);
    }
    list_.Append(record);
    stamp(list_.Back());
  }
  // A local answer of the plug-in (a refusal, an echo): never waits, as its
  // poster may hold the connection's lock; bounded by the requests taken.
  void PushLocal(const T& record) {
    PushLocal(record, [](T&) {});
  }
  template <class Stamp>
  void PushLocal(const T& record, Stamp stamp) {
    std::lock_guard<std::mutex> hold(lock_);
    list_.Append(record);
    stamp(list_.Back());
  }
  bool Pop(T& out) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!list_.PopFront(out)) return false;
      ++taken_;
      wake = waiters_ > 0;
    }
    if (wake) room_.notify_one();
    return true;
  }
  // Before the current head, so it is the next one taken; never waits.
  void PutBack(const T& record) {
    std::lock_guard<std::mutex> hold(lock_);
    list_.PushFront(record);
  }
  template <class Pred>
  int RemoveIf(Pred pred) {
    int removed = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      removed = list_.RemoveIf(pred);
    }
    room_.notify_all();
    return removed;
  }
  void Clear() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      list_.Clear();
    }
    room_.notify_all();
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return list_.Size();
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
        return list_.Size() < bound_ || stopping_ || taken_ != taken;
      });
      if (!woken || stopping_ || list_.Size() < bound_) break;
    }
    --waiters_;
  }

  const std::size_t bound_;
  mutable std::mutex lock_;
  std::condition_variable room_;
  Store list_;
  std::atomic<std::uint32_t> consumer_{0};
  bool stopping_ = false;
  int waiters_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace yz::gateway

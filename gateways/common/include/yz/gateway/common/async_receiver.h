// AsyncReceiver: what the callback receiver of every plug-in connection
// holds beside the vendor's callback interface: the bounded answer/event
// queue and the worker's post signal.  A vendor thread's callback becomes
// one record posted here (its lane chosen by LaneOf); the worker takes the
// records and is woken by every post.
#pragma once

#include "yz/gateway/common/bounded_queue.h"
#include "yz/gateway/common/locked_queue.h"
#include "yz/gateway/common/post_signal.h"

namespace yz::gateway {

// Every record an answer that goes first: one first-in, first-out list.
struct AllFirst {
  template <class Record>
  Lane operator()(const Record&) const noexcept {
    return Lane::kFirst;
  }
};

template <class Record, class Wipe = NoWipe, class LaneOf = AllFirst>
class AsyncReceiver {
 public:
  using Queue = BoundedQueue<Record, Wipe>;

  // Appends a copy of a vendor callback and wakes the worker; waits while
  // the queue holds its bound, except on the worker or while stopping.
  void Post(const Record& record) {
    queue_.Push(record, [](Record&) {}, LaneOf{}(record));
    posted_.Notify();
  }
  // A local answer of the plug-in (a refusal, an echo): never waits.
  void PostLocal(const Record& record) {
    queue_.PushLocal(record, [](Record&) {}, LaneOf{}(record));
    posted_.Notify();
  }
  // The worker's thread (its posts never wait), and the stop that lets every
  // waiting vendor thread go.
  void SetWorkerThread(std::uint32_t id) noexcept { queue_.SetConsumer(id); }
  void SetStopping(bool stopping) { queue_.SetStopping(stopping); }
  Queue& Records() noexcept { return queue_; }
  // The connection's post signal: every post to its queues raises it, its
  // worker waits on it.
  PostSignal& Posted() noexcept { return posted_; }

 private:
  Queue queue_;
  PostSignal posted_;
};

}  // namespace yz::gateway

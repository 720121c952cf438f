// The post signal of a plug-in worker.  Every post of a request or a response
// for the worker's connection raises its signal; the idle worker waits on it
// for at most a bounded time, so a posted record is taken at once and the
// idle hook still runs about once a millisecond.  Each worker has its own:
// a post wakes the worker concerned and no other, and a post to a busy
// worker costs no wake-up at all.
//
// A worker reads Count before it looks at its queues, and after a pass that
// found nothing waits with that count: a post made in between ends the wait
// at once.  A wait may also end early; the worker then looks again.
//
// The count itself is the word the worker sleeps on (yz::plat::wait_on_word):
// a post that finds the worker asleep costs one wake call and no lock.
//
// Records come in bursts (the host's next request after an answer, the
// vendor's answer to the request just sent): after a wait that a post
// ended, the next wait first looks at the count for up to kSpinUs, yielding
// between looks, and only then sleeps, so such a record is taken without a
// wake-up on either side.  Once a post has come after a look ran out but
// within kLongSpinUs of the wait's start (a vendor that answers in some
// hundreds of microseconds), the looks last kLongSpinUs until a wait runs
// to its bound.  A wait that ran to its bound does not look first: an idle
// worker costs no core.
#pragma once

#include <atomic>
#include <cstdint>

namespace yz::gateway {

class PostSignal {
 public:
  static constexpr unsigned kSpinUs = 300;
  static constexpr unsigned kLongSpinUs = 1000;

  std::uint64_t Count() const noexcept { return count_.load(); }
  void Notify();
  // Up to waitMs milliseconds (after the look above, if any), or until a
  // post made after `seen` was read.  Called by the worker alone.
  void Wait(std::uint64_t seen, unsigned waitMs = 1);

 private:
  // 32 bits, the width of a word to sleep on; a wait compares it for
  // equality only, so its wrap does no harm.
  std::atomic<std::uint32_t> count_{0};
  // Sequentially consistent, both: a post either sees the waiter or is seen
  // by its last look at the count.
  std::atomic<bool> waiting_{false};
  // Whether the last wait ended by a post, and how long the next look
  // lasts (the worker's own).
  bool spin_ = false;
  unsigned spin_us_ = kSpinUs;
};

}  // namespace yz::gateway

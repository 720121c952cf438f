#include "yz/gateway/common/post_signal.h"

#include <chrono>

#include "yz/platform/sync.h"
#include "yz/platform/thread.h"

namespace yz::gateway {

void PostSignal::Notify() {
  count_.fetch_add(1);
  if (!waiting_.load()) return;
  yz::plat::wake_word(count_);
}

void PostSignal::Wait(std::uint64_t seen, unsigned waitMs) {
  const auto expected = static_cast<std::uint32_t>(seen);
  const bool looked = spin_;
  const auto start = std::chrono::steady_clock::now();
  if (looked) {
    // Not waiting_: a post now costs its poster no wake call.  Each look
    // gives the core to any thread that wants it (the one about to post,
    // on a machine with few cores).
    const auto until = start + std::chrono::microseconds(spin_us_);
    do {
      if (count_.load(std::memory_order_relaxed) != expected) return;
      yz::plat::yield_thread();
    } while (std::chrono::steady_clock::now() < until);
  }
  waiting_.store(true);
  // The sleep lasts only while the count still is what the worker saw: a
  // post after the store above either is seen here or wakes it.
  if (count_.load() == expected) yz::plat::wait_on_word(count_, expected, waitMs);
  waiting_.store(false);
  spin_ = count_.load() != expected;
  if (!spin_) {
    spin_us_ = kSpinUs;
  } else if (looked && std::chrono::steady_clock::now() - start <= std::chrono::microseconds(kLongSpinUs)) {
    // A post a longer look would have taken without a wake-up.
    spin_us_ = kLongSpinUs;
  }
}

}  // namespace yz::gateway

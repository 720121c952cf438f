#include "yz/gateway/common/post_signal.h"

#include <chrono>

namespace yz::gateway {

void PostSignal::Notify() {
  count_.fetch_add(1);
  if (!waiting_.load()) return;
  // Taking the lock orders this wake after the waiter's look at the count.
  { std::lock_guard<std::mutex> hold(lock_); }
  posted_.notify_one();
}

void PostSignal::Wait(std::uint64_t seen, unsigned waitMs) {
  std::unique_lock<std::mutex> hold(lock_);
  waiting_.store(true);
  posted_.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return count_.load() != seen; });
  waiting_.store(false);
}

}  // namespace yz::gateway

#include "yz/gateway/common/post_signal.h"

#include "yz/platform/sync.h"

namespace yz::gateway {

void PostSignal::Notify() {
  count_.fetch_add(1);
  if (!waiting_.load()) return;
  yz::plat::wake_word(count_);
}

void PostSignal::Wait(std::uint64_t seen, unsigned waitMs) {
  const auto expected = static_cast<std::uint32_t>(seen);
  waiting_.store(true);
  // The sleep lasts only while the count still is what the worker saw: a
  // post after the store above either is seen here or wakes it.
  if (count_.load() == expected) yz::plat::wait_on_word(count_, expected, waitMs);
  waiting_.store(false);
}

}  // namespace yz::gateway

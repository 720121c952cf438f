#include "yz/gateway/common/post_signal.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#else
#include <chrono>
#endif

namespace yz::gateway {

#if defined(__linux__)

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the count is the futex word");

namespace {
std::uint32_t* Word(std::atomic<std::uint32_t>& count) noexcept {
  return reinterpret_cast<std::uint32_t*>(&count);
}
}  // namespace

void PostSignal::Notify() {
  count_.fetch_add(1);
  if (!waiting_.load()) return;
  syscall(SYS_futex, Word(count_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void PostSignal::Wait(std::uint64_t seen, unsigned waitMs) {
  const auto expected = static_cast<std::uint32_t>(seen);
  waiting_.store(true);
  // The kernel sleeps only while the count still is what the worker saw;
  // a post after the store above either is seen here or wakes it.
  if (count_.load() == expected) {
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(waitMs / 1000);
    limit.tv_nsec = static_cast<long>(waitMs % 1000) * 1000000L;
    syscall(SYS_futex, Word(count_), FUTEX_WAIT_PRIVATE, expected, &limit, nullptr, 0);
  }
  waiting_.store(false);
}

#else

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

#endif

}  // namespace yz::gateway

#include "yz/gateway/common/post_signal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace yz::gateway {

namespace {

struct PostSignal {
  std::mutex lock;
  std::condition_variable posted;
  std::uint64_t count = 0;
};

// Never destroyed, as a worker may run while the library goes.
PostSignal& Signal() {
  static PostSignal* signal = new PostSignal;
  return *signal;
}

}  // namespace

std::uint64_t PostCount() {
  PostSignal& s = Signal();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.count;
}

void NotifyPost() {
  PostSignal& s = Signal();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.count;
  }
  s.posted.notify_all();
}

void WaitForPost(std::uint64_t seen, unsigned waitMs) {
  PostSignal& s = Signal();
  std::unique_lock<std::mutex> hold(s.lock);
  s.posted.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return s.count != seen; });
}

}  // namespace yz::gateway

// Sleeping on a 32-bit word: the words that hash alike share a lock and a
// condition variable, so a wake may end another word's sleep early, which
// the callers allow for.  A file of its own: only the programs that sleep on
// words link it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "yz/platform/sync.h"

namespace yz::plat {

namespace {
struct WordBucket {
  std::mutex lock;
  std::condition_variable changed;
};
WordBucket& bucket_of(const std::atomic<uint32_t>& word) noexcept {
  static WordBucket buckets[64];
  const auto at = reinterpret_cast<std::uintptr_t>(&word);
  return buckets[(at >> 4) % 64];
}
}  // namespace

void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t ms) noexcept {
  WordBucket& b = bucket_of(word);
  std::unique_lock<std::mutex> hold(b.lock);
  // Looked at under the lock the waker takes after changing the word: a
  // change is either seen here or followed by a wake this sleep receives.
  if (word.load() != expected) return;
  if (ms == kInfinite) {
    b.changed.wait(hold);
  } else {
    b.changed.wait_for(hold, std::chrono::milliseconds(ms));
  }
}

void wake_word(const std::atomic<uint32_t>& word) noexcept {
  WordBucket& b = bucket_of(word);
  { std::lock_guard<std::mutex> hold(b.lock); }
  b.changed.notify_all();
}

}  // namespace yz::plat

// Sleeping on a 32-bit word: a futex.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "yz/platform/sync.h"

namespace yz::plat {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "an atomic 32-bit word is the futex word itself");

namespace {
uint32_t* futex_word(const std::atomic<uint32_t>& word) noexcept {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}
}  // namespace

void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t ms) noexcept {
  // The kernel sleeps only while the word still holds `expected`: a change
  // made before this call is seen, one made after it wakes the sleeper.
  if (ms == kInfinite) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    return;
  }
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, expected, &limit, nullptr, 0);
}

void wake_word(const std::atomic<uint32_t>& word) noexcept {
  syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace yz::plat

/*
 * Owns a platform semaphore that Create makes. Until Create succeeds, Wait returns false and
 * Release returns 0.
 */
#include "yz/base/locks.h"

MSemaphore::~MSemaphore() = default;

int MSemaphore::Create(int32_t initial, int32_t maximum) noexcept {
  // The old semaphore is dropped first, so a failed Create leaves none at all.
  semaphore_.reset();
  std::unique_ptr<yz::plat::Semaphore> s;
  try {
    s = std::make_unique<yz::plat::Semaphore>(initial, maximum);
  } catch (...) {
    return -1;
  }
  if (!s->valid()) return -1;
  semaphore_ = std::move(s);
  return 1;
}

bool MSemaphore::Wait(uint32_t ms) noexcept {
  return semaphore_ && semaphore_->wait(ms) == yz::plat::WaitResult::signaled;
}

int MSemaphore::Release(int32_t count) noexcept {
  return semaphore_ && semaphore_->release(count) ? 1 : 0;
}

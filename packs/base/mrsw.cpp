#include "yz/base/locks.h"
#include "yz/platform/thread.h"

using yz::plat::CriticalSectionLock;
using yz::plat::WaitResult;

YZ_IMPLEMENT_RUNTIME_CLASS(MMrSwSection, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MComplexMrSwSection, MObject)

// ---- MMrSwSection ------------------------------------------------------------

MMrSwSection::~MMrSwSection() = default;

int MMrSwSection::EnterRead(uint16_t polls) noexcept {
  for (uint32_t attempts = 0;;) {
    {
      CriticalSectionLock g(guard_);
      if (active_ >= 0 && waiting_writers_ == 0) {
        ++active_;
        return 1;
      }
    }
    ++attempts;
    if (polls != kNoLimit && attempts >= polls) return MErrorCode::kMrSwReadTimeout;
    yz::plat::sleep_ms(kPollIntervalMs);
  }
}

int MMrSwSection::EnterWrite(uint16_t polls) noexcept {
  bool announced = false;
  for (uint32_t attempts = 0;;) {
    {
      CriticalSectionLock g(guard_);
      if (active_ == 0) {
        active_ = -1;
        if (announced) --waiting_writers_;
        return 1;
      }
      // Announcing holds new readers back, so that a stream of readers
      // cannot keep the writer out for ever.
      if (!announced) {
        ++waiting_writers_;
        announced = true;
      }
    }
    ++attempts;
    if (polls != kNoLimit && attempts >= polls) {
      CriticalSectionLock g(guard_);
      --waiting_writers_;
      return MErrorCode::kMrSwWriteTimeout;
    }
    yz::plat::sleep_ms(kPollIntervalMs);
  }
}

void MMrSwSection::Leave() noexcept {
  CriticalSectionLock g(guard_);
  if (active_ > 0) {
    --active_;
  } else if (active_ < 0) {
    active_ = 0;
  }
}

int32_t MMrSwSection::GetActive() const noexcept {
  CriticalSectionLock g(guard_);
  return active_;
}

uint16_t MMrSwSection::GetWaitingWriters() const noexcept {
  CriticalSectionLock g(guard_);
  return waiting_writers_;
}

// ---- MComplexMrSwSection -----------------------------------------------------

MComplexMrSwSection::MComplexMrSwSection() : readers_(0, 0x7FFFFFFF), writers_(0, 0x7FFFFFFF) {}

MComplexMrSwSection::~MComplexMrSwSection() = default;

int MComplexMrSwSection::EnterRead(uint32_t ms) noexcept {
  {
    CriticalSectionLock g(guard_);
    if (waiting_writers_ == 0 && active_ >= 0) {
      ++active_;
      return 1;
    }
    ++waiting_readers_;
  }
  if (readers_.wait(ms) == WaitResult::signaled) return 1;  // Leave counted us in
  return Withdraw(readers_, waiting_readers_, MErrorCode::kComplexMrSwReadTimeout);
}

int MComplexMrSwSection::EnterWrite(uint32_t ms) noexcept {
  {
    CriticalSectionLock g(guard_);
    if (active_ == 0) {
      active_ = -1;
      return 1;
    }
    ++waiting_writers_;
  }
  if (writers_.wait(ms) == WaitResult::signaled) return 1;
  return Withdraw(writers_, waiting_writers_, MErrorCode::kComplexMrSwWriteTimeout);
}

// The waiters of one kind are interchangeable: the ones still blocked are
// those counted as waiting plus those a Leave has released units for that
// nobody has taken yet.  A waiter that gives up while the count is above 0
// takes 1 off it; when the count is 0 a unit is on its way to it, so it
// takes the unit and leaves at once, handing the lock on as any holder does.
int MComplexMrSwSection::Withdraw(yz::plat::Semaphore& semaphore, int32_t& waiting,
                                  int code) noexcept {
  Handoff admit;
  bool handed = false;
  {
    CriticalSectionLock g(guard_);
    if (waiting > 0) {
      --waiting;
      // Readers held back only by this writer go in now, as they would have
      // had it never waited.
      if (&waiting == &waiting_writers_ && waiting_writers_ == 0 && active_ > 0 &&
          waiting_readers_ > 0) {
        admit = {&readers_, waiting_readers_};
        active_ += waiting_readers_;
        waiting_readers_ = 0;
      }
    } else {
      handed = true;
    }
  }
  if (handed) {
    // The Leave that counted us in releases the unit after leaving its
    // guard: it is there or about to be.
    semaphore.wait(yz::plat::kInfinite);
    Leave();
  } else {
    Release(admit);
  }
  return code;
}

MComplexMrSwSection::Handoff MComplexMrSwSection::LeaveLocked() noexcept {
  if (active_ > 0) {
    --active_;
  } else if (active_ < 0) {
    active_ = 0;
  }
  if (active_ != 0) return {};
  if (waiting_writers_ > 0) {
    active_ = -1;
    --waiting_writers_;
    return {&writers_, 1};
  }
  if (waiting_readers_ > 0) {
    const int32_t n = waiting_readers_;
    active_ = n;
    waiting_readers_ = 0;
    return {&readers_, n};
  }
  return {};
}

void MComplexMrSwSection::Release(const Handoff& h) noexcept {
  if (h.semaphore != nullptr && h.count > 0) h.semaphore->release(h.count);
}

void MComplexMrSwSection::Leave() noexcept {
  Handoff h;
  {
    CriticalSectionLock g(guard_);
    h = LeaveLocked();
  }
  Release(h);
}

int32_t MComplexMrSwSection::GetActive() const noexcept {
  CriticalSectionLock g(guard_);
  return active_;
}

int32_t MComplexMrSwSection::GetWaitingReaders() const noexcept {
  CriticalSectionLock g(guard_);
  return waiting_readers_;
}

int32_t MComplexMrSwSection::GetWaitingWriters() const noexcept {
  CriticalSectionLock g(guard_);
  return waiting_writers_;
}

// ---- MLocalComplexSection ----------------------------------------------------

MLocalComplexSection::~MLocalComplexSection() { Unlock(); }

int MLocalComplexSection::LockRead(MComplexMrSwSection* section, uint32_t ms) noexcept {
  Unlock();
  if (section == nullptr) return MErrorCode::kComplexMrSwReadTimeout;
  const int r = section->EnterRead(ms);
  if (r > 0) held_ = section;
  return r;
}

int MLocalComplexSection::LockWrite(MComplexMrSwSection* section, uint32_t ms) noexcept {
  Unlock();
  if (section == nullptr) return MErrorCode::kComplexMrSwWriteTimeout;
  const int r = section->EnterWrite(ms);
  if (r > 0) held_ = section;
  return r;
}

void MLocalComplexSection::Unlock() noexcept {
  if (held_ != nullptr) {
    held_->Leave();
    held_ = nullptr;
  }
}

// The base library's locks: a re-entrant critical section, two
// multiple-reader single-writer locks, a semaphore wrapper, and a scoped
// holder for each lock operation.
//
// MCriticalSection is the lock the rest of the system uses.  The reader/writer
// locks keep their counters under an internal critical section and never
// block while holding it: MMrSwSection polls (50 ms between attempts),
// MComplexMrSwSection sleeps on two semaphores after leaving its guard.
//
// Results follow the base library's convention: 1 when admitted, one of the
// MErrorCode::k*MrSw*Timeout codes when the wait ran out.  Every lock must
// outlive the threads that use it, and none may be copied.
#pragma once

#include <cstdint>
#include <memory>

#include "yz/base/error_code.h"
#include "yz/base/object.h"
#include "yz/platform/sync.h"

// Re-entrant for the owning thread: each Lock needs one Unlock on that thread.
class MCriticalSection : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MCriticalSection)

 public:
  MCriticalSection() = default;
  ~MCriticalSection() override;

  void Lock() noexcept { section_.lock(); }
  void Unlock() noexcept { section_.unlock(); }
  // Takes the section only when nobody else holds it; true when taken.
  bool TryLock() noexcept { return section_.try_lock(); }

  // Lockable, so that std::lock_guard and std::unique_lock work with it.
  void lock() noexcept { section_.lock(); }
  void unlock() noexcept { section_.unlock(); }

 private:
  yz::plat::CriticalSection section_;
};

// Readers share, a writer is alone; readers are held back as soon as a writer
// waits.  Waiting is by polling: attempts 50 ms apart.
class MMrSwSection : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MMrSwSection)

 public:
  // A poll count of 0xFFFF polls without limit; 0 and 1 both mean one attempt.
  static constexpr uint16_t kNoLimit = 0xFFFF;
  static constexpr uint32_t kPollIntervalMs = 50;

  MMrSwSection() = default;
  ~MMrSwSection() override;

  // 1 when admitted; kMrSwReadTimeout / kMrSwWriteTimeout when the poll count
  // is used up.  A writer that gives up withdraws its announcement, so the
  // readers it held back are admitted again.
  int EnterRead(uint16_t polls) noexcept;
  int EnterWrite(uint16_t polls) noexcept;
  // Leaves as reader or writer (whichever is inside); on a free lock, nothing.
  void Leave() noexcept;

  // Counters, for diagnostics and tests: > 0 readers inside, -1 a writer, 0 free.
  int32_t GetActive() const noexcept;
  uint16_t GetWaitingWriters() const noexcept;

 private:
  mutable yz::plat::CriticalSection guard_;
  int32_t active_ = 0;
  uint16_t waiting_writers_ = 0;
};

// Writers first; readers are admitted in batches.  A reader waits while a
// writer is inside or waiting; a writer waits while anyone is inside.  Leave
// hands the lock to one waiting writer, or else to every waiting reader at
// once.
//
// A waiter whose time-out runs out withdraws itself, leaving the counts as if
// it had never waited.  When the lock was handed to it just as it timed out,
// it takes what it was handed and passes it straight on, so that nobody is
// left waiting for a waiter that has gone.
class MComplexMrSwSection : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MComplexMrSwSection)

 public:
  MComplexMrSwSection();
  ~MComplexMrSwSection() override;

  // ms is passed to the semaphore wait unchanged: yz::plat::kInfinite waits
  // without limit.  1 when admitted, else kComplexMrSwReadTimeout /
  // kComplexMrSwWriteTimeout (also when the semaphores could not be made).
  int EnterRead(uint32_t ms) noexcept;
  int EnterWrite(uint32_t ms) noexcept;
  void Leave() noexcept;

  // Counters, for diagnostics and tests.
  int32_t GetActive() const noexcept;
  int32_t GetWaitingReaders() const noexcept;
  int32_t GetWaitingWriters() const noexcept;

 private:
  // What Leave decided to release once the guard is left.
  struct Handoff {
    yz::plat::Semaphore* semaphore = nullptr;
    int32_t count = 0;
  };
  Handoff LeaveLocked() noexcept;
  static void Release(const Handoff& h) noexcept;
  // Called after a wait on `semaphore` failed; returns the enter result.
  int Withdraw(yz::plat::Semaphore& semaphore, int32_t& waiting, int code) noexcept;

  mutable yz::plat::CriticalSection guard_;
  yz::plat::Semaphore readers_;
  yz::plat::Semaphore writers_;
  int32_t active_ = 0;
  int32_t waiting_readers_ = 0;
  int32_t waiting_writers_ = 0;
};

// Holds an MComplexMrSwSection it has entered, and leaves it on Unlock or
// destruction.
class MLocalComplexSection {
 public:
  MLocalComplexSection() = default;
  virtual ~MLocalComplexSection();
  MLocalComplexSection(const MLocalComplexSection&) = delete;
  MLocalComplexSection& operator=(const MLocalComplexSection&) = delete;

  // The enter result.  The section is remembered only when it was entered.
  // A section still held from an earlier call is left first.
  int LockRead(MComplexMrSwSection* section, uint32_t ms) noexcept;
  int LockWrite(MComplexMrSwSection* section, uint32_t ms) noexcept;
  // Leaves the held section, if any, and forgets it.
  void Unlock() noexcept;

 private:
  MComplexMrSwSection* held_ = nullptr;
};

// A counting semaphore, absent until Create.
class MSemaphore : public MObject {
 public:
  MSemaphore() = default;
  ~MSemaphore() override;

  // Replaces any semaphore held.  1, or -1 when the system refuses (then none
  // is held).  No thread may be waiting on the one replaced.
  int Create(int32_t initial, int32_t maximum) noexcept;
  // True when a unit was taken within ms; false at once without a semaphore.
  bool Wait(uint32_t ms) noexcept;
  // Adds count units: nonzero on success, 0 on failure (no semaphore, a count
  // of 0 or less, or one that would pass the maximum).
  int Release(int32_t count) noexcept;

 private:
  std::unique_ptr<yz::plat::Semaphore> semaphore_;
};

// ---- scoped holders ---------------------------------------------------------

class MLocalSection {
 public:
  explicit MLocalSection(MCriticalSection& section) noexcept : section_(section) { section_.Lock(); }
  ~MLocalSection() { section_.Unlock(); }
  MLocalSection(const MLocalSection&) = delete;
  MLocalSection& operator=(const MLocalSection&) = delete;

 private:
  MCriticalSection& section_;
};

// Waits on construction (the result goes to *ok when given), releases one
// unit on destruction when the wait succeeded.
class MLocalSemaphore {
 public:
  MLocalSemaphore(MSemaphore& semaphore, bool* ok, uint32_t ms) noexcept
      : semaphore_(semaphore), held_(semaphore.Wait(ms)) {
    if (ok != nullptr) *ok = held_;
  }
  ~MLocalSemaphore() {
    if (held_) semaphore_.Release(1);
  }
  MLocalSemaphore(const MLocalSemaphore&) = delete;
  MLocalSemaphore& operator=(const MLocalSemaphore&) = delete;
  bool IsHeld() const noexcept { return held_; }

 private:
  MSemaphore& semaphore_;
  bool held_;
};

// Reader and writer holders of MMrSwSection (a poll count) and of
// MComplexMrSwSection (a time-out in ms).  The enter result goes to *result
// when given; the destructor leaves only what was entered.
template <class Section, class Wait, int (Section::*Enter)(Wait) noexcept>
class MLocalSectionHolder {
 public:
  MLocalSectionHolder(Section& section, int* result, Wait wait) noexcept
      : section_(section), held_(false) {
    const int r = (section_.*Enter)(wait);
    held_ = r > 0;
    if (result != nullptr) *result = r;
  }
  ~MLocalSectionHolder() {
    if (held_) section_.Leave();
  }
  MLocalSectionHolder(const MLocalSectionHolder&) = delete;
  MLocalSectionHolder& operator=(const MLocalSectionHolder&) = delete;
  bool IsHeld() const noexcept { return held_; }

 private:
  Section& section_;
  bool held_;
};

using MLocalReadSection = MLocalSectionHolder<MMrSwSection, uint16_t, &MMrSwSection::EnterRead>;
using MLocalWriteSection = MLocalSectionHolder<MMrSwSection, uint16_t, &MMrSwSection::EnterWrite>;
using MLocalComplexRead =
    MLocalSectionHolder<MComplexMrSwSection, uint32_t, &MComplexMrSwSection::EnterRead>;
using MLocalComplexWrite =
    MLocalSectionHolder<MComplexMrSwSection, uint32_t, &MComplexMrSwSection::EnterWrite>;

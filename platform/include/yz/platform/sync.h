// Synchronisation primitives with Win32 semantics: a recursive critical
// section, manual- and auto-reset events and counting semaphores.
//
// Every wait takes a time-out in milliseconds; kInfinite waits without limit,
// 0 only tests the state.  Time-outs are measured on the real monotonic clock
// of the OS, never on the replaceable tick source of time.h: a fake tick
// count in a test does not make a wait return sooner or later.
//
// All objects here are thread-safe, non-copyable and non-movable; they must
// outlive every thread that waits on them (destroying an object that a thread
// is waiting on is undefined, as it is with the Win32 objects).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace yz::plat {

// The Win32 INFINITE value: a wait that never times out.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult {
  signaled,  // the object was signalled within the time-out
  timeout,   // the time-out passed first
  failed,    // the object is not usable (creation failed); last_error() tells why
};

// Recursive mutual exclusion, re-entrant for the owning thread like a Win32
// CRITICAL_SECTION: every lock() (or successful try_lock()) must be matched by
// one unlock() on the same thread.  It meets the standard Lockable
// requirements, so std::lock_guard, std::unique_lock and std::scoped_lock
// work with it.  The lock lives inside the object (no allocation): locks are
// embedded by value in many small objects.
class CriticalSection {
 public:
  CriticalSection() noexcept;
  ~CriticalSection();  // must not be held by anyone
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void lock() noexcept;
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  // Large enough for CRITICAL_SECTION (40 bytes on x86-64, 24 on i686) and
  // for pthread_mutex_t (40 bytes on x86-64 glibc); checked in each .cpp.
  alignas(8) unsigned char storage_[48];
};

// Scoped holder: locks on construction, unlocks on destruction.
using CriticalSectionLock = std::lock_guard<CriticalSection>;

// A Win32-style event.  A manual-reset event stays signalled until reset()
// and releases every waiter; an auto-reset event releases exactly one waiter
// per set() and returns to non-signalled as that waiter leaves (a set() with
// nobody waiting is kept for the next wait; several set()s with nobody
// waiting count as one).
class Event {
 public:
  enum class Reset { manual, automatic };

  explicit Event(Reset mode, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // False when the OS refused to create the event; every call then fails.
  bool valid() const noexcept;
  bool manual_reset() const noexcept { return mode_ == Reset::manual; }

  bool set() noexcept;
  bool reset() noexcept;
  WaitResult wait(uint32_t ms = kInfinite) noexcept;

 private:
  struct Impl;
  Reset mode_;
  std::unique_ptr<Impl> impl_;
};

// A Win32-style counting semaphore: the count lies in 0..maximum, a wait takes
// one unit, release(n) adds n units.
class Semaphore {
 public:
  // The OS refuses initial < 0, maximum <= 0 or initial > maximum, as
  // CreateSemaphore does: valid() is then false.
  Semaphore(int32_t initial, int32_t maximum);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool valid() const noexcept;

  // Adds n units.  Refuses, changing nothing, when n <= 0 or when the count
  // would pass the maximum (ReleaseSemaphore's ERROR_TOO_MANY_POSTS); the OS
  // error is then in last_error().  On success *previous (when given)
  // receives the count before the release.
  bool release(int32_t n = 1, int32_t* previous = nullptr) noexcept;

  // Takes one unit, waiting up to ms for one to become available.
  WaitResult wait(uint32_t ms = kInfinite) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sleeping on a 32-bit word that another thread changes (a futex on Linux;
// on Windows a lock and a condition variable shared by the words that hash
// alike).  wait_on_word sleeps while `word` still holds `expected`, for at
// most ms milliseconds (kInfinite: without limit), and may return early: the
// caller looks at its word again.  wake_word, called after the word was
// changed, wakes a thread sleeping on it; it costs a system call, so a caller
// that knows nobody sleeps skips it.
void wait_on_word(const std::atomic<uint32_t>& word, uint32_t expected, uint32_t ms) noexcept;
void wake_word(const std::atomic<uint32_t>& word) noexcept;

}  // namespace yz::plat

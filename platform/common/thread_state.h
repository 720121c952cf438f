// Private to the platform layer: the shared state of one thread run and the
// per-OS hooks that thread_common.cpp hands off to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "yz/platform/thread.h"

namespace yz::plat::detail {

struct ThreadState : std::enable_shared_from_this<ThreadState> {
  // What the run executes: either body, or proc(arg) with keep_alive held.
  Thread::Body body;
  Thread::Proc proc = nullptr;
  void* arg = nullptr;
  std::shared_ptr<void> keep_alive;

  // The name as given, for the OS thread name (one of the two is set).
  std::string name_gbk;
  std::u16string name_u16;
  bool name_is_u16 = false;

  std::atomic<bool> stop{false};
  Event stop_event{Event::Reset::manual};

  // The suspend gate: the thread blocks at a safe point while count > 0 and
  // no stop is requested.  request_stop notifies under gate_lock, so a
  // sleeper never misses the wake-up.
  std::mutex gate_lock;
  std::condition_variable gate_cv;
  uint32_t suspend_count = 0;
  // Whether the function may be entered (under gate_lock).  Set from the
  // start for a run not started suspended, so that a stop arriving before the
  // new thread gets going cannot skip its function; set by the resume that
  // opens the gate of a run started suspended, unless a stop came first.
  bool entry_open = false;

  std::atomic<uint32_t> id{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> threw{false};
  std::atomic<uint32_t> exit_code{0};
  // Set as the run's last act; the POSIX wait sleeps on it.
  Event ended_event{Event::Reset::manual};
  // Set once the new thread has published its id and, on Linux, its handle
  // (POSIX launch waits on it).
  Event started_event{Event::Reset::manual};

  // The OS handle: a HANDLE on Windows, a pthread_t on Linux.  Stored before
  // the thread function can run (by the starter while the Win32 thread is
  // still suspended, by the new thread itself on Linux), never by the starter
  // afterwards: the function may release its own handle at once.
  uintptr_t native = 0;

  StopToken token() noexcept { return StopToken(shared_from_this()); }
  void request_stop() noexcept;
  bool safe_point() noexcept;
};

// Runs a started thread: takes over the shared_ptr that launch allocated,
// passes the start gate, runs the function and marks the run ended.
uint32_t thread_main(std::shared_ptr<ThreadState>* owned) noexcept;

// Per-OS hooks (posix/thread.cpp, win32/thread.cpp).
// os_launch gets its own reference: the new thread may drop the handle's one
// (close its own handle) while the launch is still running.
bool os_launch(std::shared_ptr<ThreadState> state);           // sets last_error on failure
bool os_wait_ended(ThreadState& state, uint32_t ms) noexcept; // true when the thread ended
void os_release(ThreadState& state) noexcept;                 // reap or detach, drop native
StopResult os_abandon(ThreadState& state, uint32_t exit_code) noexcept;  // after a timed-out stop
void os_set_current_thread_name_u16(std::u16string_view name) noexcept;

}  // namespace yz::plat::detail

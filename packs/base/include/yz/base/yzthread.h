// YZThread: the communications library's worker-thread object (a stop flag
// and a timed stop), and the report hook both thread classes use for a
// thread that does not end in time.
//
// Stopping.  Stop sets the stop flag, which the thread procedure polls with
// IsStopping once per iteration, and waits up to the time-out for the thread
// to end.  A thread that has not ended by then is reported through the stop
// report hook; on Windows it is then terminated (the last resort), on Linux it
// is never killed: it is let go and runs on until it sees its flag.  Whatever
// such a thread touches must stay alive: an owner that may be destroyed while
// its thread could still run passes that state (the owner itself, usually
// holding the YZThread) as keep_alive to Start; the thread holds it until its
// procedure returns.  Never stop a thread while holding a lock it may need.
//
// A thread that stops its own YZThread (from inside its procedure) only sets
// the flag; it never waits for itself.  The handle stays held until the
// owner's next Stop (or the destructor), which then finds the thread ended.
//
// Threading.  Start and Stop come from the owner's thread, one at a time;
// IsStopping and StopAll from any thread (the flags are atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "yz/platform/sync.h"
#include "yz/platform/thread.h"

namespace yz::base {

// Receives one NUL-terminated GBK text each time a thread did not end within
// its stop time-out.  Called on the stopping thread, with no lock held.
using ThreadStopReport = void (*)(const char* text);

// Installs the process-wide hook (nullptr restores the default, which writes
// the text to the debugger output); returns the previous one.
ThreadStopReport SetThreadStopReport(ThreadStopReport report) noexcept;

// Hands text to the installed hook.
void ReportThreadStop(const char* text) noexcept;

}  // namespace yz::base

class YZThread {
 public:
  // One pointer in, an unsigned exit code out.
  using Proc = uint32_t (*)(void* arg);

  YZThread() noexcept = default;
  // Stop(5000).
  virtual ~YZThread();
  YZThread(const YZThread&) = delete;
  YZThread& operator=(const YZThread&) = delete;

  // Clears the process-wide stop-all flag and this object's stop flag, then
  // starts the thread.  1, or -1 when the thread could not be created (the
  // stop flag stays cleared).  name is for diagnostics: it names the OS
  // thread and the stop report.
  int Start(Proc proc, void* arg, const char* name = nullptr,
            std::shared_ptr<void> keep_alive = {});

  // True once Stop or StopAll asked the thread to end.
  bool IsStopping() const noexcept {
    return stop_.load(std::memory_order_acquire) || stop_all_.load(std::memory_order_acquire);
  }

  // Sets the stop flag and, when a thread is held, waits up to ms for it to
  // end (yz::plat::kInfinite: without limit); see the top of this file for a
  // thread that does not.  Afterwards no thread is held, except when a
  // thread stops itself (see the top of this file).
  void Stop(uint32_t ms);

  // Every YZThread reports stopping until the next Start of any of them.
  static void StopAll() noexcept { stop_all_.store(true, std::memory_order_release); }
  static void Sleep(uint32_t ms) noexcept { yz::plat::sleep_ms(ms); }

  // The id of the last thread started (0 before any).
  uint32_t GetThreadId() const noexcept { return thread_id_; }
  // True while a thread is held (from Start to Stop).
  bool HasThread() const noexcept { return thread_.joinable(); }

 private:
  static std::atomic<bool> stop_all_;

  yz::plat::Thread thread_;
  std::atomic<bool> stop_{true};
  uint32_t thread_id_ = 0;
  char name_[64] = {};
};

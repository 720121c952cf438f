// YZThread: the updater's named worker thread, with a stopped flag, the
// process-wide stop-all flag, a timed stop and a log line for every step of
// the thread's life.
//
// The thread function takes one pointer-sized value and returns a 32-bit
// code.  Start and Stop run on the controlling thread and take the object's
// lock; the running thread never takes it.  IsStopping may be read from any
// thread (both flags are atomic).
//
// The start block (name, id, function, user data and the stopped flag) is
// state the running thread shares: a thread that outlives its stop bound
// (Linux never kills one; it is left to run on) keeps it alive, so the
// object may be destroyed first.  Whatever the user data points at is the
// owner's to keep alive.  On Windows the thread is terminated after the
// bound, as the last resort.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "yz/platform/thread.h"
#include "yz/section/section.h"

namespace yz::upd {

class YZThread {
 public:
  using ThreadFunction = std::int32_t (*)(void* user_data);
  struct StartBlock;

  YZThread() noexcept;
  // Stop(5000).
  virtual ~YZThread();
  YZThread(const YZThread&) = delete;
  YZThread& operator=(const YZThread&) = delete;

  // Stops a previous run (5000 ms), then starts function(user_data) on a new
  // thread named name ("匿名" when null).  1 started, -1 not.
  int Start(ThreadFunction function, void* user_data, const char16_t* name);
  // Sets the stopped flag and waits up to timeout_ms for the thread; after
  // that, terminated on Windows, left running on Linux.  The handle goes.
  void Stop(std::uint32_t timeout_ms);
  bool IsStopping() const noexcept;

  static void StopAll();
  static bool IsStopAll() noexcept;
  static void Sleep(std::uint32_t ms) noexcept;

  // The function a new thread runs: logs, calls the function, catches what
  // it throws (exit code -1) and sets the stopped flag.
  static std::int32_t ThreadEntry(StartBlock* block);

  // What the state table is made of: a held thread, and its OS id (0 when none).
  bool HoldsThread() const noexcept { return thread_ != nullptr; }
  std::uint32_t GetThreadId() const noexcept;
  // The exit code once the held thread has ended.
  bool GetExitCode(std::int32_t& code) const noexcept;

 private:
  std::unique_ptr<yz::plat::Thread> thread_;
  std::shared_ptr<StartBlock> block_;
  YZCriticalSection lock_;
};

}  // namespace yz::upd

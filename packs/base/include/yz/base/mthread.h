// MThread: the base library's named thread.  Besides start and timed stop it
// can be suspended and resumed, carries a name and an additional-data value,
// keeps a heartbeat, and takes part in a process-wide watchdog (CheckAll)
// that reports threads whose heartbeat has gone silent.
//
// Stopping follows YZThread (yzthread.h): the time-out is clamped to 1..5000
// ms; a thread that has not ended by then is reported through the stop
// report hook, terminated on Windows and let go on Linux, where whatever it
// touches must be kept alive (keep_alive of Start).  A thread stopping its
// own MThread does not wait for itself.
//
// Suspension is cooperative on every OS: Suspend closes the thread's gate and
// the thread blocks the next time it calls Heartbeat (or another safe point)
// until Resume.  A thread started suspended does not enter its procedure
// until it is resumed.
//
// The process-wide list of MThread objects is locked: constructors link,
// destructors unlink, and CheckAll walks it under the same lock, so the
// watchdog never reads a destroyed object.  CheckAll calls its report
// function after leaving the lock.
//
// Threading.  Start, Stop, Suspend and Resume come from the owner's thread,
// one at a time.  Heartbeat, IsStopping, IsRunning, IsStopped, GetData,
// SetData and CheckAll may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "yz/base/object.h"
#include "yz/base/yzthread.h"
#include "yz/platform/thread.h"

class MThread : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MThread)

 public:
  using Proc = uint32_t (*)(void* arg);
  using Report = void (*)(const char* text);

  static constexpr int kDefaultStopMs = 5000;
  static constexpr uint32_t kCheckIntervalMs = 10000;  // passes closer together do nothing
  static constexpr uint32_t kSilenceMs = 20000;        // silence that counts as a missed beat
  static constexpr uint32_t kMaxThresholdMs = 600000;  // the repeat threshold's ceiling

  MThread();
  // Stop with the stored stop time-out.
  ~MThread() override;

  // Clears the stop flag, takes the name (at most 31 bytes) and starts the
  // thread, suspended when asked.  1, or 0x80000000 | the OS error.
  int Start(const char* name, Proc proc, void* arg, bool suspended = false,
            std::shared_ptr<void> keep_alive = {});

  // Sets the stop flag; clamps ms to 1..5000 (anything of 1 or less, -1
  // included, becomes 1) and stores it for the destructor; waits that long
  // for a held thread (see the top of this file).  Clears the running flag.
  void Stop(int ms);

  // 1, or 0x80000000 | the OS error (no thread held, or it has ended).
  int Suspend();
  int Resume();

  bool IsStopping() const noexcept { return stop_.load(std::memory_order_acquire); }
  bool IsRunning() const noexcept { return running_.load(std::memory_order_acquire); }
  // True when no thread is held.
  bool IsStopped() const noexcept { return !has_thread_.load(std::memory_order_acquire); }

  // Called by the thread procedure at the top of every iteration of its
  // loop: honours a pending Suspend, then restarts the heartbeat stopwatch.
  void Heartbeat() noexcept;

  int GetData() const noexcept { return data_.load(std::memory_order_relaxed); }
  void SetData(int value) noexcept { data_.store(value, std::memory_order_relaxed); }
  int GetStopTimeout() const noexcept { return stop_ms_; }
  // Copies the name (always terminated) into out, of size bytes.
  void GetName(char* out, int size) const;

  static void Sleep(uint32_t ms) noexcept { yz::plat::sleep_ms(ms); }

  // One watchdog pass: does nothing within 10 s of the previous pass or of
  // the construction of any MThread; otherwise reports every held thread
  // silent for 20 s or more each time its silence reaches n x 20 s (n = the
  // passes that found it silent, at most 600 s), and once when it beats
  // again.  report gets one NUL-terminated GBK text per event.
  static void CheckAll(Report report);

 private:
  friend struct MThreadList;

  yz::plat::Thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> has_thread_{false};
  // Start tick of the heartbeat stopwatch; 0 until the first beat, as an
  // MCounter that was never started.  Atomic: the watchdog reads it while
  // the thread restarts it.
  std::atomic<uint32_t> heartbeat_{0};
  std::atomic<int> data_{-1};
  int stop_ms_ = kDefaultStopMs;
  // Below: under the list lock.
  char name_[32];
  MThread* next_ = nullptr;
  uint32_t missed_ = 0;
};

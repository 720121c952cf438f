// Threads with a name, a stop request, a timed stop and a suspend gate.
//
// Ownership.  A Thread is the owner's handle on one run of an OS thread.  The
// run's shared state (stop flag, stop event, suspend gate, exit code and the
// thread function with everything it captured) is held by shared_ptr, both by
// the handle and by the running thread itself.  So when a thread cannot be
// stopped in time and is left running (Linux), everything the thread function
// holds stays alive until the thread returns by itself, while the owner drops
// its handle and goes on.  Whatever else the function touches (raw pointers,
// the owner object) is the owner's to keep alive: capture shared_ptrs, or pass
// one as keep_alive to start_proc().
//
// Stopping.  Threads are stopped cooperatively: request_stop() sets the stop
// flag and the manual-reset stop event, and the thread function is expected
// to poll StopToken::stop_requested() or wait on StopToken::wait_for_stop()
// and return.  stop(ms) requests and then waits up to ms.  When the thread has
// not ended by then, Windows terminates it with TerminateThread as a last
// resort (StopResult::terminated: its shared state is then never freed, a
// small deliberate leak, and any lock it held stays held); Linux never kills a
// thread: it detaches it and reports StopResult::not_stopped.  Never stop a
// thread while holding a lock that thread may need.
//
// A thread cannot wait for or stop itself: wait() and stop() called on the
// thread's own handle from inside that thread refuse at once (refused_self)
// instead of deadlocking until the time-out.
//
// Suspend and resume.  Linux cannot suspend another thread, and suspending a
// Win32 thread at an arbitrary point can leave it holding the heap or loader
// lock, so both OSes use one cooperative form: suspend() closes the thread's
// gate, and the thread blocks the next time it passes a safe point
// (StopToken::safe_point() or plat::safe_point()) until resume() opens the
// gate again or a stop is requested.  Suspend counts nest like the Win32 ones:
// each suspend() needs one resume().  A thread started suspended does not
// enter its function until it is resumed; if a stop is requested first, the
// function never runs and the thread ends with exit code 0.  Any other thread
// always runs its function, even when the stop is requested before the new
// thread has got going.  This keeps the behaviour, and the code above,
// identical on both OSes.
//
// Threading of the handle itself.  start, wait, stop and close are called by
// the owner's controlling thread, one call at a time.  request_stop, suspend,
// resume, stop_requested, ended and the token's calls may come from any
// thread.  The one exception: the thread function may close() its own handle
// at any time, even while start is still running on the owner's thread
// (start then only returns true); the owner must not use the handle at the
// same time.
//
// Exceptions.  An exception that escapes the thread function is caught by the
// platform layer (it never ends the process); the run then ends with exit
// code 0xFFFFFFFF and threw() reports it.  Owners that log such exceptions
// catch them inside their own function first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "yz/platform/sync.h"

namespace yz::plat {

namespace detail {
struct ThreadState;
}

// The view of one run's stop flag and suspend gate, given to the thread
// function and cheap to copy.  An empty token (default constructed, or the
// token of a thread not started by Thread) never reports a stop and never
// blocks.
class StopToken {
 public:
  StopToken() noexcept = default;

  bool empty() const noexcept { return !state_; }
  bool stop_requested() const noexcept;

  // Waits until a stop is requested or ms pass: signaled = stop requested.
  // An empty token returns WaitResult::failed at once.
  WaitResult wait_for_stop(uint32_t ms) const noexcept;

  // Blocks while the run is suspended.  Returns true when the thread may go
  // on, false when a stop has been requested (suspension never holds back a
  // stop).
  bool safe_point() const noexcept;

 private:
  friend class Thread;
  friend struct detail::ThreadState;
  explicit StopToken(std::shared_ptr<detail::ThreadState> state) noexcept;
  std::shared_ptr<detail::ThreadState> state_;
};

enum class ThreadWait {
  ended,         // the thread has returned
  timed_out,     // still running after the time-out
  refused_self,  // called from the thread itself: refused, nothing waited
  no_thread,     // the handle holds no thread
};

enum class StopResult {
  no_thread,     // nothing was running; only the request flag was set
  ended,         // the thread returned within the time-out; handle released
  terminated,    // Windows: killed with TerminateThread after the time-out
  not_stopped,   // Linux: still running after the time-out, detached and left
                 // alive with its shared state; handle released
  refused_self,  // called from the thread itself: refused, nothing changed
};

class Thread {
 public:
  // The thread function: gets the run's token, returns the exit code.
  using Body = std::function<uint32_t(const StopToken&)>;
  // The C form used by the thread classes above: one pointer, an exit code.
  using Proc = uint32_t (*)(void* arg);

  Thread() noexcept;
  // Never blocks and never kills: a thread still running is detached and
  // keeps its shared state (close()).  Owners stop their thread first.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a run.  name is GBK (the libraries' texts) or UTF-16 (the
  // updater's); the OS thread name is set from it, best effort (Linux keeps
  // 15 bytes).  A handle that still holds a previous run first closes it
  // (close()), so callers stop the previous run first.  Returns false when the
  // OS refused the thread; last_error() on the calling thread then holds the
  // OS error, and the handle holds nothing.  On success id() is valid when
  // start returns.
  bool start(std::string_view name, Body body, bool suspended = false);
  bool start(std::u16string_view name, Body body, bool suspended = false);
  bool start_proc(std::string_view name, Proc proc, void* arg,
                  bool suspended = false, std::shared_ptr<void> keep_alive = {});

  bool joinable() const noexcept { return static_cast<bool>(state_); }
  // OS id of the run's thread (as current_thread_id() reports it there); 0
  // when the handle holds nothing.
  uint32_t id() const noexcept;
  // True when called from the run's own thread.
  bool is_current() const noexcept;
  // True once the thread function has returned (or was skipped, or threw).
  bool ended() const noexcept;
  // Exit code once ended(); nothing while running or with no thread.
  std::optional<uint32_t> exit_code() const noexcept;
  // True when the thread function let an exception escape.
  bool threw() const noexcept;

  StopToken token() const noexcept { return StopToken(state_); }
  void request_stop() noexcept;
  bool stop_requested() const noexcept;

  // Waits up to ms (kInfinite: no limit) for the thread to end.  The handle
  // keeps the run either way.
  ThreadWait wait(uint32_t ms);

  // request_stop(), then wait up to ms; see the top of this file for what
  // happens to a thread that is still running then.  exit_code_if_killed is
  // the exit code TerminateThread gives (Windows only).  Afterwards the handle
  // holds nothing, except after refused_self.
  StopResult stop(uint32_t ms, uint32_t exit_code_if_killed = 0);

  // Releases the handle without stopping: an ended thread is reaped, a running
  // one is detached and runs on with its shared state.
  void close() noexcept;

  // Cooperative suspend and resume (see above).  Both fail with false when the
  // handle holds no thread or the run has ended (last_error() is then set).
  bool suspend() noexcept;
  bool resume() noexcept;
  bool suspended() const noexcept;

 private:
  bool launch(std::shared_ptr<detail::ThreadState> state);
  std::shared_ptr<detail::ThreadState> state_;
};

// Whether a timed stop may end with StopResult::terminated on this OS (true
// on Windows, false on Linux), for callers whose log or recovery differs.
bool stop_can_terminate() noexcept;

// The calling thread's OS id: GetCurrentThreadId on Windows, gettid on Linux.
uint32_t current_thread_id() noexcept;

// The token of the calling thread's run when it was started by Thread; an
// empty token otherwise.
StopToken current_stop_token() noexcept;

// Whether a stop was requested of the calling thread's run: its flag, read
// without a wait or a copy of the token (a loop may ask once a record).
// False on a thread not started by Thread.
bool current_stop_requested() noexcept;

// current_stop_token().safe_point(): lets code that has no token at hand (a
// heartbeat call deep in a loop) honour suspension.
bool safe_point() noexcept;

// Suspends the calling thread for ms (the Win32 Sleep; 0 gives up the time
// slice).  kInfinite sleeps for ever, as Sleep(INFINITE) does.
void sleep_ms(uint32_t ms) noexcept;
void yield_thread() noexcept;

// CPU time the calling thread has used, user and system, in microseconds.
uint64_t thread_cpu_us() noexcept;

// Names the calling thread for debuggers and ps/top, best effort; name is GBK.
void set_current_thread_name(std::string_view name) noexcept;

}  // namespace yz::plat

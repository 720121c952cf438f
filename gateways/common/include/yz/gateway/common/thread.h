// CYZThread: the worker-thread object of the Kingstar and XSpeed plug-ins,
// one named thread per connection with a stop event and a timed stop.
//
// The body polls the stop event with a short wait (CYZThread::WaitForStop
// from inside the body) and returns once it is set.  Stop sets the event,
// gives the body three 1 ms slices to notice, then waits up to its time-out.
// A body that has not returned by then is terminated on Windows, the last
// resort; on Linux it is never killed: it is let go and runs on, the run's
// state (its block, its stop event, and what Start's keepAlive holds) kept
// until it returns.  Either way the overrun is reported as one text line,
// and afterwards the object holds no thread.  Whatever else the body reaches
// through its user data is the owner's to keep alive (keepAlive).
//
// A connect made by the body itself (the host calling back into its owner
// from inside a report) after a Stop there keeps the run: Rearm, on the
// body's thread, makes the run pass over the stop event that Stop set, and
// StopRequested (the body's test for its end) then holds again only after
// the next Stop.  Rearm from any other thread does nothing.
//
// A body that lets an exception escape ends the run with result -1 after
// one text line, "<prefix><name>(<thread id>)发生异常！" cut to 63 bytes on
// a GBK character, and then the fault handler, on the worker thread with the
// run's user data: the owner's chance to tell its host that the connection
// has lost its worker.  Faulted() reports it until the next Start.
//
// Threading.  Start, Stop, the destructor and the setters are called by the
// owner's controlling thread, one call at a time, never by the body itself
// (Stop from the body only sets the event), and so are the read-outs,
// except Faulted and GetExitCode, which any thread may call while no Start
// runs.  The text sink is called on the worker thread (the
// exception text) or the stopping thread (an overrun), with no lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "yz/platform/sync.h"
#include "yz/platform/thread.h"

class CYZThread {
 public:
  using ThreadFunction = std::int32_t (*)(void* userData);
  // Called on the worker thread after its body threw.
  using FaultHandler = void (*)(void* userData);
  // Receives each text line (GBK, NUL-terminated, no line end).
  using TextSink = void (*)(const char* text);
  struct StartBlock;

  // faultPrefix begins the exception text ("Ksft工作线程" for the Kingstar
  // plug-in); sink receives the object's text lines (null: the debugger
  // output).
  explicit CYZThread(const char* faultPrefix, TextSink sink = nullptr);
  // Stop(5000).
  virtual ~CYZThread();
  CYZThread(const CYZThread&) = delete;
  CYZThread& operator=(const CYZThread&) = delete;

  // Copies the name; a null text gives "未命名".  The name of a run is the
  // one held when it starts.
  void SetName(const char* name);
  const char* GetName() const noexcept { return name_.c_str(); }
  // The handler of the runs started after this call (null: none).
  void SetFaultHandler(FaultHandler handler) noexcept { fault_handler_ = handler; }

  // Stops a previous run (5000 ms), names the thread (SetName), and starts
  // function(userData) on a new thread with a fresh stop event.  keepAlive
  // is held by the run until its body has returned and Stop has released the
  // thread (a thread let go drops it when its body returns); an owner that
  // passes itself must therefore Stop before it can be freed.  1 started,
  // -1 not: the object then holds no thread.
  int Start(ThreadFunction function, void* userData, const char* name,
            std::shared_ptr<void> keepAlive = {});

  // Sets the stop event and waits up to timeoutMs for the thread (see the
  // top of this file for one that does not end).  Stopping an object that
  // holds no thread does nothing.
  void Stop(std::uint32_t timeoutMs);

  bool HasThread() const noexcept { return thread_.joinable(); }
  // The OS id of the held thread; 0 when none is held.
  std::uint32_t GetThreadId() const noexcept { return thread_id_; }
  // The result of the last run once its body has returned (or thrown: -1);
  // false while it runs, before any run, and for a terminated one.
  bool GetExitCode(std::int32_t& code) const noexcept;
  // Whether the body of the last run let an exception escape.
  bool Faulted() const noexcept;

  // For the body: waits up to ms on its own run's stop event; signaled once
  // Stop has been called.  A thread not started by a CYZThread fails at once.
  static yz::plat::WaitResult WaitForStop(std::uint32_t ms) noexcept;
  // For the body: whether its run is to end (Stop called, and no Rearm
  // since); true on a thread not started by a CYZThread.
  static bool StopRequested() noexcept;
  // On the body's own thread: the run goes on past the Stop made so far;
  // true.  On any other thread, or with no thread held: false, and nothing
  // changes.
  bool Rearm() noexcept;

  // The operating-system thread function of every run.
  static std::int32_t ThreadEntry(StartBlock* block);

 private:
  std::string fault_prefix_;
  TextSink sink_;
  std::string name_;
  FaultHandler fault_handler_ = nullptr;
  std::shared_ptr<StartBlock> block_;
  yz::plat::Thread thread_;
  std::uint32_t thread_id_ = 0;
};

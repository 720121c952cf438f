// WorkerFault: the life of a connection after its worker failed (a step of
// the worker that threw, a host callback that threw), kept the same way by
// every plug-in.
//
//   - Raise, on the failing worker, before any loss answer goes out: from
//     then on Raised() holds on every thread.  The flag is the connection's
//     own, never read from the thread object, which another thread may be
//     restarting.  A Send while it stands is refused.
//   - The worker then answers what is pending and reports the loss (its
//     loss report, Reporting); its thread ends after that.
//   - A Connect asks Step():
//       kGoOn     no fault: connect as ever;
//       kRefuse   inside the loss report, on the failing worker itself: its
//                 thread is ending and no worker can start on it, so the
//                 connect is refused (-1); nothing is accepted meanwhile;
//       kRestart  on any other thread, or once the report is over: the
//                 owner ends what is left of the failed run (stops and joins
//                 its worker, releases the vendor, drops the queues), then
//                 Clear(), and connects as a fresh connection, reported as
//                 kind 1 when its front comes up.
//   - DisConnect leaves the flag as it is: only the restart clears it.
#pragma once

#include <atomic>
#include <utility>

namespace yz::gateway {

class WorkerFault {
 public:
  enum class Step { kGoOn, kRefuse, kRestart };

  WorkerFault() = default;
  WorkerFault(const WorkerFault&) = delete;
  WorkerFault& operator=(const WorkerFault&) = delete;

  void Raise() noexcept { raised_.store(true, std::memory_order_seq_cst); }
  bool Raised() const noexcept { return raised_.load(std::memory_order_acquire); }
  // Whether the caller is the failed worker inside its loss report.
  bool Reporting() const noexcept { return reporting_here_ == this; }
  Step ConnectStep() const noexcept {
    if (!Raised()) return Step::kGoOn;
    return Reporting() ? Step::kRefuse : Step::kRestart;
  }
  // The failed run has been ended by its owner.
  void Clear() noexcept { raised_.store(false, std::memory_order_release); }
  // The start of every Connect: false when it is refused (kRefuse); on
  // kRestart endFailedRun() ends what is left of the failed run, then
  // Clear(), and the connect goes on.
  template <class EndFailedRun>
  bool BeginConnect(EndFailedRun&& endFailedRun) {
    switch (ConnectStep()) {
      case Step::kGoOn:
        return true;
      case Step::kRefuse:
        return false;
      case Step::kRestart:
        std::forward<EndFailedRun>(endFailedRun)();
        Clear();
        return true;
    }
    return true;
  }

  // On the worker, in the handler of what its body threw: the flag raised,
  // then report() (the loss answers and the loss report; it must not
  // throw), the caller's thread marked as the one reporting meanwhile.
  template <class Report>
  void Fail(Report&& report) noexcept {
    Raise();
    const WorkerFault* outer = reporting_here_;
    reporting_here_ = this;
    std::forward<Report>(report)();
    reporting_here_ = outer;
  }

 private:
  std::atomic<bool> raised_{false};
  static inline thread_local const WorkerFault* reporting_here_ = nullptr;
};

}  // namespace yz::gateway

#include "yz/base/yzthread.h"

#include <cstdio>
#include <cstring>

#include "yz/platform/debug.h"

namespace yz::base {

namespace {

void DefaultStopReport(const char* text) noexcept {
  yz::plat::debug_output(text);
  yz::plat::debug_output("\n");
}

std::atomic<ThreadStopReport> g_stop_report{&DefaultStopReport};

}  // namespace

ThreadStopReport SetThreadStopReport(ThreadStopReport report) noexcept {
  ThreadStopReport previous = g_stop_report.exchange(report ? report : &DefaultStopReport);
  return previous == &DefaultStopReport ? nullptr : previous;
}

void ReportThreadStop(const char* text) noexcept { g_stop_report.load()(text); }

}  // namespace yz::base

std::atomic<bool> YZThread::stop_all_{false};

YZThread::~YZThread() { Stop(5000); }

int YZThread::Start(Proc proc, void* arg, const char* name, std::shared_ptr<void> keep_alive) {
  stop_all_.store(false, std::memory_order_release);
  stop_.store(false, std::memory_order_release);
  std::snprintf(name_, sizeof name_, "%s", name != nullptr ? name : "YZThread");
  if (proc == nullptr || !thread_.start_proc(name_, proc, arg, false, std::move(keep_alive))) return -1;
  thread_id_ = thread_.id();
  return 1;
}

void YZThread::Stop(uint32_t ms) {
  stop_.store(true, std::memory_order_release);
  if (!thread_.joinable()) return;
  const yz::plat::StopResult result = thread_.stop(ms, 0);
  switch (result) {
    case yz::plat::StopResult::refused_self:
      // Stopping itself: the flag is set and the procedure returns on its
      // next poll; waiting here would wait for ever.  The handle stays with
      // the owner, whose next Stop (or the destructor) reaps the thread.
      break;
    case yz::plat::StopResult::terminated:
    case yz::plat::StopResult::not_stopped: {
      char text[160];
      std::snprintf(text, sizeof text, "[YZThread::Stop]线程[%s](%u)在%u毫秒内没有结束，%s", name_,
                    thread_id_, ms,
                    result == yz::plat::StopResult::terminated ? "已强制终止" : "不再等待，任其自行结束");
      yz::base::ReportThreadStop(text);
      break;
    }
    default:
      break;
  }
}

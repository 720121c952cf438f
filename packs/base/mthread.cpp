/*
 * Runs named worker threads and watches them for silence. Every MThread joins a process-wide list,
 * newest first, under one mutex. That mutex also guards each name, the check stopwatch and the
 * per-thread miss counts. Start stores the name and starts the platform thread, and Stop asks it
 * to end within a bounded wait. A worker calls Heartbeat to stamp the current tick. CheckAll runs
 * at most once per kCheckIntervalMs: it walks the list, builds texts for threads that went silent
 * or recovered, and passes them to the report callback only after the lock is released.
 */
#include "yz/base/mthread.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "yz/base/error_code.h"
#include "yz/platform/error.h"
#include "yz/platform/time.h"

namespace {

// Default name, copied in by the constructor and kept until Start gives one.
constexpr char kUnnamed[] = "未命名线程";

}  // namespace

// The process-wide list (newest first) and the watchdog stopwatch.  Made on
// first use and never destroyed, so that MThread objects with static storage
// may be built and destroyed in any order around it.
struct MThreadList {
  // Guards the list links, every thread's name_, check_start, and missed_ while CheckAll updates
  // it. It is a plain std::mutex, so none of these paths may call back into code that takes it
  // again.
  std::mutex lock;
  // The constructor pushes at the front, so the list runs from the newest object to the oldest.
  MThread* head = nullptr;
  uint32_t check_start = 0;  // tick of the last pass or construction

  static MThreadList& Get() {
    static MThreadList* list = new MThreadList;
    return *list;
  }
};

YZ_IMPLEMENT_RUNTIME_CLASS(MThread, MObject)

MThread::MThread() {
  // sizeof kUnnamed counts the terminator, so the copied name is already terminated.
  std::memcpy(name_, kUnnamed, sizeof kUnnamed);
  MThreadList& list = MThreadList::Get();
  std::lock_guard<std::mutex> hold(list.lock);
  next_ = list.head;
  list.head = this;
  // Restarting the stopwatch makes the next CheckAll pass wait a full interval after any
  // construction. A new object that has not yet beaten is then not reported at once.
  list.check_start = yz::plat::tick_count();
}

MThread::~MThread() {
  // Stops the thread first, with the wait that the last Stop call stored, so the thread is no
  // longer running while the object leaves the list.
  Stop(stop_ms_);
  MThreadList& list = MThreadList::Get();
  std::lock_guard<std::mutex> hold(list.lock);
  // Walks pointers to the links so that unlinking the head needs no special case. An object not
  // found leaves the list unchanged.
  for (MThread** p = &list.head; *p != nullptr; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
}

int MThread::Start(const char* name, Proc proc, void* arg, bool suspended,
                   std::shared_ptr<void> keep_alive) {
  // Clears any stop request left by an earlier Stop, so the new thread does not end on its first
  // poll.
  stop_.store(false, std::memory_order_release);
  char copy[32];
  // Cuts the name to 31 bytes plus a terminator, and turns a null name into an empty one.
  std::snprintf(copy, sizeof copy, "%s", name != nullptr ? name : "");
  {
    std::lock_guard<std::mutex> hold(MThreadList::Get().lock);
    // The whole buffer is copied under the list lock, so GetName and CheckAll never see half of an
    // old name and half of a new one.
    std::memcpy(name_, copy, sizeof copy);
  }
  // The name is stored even when the call fails here for a missing procedure.
  if (proc == nullptr) {
    running_.store(false);
    return MErrorCode::SystemError(yz::plat::error_invalid_parameter());
  }
  if (!thread_.start_proc(copy, proc, arg, suspended, std::move(keep_alive))) {
    // The error is read straight away, before the stores below could run code that changes it.
    const uint32_t error = yz::plat::last_error();
    running_.store(false);
    has_thread_.store(false);
    return MErrorCode::SystemError(error);
  }
  has_thread_.store(true, std::memory_order_release);
  // A thread started suspended counts as not running until Resume succeeds.
  running_.store(!suspended, std::memory_order_release);
  return 1;
}

void MThread::Stop(int ms) {
  stop_.store(true, std::memory_order_release);
  // Limits the wait to 1..kDefaultStopMs. For example, Stop(0) waits 1 ms and Stop(kDefaultStopMs
  // + 5) waits kDefaultStopMs.
  if (ms <= 1) {
    ms = 1;
  } else if (ms > kDefaultStopMs) {
    ms = kDefaultStopMs;
  }
  // Kept so that the destructor's Stop uses the same wait.
  stop_ms_ = ms;
  if (thread_.joinable()) {
    const yz::plat::StopResult result = thread_.stop(static_cast<uint32_t>(ms), 0);
    if (result == yz::plat::StopResult::refused_self) {
      // The thread stops itself: it returns on its next poll of the flag.
      // The handle stays with the owner, whose next Stop reaps the thread.
      running_.store(false, std::memory_order_release);
      return;
    }
    // A thread that was killed, or that is left to finish on its own, is reported with its name
    // and the wait. Other results pass silently.
    if (result == yz::plat::StopResult::terminated ||
               result == yz::plat::StopResult::not_stopped) {
      char name[32];
      GetName(name, sizeof name);
      char text[160];
      std::snprintf(text, sizeof text, "[MThread::Stop]线程[%s]在%d毫秒内没有结束，%s", name, ms,
                    result == yz::plat::StopResult::terminated ? "已强制终止" : "不再等待，任其自行结束");
      yz::base::ReportThreadStop(text);
    }
    // Any result except a self-stop gives up the thread handle, even when the thread may still be
    // ending on its own.
    has_thread_.store(false, std::memory_order_release);
  }
  running_.store(false, std::memory_order_release);
}

int MThread::Suspend() {
  // On failure running_ keeps its old value and the platform error is returned.
  if (!thread_.suspend()) return MErrorCode::SystemError(yz::plat::last_error());
  running_.store(false, std::memory_order_release);
  return 1;
}

int MThread::Resume() {
  if (!thread_.resume()) return MErrorCode::SystemError(yz::plat::last_error());
  running_.store(true, std::memory_order_release);
  return 1;
}

void MThread::Heartbeat() noexcept {
  yz::plat::safe_point();
  // Release-stored, so CheckAll's acquire load sees a tick no older than the one written here.
  heartbeat_.store(yz::plat::tick_count(), std::memory_order_release);
}

void MThread::GetName(char* out, int size) const {
  // Writes nothing for a null buffer or a size of zero or less. Otherwise the name is cut to size
  // - 1 bytes.
  if (out == nullptr || size <= 0) return;
  std::lock_guard<std::mutex> hold(MThreadList::Get().lock);
  std::snprintf(out, static_cast<size_t>(size), "%s", name_);
}

void MThread::CheckAll(Report report) {
  // Texts are gathered under the lock and reported after it is released, so the callback may
  // itself name, build or destroy threads.
  std::vector<std::string> texts;
  {
    MThreadList& list = MThreadList::Get();
    std::lock_guard<std::mutex> hold(list.lock);
    const uint32_t now = yz::plat::tick_count();
    // A call made before the interval has passed returns at once. It updates nothing and reports
    // nothing.
    if (yz::plat::ticks_between(list.check_start, now) < kCheckIntervalMs) return;
    for (MThread* t = list.head; t != nullptr; t = t->next_) {
      // Stopped threads are skipped and keep their miss count until they run again.
      if (t->IsStopped()) continue;
      const uint32_t silent = yz::plat::ticks_between(t->heartbeat_.load(std::memory_order_acquire), now);
      char text[256];
      // missed_ counts passes in a row that found the thread silent. The text is printed only when
      // the silence reaches missed_ × kSilenceMs, capped at kMaxThresholdMs. With S = kSilenceMs,
      // the first silent pass reports at silence ≥ S, and the second only at silence ≥ 2S. Reports
      // thin out as the silence goes on, until the cap is reached and every pass reports.
      if (silent >= kSilenceMs) {
        ++t->missed_;
        // Taken in 64 bits so that a long run of misses cannot wrap the product.
        const uint64_t threshold = uint64_t(t->missed_) * kSilenceMs;
        if (silent >= (threshold < kMaxThresholdMs ? threshold : kMaxThresholdMs)) {
          // A heartbeat never started counts from tick 0, which can be more
          // than %d holds: print the largest value rather than a negative one.
          const int shown = silent > uint32_t(INT_MAX) ? INT_MAX : static_cast<int>(silent);
          std::snprintf(text, sizeof text, "线程[%s]已经停止响应%d毫秒[附加数据：%d]", t->name_, shown,
                        t->GetData());
          texts.emplace_back(text);
        }
      } else if (t->missed_ != 0) {
        t->missed_ = 0;
        std::snprintf(text, sizeof text, "线程[%s]恢复正常[附加数据：%d]", t->name_, t->GetData());
        texts.emplace_back(text);
      }
    }
    // A fresh tick is read, so the time spent in this pass does not count toward the next
    // interval.
    list.check_start = yz::plat::tick_count();
  }
  // With no callback the pass still updates the miss counts and the stopwatch. Its texts are
  // dropped.
  if (report == nullptr) return;
  for (const std::string& text : texts) report(text.c_str());
}

#include "yz/gateway/common/thread.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "yz/gateway/common/field_text.h"
#include "yz/platform/debug.h"

// What one run shares with its thread: a thread let go on Linux keeps its
// own block while the object starts the next run or is destroyed.
struct CYZThread::StartBlock {
  ThreadFunction function = nullptr;
  void* userData = nullptr;
  FaultHandler faultHandler = nullptr;
  TextSink sink = nullptr;
  std::string name;
  std::string faultPrefix;
  // Set by Rearm on the body's thread, cleared by Stop.
  std::atomic<bool> rearmed{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> faulted{false};
  std::atomic<std::int32_t> result{0};
};

namespace {

void DebuggerSink(const char* text) { yz::plat::debug_output(text); }

// The exception text's buffer: 64 bytes, at most 63 of them text.
constexpr std::size_t kFaultTextSize = 64;

// The block of the run on this thread; null on a thread no CYZThread started.
thread_local CYZThread::StartBlock* t_block = nullptr;

}  // namespace

CYZThread::CYZThread(const char* faultPrefix, TextSink sink)
    : fault_prefix_(faultPrefix != nullptr ? faultPrefix : ""), sink_(sink != nullptr ? sink : &DebuggerSink) {}

CYZThread::~CYZThread() { Stop(5000); }

void CYZThread::SetName(const char* name) { name_ = name != nullptr ? name : "未命名"; }

bool CYZThread::GetExitCode(std::int32_t& code) const noexcept {
  if (!block_ || !block_->ended.load(std::memory_order_acquire)) return false;
  code = block_->result.load(std::memory_order_relaxed);
  return true;
}

bool CYZThread::Faulted() const noexcept { return block_ && block_->faulted.load(std::memory_order_acquire); }

int CYZThread::Start(ThreadFunction function, void* userData, const char* name, std::shared_ptr<void> keepAlive) {
  Stop(5000);
  SetName(name);
  auto block = std::make_shared<StartBlock>();
  block->function = function;
  block->userData = userData;
  block->faultHandler = fault_handler_;
  block->sink = sink_;
  block->name = name_;
  block->faultPrefix = fault_prefix_;
  block_ = block;
  // The platform run's stop event is the run's own: manual reset, fresh for
  // every run, set by Stop and seen by WaitForStop.
  const bool started = thread_.start(name_, [block, keep = std::move(keepAlive)](const yz::plat::StopToken&) {
    return static_cast<std::uint32_t>(ThreadEntry(block.get()));
  });
  if (!started) {
    thread_id_ = 0;
    return -1;
  }
  thread_id_ = thread_.id();
  return 1;
}

void CYZThread::Stop(std::uint32_t timeoutMs) {
  if (!thread_.joinable()) return;
  block_->rearmed.store(false, std::memory_order_release);
  thread_.request_stop();
  for (int i = 0; i < 3; ++i) yz::plat::sleep_ms(1);
  const yz::plat::StopResult result = thread_.stop(timeoutMs, 0xFFFFFFFFu);
  if (result == yz::plat::StopResult::refused_self) {
    // The body stopping its own object: the event is set and the body ends
    // on its next wait; the owner's next Stop releases the handle.
    return;
  }
  if (result == yz::plat::StopResult::terminated || result == yz::plat::StopResult::not_stopped) {
    char text[256];
    std::snprintf(text, sizeof text, "[CYZThread::Stop]线程[%s](%lu)在%lu毫秒内没有结束，%s", block_->name.c_str(),
                  static_cast<unsigned long>(thread_id_), static_cast<unsigned long>(timeoutMs),
                  result == yz::plat::StopResult::terminated ? "已强制终止" : "不再等待，任其自行结束");
    sink_(text);
  }
  thread_id_ = 0;
}

yz::plat::WaitResult CYZThread::WaitForStop(std::uint32_t ms) noexcept {
  return yz::plat::current_stop_token().wait_for_stop(ms);
}

bool CYZThread::StopRequested() noexcept {
  // A run of ours reads its flag: no wait on the stop event (a call into
  // the kernel on Windows) for each record its body takes.
  if (t_block != nullptr) {
    return yz::plat::current_stop_requested() && !t_block->rearmed.load(std::memory_order_acquire);
  }
  return WaitForStop(0) != yz::plat::WaitResult::timeout;
}

bool CYZThread::Rearm() noexcept {
  if (!block_ || !thread_.is_current()) return false;
  block_->rearmed.store(true, std::memory_order_release);
  return true;
}

std::int32_t CYZThread::ThreadEntry(StartBlock* block) {
  t_block = block;
  std::int32_t result = 0;
  if (block->function != nullptr) {
    try {
      result = block->function(block->userData);
    } catch (...) {
      char text[256];
      const int n = std::snprintf(text, sizeof text, "%s%s(%lu)发生异常！", block->faultPrefix.c_str(),
                                  block->name.c_str(), static_cast<unsigned long>(yz::plat::current_thread_id()));
      std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
      if (length >= sizeof text) length = sizeof text - 1;
      text[yz::gateway::GbkCutLength(text, length, kFaultTextSize - 1)] = '\0';
      block->sink(text);
      result = -1;
      block->faulted.store(true, std::memory_order_release);
    }
  }
  block->result.store(result, std::memory_order_relaxed);
  block->ended.store(true, std::memory_order_release);
  if (block->faulted.load(std::memory_order_relaxed) && block->faultHandler != nullptr) {
    try {
      block->faultHandler(block->userData);
    } catch (...) {
      // The handler only reports; the run has ended with -1 either way.
    }
  }
  return result;
}

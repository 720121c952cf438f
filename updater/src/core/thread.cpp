/*
 * Runs a caller's function on a named platform thread with a stop flag and logging. Start stops
 * any earlier run, builds a fresh shared StartBlock with the function, its argument and the name,
 * starts the thread, and lets it run only after the thread id is stored. ThreadEntry logs the
 * start and end, catches exceptions and sets the block's stopped flag. Worker code polls
 * IsStopping, which also sees the process-wide flag StopAll sets. Stop sets the flag and asks the
 * platform thread to end within a timeout.
 */
#include "yz/upd/thread.h"

#include <atomic>

#include "yz/upd/log.h"

namespace yz::upd {

// Shared by the object and the thread's lambda, so each keeps the block alive as long as it needs
// it.
struct YZThread::StartBlock {
  // Starts true, so an object never started reads as stopping.
  std::atomic<bool> stopped{true};
  std::u16string name;
  std::atomic<std::uint32_t> id{0};
  ThreadFunction function = nullptr;
  void* user_data = nullptr;
};

namespace {
// Set by StopAll and cleared by every Start, so one Start after StopAll clears it for every
// thread.
std::atomic<bool> g_stop_all{false};
}  // namespace

YZThread::YZThread() noexcept : block_(std::make_shared<StartBlock>()) {}

// Waits up to five seconds for the thread before the object goes.
YZThread::~YZThread() { Stop(5000); }

bool YZThread::IsStopping() const noexcept {
  return g_stop_all.load(std::memory_order_acquire) || block_->stopped.load(std::memory_order_acquire);
}

void YZThread::StopAll() {
  g_stop_all.store(true, std::memory_order_release);
  WriteLog(1, u"THREAD<!>停止所有线程...");
}

bool YZThread::IsStopAll() noexcept { return g_stop_all.load(std::memory_order_acquire); }

void YZThread::Sleep(std::uint32_t ms) noexcept { yz::plat::sleep_ms(ms); }

// 0 when no thread is held.
std::uint32_t YZThread::GetThreadId() const noexcept {
  return thread_ ? block_->id.load() : 0;
}

// False when no thread is held or it has no exit code yet.
bool YZThread::GetExitCode(std::int32_t& code) const noexcept {
  if (!thread_) return false;
  auto exit = thread_->exit_code();
  if (!exit) return false;
  code = static_cast<std::int32_t>(*exit);
  return true;
}

int YZThread::Start(ThreadFunction function, void* user_data, const char16_t* name) {
  // The earlier run is stopped first, waiting up to five seconds.
  Stop(5000);
  YZLocalSection hold(&lock_);
  // A fresh block per run: a run left going on Linux keeps its own.
  auto block = std::make_shared<StartBlock>();
  block->name = name ? std::u16string(name) : std::u16string(u"匿名");
  g_stop_all.store(false, std::memory_order_release);
  block->function = function;
  block->user_data = user_data;
  block->stopped.store(false, std::memory_order_release);
  block_ = block;

  auto thread = std::make_unique<yz::plat::Thread>();
  // The id is in place before the thread logs its first line.
  auto ready = std::make_shared<yz::plat::Event>(yz::plat::Event::Reset::manual);
  const bool started = thread->start(std::u16string_view(block->name),
                                     [block, ready](const yz::plat::StopToken&) {
                                       ready->wait(yz::plat::kInfinite);
                                       return static_cast<std::uint32_t>(ThreadEntry(block.get()));
                                     });
  if (!started) {
    WriteLog(3, u"THREAD<%s>线程创建失败", block->name);
    return -1;
  }
  // Stored before ready->set, so ThreadEntry's log lines always carry the real id.
  block->id.store(thread->id());
  thread_ = std::move(thread);
  WriteLog(1, u"THREAD<%s:%lu>线程创建成功", block->name, block->id.load());
  ready->set();
  return 1;
}

void YZThread::Stop(std::uint32_t timeout_ms) {
  YZLocalSection hold(&lock_);
  // Set even with no thread held, so IsStopping reads true afterwards.
  block_->stopped.store(true, std::memory_order_release);
  if (!thread_) return;
  const yz::plat::StopResult result = thread_->stop(timeout_ms, 0xFFFFFFFFu);
  switch (result) {
    case yz::plat::StopResult::refused_self:
      // A thread stopping its own object only sets the flag; its owner's
      // next Stop releases the handle.
      return;
    case yz::plat::StopResult::terminated:
      WriteLog(3, u"THREAD<%s:%lu>线程被强行终止", block_->name, block_->id.load());
      break;
    case yz::plat::StopResult::not_stopped:
      WriteLog(3, u"THREAD<%s:%lu>线程未在%lu毫秒内退出，已放手任其继续运行", block_->name,
               block_->id.load(), timeout_ms);
      break;
    default:
      break;
  }
  // The handle is released whether the thread ended, was terminated or was left running.
  thread_.reset();
}

// A null function returns 0 without logging and marks the block stopped.
std::int32_t YZThread::ThreadEntry(StartBlock* block) {
  if (!block->function) {
    block->stopped.store(true, std::memory_order_release);
    return 0;
  }
  const std::uint32_t id = block->id.load();
  WriteLog(1, u"THREAD<%s:%lu>线程开始运行...", block->name, id);
  std::int32_t result;
  try {
    result = block->function(block->user_data);
    WriteLog(1, u"THREAD<%s:%lu>线程正常退出，返回码%d", block->name, id, result);
  } catch (...) {
    WriteLog(3, u"THREAD<%s:%lu>线程发生未知异常", block->name, id);
    result = -1;
  }
  // Set after the function returns or throws, so IsStopping turns true when the run ends.
  block->stopped.store(true, std::memory_order_release);
  return result;
}

}  // namespace yz::upd

// The OS-independent half of Thread: argument checks, the stop flag, the
// suspend gate and the run's life; the OS halves create, wait, reap and
// abandon the thread itself.
#include <utility>

#include "common/thread_state.h"
#include "yz/platform/error.h"

namespace yz::plat {

namespace {
// The run of the calling thread, when Thread started it.  A raw pointer: the
// run's own shared_ptr in thread_main keeps it alive for the thread's life.
thread_local detail::ThreadState* t_current = nullptr;
}  // namespace

namespace detail {

void ThreadState::request_stop() noexcept {
  stop.store(true);
  stop_event.set();
  std::lock_guard<std::mutex> hold(gate_lock);
  gate_cv.notify_all();
}

bool ThreadState::safe_point() noexcept {
  std::unique_lock<std::mutex> hold(gate_lock);
  gate_cv.wait(hold, [this] { return suspend_count == 0 || stop.load(); });
  return !stop.load();
}

uint32_t thread_main(std::shared_ptr<ThreadState>* owned) noexcept {
  std::shared_ptr<ThreadState> state = std::move(*owned);
  delete owned;
  t_current = state.get();
  state->id.store(current_thread_id());
  state->started_event.set();
  if (state->name_is_u16) {
    os_set_current_thread_name_u16(state->name_u16);
  } else {
    set_current_thread_name(state->name_gbk);
  }

  // A run started suspended waits here for its resume; a stop requested
  // before that skips the function altogether.  Any other run goes straight
  // in, even when the stop came before this thread got going: its function
  // must see the stop and end in its own way.
  bool enter;
  {
    std::unique_lock<std::mutex> hold(state->gate_lock);
    state->gate_cv.wait(hold, [&state] { return state->entry_open || state->stop.load(); });
    enter = state->entry_open;
  }

  uint32_t code = 0;
  if (enter) {
    try {
      if (state->body) {
        code = state->body(state->token());
      } else if (state->proc) {
        code = state->proc(state->arg);
      }
    } catch (...) {
      state->threw.store(true);
      code = 0xFFFFFFFFu;
    }
  }
  // Whatever the function captured goes now, on its own thread, rather than
  // whenever the last handle happens to be dropped.
  state->body = nullptr;
  state->keep_alive.reset();

  state->exit_code.store(code);
  state->ended.store(true);
  t_current = nullptr;
  state->ended_event.set();
  return code;
}

}  // namespace detail

StopToken::StopToken(std::shared_ptr<detail::ThreadState> state) noexcept
    : state_(std::move(state)) {}

bool StopToken::stop_requested() const noexcept { return state_ && state_->stop.load(); }

WaitResult StopToken::wait_for_stop(uint32_t ms) const noexcept {
  if (!state_) {
    set_last_error(error_invalid_handle());
    return WaitResult::failed;
  }
  return state_->stop_event.wait(ms);
}

bool StopToken::safe_point() const noexcept { return state_ ? state_->safe_point() : true; }

StopToken current_stop_token() noexcept {
  if (t_current == nullptr) return StopToken();
  // This thread's own run is alive (thread_main holds it), so the token can
  // share its ownership.
  return t_current->token();
}

bool current_stop_requested() noexcept { return t_current != nullptr && t_current->stop.load(); }

bool safe_point() noexcept { return t_current ? t_current->safe_point() : true; }

Thread::Thread() noexcept = default;

Thread::~Thread() { close(); }

bool Thread::start(std::string_view name, Body body, bool suspended) {
  auto state = std::make_shared<detail::ThreadState>();
  state->name_gbk.assign(name);
  state->body = std::move(body);
  state->suspend_count = suspended ? 1 : 0;
  state->entry_open = !suspended;
  return launch(std::move(state));
}

bool Thread::start(std::u16string_view name, Body body, bool suspended) {
  auto state = std::make_shared<detail::ThreadState>();
  state->name_u16.assign(name);
  state->name_is_u16 = true;
  state->body = std::move(body);
  state->suspend_count = suspended ? 1 : 0;
  state->entry_open = !suspended;
  return launch(std::move(state));
}

bool Thread::start_proc(std::string_view name, Proc proc, void* arg, bool suspended,
                        std::shared_ptr<void> keep_alive) {
  auto state = std::make_shared<detail::ThreadState>();
  state->name_gbk.assign(name);
  state->proc = proc;
  state->arg = arg;
  state->keep_alive = std::move(keep_alive);
  state->suspend_count = suspended ? 1 : 0;
  state->entry_open = !suspended;
  return launch(std::move(state));
}

bool Thread::launch(std::shared_ptr<detail::ThreadState> state) {
  close();
  if (!state->stop_event.valid() || !state->ended_event.valid() ||
      !state->started_event.valid()) {
    return false;  // the event's creation left the OS error in last_error()
  }
  // Held before the thread exists, so that its function can already ask its
  // own handle (is_current, stop) when it starts.  The launch works on a
  // reference of its own and state_ is not touched once the thread exists:
  // the function may close its own handle while start is still running.
  state_ = state;
  if (!detail::os_launch(std::move(state))) {
    uint32_t error = last_error();
    state_.reset();  // no thread was created, nobody else sees the handle
    set_last_error(error);
    return false;
  }
  return true;
}

uint32_t Thread::id() const noexcept { return state_ ? state_->id.load() : 0; }

bool Thread::is_current() const noexcept {
  return state_ && state_->id.load() == current_thread_id();
}

bool Thread::ended() const noexcept { return state_ && state_->ended.load(); }

std::optional<uint32_t> Thread::exit_code() const noexcept {
  if (!ended()) return std::nullopt;
  return state_->exit_code.load();
}

bool Thread::threw() const noexcept { return state_ && state_->threw.load(); }

void Thread::request_stop() noexcept {
  if (state_) state_->request_stop();
}

bool Thread::stop_requested() const noexcept { return state_ && state_->stop.load(); }

ThreadWait Thread::wait(uint32_t ms) {
  if (!state_) return ThreadWait::no_thread;
  if (is_current()) return ThreadWait::refused_self;
  return detail::os_wait_ended(*state_, ms) ? ThreadWait::ended : ThreadWait::timed_out;
}

StopResult Thread::stop(uint32_t ms, uint32_t exit_code_if_killed) {
  if (!state_) return StopResult::no_thread;
  if (is_current()) return StopResult::refused_self;
  state_->request_stop();
  if (detail::os_wait_ended(*state_, ms)) {
    close();
    return StopResult::ended;
  }
  StopResult result = detail::os_abandon(*state_, exit_code_if_killed);
  state_.reset();
  return result;
}

void Thread::close() noexcept {
  if (!state_) return;
  detail::os_release(*state_);
  state_.reset();
}

bool Thread::suspend() noexcept {
  if (!state_ || state_->ended.load()) {
    set_last_error(error_invalid_handle());
    return false;
  }
  std::lock_guard<std::mutex> hold(state_->gate_lock);
  ++state_->suspend_count;
  return true;
}

bool Thread::resume() noexcept {
  if (!state_ || state_->ended.load()) {
    set_last_error(error_invalid_handle());
    return false;
  }
  std::lock_guard<std::mutex> hold(state_->gate_lock);
  if (state_->suspend_count > 0 && --state_->suspend_count == 0) {
    // Opens the way into the function of a run started suspended, unless a
    // stop has already been requested (the function is then skipped).
    if (!state_->stop.load()) state_->entry_open = true;
    state_->gate_cv.notify_all();
  }
  return true;
}

bool Thread::suspended() const noexcept {
  if (!state_) return false;
  std::lock_guard<std::mutex> hold(state_->gate_lock);
  return state_->suspend_count > 0;
}

}  // namespace yz::plat

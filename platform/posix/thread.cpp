// POSIX threads.  A thread that does not stop in time is never killed here:
// pthread_cancel would unwind through code that does not expect it, and a
// signal-based kill would leave locks held.  It is detached instead and runs
// on with the shared state it holds.
#include <errno.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/thread_state.h"
#include "yz/platform/error.h"

namespace yz::plat {

namespace {

void* posix_entry(void* arg) {
  auto* owned = static_cast<std::shared_ptr<detail::ThreadState>*>(arg);
  // Published here rather than by the starter: pthread_create may return only
  // after the function has already closed its own handle, and a handle
  // stored then would be detached or joined a second time.  thread_main sets
  // started_event afterwards, which makes it visible to the owner.
  (*owned)->native = static_cast<uintptr_t>(pthread_self());
  detail::thread_main(owned);
  return nullptr;
}

// The kernel keeps 15 bytes of a thread name; cut at a UTF-8 character start.
void set_name_utf8(std::string name) noexcept {
  if (name.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  pthread_setname_np(pthread_self(), name.c_str());
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

namespace detail {

bool os_launch(std::shared_ptr<ThreadState> state) {
  auto* owned = new std::shared_ptr<ThreadState>(state);
  pthread_t handle;
  int rc = pthread_create(&handle, nullptr, posix_entry, owned);
  if (rc != 0) {
    delete owned;
    set_last_error(static_cast<uint32_t>(rc));
    return false;
  }
  // The id is the new thread's gettid(), known only once it runs; callers
  // rely on id() and is_current() from the moment start returns.  state is
  // this launch's own reference, so the event outlives the wait even when the
  // run has already closed its handle and ended.
  state->started_event.wait(kInfinite);
  return true;
}

bool os_wait_ended(ThreadState& state, uint32_t ms) noexcept {
  return state.ended_event.wait(ms) == WaitResult::signaled;
}

void os_release(ThreadState& state) noexcept {
  if (state.native == 0) return;
  auto handle = static_cast<pthread_t>(state.native);
  state.native = 0;
  // An ended run has only its last instructions left: reap it.  A running
  // one is let go; its own shared_ptr keeps its state alive.
  if (state.ended.load()) {
    pthread_join(handle, nullptr);
  } else {
    pthread_detach(handle);
  }
}

StopResult os_abandon(ThreadState& state, uint32_t) noexcept {
  os_release(state);
  return StopResult::not_stopped;
}

void os_set_current_thread_name_u16(std::u16string_view name) noexcept {
  try {
    std::string utf8;
    for (size_t i = 0; i < name.size(); ++i) {
      char32_t c = name[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
          name[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      append_utf8(utf8, c);
    }
    set_name_utf8(std::move(utf8));
  } catch (...) {
    // Naming is best effort.
  }
}

}  // namespace detail

bool stop_can_terminate() noexcept { return false; }

uint32_t current_thread_id() noexcept { return static_cast<uint32_t>(gettid()); }

void sleep_ms(uint32_t ms) noexcept {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == kInfinite) {
    for (;;) pause();
  }
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void yield_thread() noexcept { sched_yield(); }

uint64_t thread_cpu_us() noexcept {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

void set_current_thread_name(std::string_view name) noexcept {
  try {
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      set_name_utf8(std::string(name));
      return;
    }
    // GBK to UTF-8 so that ps and gdb show the name readably.
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    std::string in(name);
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    iconv(cd, &src, &src_left, &dst, &dst_left);  // a bad tail is simply cut
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    set_name_utf8(std::move(out));
  } catch (...) {
    // Naming is best effort.
  }
}

}  // namespace yz::plat

// Win32-shaped locks, events and semaphores over pthreads.  Timed waits run
// on CLOCK_MONOTONIC so that a change of the wall clock moves no time-out.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

#include "yz/platform/error.h"
#include "yz/platform/sync.h"

namespace yz::plat {

namespace {

static_assert(sizeof(pthread_mutex_t) <= 48 && alignof(pthread_mutex_t) <= 8,
              "CriticalSection storage too small for pthread_mutex_t");

pthread_mutex_t* as_mutex(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

timespec deadline_after(uint32_t ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += static_cast<time_t>(ms / 1000);
  now.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

// A mutex and a monotonic condition variable: the core of Event and Semaphore.
struct Monitor {
  pthread_mutex_t mutex;
  pthread_cond_t cond;

  Monitor() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~Monitor() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }

  // Waits under the held mutex until ready() or the time-out; returns ready().
  // A zero time-out only looks: a timed wait on a deadline already passed
  // still sleeps for the timer's slack.
  template <typename Ready>
  bool wait_locked(uint32_t ms, Ready ready) {
    if (ms == 0) return ready();
    if (ms == kInfinite) {
      while (!ready()) pthread_cond_wait(&cond, &mutex);
      return true;
    }
    timespec deadline = deadline_after(ms);
    while (!ready()) {
      if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT) return ready();
    }
    return true;
  }
};

}  // namespace

CriticalSection::CriticalSection() noexcept {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(as_mutex(storage_)); }

void CriticalSection::lock() noexcept { pthread_mutex_lock(as_mutex(storage_)); }

bool CriticalSection::try_lock() noexcept { return pthread_mutex_trylock(as_mutex(storage_)) == 0; }

void CriticalSection::unlock() noexcept { pthread_mutex_unlock(as_mutex(storage_)); }

struct Event::Impl {
  Monitor monitor;
  bool signaled = false;
};

Event::Event(Reset mode, bool initially_set) : mode_(mode), impl_(std::make_unique<Impl>()) {
  impl_->signaled = initially_set;
}

Event::~Event() = default;

bool Event::valid() const noexcept { return static_cast<bool>(impl_); }

bool Event::set() noexcept {
  pthread_mutex_lock(&impl_->monitor.mutex);
  impl_->signaled = true;
  // Manual reset frees every waiter; auto reset frees one, who takes the
  // signal with it.
  if (mode_ == Reset::manual) {
    pthread_cond_broadcast(&impl_->monitor.cond);
  } else {
    pthread_cond_signal(&impl_->monitor.cond);
  }
  pthread_mutex_unlock(&impl_->monitor.mutex);
  return true;
}

bool Event::reset() noexcept {
  pthread_mutex_lock(&impl_->monitor.mutex);
  impl_->signaled = false;
  pthread_mutex_unlock(&impl_->monitor.mutex);
  return true;
}

WaitResult Event::wait(uint32_t ms) noexcept {
  Impl& e = *impl_;
  pthread_mutex_lock(&e.monitor.mutex);
  bool got = e.monitor.wait_locked(ms, [&e] { return e.signaled; });
  if (got && mode_ == Reset::automatic) e.signaled = false;
  pthread_mutex_unlock(&e.monitor.mutex);
  return got ? WaitResult::signaled : WaitResult::timeout;
}

struct Semaphore::Impl {
  Monitor monitor;
  int32_t count = 0;
  int32_t maximum = 0;
};

Semaphore::Semaphore(int32_t initial, int32_t maximum) {
  if (initial < 0 || maximum <= 0 || initial > maximum) {
    set_last_error(error_invalid_parameter());
    return;
  }
  impl_ = std::make_unique<Impl>();
  impl_->count = initial;
  impl_->maximum = maximum;
}

Semaphore::~Semaphore() = default;

bool Semaphore::valid() const noexcept { return static_cast<bool>(impl_); }

bool Semaphore::release(int32_t n, int32_t* previous) noexcept {
  if (!impl_) {
    set_last_error(error_invalid_handle());
    return false;
  }
  if (n <= 0) {
    set_last_error(error_invalid_parameter());
    return false;
  }
  Impl& s = *impl_;
  pthread_mutex_lock(&s.monitor.mutex);
  // Compared as a difference so that a huge n cannot overflow the sum.
  bool fits = n <= s.maximum - s.count;
  int32_t before = s.count;
  if (fits) {
    s.count += n;
    if (n == 1) {
      pthread_cond_signal(&s.monitor.cond);
    } else {
      pthread_cond_broadcast(&s.monitor.cond);
    }
  }
  pthread_mutex_unlock(&s.monitor.mutex);
  if (!fits) {
    set_last_error(error_too_many_posts());
    return false;
  }
  if (previous) *previous = before;
  return true;
}

WaitResult Semaphore::wait(uint32_t ms) noexcept {
  if (!impl_) {
    set_last_error(error_invalid_handle());
    return WaitResult::failed;
  }
  Impl& s = *impl_;
  pthread_mutex_lock(&s.monitor.mutex);
  bool got = s.monitor.wait_locked(ms, [&s] { return s.count > 0; });
  if (got) --s.count;
  pthread_mutex_unlock(&s.monitor.mutex);
  return got ? WaitResult::signaled : WaitResult::timeout;
}

}  // namespace yz::plat

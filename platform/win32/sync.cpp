// The Win32 objects themselves: CRITICAL_SECTION, events and semaphores.
#include <windows.h>

#include <new>

#include "yz/platform/error.h"
#include "yz/platform/sync.h"

namespace yz::plat {

namespace {

// The build fails if CRITICAL_SECTION outgrows the 48 bytes and 8-byte alignment that the
// in-object storage allows.
static_assert(sizeof(CRITICAL_SECTION) <= 48 && alignof(CRITICAL_SECTION) <= 8,
              "CriticalSection storage too small for CRITICAL_SECTION");

CRITICAL_SECTION* as_section(unsigned char* storage) {
  // std::launder is needed because the object was created by placement new inside a byte array.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

WaitResult wait_handle(HANDLE handle, uint32_t ms) {
  // Abandoned and failed waits both map to failed. A ms of INFINITE waits without limit.
  switch (WaitForSingleObject(handle, ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::signaled;
    case WAIT_TIMEOUT:
      return WaitResult::timeout;
    default:
      return WaitResult::failed;
  }
}

}  // namespace

CriticalSection::CriticalSection() noexcept {
  // The object is constructed in storage_ first and then initialized, and the destructor deletes
  // it before the storage goes away.
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION{});
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(as_section(storage_)); }

void CriticalSection::lock() noexcept { EnterCriticalSection(as_section(storage_)); }

bool CriticalSection::try_lock() noexcept { return TryEnterCriticalSection(as_section(storage_)) != 0; }

void CriticalSection::unlock() noexcept { LeaveCriticalSection(as_section(storage_)); }

struct Event::Impl {
  HANDLE handle = nullptr;
};

Event::Event(Reset mode, bool initially_set) : mode_(mode), impl_(std::make_unique<Impl>()) {
  // A failed CreateEventW leaves the handle null, so check valid() after construction.
  // Reset::manual keeps the event set until reset() is called.
  impl_->handle = CreateEventW(nullptr, mode == Reset::manual, initially_set, nullptr);
}

Event::~Event() {
  if (impl_->handle) CloseHandle(impl_->handle);
}

bool Event::valid() const noexcept { return impl_->handle != nullptr; }

bool Event::set() noexcept { return SetEvent(impl_->handle) != 0; }

bool Event::reset() noexcept { return ResetEvent(impl_->handle) != 0; }

WaitResult Event::wait(uint32_t ms) noexcept { return wait_handle(impl_->handle, ms); }

struct Semaphore::Impl {
  HANDLE handle = nullptr;
};

Semaphore::Semaphore(int32_t initial, int32_t maximum) : impl_(std::make_unique<Impl>()) {
  // initial must lie between 0 and maximum, and maximum must be positive, or the handle stays null
  // and valid() returns false.
  impl_->handle = CreateSemaphoreW(nullptr, initial, maximum, nullptr);
}

Semaphore::~Semaphore() {
  if (impl_->handle) CloseHandle(impl_->handle);
}

bool Semaphore::valid() const noexcept { return impl_->handle != nullptr; }

bool Semaphore::release(int32_t n, int32_t* previous) noexcept {
  // Checked here because systems differ on a zero release (some accept it).
  if (n <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  LONG before = 0;
  // previous receives the count from before the release. For example, a count of 2 released by 3
  // gives previous 2 and a count of 5. Going past the maximum fails and leaves the count
  // unchanged.
  if (!ReleaseSemaphore(impl_->handle, n, &before)) return false;
  if (previous) *previous = before;
  return true;
}

WaitResult Semaphore::wait(uint32_t ms) noexcept { return wait_handle(impl_->handle, ms); }

}  // namespace yz::plat

// Named mutexes: the system's own.
#include "yz/platform/named_mutex.h"

#include <windows.h>

#include <string>

#include "yz/platform/text.h"

namespace yz::plat {

// Holds the mutex handle; impl_ is null whenever the object is closed.
struct NamedMutex::Impl {
  HANDLE handle = nullptr;
};

NamedMutex::NamedMutex() noexcept = default;
NamedMutex::~NamedMutex() { close(); }

// Any earlier mutex is closed first, so a failed create leaves the object closed. FALSE means the
// mutex is not owned yet; wait() takes ownership. GetLastError is read at once so that
// ERROR_ALREADY_EXISTS can tell opening an existing name from creating one.
bool NamedMutex::create(std::u16string_view name, bool* existed, std::error_code* ec) {
  close();
  if (existed) *existed = false;
  std::wstring wide(name.begin(), name.end());
  HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
  DWORD err = GetLastError();
  if (!h) {
    if (ec) *ec = std::error_code(static_cast<int>(err), std::system_category());
    return false;
  }
  if (existed) *existed = err == ERROR_ALREADY_EXISTS;
  impl_ = std::make_unique<Impl>();
  impl_->handle = h;
  if (ec) ec->clear();
  return true;
}

// The narrow name is converted from GBK. If conversion fails, the object is left closed and
// ERROR_NO_UNICODE_TRANSLATION is reported.
bool NamedMutex::create(std::string_view name, bool* existed, std::error_code* ec) {
  std::u16string wide;
  if (!gbk_to_utf16(name, wide)) {
    close();
    if (existed) *existed = false;
    if (ec) *ec = std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category());
    return false;
  }
  return create(std::u16string_view(wide), existed, ec);
}

bool NamedMutex::is_open() const noexcept { return impl_ && impl_->handle; }

MutexWait NamedMutex::wait(std::uint32_t ms) {
  if (!is_open()) return MutexWait::failed;
  switch (WaitForSingleObject(impl_->handle, ms)) {
    case WAIT_OBJECT_0: return MutexWait::owned;
    // The last owner ended while holding the mutex, and ownership still passes to the caller.
    case WAIT_ABANDONED: return MutexWait::abandoned;
    case WAIT_TIMEOUT: return MutexWait::timeout;
    default: return MutexWait::failed;
  }
}

// Succeeds only for the thread that currently owns the mutex.
bool NamedMutex::release() { return is_open() && ReleaseMutex(impl_->handle) != FALSE; }

void NamedMutex::close() {
  if (impl_ && impl_->handle) CloseHandle(impl_->handle);
  impl_.reset();
}

}  // namespace yz::plat

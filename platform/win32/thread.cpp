// Win32 threads, started through the C run-time's _beginthreadex so that
// thread functions may use the run-time library.  TerminateThread remains
// the last resort of a timed stop.
#include <windows.h>
#include <process.h>

#include <string>

#include "common/thread_state.h"
#include "yz/platform/error.h"

namespace yz::plat {

namespace {

unsigned __stdcall win_entry(void* arg) {
  return detail::thread_main(static_cast<std::shared_ptr<detail::ThreadState>*>(arg));
}

HANDLE handle_of(const detail::ThreadState& state) {
  return reinterpret_cast<HANDLE>(state.native);
}

// SetThreadDescription exists from Windows 10 1607 on; look it up so that the
// binaries still load on older systems.
void set_description(const wchar_t* name) noexcept {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetDescription fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC p = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(p));
  }();
  if (fn) fn(GetCurrentThread(), name);
}

}  // namespace

namespace detail {

bool os_launch(std::shared_ptr<ThreadState> state) {
  auto* owned = new std::shared_ptr<ThreadState>(state);
  unsigned id = 0;
  // Created suspended so that handle and id are stored before the thread can
  // ask is_current() about itself.  Nothing here touches the state or the
  // handle once it runs: the function may close its own handle at once.
  uintptr_t handle = _beginthreadex(nullptr, 0, win_entry, owned, CREATE_SUSPENDED, &id);
  if (handle == 0) {
    DWORD error = GetLastError();
    delete owned;
    set_last_error(error != 0 ? error : static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
    return false;
  }
  state->native = handle;
  state->id.store(id);
  ResumeThread(reinterpret_cast<HANDLE>(handle));
  return true;
}

bool os_wait_ended(ThreadState& state, uint32_t ms) noexcept {
  return WaitForSingleObject(handle_of(state), ms) == WAIT_OBJECT_0;
}

void os_release(ThreadState& state) noexcept {
  if (state.native == 0) return;
  CloseHandle(handle_of(state));
  state.native = 0;
}

StopResult os_abandon(ThreadState& state, uint32_t exit_code) noexcept {
  HANDLE handle = handle_of(state);
  // The run's shared state stays allocated: the killed thread's reference to
  // it is never released.  That leak is the price of not freeing memory a
  // half-run function may still be pointing into.
  StopResult result = StopResult::terminated;
  if (TerminateThread(handle, exit_code)) {
    // TerminateThread returns before the thread is gone; give it a moment so
    // the caller's next steps do not race the dying thread.
    WaitForSingleObject(handle, 1000);
    state.exit_code.store(exit_code);
    state.ended.store(true);
  } else if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
    result = StopResult::ended;  // it returned between the wait and the kill
  }
  os_release(state);
  return result;
}

void os_set_current_thread_name_u16(std::u16string_view name) noexcept {
  try {
    std::wstring wide(name.begin(), name.end());
    set_description(wide.c_str());
  } catch (...) {
    // Naming is best effort.
  }
}

}  // namespace detail

bool stop_can_terminate() noexcept { return true; }

uint32_t current_thread_id() noexcept { return GetCurrentThreadId(); }

void sleep_ms(uint32_t ms) noexcept { Sleep(ms); }

void yield_thread() noexcept { SwitchToThread(); }

uint64_t thread_cpu_us() noexcept {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& f) {
    return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) / 10u;  // 100 ns units
}

void set_current_thread_name(std::string_view name) noexcept {
  try {
    int n = MultiByteToWideChar(936, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
      MultiByteToWideChar(936, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
    }
    set_description(wide.c_str());
  } catch (...) {
    // Naming is best effort.
  }
}

}  // namespace yz::plat

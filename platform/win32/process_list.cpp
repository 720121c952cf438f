/*
 * Lists processes and opens them by id through Win32. list_processes copies a Toolhelp snapshot of
 * all processes into a vector. process_image_path takes a module snapshot of one process and
 * reports the path of its first module. ProcessHandle owns an OpenProcess handle through Impl,
 * whose destructor closes it, and wait_all waits on such handles until every one has ended.
 */
#include <yz/platform/process_list.h>

#include <windows.h>
#include <tlhelp32.h>
#include "win_error.h"

namespace yz::plat {

namespace {

using detail::set_win;

// Copies a NUL-terminated wide string as UTF-16.
std::u16string text(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

}  // namespace

bool list_processes(std::vector<ProcessEntry>& out, std::error_code* ec) {
  // The output is cleared first, so it is empty when the snapshot fails.
  out.clear();
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    set_win(ec, ::GetLastError());
    return false;
  }
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  // Each entry holds the pid and the executable's file name, not its full path.
  for (BOOL more = ::Process32FirstW(snap, &pe); more; more = ::Process32NextW(snap, &pe))
    out.push_back(ProcessEntry{pe.th32ProcessID, text(pe.szExeFile)});
  ::CloseHandle(snap);
  if (ec) ec->clear();
  return true;
}

std::u16string process_image_path(std::uint32_t pid, std::error_code* ec) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snap == INVALID_HANDLE_VALUE) {
    set_win(ec, ::GetLastError());
    return {};
  }
  MODULEENTRY32W me{};
  me.dwSize = sizeof me;
  std::u16string path;
  // The first module of a module snapshot is the executable, so its path is the image path.
  if (::Module32FirstW(snap, &me)) path = text(me.szExePath);
  else set_win(ec, ::GetLastError());
  ::CloseHandle(snap);
  // ec is cleared only when a path was found.
  if (!path.empty() && ec) ec->clear();
  return path;
}

struct ProcessHandle::Impl {
  HANDLE handle = nullptr;
  std::uint32_t pid = 0;
  ~Impl() {
    if (handle) ::CloseHandle(handle);
  }
};

ProcessHandle::ProcessHandle() noexcept = default;
ProcessHandle::~ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept = default;

// Closes any open process first. Only the two known bits map to access rights, so neither bit
// requests no rights.
bool ProcessHandle::open(std::uint32_t pid, unsigned access, std::error_code* ec) {
  close();
  DWORD rights = 0;
  if (access & process_synchronize) rights |= SYNCHRONIZE;
  if (access & process_terminate) rights |= PROCESS_TERMINATE;
  HANDLE h = ::OpenProcess(rights, FALSE, pid);
  if (!h) {
    set_win(ec, ::GetLastError());
    return false;
  }
  impl_ = std::make_unique<Impl>();
  impl_->handle = h;
  impl_->pid = pid;
  if (ec) ec->clear();
  return true;
}

bool ProcessHandle::is_open() const noexcept { return impl_ != nullptr; }
std::uint32_t ProcessHandle::pid() const noexcept { return impl_ ? impl_->pid : 0; }
std::uint32_t ProcessHandle::native_value() const noexcept {
  // The handle value is truncated to 32 bits.
  return impl_ ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(impl_->handle)) : 0;
}

bool ProcessHandle::terminate(std::uint32_t exit_code, std::error_code* ec) {
  if (!impl_) {
    set_win(ec, ERROR_INVALID_HANDLE);
    return false;
  }
  if (!::TerminateProcess(impl_->handle, exit_code)) {
    set_win(ec, ::GetLastError());
    return false;
  }
  if (ec) ec->clear();
  return true;
}

void ProcessHandle::close() noexcept { impl_.reset(); }

// An empty list, a null entry or a closed handle fails before any wait.
WaitAllResult wait_all(const std::vector<const ProcessHandle*>& handles, std::uint32_t timeout_ms) {
  if (handles.empty()) return WaitAllResult::failed;
  std::vector<HANDLE> list;
  for (const ProcessHandle* h : handles) {
    if (!h || !h->is_open()) return WaitAllResult::failed;
    list.push_back(h->impl_->handle);
  }
  const DWORD start = ::GetTickCount();
  // WaitForMultipleObjects accepts at most MAXIMUM_WAIT_OBJECTS (64) handles, so batches share one
  // overall timeout. For example, with 100 handles and 5000 ms, if the first 64 take 3000 ms, the
  // last 36 get 2000 ms.
  for (std::size_t at = 0; at < list.size(); at += MAXIMUM_WAIT_OBJECTS) {
    const DWORD count = static_cast<DWORD>(
        list.size() - at < MAXIMUM_WAIT_OBJECTS ? list.size() - at : MAXIMUM_WAIT_OBJECTS);
    DWORD wait = INFINITE;
    if (timeout_ms != INFINITE) {
      // Unsigned subtraction still gives the elapsed ticks across a GetTickCount wrap.
      const DWORD spent = ::GetTickCount() - start;
      wait = spent >= timeout_ms ? 0 : timeout_ms - spent;
    }
    const DWORD r = ::WaitForMultipleObjects(count, list.data() + at, TRUE, wait);
    if (r == WAIT_TIMEOUT) return WaitAllResult::timeout;
    // With bWaitAll TRUE, success lies in WAIT_OBJECT_0 to WAIT_OBJECT_0 + count - 1. Abandoned
    // results and errors count as failed.
    if (r == WAIT_FAILED || r >= WAIT_OBJECT_0 + count) return WaitAllResult::failed;
  }
  return WaitAllResult::ended;
}

}  // namespace yz::plat

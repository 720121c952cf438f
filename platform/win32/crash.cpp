/*
 * Chains crash filters on Windows, writes minidumps and turns token privileges on or off.
 * install_crash_filter appends filters to a fixed table. On the first one it installs Trampoline
 * as the process's unhandled-exception filter and keeps the filter that was replaced. On a crash
 * Trampoline runs the newest filter. A filter that calls call_previous_crash_filter runs the next
 * older one, and the oldest reaches the replaced OS filter. g_running records which level is
 * executing, which is how each forwarding call finds the level below it.
 */
#include "yz/platform/crash.h"

#include <atomic>
#include <string>

#include <windows.h>
#include <dbghelp.h>

namespace yz::plat {
namespace {

// Filters installed through this layer, oldest first; the OS filter that was
// in place before the first is kept beside them.
constexpr int kMaxFilters = 4;
CrashFilterFn g_filters[kMaxFilters] = {};
std::atomic<int> g_count{0};
LPTOP_LEVEL_EXCEPTION_FILTER g_os_previous = nullptr;
// The level whose filter runs now, so that its call_previous_crash_filter
// reaches the one below it.
std::atomic<int> g_running{-1};

// Records the level before calling its filter, so that a nested call_previous_crash_filter
// forwards from this level.
int RunLevel(int level, void* pointers) {
  g_running.store(level);
  return g_filters[level](pointers);
}

LONG WINAPI Trampoline(EXCEPTION_POINTERS* pointers) {
  const int count = g_count.load();
  if (count <= 0) return EXCEPTION_CONTINUE_SEARCH;
  return RunLevel(count - 1, pointers);
}

// Widens each UTF-16 unit as it stands, since wchar_t is 16 bits on Windows, and turns forward
// slashes into backslashes.
std::wstring Wide(std::u16string_view text) {
  std::wstring w(text.begin(), text.end());
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

using DumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                             PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Returns 1 only when the privilege was really enabled or disabled, and 0 on any failure,
// including an unknown privilege name.
int Privilege(HANDLE token, const wchar_t* name, bool enable) {
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return 0;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // A successful call still reports ERROR_NOT_ALL_ASSIGNED when the token
  // lacks the privilege: only a clear last error means it was made.
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr)) return 0;
  return GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

bool install_crash_filter(CrashFilterFn filter, const CrashRecordSetup&) {
  if (!filter) return false;
  const int count = g_count.load();
  // A fifth filter is refused, because the table never grows.
  if (count >= kMaxFilters) return false;
  g_filters[count] = filter;
  // The count grows only after the slot is filled, so a crash that reads the new count finds the
  // filter already stored.
  g_count.store(count + 1);
  if (count == 0) g_os_previous = SetUnhandledExceptionFilter(Trampoline);
  return true;
}

// At level 0, or outside any filter where g_running is still -1, control falls through to the
// replaced OS filter. With no OS filter the result is 0 and had_previous is false.
int call_previous_crash_filter(void* pointers, bool* had_previous) {
  const int level = g_running.load();
  if (level > 0) {
    if (had_previous) *had_previous = true;
    return RunLevel(level - 1, pointers);
  }
  if (g_os_previous) {
    if (had_previous) *had_previous = true;
    return g_os_previous(static_cast<EXCEPTION_POINTERS*>(pointers));
  }
  if (had_previous) *had_previous = false;
  return 0;
}

bool write_minidump(std::u16string_view dbghelp_path, std::u16string_view dump_path, void* pointers) {
  HMODULE lib = nullptr;
  if (!dbghelp_path.empty()) lib = LoadLibraryW(Wide(dbghelp_path).c_str());
  if (!lib) {
    // Only the system's own copy: a bare name would also search the current
    // folder and PATH, where anyone may have put a dbghelp.dll.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // Leaves room for the appended backslash, file name and terminator: with MAX_PATH at 260 the
    // folder must be shorter than 246 characters.
    if (n == 0 || n >= MAX_PATH - 14) return false;
    std::wstring path(system, n);
    path += L"\\dbghelp.dll";
    lib = LoadLibraryW(path.c_str());
  }
  if (!lib) return false;
  auto dump = reinterpret_cast<DumpFn>(reinterpret_cast<void*>(GetProcAddress(lib, "MiniDumpWriteDump")));
  if (!dump) return false;
  // CREATE_ALWAYS replaces any earlier dump at this path.
  HANDLE file = CreateFileW(Wide(dump_path).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = static_cast<EXCEPTION_POINTERS*>(pointers);
  info.ClientPointers = FALSE;
  // Without exception pointers the dump carries no exception record. ClientPointers is FALSE
  // because the pointers lie in this process.
  BOOL ok = dump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                 pointers ? &info : nullptr, nullptr, nullptr);
  CloseHandle(file);
  return ok != FALSE;
}

int enable_debug_privilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
  int r = Privilege(token, L"SeDebugPrivilege", true);
  CloseHandle(token);
  return r;
}

int enable_thread_debug_privilege() {
  HANDLE token = nullptr;
  const DWORD rights = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  if (!OpenThreadToken(GetCurrentThread(), rights, FALSE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN) return 0;
    // A thread without its own token gets a copy of the process token through self-impersonation,
    // so the privilege is enabled for this thread only.
    if (!ImpersonateSelf(SecurityImpersonation)) return 0;
    if (!OpenThreadToken(GetCurrentThread(), rights, FALSE, &token)) return 0;
  }
  int r = Privilege(token, L"SeDebugPrivilege", true);
  CloseHandle(token);
  return r;
}

int set_token_privilege(void* token, std::u16string_view privilege, bool enable) {
  if (!token) return 0;
  return Privilege(static_cast<HANDLE>(token), Wide(privilege).c_str(), enable);
}

}  // namespace yz::plat

// The process's last-chance crash hook, minidumps and token privileges.
//
// Windows: install_crash_filter sets the unhandled-exception filter; the
// filter gets the EXCEPTION_POINTERS of the crash as an opaque pointer and
// returns the filter result (1 execute handler, 0 continue search).  The
// filter that was in place before is kept, and the installed filter reaches
// it with call_previous_crash_filter.  Installing twice chains the second
// filter to the first.
//
// Linux: a signal handler may only do async-signal-safe work, so the filter
// function is never called there.  Instead the platform installs handlers
// for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that write a small text
// record to "<folder><yyyymmddhhmmss>b<special_build>.dmp" (local time, the
// zone offset taken at installation), then hand the signal to the action
// installed before (a default action ends the process as it would have).
//
// The crash hook runs on the crashing thread with whatever locks that thread
// held; it allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yz::plat {

using CrashFilterFn = int (*)(void* exception_pointers);

struct CrashRecordSetup {
  std::u16string folder;         // with its trailing separator
  std::u16string special_build;  // may be empty
};

// True when installed.  Linux installs once per process (later calls
// return false), and refuses a folder or build text too long for its buffer.
bool install_crash_filter(CrashFilterFn filter, const CrashRecordSetup& setup);

// Calls the filter that was in place before the running one was installed.
// Without one, *had_previous is false and the result 0.
int call_previous_crash_filter(void* exception_pointers, bool* had_previous);

// Windows: loads dbghelp.dll from dbghelp_path, or else from the system
// folder only (never the current folder or PATH), and writes a normal
// minidump of this process to dump_path (created anew, shared for writing),
// with the exception information when exception_pointers is not null.  True
// when the dump call succeeded.  Linux: false.
bool write_minidump(std::u16string_view dbghelp_path, std::u16string_view dump_path,
                    void* exception_pointers);

// The debug privilege on the process's token, or on the calling thread's
// token (a thread without one impersonates its process first, and keeps
// doing so).  1 when the system reports the change fully made, else 0.
// Linux: 0.
int enable_debug_privilege();
int enable_thread_debug_privilege();

// Enables or disables one named privilege on an open token handle.  1 when
// the system reports the change fully made, else 0.  Linux: 0.
int set_token_privilege(void* token, std::u16string_view privilege, bool enable);

}  // namespace yz::plat

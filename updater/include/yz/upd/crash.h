// The updater's crash dumps and debug privilege.
//
// InstallCrashFilter makes CrashFilter the process's last-chance handler
// (the program does it during static initialization); the handler that was
// in place before is kept and called after the dump.  Windows writes a
// minidump "<program folder><yyyymmddhhmmss>b<SpecialBuild>.dmp" with the
// dbghelp.dll of the program's folder, else the system's.  On Linux the
// platform's signal handler writes a small record under the same name (the
// folder and SpecialBuild are worked out at installation) and hands the
// signal on; CrashFilter itself is not called there.
#pragma once

#include <string_view>

namespace yz::upd {

// Filter result: the previous filter's when there is one, else 1 when the
// dump was written and 0 when not.  exception_pointers is the system's
// record of the crash, or null.
int CrashFilter(void* exception_pointers);

// True when installed.
bool InstallCrashFilter();

// 1 when the debug privilege was enabled on the process's (or the calling
// thread's) token; 0 otherwise, and always on Linux.
int EnableDebugPrivilege();
int EnableThreadDebugPrivilege();
int SetTokenPrivilege(void* token, std::u16string_view privilege, bool enable);

}  // namespace yz::upd

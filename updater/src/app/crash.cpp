/*
 * Writes a crash dump beside the program when an unhandled exception reaches the crash filter. The
 * dump is named from the local time and the program's SpecialBuild string, and is written through
 * the dbghelp.dll in the program's folder. After writing, CrashFilter hands over to any earlier
 * filter, whose result wins. InstallCrashFilter needs the program's folder before it registers.
 * The privilege helpers only pass through to the platform layer.
 */
#include "yz/upd/crash.h"

#include <string>

#include "yz/platform/crash.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/time.h"
#include "yz/upd/format.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

constexpr std::size_t kPathUnits = 260;

// The program's drive and folder with its trailing separator, and its
// SpecialBuild; false when the program's path cannot be had.
bool ProgramFolderAndBuild(std::u16string& folder, std::u16string& special) {
  const std::u16string exe = yz::plat::executable_path_u16();
  // The path must fit in 260 units, including a terminator.
  if (exe.empty() || exe.size() >= kPathUnits) return false;
  const std::size_t sep = yz::plat::last_sep(exe);
  // With no separator, the folder is empty, and the dump and library names are relative.
  folder = sep == std::u16string::npos ? std::u16string() : exe.substr(0, sep + 1);
  VersionInfo info;
  special = info.Load(exe) == 1 ? info.QueryString(u"SpecialBuild", info.Translation()) : std::u16string();
  return true;
}

}  // namespace

int CrashFilter(void* exception_pointers) {
  bool written = false;
  std::u16string folder, special;
  if (ProgramFolderAndBuild(folder, special)) {
    const yz::plat::LocalTime t = yz::plat::local_time();
    // The name is the folder, then year, month, day, hour, minute and second as 14 digits, then
    // 'b' and the SpecialBuild string.
    const std::u16string dump = Format(u"%s%04d%02d%02d%02d%02d%02db%s.dmp", folder, t.year, t.month,
                                       t.day, t.hour, t.minute, t.second, special);
    const std::u16string library = Format(u"%s%sdbghelp.dll", folder, u"");
    // If either name reaches 260 units, no dump is written.
    if (dump.size() < kPathUnits && library.size() < kPathUnits)
      written = yz::plat::write_minidump(library, dump, exception_pointers);
  }
  bool had_previous = false;
  const int previous = yz::plat::call_previous_crash_filter(exception_pointers, &had_previous);
  // An earlier filter's result replaces this one; otherwise 1 means the dump was written and 0
  // means it was not.
  if (had_previous) return previous;
  return written ? 1 : 0;
}

bool InstallCrashFilter() {
  yz::plat::CrashRecordSetup setup;
  if (!ProgramFolderAndBuild(setup.folder, setup.special_build)) return false;
  return yz::plat::install_crash_filter(&CrashFilter, setup);
}

int EnableDebugPrivilege() { return yz::plat::enable_debug_privilege(); }
int EnableThreadDebugPrivilege() { return yz::plat::enable_thread_debug_privilege(); }
int SetTokenPrivilege(void* token, std::u16string_view privilege, bool enable) {
  return yz::plat::set_token_privilege(token, privilege, enable);
}

}  // namespace yz::upd

// A dbghelp.dll stand-in for the test that puts one beside the program: its
// MiniDumpWriteDump leaves a mark in its own folder and reports success
// without writing, so the test can tell which copy the crash filter used.
// Built for the x86-64 Windows tests only, where the calling conventions of
// WINAPI and this plain export are the same.
#include "yz/platform/export.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"

extern "C" YZ_DLL_EXPORT int MiniDumpWriteDump(void*, unsigned long, void*, int, void*, void*, void*) {
  const std::u16string mark = yz::plat::join(yz::plat::module_dir_u16(), u"fake-dbghelp-used");
  yz::plat::write_file(mark, "1", 1);
  return 1;
}

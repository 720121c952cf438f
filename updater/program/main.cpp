// YZMain: the launcher and updater.  The static objects, then the application
// with the update dialog as its main dialog.  Windows: a GUI-subsystem
// program whose command line is the system's own tail after the program
// name; Linux: the same code over the headless dialogs, the line rebuilt
// from the arguments by the Windows rules.
#include <string>
#include <vector>

#include "yz/platform/process.h"
#include "yz/platform/text.h"
#include "yz/upd/app.h"
#include "yz/upd/resources.h"
#include "yz/upd/update_dlg.h"
#include "yz/upd/wait_dlg.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Constructed in their order before the entry point runs.
yz::upd::UpdaterStatics g_statics;

int RunUpdater(std::u16string_view commandLine) {
  yz::upd::RegisterUpdaterResources();
  yz::upd::InstallWaitWindow();
  g_statics.app.SetMainDialogRunner(yz::upd::RunUpdateDialog);
  return g_statics.app.Run(commandLine);
}

}  // namespace

#if defined(_WIN32)
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto* line = reinterpret_cast<const char16_t*>(commandLine);
  return RunUpdater(line ? std::u16string_view(line) : std::u16string_view());
}
#else
int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(yz::plat::utf8_to_utf16(argv[i]).value_or(std::u16string()));
  // The line the Windows rules split back into these arguments, without the
  // program's own word.
  const std::u16string line = args.empty() ? std::u16string() : yz::plat::build_command_line(u"x", args).substr(2);
  return RunUpdater(line);
}
#endif

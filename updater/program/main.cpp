// YZMain: the launcher and updater.  The static objects, then the application
// with the update dialog as its main dialog.  Windows: a GUI-subsystem
// program whose command line is the system's own tail after the program
// name; Linux: the same code over the headless dialogs, the line rebuilt
// from the arguments by the Windows rules.
#include <string_view>

#include "yz/platform/gui_entry.h"
#include "yz/upd/app.h"
#include "yz/upd/resources.h"
#include "yz/upd/update_dlg.h"
#include "yz/upd/wait_dlg.h"

namespace {

// Constructed in their order before the entry point runs.
yz::upd::UpdaterStatics g_statics;

}  // namespace

int yz::plat::gui_main(std::u16string_view commandLine) {
  yz::upd::RegisterUpdaterResources();
  yz::upd::InstallWaitWindow();
  g_statics.app.SetMainDialogRunner(yz::upd::RunUpdateDialog);
  return g_statics.app.Run(commandLine);
}

// The updater's resources by id (updater/res/YZMain.rc on Windows) and their
// description for the headless dialogs of the native build.
#pragma once

namespace yz::upd {

inline constexpr int kAboutCommand = 0x0010;   // system menu item of the About box
inline constexpr int kAboutDialog = 100;       // "关于 YzUpdate"
inline constexpr int kAboutMenuString = 101;   // "关于 YzUpdate(&A)..."
inline constexpr int kUpdateDialog = 102;      // the main dialog, class "YZ_8R_Update_Dialog_Class"
inline constexpr int kMainIcon = 128;
inline constexpr int kProgressDialog = 129;
inline constexpr int kWaitDialog = 130;
inline constexpr int kStatusTextId = 1002;     // the main dialog's status text

// Registers the dialogs and strings of the resource script with the
// platform's dialog layer (yz/platform/dialog.h): the headless dialogs are
// made from them; Windows reads the program's own resources.  Idempotent,
// any thread.
void RegisterUpdaterResources();

}  // namespace yz::upd

// CWaitDlg: the window that tells the user the updater waits for the main
// program to end, its bar filling with the time waited against the limit;
// and its installation as the wait window of the closing step
// (CloseMainProgram, yz/upd/app.h).
//
// Threads: made, driven and destroyed on the thread that runs the closing
// step, which keeps it alive by dispatching messages between its waits.
#pragma once

#include <memory>
#include <string_view>

#include "yz/platform/dialog.h"
#include "yz/upd/app.h"

namespace yz::upd {

class CWaitDlg {
 public:
  enum { IDD = 130 };
  static constexpr int kBarId = 1001;

  CWaitDlg();
  virtual ~CWaitDlg();
  CWaitDlg(const CWaitDlg&) = delete;
  CWaitDlg& operator=(const CWaitDlg&) = delete;

  // Modeless from template 130, hidden; owner 0 for none.
  bool Create(yz::plat::WindowId owner = 0);
  // Range 0..limit, position elapsed within it; both taken as signed 16-bit
  // numbers, a limit with bit 15 set counting as 0.
  void SetElapsed(int limit, int elapsed);
  void SetTitle(std::u16string_view text);
  void Center();
  // Shown and painted at once.
  void Show();
  void Destroy();

  yz::plat::WindowId Window() const noexcept { return dialog_.exists() ? hwnd_ : 0; }
  yz::plat::WindowId ProgressBar() const noexcept { return progress_; }

 private:
  std::optional<std::int64_t> OnMessage(const yz::plat::WindowMessage& msg);

  yz::plat::WindowId progress_ = 0;
  yz::plat::Dialog dialog_;
  yz::plat::WindowId hwnd_ = 0;  // known from WM_INITDIALOG on
};

// A CWaitDlg behind the closing step's WaitWindow interface; null when the
// window cannot be made (the wait then runs without one).
std::unique_ptr<WaitWindow> MakeWaitWindow();
// Installs MakeWaitWindow as the closing step's wait window (the program's
// start does this once).
void InstallWaitWindow();

}  // namespace yz::upd

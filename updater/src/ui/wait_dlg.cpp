// CWaitDlg and its installation as the closing step's wait window.
#include "yz/upd/wait_dlg.h"

#include <algorithm>
#include <cstdint>

#include "resource.h"
#include "yz/upd/resources.h"

namespace yz::upd {

namespace plat = yz::plat;

// CWaitDlg wraps a modeless dialog with one progress bar that shows elapsed time, and it ignores
// Enter and Escape. WaitDialogWindow adapts it to WaitWindow, and InstallWaitWindow registers
// MakeWaitWindow as the factory that builds it. The window and bar handles are captured on
// wm_initdialog. SetTitle, Center and Show check that the dialog exists, while SetElapsed checks
// the bar.
static_assert(CWaitDlg::IDD == IDD_WAIT_DIALOG && CWaitDlg::kBarId == IDC_PROGRESS);

CWaitDlg::CWaitDlg() = default;
CWaitDlg::~CWaitDlg() { Destroy(); }

bool CWaitDlg::Create(plat::WindowId owner) {
  // A second Create on a live dialog returns true without making another.
  if (dialog_.exists()) return true;
  RegisterUpdaterResources();
  return dialog_.create(IDD, owner, [this](const plat::WindowMessage& m) { return OnMessage(m); });
}

void CWaitDlg::SetElapsed(int limit, int elapsed) {
  // The bar's messages carry 16-bit values.
  int top = static_cast<std::int16_t>(static_cast<std::uint16_t>(limit));
  if (top < 0) top = 0;
  const int pos = std::clamp<int>(static_cast<std::int16_t>(static_cast<std::uint16_t>(elapsed)), 0, top);
  if (!progress_) return;
  plat::progress_set_range(progress_, 0, top);
  plat::progress_set_pos(progress_, pos);
}

void CWaitDlg::SetTitle(std::u16string_view text) {
  if (dialog_.exists()) plat::set_window_text(hwnd_, text);
}

void CWaitDlg::Center() {
  if (dialog_.exists()) plat::center_window(hwnd_);
}

void CWaitDlg::Show() {
  if (!dialog_.exists()) return;
  plat::show_window(hwnd_, true);
  plat::redraw_now(hwnd_);
}

void CWaitDlg::Destroy() {
  // Clearing the bar first makes any later SetElapsed return early.
  progress_ = 0;
  dialog_.destroy();
}

std::optional<std::int64_t> CWaitDlg::OnMessage(const plat::WindowMessage& msg) {
  switch (msg.message) {
    case plat::wm_initdialog:
      hwnd_ = msg.window;
      progress_ = plat::dialog_item(hwnd_, kBarId);
      return 1;
    case plat::wm_command:
      // OK and Cancel do nothing: Enter and Escape never close it.
      if ((msg.wparam & 0xFFFF) == plat::idok || (msg.wparam & 0xFFFF) == plat::idcancel) return 0;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

namespace {

class WaitDialogWindow : public WaitWindow {
 public:
  bool Create() { return dialog_.Create(0); }
  void SetTitle(std::u16string_view text) override { dialog_.SetTitle(text); }
  void Center() override { dialog_.Center(); }
  void SetElapsed(int limit, int elapsed) override { dialog_.SetElapsed(limit, elapsed); }
  void Show() override { dialog_.Show(); }
  void Destroy() override { dialog_.Destroy(); }

 private:
  CWaitDlg dialog_;
};

}  // namespace

std::unique_ptr<WaitWindow> MakeWaitWindow() {
  auto w = std::make_unique<WaitDialogWindow>();
  // Null means the dialog could not be created. It is created with owner 0.
  if (!w->Create()) return nullptr;
  return w;
}

void InstallWaitWindow() { SetWaitWindowFactory(&MakeWaitWindow); }

}  // namespace yz::upd

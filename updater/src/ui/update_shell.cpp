// The main dialog's windows over the platform's dialogs: template 102 for the
// dialog, the progress window, the About box, message boxes and the shell.
#include <memory>
#include <utility>

#include "yz/platform/dialog.h"
#include "yz/upd/progress_dlg.h"
#include "yz/upd/resources.h"
#include "yz/upd/update_dlg.h"

namespace yz::upd {

namespace {

// Implements DialogShell on top of yz::plat. A PlatformDialogShell owns the updater's main dialog
// and its progress window, and it passes timers, message boxes, shell opens, the About box and the
// status line through to the platform layer. CreateDialogWindow must succeed before the other
// calls: timers, the status line, the About owner and PrepareProgress all use the dialog's id.
// InitDialogWindow then adds the About menu item, sets the icon and hides the window. Both
// teardown paths destroy the progress window before the dialog.
constexpr int kIdRetry = 4;

class PlatformDialogShell final : public DialogShell {
 public:
  // Resources are registered here, so the templates exist before CreateDialogWindow uses them.
  PlatformDialogShell() { RegisterUpdaterResources(); }
  ~PlatformDialogShell() override {
    progress_.Destroy();
    dialog_.destroy();
  }

  yz::plat::WindowId CreateDialogWindow(yz::plat::WindowProc proc, MessageFilter filter) override {
    // The lambda forwards each message to proc. A failed create returns id 0, which is the failure
    // value callers see.
    if (!dialog_.create(kUpdateDialog, 0, [proc](const yz::plat::WindowMessage& m) { return proc(m); }))
      return 0;
    // Escape never reaches the dialog manager (it would end the dialog).
    dialog_.set_pre_translate(std::move(filter));
    return dialog_.id();
  }

  void InitDialogWindow() override {
    const yz::plat::WindowId w = dialog_.id();
    const std::u16string about = yz::plat::load_string(kAboutMenuString);
    // The About item is added only when its string loads non-empty, so an empty string leaves the
    // system menu unchanged.
    if (!about.empty()) yz::plat::append_system_menu_item(w, static_cast<std::uint32_t>(kAboutCommand), about);
    yz::plat::set_window_icon(w, kMainIcon);
    // The dialog is shrunk to zero size at the origin and hidden, yet it remains the owner and
    // timer target that the other members rely on.
    yz::plat::move_window(w, 0, 0, 0, 0);
    yz::plat::show_window(w, false);
    const std::uint32_t ex = yz::plat::window_ex_style(w);
    yz::plat::set_window_ex_style(w, (ex & ~yz::plat::ws_ex_appwindow) | yz::plat::ws_ex_toolwindow);
  }

  void DestroyDialogWindow() override {
    // This uses the destructor's order: progress first, then the dialog that owns it.
    progress_.Destroy();
    dialog_.destroy();
  }

  void WaitMessage(std::uint32_t ms) override { yz::plat::wait_message(ms); }

  void SetTimer(std::uint64_t id, std::uint32_t ms) override { yz::plat::set_timer(dialog_.id(), id, ms); }
  void KillTimer(std::uint64_t id) override { yz::plat::kill_timer(dialog_.id(), id); }

  BoxAnswer MessageBox(const BoxRequest& r) override {
    std::uint32_t flags = 0;
    // A kind outside these three leaves flags at 0, and the platform call receives that as-is.
    switch (r.kind) {
      case BoxKind::question: flags = yz::plat::mb_yesno | yz::plat::mb_iconquestion; break;
      case BoxKind::notice: flags = yz::plat::mb_ok | yz::plat::mb_iconinformation; break;
      case BoxKind::retry: flags = yz::plat::mb_retrycancel | yz::plat::mb_iconinformation; break;
    }
    if (r.topmost) flags |= yz::plat::mb_topmost;
    // Any result not listed here maps to BoxAnswer::cancel.
    switch (yz::plat::message_box(r.owner, r.text, r.caption, flags)) {
      case yz::plat::idyes: return BoxAnswer::yes;
      case yz::plat::idno: return BoxAnswer::no;
      case yz::plat::idok_answer: return BoxAnswer::ok;
      case kIdRetry: return BoxAnswer::retry;
      default: return BoxAnswer::cancel;
    }
  }

  // The shell's result becomes a bool: values of 32 or below report failure.
  bool OpenAddress(std::u16string_view address) override { return yz::plat::shell_open(address) > 32; }

  void ShowAbout() override {
    yz::plat::Dialog about;
    // about is captured by pointer so its own handler can end the modal loop. The box is owned by
    // the main dialog and ends on OK or Cancel with that id as its result. Other messages return
    // nullopt and go to default handling.
    yz::plat::Dialog* self = &about;
    about.run_modal(kAboutDialog, dialog_.id(), [self](const yz::plat::WindowMessage& m) -> std::optional<std::int64_t> {
      if (m.message == yz::plat::wm_command && (m.wparam == yz::plat::idok || m.wparam == yz::plat::idcancel)) {
        self->end(static_cast<int>(m.wparam));
        return 0;
      }
      return std::nullopt;
    });
  }

  void ShowStatusLine(std::u16string_view line) override {
    const yz::plat::WindowId text = yz::plat::dialog_item(dialog_.id(), kStatusTextId);
    // A missing status control (id 0) is skipped without error.
    if (text != 0) yz::plat::set_window_text(text, line);
  }

  bool PrepareProgress() override { return progress_.Prepare(dialog_.id()); }
  bool ProgressIsWindow() override { return progress_.IsWindow(); }
  bool ProgressVisible() override { return progress_.IsWindow() && progress_.IsVisible(); }
  yz::plat::WindowId ProgressWindow() override { return progress_.Window(); }
  void ShowCloseLink(bool show) override { progress_.ShowCloseLink(show); }
  void EnableTicker(bool on) override { progress_.EnableTicker(on); }
  void BringProgressToFront() override {
    // This and CloseProgress do nothing when the progress window was never prepared or is already
    // gone. CloseProgress hides it and stops the ticker before destroying it.
    if (!progress_.IsWindow()) return;
    progress_.Show(true);
    progress_.BringToFront();
  }
  void CloseProgress() override {
    if (!progress_.IsWindow()) return;
    progress_.Show(false);
    progress_.EnableTicker(false);
    progress_.Destroy();
  }

 private:
  // The progress window goes before the dialog that owns it.
  yz::plat::Dialog dialog_;
  CYzProgressDlg progress_;
};

}  // namespace

std::unique_ptr<DialogShell> MakePlatformDialogShell() { return std::make_unique<PlatformDialogShell>(); }

}  // namespace yz::upd

// The updater's main dialog CYzUpdateDlg: a hidden tool window that runs the
// update state machine on the dialog thread.  A state is entered by posting
// WM_UPDATE_STATE; a download flow's result comes back as
// WM_DOWNLOAD_RESULT; timers, a command line forwarded by a second copy
// (WM_COPYDATA 1126) and the main program's end (state 6 from the watch
// thread) drive it between flows.
//
// What the machine asks of windows (timers, message boxes, the shell's
// "open", the About box, the progress window) goes through a DialogShell, and
// what it asks of the network (a connection per flow, the gateway client)
// through a FlowBackend, so that tests run it with a scripted shell and a
// manual clock.
//
// Threads.  Everything here runs on the dialog thread, the one that created
// the dialog, except what a flow does on the download thread "升级下载": it
// only posts (WM_UPDATE_STATE, WM_DOWNLOAD_RESULT, WM_RECHECK_RESTART) and
// sets UpdateStatus.  The watch thread "升级同步" only posts state 6.  A
// flow's connection and downloader are held by the flow and by its thread:
// the dialog closes the connection first (a blocked send or receive then
// returns), then stops the thread, and frees its share only after that; a
// thread left running past its stop bound keeps its own share alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "yz/platform/window.h"
#include "yz/upd/app.h"
#include "yz/upd/apply.h"
#include "yz/upd/download.h"
#include "yz/upd/resources.h"
#include "yz/upd/thread.h"

namespace yz::upd {

// States (UpdateConfig::status); StateMainExited (6) is in app.h.
inline constexpr int StateStarted = 1;
inline constexpr int StateApplyUpdates = 2;
inline constexpr int StateStartMain = 3;
inline constexpr int StateIdle = 4;
inline constexpr int StateDownload = 5;
inline constexpr int StateEnd = 7;

// Timers of the main dialog.
inline constexpr std::uint64_t RECHECK_TIMER = 101;  // intervalMinutes x 60000 ms, one shot
inline constexpr std::uint64_t STATUS_TIMER = 102;   // every 500 ms
inline constexpr std::uint32_t kStatusTimerMs = 500;
// Posted by a flow's thread: (re)start RECHECK_TIMER with wParam ms.  A timer
// belongs to the dialog's thread and cannot be set from another one.
inline constexpr std::uint32_t WM_RECHECK_RESTART = 1127;

// The help command (ID_HELP).
inline constexpr std::uint64_t kIdHelp = 0xE146;

inline constexpr char16_t kUpdateCaption[] = u"云舟升级";
inline constexpr char16_t kDownloadThreadName[] = u"升级下载";

// ---- the forwarded command line (COPYDATA_FORWARD_ARGS) --------------------

// Largest block taken.
inline constexpr std::size_t kMaxForwardBytes = 32 * 1024;

enum class ForwardBlock {
  text,        // a command line: exactly size / 2 units, one final zero dropped
  empty,       // no data (size 0): the sender had no command line
  odd,         // refused: an odd byte count
  oversized,   // refused: more than kMaxForwardBytes
  inner_zero,  // refused: a zero before the last unit (the text would end there)
  no_data,     // refused: a byte count without data
};
// Reads a block of UTF-16LE bytes into text (cleared first).
ForwardBlock ParseForwardBlock(const void* data, std::size_t size, std::u16string& text);
// True when the block is one the dialog acts on (text or empty).
inline bool Accepted(ForwardBlock kind) noexcept { return kind == ForwardBlock::text || kind == ForwardBlock::empty; }

// ---- what the dialog asks of windows -------------------------------------

enum class BoxKind {
  question,  // question icon, Yes and No
  notice,    // information icon, OK
  retry,     // information icon, Retry and Cancel
};
enum class BoxAnswer { yes, no, ok, retry, cancel };

struct BoxRequest {
  yz::plat::WindowId owner = 0;  // 0: no owner
  bool topmost = false;
  BoxKind kind = BoxKind::notice;
  std::u16string_view caption;
  std::u16string_view text;
};

// The windows of the dialog thread.  Called on the dialog thread only.  The
// shell owns the windows it makes; the dialog's procedure must outlive its
// window (DestroyDialogWindow before the dialog goes).
class DialogShell {
 public:
  virtual ~DialogShell() = default;

  // The main dialog's window (template 102, class "YZ_8R_Update_Dialog_Class"),
  // hidden, with proc as its procedure and filter as its pre-translate step
  // (true swallows a message); 0 when it cannot be made.
  using MessageFilter = std::function<bool(const yz::plat::WindowMessage&)>;
  virtual yz::plat::WindowId CreateDialogWindow(yz::plat::WindowProc proc, MessageFilter filter) = 0;
  // OnInitDialog's window steps: the About item in the system menu, icon 128,
  // moved to 0,0 with size 0 x 0, hidden, a tool window.
  virtual void InitDialogWindow() = 0;
  virtual void DestroyDialogWindow() = 0;
  // Waits up to ms for a message for the dialog thread.
  virtual void WaitMessage(std::uint32_t ms) = 0;

  // Timers of the main dialog: WM_TIMER with the id to its procedure.
  virtual void SetTimer(std::uint64_t id, std::uint32_t ms) = 0;
  virtual void KillTimer(std::uint64_t id) = 0;

  // A modal message box; messages keep being dispatched while it is open.
  virtual BoxAnswer MessageBox(const BoxRequest& request) = 0;
  // The shell's "open" verb on an address, shown normally; true when it opened.
  virtual bool OpenAddress(std::u16string_view address) = 0;
  // The About box (dialog 100), modal.
  virtual void ShowAbout() = 0;
  // Control 1002 of the dialog.
  virtual void ShowStatusLine(std::u16string_view line) = 0;

  // The progress window (dialog 129), owned by the main dialog.
  // Prepared with the dialog as parent when it has no window yet.
  virtual bool PrepareProgress() = 0;
  virtual bool ProgressIsWindow() = 0;
  virtual bool ProgressVisible() = 0;
  virtual yz::plat::WindowId ProgressWindow() = 0;
  virtual void ShowCloseLink(bool show) = 0;
  virtual void EnableTicker(bool on) = 0;
  // Shown and brought to the front once: topmost, then at once not topmost,
  // neither moved nor sized.
  virtual void BringProgressToFront() = 0;
  // Hidden, the ticker off, the window destroyed.
  virtual void CloseProgress() = 0;
};

// The windows of the platform: the dialog templates of the program's
// resources on Windows, their headless form on Linux.
std::unique_ptr<DialogShell> MakePlatformDialogShell();

// ---- what the dialog asks of the network --------------------------------------

// Called on the dialog thread.  The link a connection gives must take Close
// from any thread (the download thread is inside its calls meanwhile).
class FlowBackend {
 public:
  virtual ~FlowBackend() = default;
  // A new connection for one flow with its network layer started
  // (YZSyncNet::InitNetwork); null when that failed.
  virtual std::shared_ptr<UpdateLink> OpenConnection() = 0;
  virtual void StartGateway(const char* host, std::uint16_t port) = 0;
  virtual void StopGateway() = 0;
};

// The update-server connection (YZSyncNet, constructed without proxy
// settings) and the gateway channel client.
std::unique_ptr<FlowBackend> MakeSyncNetBackend();

// ---- the dialog ----------------------------------------------------------------

// ClearRunFlags: force, updateAndEnd, downloadOnly, restartMain, skipUpdate,
// and the application's restartUpdater and restartWithArguments become false.
void ClearRunFlags();
// Dispatches every waiting window message of the calling thread.
void PumpMessages();

class CYzUpdateDlg : private ApplyHooks {
 public:
  // The shell and the backend must outlive the dialog.
  CYzUpdateDlg(CYzUpdateApp& app, DialogShell& shell, FlowBackend& backend);
  ~CYzUpdateDlg() override;
  CYzUpdateDlg(const CYzUpdateDlg&) = delete;
  CYzUpdateDlg& operator=(const CYzUpdateDlg&) = delete;

  // Makes the window and runs OnInitDialog; false when there is no window.
  bool Create();
  // Create, then dispatches until the dialog has ended, then destroys it.
  // -1 when the window could not be made, else IDCANCEL (2).
  int DoModal();
  // Waits for and dispatches the dialog thread's messages until the dialog
  // has ended or ms have passed; true when it has ended.
  bool RunFor(std::uint32_t ms);
  // Ends the flow and the watch, the timers and the windows.
  void Destroy();

  bool Ended() const noexcept { return closed_; }
  yz::plat::WindowId Window() const noexcept { return window_; }
  // What the tests look at: the threads the dialog holds.
  const YZThread& DownloadThread() const noexcept { return download_; }
  const YZThread& WatchThread() const noexcept { return watch_; }

  // The handlers.
  bool OnInitDialog();
  void OnUpdateState(std::uint64_t state);
  void OnDownloadResult(std::uint64_t code);
  bool StartDownloadFlow();
  void StopDownloadFlow();
  void OnDownloadFlowEnded();
  void OfferManualDownload();
  // The answer, or nothing for the system's default handling.
  std::optional<std::int64_t> OnCopyData(const yz::plat::WindowMessage& message);
  void OnTimer(std::uint64_t id);
  void OnCancel();
  void OnOK() {}
  // True when the message is swallowed (Escape).
  bool PreTranslateMessage(const yz::plat::WindowMessage& message) const;
  void OnSysCommand(std::uint64_t command);
  std::optional<std::int64_t> WindowProcedure(const yz::plat::WindowMessage& message);

 private:
  struct FlowRun;
  static std::int32_t FlowThread(void* user_data);

  // ApplyHooks for the state-2 step.
  void PostState(int state) override;
  void PumpMessages() override;
  void PrepareProgress() override;
  void ShowProgress() override;
  void CloseProgress() override;
  PromptAnswer AskRetry(std::u16string_view text) override;

  void Post(std::uint32_t message, std::uint64_t wparam);
  // Closes the connection, stops the download thread (ms), the gateway
  // client with proxy kind 5, and closes the connection once more.
  void EndFlow(std::uint32_t ms);
  void CloseConnection();
  bool WatchRunning() const;
  void StartWatchThread();
  // Closes the connection, then stops the download and watch threads (ms each).
  void StopThreads(std::uint32_t ms);

  CYzUpdateApp& app_;
  DialogShell& shell_;
  FlowBackend& backend_;
  yz::plat::WindowId window_ = 0;
  YZThread download_;
  YZThread watch_;
  WatchContext watchContext_;
  std::shared_ptr<FlowRun> flow_;
  bool ended_ = false;   // state 7 entered: later states, results and re-arms do nothing
  bool closed_ = false;  // OnCancel ended the dialog
};

// The main-dialog runner of CYzUpdateApp (SetMainDialogRunner): the dialog
// over the platform's windows and the update-server connection, modal.
void RunUpdateDialog(CYzUpdateApp& app);

}  // namespace yz::upd

// CYzUpdateDlg: the update state machine on the dialog thread.
#include "yz/upd/update_dlg.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "yz/platform/dialog.h"
#include "yz/platform/error.h"
#include "yz/platform/process_list.h"
#include "yz/platform/time.h"
#include "yz/upd/channel_client.h"
#include "yz/upd/config.h"
#include "yz/upd/download_link.h"
#include "yz/upd/log.h"
#include "yz/upd/static_link.h"
#include "yz/upd/status.h"
#include "yz/upd/sync_net.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace {

// The longer bound is used when a whole flow is ended. kStopMs is used for single stops.
constexpr std::uint32_t kFlowEndStopMs = 15000;
constexpr std::uint32_t kStopMs = 5000;
// These caps limit the manual-download address: a configured address is cut to kUrlUnits, and the
// default page to kPageUnits.
constexpr std::size_t kUrlUnits = 2047;
constexpr std::size_t kPageUnits = 4095;

// ForwardReason gives the log text for rejected blocks. The text and empty kinds map to an empty
// string.
const char16_t* ForwardReason(ForwardBlock kind) noexcept {
  switch (kind) {
    case ForwardBlock::odd: return u"odd size";
    case ForwardBlock::oversized: return u"oversized";
    case ForwardBlock::inner_zero: return u"inner zero";
    case ForwardBlock::no_data: return u"no data";
    default: return u"";
  }
}

// The sender of a forwarded command line: Linux gives the sending process
// from the socket's credentials (never 0); Windows gives nothing, and the
// sender names a window of its own in wParam.
std::uint32_t SenderProcess(const yz::plat::WindowMessage& m) {
  if (m.sender_pid != 0) return m.sender_pid;
  return m.wparam != 0 ? yz::plat::window_process_id(m.wparam) : 0;
}

// The system menu's commands 16 to 31 show the About box.
bool IsAboutCommand(std::uint64_t command) noexcept {
  // For example, commands kAboutCommand through kAboutCommand + 15 count, and kAboutCommand + 16
  // does not.
  const auto first = static_cast<std::uint64_t>(kAboutCommand);
  return command >= first && command < first + 16;
}

// The line goes through "%s", so a status line that contains % is not read as a format.
void StatusToDialog(std::u16string_view line) { SetStatusLine(u"%s", line); }

}  // namespace

// The checks run in a fixed order, so size 0 gives empty even with null data. Pairs are read
// little-endian, one trailing zero unit is dropped, and any other zero rejects the whole block.
// For example, bytes 'a',0,'b',0,0,0 give "ab", while 'a',0,0,0,'b',0 give inner_zero.
ForwardBlock ParseForwardBlock(const void* data, std::size_t size, std::u16string& text) {
  text.clear();
  if (size == 0) return ForwardBlock::empty;
  if (!data) return ForwardBlock::no_data;
  if (size % 2 != 0) return ForwardBlock::odd;
  if (size > kMaxForwardBytes) return ForwardBlock::oversized;
  const auto* b = static_cast<const std::uint8_t*>(data);
  std::size_t units = size / 2;
  if (b[size - 2] == 0 && b[size - 1] == 0) --units;
  text.resize(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
    if (c == 0) {
      text.clear();
      return ForwardBlock::inner_zero;
    }
    text[i] = c;
  }
  return ForwardBlock::text;
}

// This resets both the config flags and the app's restart flags. When there is no app, only the
// config flags change.
void ClearRunFlags() {
  UpdateConfig& c = GetUpdateConfig();
  c.force = false;
  c.updateAndEnd = false;
  c.downloadOnly = false;
  c.restartMain = false;
  c.skipUpdate = false;
  if (CYzUpdateApp* app = GetUpdateApp()) {
    app->restartUpdater = false;
    app->restartWithArguments = false;
  }
}

// The dialog manager's keys and the dialogs' filters apply, as in a modal loop.
void PumpMessages() { yz::plat::pump_dialog_messages(); }

// ---- one flow ----

// A flow's connection and downloader; the report posts to the dialog.
struct CYzUpdateDlg::FlowRun final : DownloadReporter {
  // link is declared before downloader, so it is built first and the reference downloader gets
  // from *link is valid.
  FlowRun(yz::plat::WindowId window, std::shared_ptr<UpdateLink> connection)
      : dialog(window), link(std::move(connection)), downloader(GetUpdateConfig(), *link, *this) {}

  // Each report becomes a posted message, so every state change runs on the dialog thread through
  // WindowProcedure.
  void PostUpdateState(int state) override {
    yz::plat::post_message(dialog, WM_UPDATE_STATE, static_cast<std::uint64_t>(state), 0);
  }
  void PostDownloadResult(int code) override {
    yz::plat::post_message(dialog, WM_DOWNLOAD_RESULT, static_cast<std::uint64_t>(code), 0);
  }
  void RestartRecheckTimer(std::uint32_t ms) override {
    yz::plat::post_message(dialog, WM_RECHECK_RESTART, ms, 0);
  }

  const yz::plat::WindowId dialog;
  const std::shared_ptr<UpdateLink> link;
  UpdateDownloader downloader;
};

// The thread owns a heap copy of the shared pointer. The FlowRun therefore lives until both flow_
// and this thread have let go, even if the dialog resets flow_ first.
std::int32_t CYzUpdateDlg::FlowThread(void* user_data) {
  // The thread's own share of the flow, freed as it leaves.
  std::unique_ptr<std::shared_ptr<FlowRun>> run(static_cast<std::shared_ptr<FlowRun>*>(user_data));
  if (run && *run) DownloadFlow(&(*run)->downloader);
  return 0;
}

// ---- the dialog ----

CYzUpdateDlg::CYzUpdateDlg(CYzUpdateApp& app, DialogShell& shell, FlowBackend& backend)
    : app_(app), shell_(shell), backend_(backend) {}

CYzUpdateDlg::~CYzUpdateDlg() { Destroy(); }

// Create does nothing once a window exists. The hooks and the status sink are installed only after
// the window is made, and Destroy removes them again.
bool CYzUpdateDlg::Create() {
  if (window_ != 0) return true;
  window_ = shell_.CreateDialogWindow([this](const yz::plat::WindowMessage& m) { return WindowProcedure(m); },
                                      [this](const yz::plat::WindowMessage& m) { return PreTranslateMessage(m); });
  if (window_ == 0) return false;
  app_.mainWindow = window_;
  SetApplyHooks(this);
  SetStatusLineSink(StatusToDialog);
  return OnInitDialog();
}

// DoModal keeps looping until OnCancel sets closed_. It always reports idcancel, and -1 only when
// no window could be made.
int CYzUpdateDlg::DoModal() {
  if (!Create()) return -1;
  while (!RunFor(std::numeric_limits<std::uint32_t>::max())) {
  }
  Destroy();
  return static_cast<int>(yz::plat::idcancel);
}

// RunFor waits for messages in slices of at most 100 ms. For example, ms 250 waits 100, 100, then
// 50. The result says whether the dialog closed, not whether time ran out.
bool CYzUpdateDlg::RunFor(std::uint32_t ms) {
  const std::uint64_t start = yz::plat::real_tick_count64();
  while (!closed_) {
    yz::upd::PumpMessages();
    if (closed_) break;
    const std::uint64_t spent = yz::plat::real_tick_count64() - start;
    if (spent >= ms) break;
    shell_.WaitMessage(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms - spent, 100)));
  }
  return closed_;
}

// The connection is closed before the threads are stopped so that a flow blocked in a send or
// receive returns. The hooks and the sink are cleared before the window goes, so status lines and
// apply callbacks stop reaching this object.
void CYzUpdateDlg::Destroy() {
  if (window_ == 0) return;
  CloseConnection();
  StopThreads(kStopMs);
  CloseConnection();
  flow_.reset();
  shell_.KillTimer(RECHECK_TIMER);
  shell_.KillTimer(STATUS_TIMER);
  shell_.CloseProgress();
  SetApplyHooks(nullptr);
  SetStatusLineSink(nullptr);
  if (app_.mainWindow == window_) app_.mainWindow = 0;
  shell_.DestroyDialogWindow();
  window_ = 0;
}

bool CYzUpdateDlg::OnInitDialog() {
  shell_.InitDialogWindow();
  shell_.SetTimer(STATUS_TIMER, kStatusTimerMs);
  MainProgramSlot& slot = GetMainProgramSlot();
  slot.ClearIf(slot.Get());
  const UpdateConfig& c = GetUpdateConfig();
  // The first state is posted rather than handled here, so it runs once the message loop pumps.
  // skipUpdate takes precedence over downloadOnly, and with neither set the run starts by applying
  // updates.
  Post(WM_UPDATE_STATE, c.skipUpdate ? StateStartMain : c.downloadOnly ? StateDownload : StateApplyUpdates);
  return true;
}

void CYzUpdateDlg::Post(std::uint32_t message, std::uint64_t wparam) {
  yz::plat::post_message(window_, message, wparam, 0);
}

void CYzUpdateDlg::CloseConnection() {
  if (flow_) flow_->link->Close();
}

// EndFlow stops the download thread and, for proxy type 5, the gateway that StartDownloadFlow
// started. Resetting flow_ then drops the dialog's share.
void CYzUpdateDlg::EndFlow(std::uint32_t ms) {
  CloseConnection();
  download_.Stop(ms);
  if (GetUpdateConfig().proxy.type() == 5) backend_.StopGateway();
  CloseConnection();
  // The thread has left the flow, or keeps its own share of it.
  flow_.reset();
}

void CYzUpdateDlg::StopThreads(std::uint32_t ms) {
  // A flow blocked in a send or receive returns once its connection is
  // closed; stopped without that it would only end at the bound, or be
  // terminated holding the connection.
  CloseConnection();
  download_.Stop(ms);
  watch_.Stop(ms);
}

// The watch thread counts as running while a thread is held and it has no exit code yet.
bool CYzUpdateDlg::WatchRunning() const {
  std::int32_t code = 0;
  return watch_.HoldsThread() && !watch_.GetExitCode(code);
}

// The context is filled before Start because the new thread reads it.
void CYzUpdateDlg::StartWatchThread() {
  watchContext_.slot = &GetMainProgramSlot();
  watchContext_.thread = &watch_;
  watchContext_.dialog = window_;
  if (watch_.Start(WatchMainProgram, &watchContext_, kWatchThreadName) == 1) {
    WriteLogInfo(u"创建升级与主程序同步线程成功！");
  } else {
    WriteLogError(u"创建升级与主程序同步线程失败！(ErrorCode: %lu)",
                  static_cast<unsigned long>(yz::plat::last_error()));
  }
}

void CYzUpdateDlg::OnUpdateState(std::uint64_t value) {
  UpdateConfig& c = GetUpdateConfig();
  // Posted states outside the range after StateStarted up to StateEnd are ignored, and so is the
  // current state. A state posted twice therefore runs once. After StateEnd nothing runs.
  if (ended_ || value <= StateStarted || value > StateEnd) return;
  const int state = static_cast<int>(value);
  if (state == c.status) return;
  switch (state) {
    case StateApplyUpdates:
      WriteLogInfo(u"升级程序切换到更新文件状态...");
      WriteStatus(c, state);
      ApplyUpdates();
      break;
    case StateStartMain:
      WriteLogInfo(u"升级程序切换到启动主程序状态...");
      WriteStatus(c, state);
      StartMainProgram();
      // After the main program starts, skipUpdate ends the run. Otherwise a download follows.
      Post(WM_UPDATE_STATE, c.skipUpdate ? StateEnd : StateDownload);
      break;
    case StateIdle:
      WriteLogInfo(u"升级程序切换到等待下载状态...");
      WriteStatus(c, state);
      // A flow that ends on the server's initialising answer posts this state
      // itself: its connection, thread and gateway end here, as after any flow.
      if (download_.HoldsThread() || flow_) EndFlow(kFlowEndStopMs);
      // An idle updater keeps running only while a main program is recorded to watch; otherwise it
      // ends.
      if (!WatchRunning()) {
        if (!GetMainProgramSlot().Empty()) {
          StartWatchThread();
        } else {
          WriteLogInfo(u"升级程序在空闲状态下检测到主程序未运行！发送退出升级消息！");
          Post(WM_UPDATE_STATE, StateEnd);
        }
      }
      break;
    case StateDownload:
      WriteLogInfo(u"升级程序切换到下载文件状态...");
      WriteStatus(c, state);
      Post(WM_DOWNLOAD_RESULT, DownloadStart);
      break;
    // StateMainExited writes no status, so c.status stays as it was and the exit only matters
    // while idle.
    case StateMainExited:
      if (c.status == StateIdle) {
        WriteLogInfo(u"升级程序在空闲状态下检测到主程序退出！发送退出升级消息！");
        Post(WM_UPDATE_STATE, StateEnd);
      }
      break;
    case StateEnd:
      // From here on nothing may change the run or restart flags again: a
      // message dispatched inside a later message box would otherwise clear
      // a self-update's restart.
      ended_ = true;
      WriteLogInfo(u"升级程序切换到结束状态...");
      WriteStatus(c, state);
      YZThread::StopAll();
      Post(yz::plat::wm_command, yz::plat::idcancel);
      break;
    default:
      break;
  }
}

// A failed download offers the manual page only when the run was forced and not quiet. The box
// runs its own message loop, so ended_ is checked again after it.
void CYzUpdateDlg::OnDownloadResult(std::uint64_t code) {
  if (ended_) return;
  const UpdateConfig& c = GetUpdateConfig();
  switch (code) {
    case DownloadStart:
      StartDownloadFlow();
      break;
    case DownloadAbort:
      StopDownloadFlow();
      break;
    case DownloadFailed:
      if (c.force && !c.quiet) OfferManualDownload();
      if (ended_) return;
      ClearRunFlags();
      OnDownloadFlowEnded();
      break;
    case DownloadEnded:
      OnDownloadFlowEnded();
      break;
    default:
      break;
  }
}

// The folders and the server list are set up first. An empty list returns without posting
// anything. A failed connection ends the whole run.
bool CYzUpdateDlg::StartDownloadFlow() {
  UpdateConfig& c = GetUpdateConfig();
  CreateFolderTree(c.updateFolder);
  CreateFolderTree(c.updateFolder + u"\\Download");
  LoadServerList(c);
  if (c.servers.empty()) {
    ReportError(u"升级服务器列表为空！");
    return false;
  }
  ReportInfo(u"初始化网络层...");
  std::shared_ptr<UpdateLink> link = backend_.OpenConnection();
  if (!link) {
    ReportError(u"网络层初始化失败！");
    download_.Stop(kStopMs);
    Post(WM_UPDATE_STATE, StateEnd);
    return false;
  }
  // Proxy type 5 needs the gateway, and EndFlow, StopDownloadFlow and OnCancel stop it with the
  // same check.
  if (c.proxy.type() == 5) backend_.StartGateway(c.proxy.address(), static_cast<std::uint16_t>(c.proxy.port()));
  if (!shell_.ProgressIsWindow()) shell_.PrepareProgress();
  shell_.ShowCloseLink(true);
  SetProgress(0, 0, u"下载文件", u"准备下载更新文件");
  shell_.EnableTicker(true);
  if (c.force) shell_.BringProgressToFront();

  // A thread of an earlier flow left running keeps its own share.
  download_.Stop(kStopMs);
  flow_ = std::make_shared<FlowRun>(window_, std::move(link));
  flow_->downloader.SetDownloadThread(&download_);
  // If the thread does not start, its share is deleted here, since FlowThread will never free it.
  auto* share = new std::shared_ptr<FlowRun>(flow_);
  if (download_.Start(FlowThread, share, kDownloadThreadName) != 1) {
    delete share;
    return false;
  }
  return true;
}

// StopDownloadFlow stops every thread, the watch thread included, with the longer bound, then
// clears the run flags and ends the run.
void CYzUpdateDlg::StopDownloadFlow() {
  ReportError(u"强行终止下载流程...");
  CloseConnection();
  YZThread::StopAll();
  StopThreads(kFlowEndStopMs);
  if (GetUpdateConfig().proxy.type() == 5) backend_.StopGateway();
  CloseConnection();
  flow_.reset();
  ClearRunFlags();
  Post(WM_UPDATE_STATE, StateEnd);
}

// The checks go in order. A forced run ends and restarts the updater without arguments. A
// download-only run ends. Otherwise the user may be asked, and then the updater goes idle with the
// recheck timer set.
void CYzUpdateDlg::OnDownloadFlowEnded() {
  UpdateConfig& c = GetUpdateConfig();
  ReportInfo(u"下载流程结束！");
  EndFlow(kFlowEndStopMs);
  if (c.force) {
    app_.restartUpdater = true;
    app_.restartWithArguments = false;
    Post(WM_UPDATE_STATE, StateEnd);
    return;
  }
  if (c.downloadOnly) {
    c.downloadOnly = false;
    Post(WM_UPDATE_STATE, StateEnd);
    return;
  }
  // The question is asked only when updates are waiting and the main program is running. When
  // askUpdateRightNow is off, askUpdate is simply cleared, so later flows do not ask.
  if (c.askUpdate && HasReplaceList(c) && IsMainProgramRunning()) {
    if (!c.askUpdateRightNow) {
      c.askUpdate = false;
    } else {
      BoxRequest ask;
      ask.topmost = true;
      ask.kind = BoxKind::question;
      ask.caption = kUpdateCaption;
      ask.text =
          u"发现有新的软件版本，是否立即更新？\r\n\r\n点击\"是\"按钮将立即关闭主程序进行更新，但可能造成尚未完成的操作无法存盘。"
          u"\r\n\r\n点击\"否\"按钮将在下一次启动时更新。";
      const BoxAnswer answer = shell_.MessageBox(ask);
      if (ended_) return;
      if (answer != BoxAnswer::yes) {
        c.askUpdate = false;
      } else {
        // The recheck timer and the threads are stopped before the main program is closed, so no
        // new flow starts during the close.
        shell_.KillTimer(RECHECK_TIMER);
        StopThreads(kStopMs);
        if (CloseMainProgram()) {
          Post(WM_UPDATE_STATE, StateApplyUpdates);
          return;
        }
        BoxRequest still;
        still.topmost = true;
        still.kind = BoxKind::notice;
        still.caption = kUpdateCaption;
        still.text = u"主程序仍在运行，将在下一次启动时更新！";
        shell_.MessageBox(still);
        if (ended_) return;
      }
    }
  }
  Post(WM_UPDATE_STATE, StateIdle);
  ReportInfo(u"过%d分钟后，检查服务器端升级包...", c.intervalMinutes);
  shell_.KillTimer(RECHECK_TIMER);
  // Minutes become milliseconds: for example, 30 minutes gives 30 * 60000 = 1800000.
  shell_.SetTimer(RECHECK_TIMER, static_cast<std::uint32_t>(c.intervalMinutes) * 60000u);
}

void CYzUpdateDlg::OfferManualDownload() {
  const UpdateConfig& c = GetUpdateConfig();
  BoxRequest ask;
  // The box is owned by the progress window while it is shown, so it appears over that window.
  ask.owner = shell_.ProgressIsWindow() && shell_.ProgressVisible() ? shell_.ProgressWindow() : window_;
  ask.kind = BoxKind::question;
  ask.caption = kUpdateCaption;
  ask.text = u"由于网络原因，下载更新文件失败！\r\n建议您手动下载最新安装程序。\r\n\r\n您现在就下载安装程序吗？";
  if (shell_.MessageBox(ask) != BoxAnswer::yes || ended_) return;
  std::u16string page;
  if (!c.downloadUrl.empty()) {
    page = c.downloadUrl.substr(0, kUrlUnits);
  } else {
    page = Format(u"%s/%d.html", DefaultDownloadPage(), c.qsid);
    if (page.size() > kPageUnits) page.resize(kPageUnits);
  }
  // Only a web page: the shell would start a program of any other name.
  if (!CStaticLink::IsWebAddress(page)) {
    WriteLogWarning(u"下载地址\"%s\"不是网页地址，不予打开！", page);
    return;
  }
  shell_.OpenAddress(page);
}

// A message is handled in order: tag, sender, block, then ended_. It returns 1 only on the paths
// that stop the run or apply updates; every other path leaves the message unanswered.
std::optional<std::int64_t> CYzUpdateDlg::OnCopyData(const yz::plat::WindowMessage& m) {
  if (m.copy_tag != COPYDATA_FORWARD_ARGS) return std::nullopt;
  UpdateConfig& c = GetUpdateConfig();
  // Only another copy of this very program may steer it.
  const std::uint32_t pid = SenderProcess(m);
  const std::u16string image = pid != 0 ? yz::plat::process_image_path(pid) : std::u16string();
  if (image.empty() || !EqualsNoCase(image, c.exePath)) {
    WriteLogWarning(u"忽略来自进程(PID:%lu)\"%s\"的命令行消息！", static_cast<unsigned long>(pid), image);
    return std::nullopt;
  }
  std::u16string text;
  const ForwardBlock kind = ParseForwardBlock(m.data, m.size, text);
  if (!Accepted(kind)) {
    WriteLogWarning(u"忽略无效的命令行消息！(%s, %lu)", ForwardReason(kind), static_cast<unsigned long>(m.size));
    return std::nullopt;
  }
  if (ended_) return std::nullopt;

  // An empty block keeps the current flags and acts on them as they stand.
  if (kind == ForwardBlock::text) {
    ClearRunFlags();
    ParseCommandLine(c, text.c_str());
  }
  if (c.force) {
    WriteLogInfo(u"收到强制升级参数，进入强制升级流程！");
    if (c.status == StateDownload && !shell_.ProgressVisible()) shell_.BringProgressToFront();
  } else if (c.restartMain) {
    WriteLogInfo(u"收到重启主程序参数，升级准备退出！");
    shell_.KillTimer(RECHECK_TIMER);
    StopThreads(kStopMs);
    ClearRunFlags();
    Post(WM_UPDATE_STATE, StateEnd);
    return 1;
  } else {
    WriteLogInfo(u"收到启动主程序消息...");
    // Only states ordered after StateStartMain react here; before that, the state machine will
    // start the main program itself.
    if (c.status > StateStartMain) {
      if (IsMainProgramRunning()) {
        if (c.passArguments) StartMainProgram();
      } else if (c.status != StateDownload && HasReplaceList(c)) {
        shell_.KillTimer(RECHECK_TIMER);
        StopThreads(kStopMs);
        Post(WM_UPDATE_STATE, StateApplyUpdates);
        return 1;
      } else {
        StartMainProgram();
      }
    }
  }
  // An idle updater rechecks at once by going to StateDownload.
  if (c.status == StateIdle) {
    shell_.KillTimer(RECHECK_TIMER);
    download_.Stop(kStopMs);
    Post(WM_UPDATE_STATE, StateDownload);
  }
  return std::nullopt;
}

void CYzUpdateDlg::OnTimer(std::uint64_t id) {
  // The recheck timer fires once: it is killed on arrival and set again by OnDownloadFlowEnded or
  // WM_RECHECK_RESTART.
  if (id == RECHECK_TIMER) {
    shell_.KillTimer(RECHECK_TIMER);
    if (!ended_) Post(WM_UPDATE_STATE, StateDownload);
  } else if (id == STATUS_TIMER) {
    shell_.ShowStatusLine(GetStatusLine());
  }
}

void CYzUpdateDlg::OnCancel() {
  const int status = GetUpdateConfig().status;
  // A cancel in any state other than 0, StateMainExited or StateEnd counts as a user abort, which
  // is logged and clears the run flags.
  const bool clear = status != 0 && status != StateMainExited && status != StateEnd;
  if (clear) {
    WriteLogWarning(u"用户强行终止升级程序！");
    SetStatusLine(u"用户强行终止升级程序！");
  }
  CloseConnection();
  StopThreads(kStopMs);
  if (GetUpdateConfig().proxy.type() == 5) backend_.StopGateway();
  CloseConnection();
  flow_.reset();
  if (clear) ClearRunFlags();
  // closed_ ends RunFor, and DoModal then calls Destroy.
  closed_ = true;
}

// Escape key-down and system key-down messages are reported as taken.
bool CYzUpdateDlg::PreTranslateMessage(const yz::plat::WindowMessage& m) const {
  return (m.message == yz::plat::wm_keydown || m.message == yz::plat::wm_syskeydown) &&
         m.wparam == yz::plat::vk_escape;
}

void CYzUpdateDlg::OnSysCommand(std::uint64_t command) {
  if (IsAboutCommand(command)) shell_.ShowAbout();
}

std::optional<std::int64_t> CYzUpdateDlg::WindowProcedure(const yz::plat::WindowMessage& m) {
  switch (m.message) {
    case WM_UPDATE_STATE:
      OnUpdateState(m.wparam);
      return 0;
    case WM_DOWNLOAD_RESULT:
      OnDownloadResult(m.wparam);
      return 0;
    case WM_RECHECK_RESTART:
      if (!ended_) {
        shell_.KillTimer(RECHECK_TIMER);
        // The requested interval is clamped to the 32-bit timer range.
        shell_.SetTimer(RECHECK_TIMER, static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(m.wparam, std::numeric_limits<std::uint32_t>::max())));
      }
      return 0;
    case yz::plat::wm_timer:
      OnTimer(m.wparam);
      return 0;
    case yz::plat::wm_copydata:
      return OnCopyData(m);
    case yz::plat::wm_command:
      // The whole wparam is compared, so only a command whose high word is 0 matches. The idcancel
      // posted by StateEnd is such a command.
      if (m.wparam == yz::plat::idcancel) {
        OnCancel();
        return 0;
      }
      if (m.wparam == yz::plat::idok) {
        OnOK();
        return 0;
      }
      // No help file comes with the updater: the help command is taken and
      // does nothing.
      if (m.wparam == kIdHelp) return 0;
      return std::nullopt;
    case yz::plat::wm_syscommand:
      if (IsAboutCommand(m.wparam)) {
        OnSysCommand(m.wparam);
        return 0;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---- ApplyHooks ----

void CYzUpdateDlg::PostState(int state) { Post(WM_UPDATE_STATE, static_cast<std::uint64_t>(state)); }

// The namespace qualifier is needed, since the unqualified name would call this member again.
void CYzUpdateDlg::PumpMessages() { yz::upd::PumpMessages(); }

// When updates are applied, the close link stays hidden, unlike the download flow, which shows it.
void CYzUpdateDlg::PrepareProgress() {
  if (!shell_.ProgressIsWindow()) shell_.PrepareProgress();
  shell_.ShowCloseLink(false);
  shell_.EnableTicker(true);
}

void CYzUpdateDlg::ShowProgress() { shell_.BringProgressToFront(); }

void CYzUpdateDlg::CloseProgress() { shell_.CloseProgress(); }

PromptAnswer CYzUpdateDlg::AskRetry(std::u16string_view text) {
  BoxRequest ask;
  ask.owner = shell_.ProgressIsWindow() && shell_.ProgressVisible() ? shell_.ProgressWindow() : window_;
  ask.kind = BoxKind::retry;
  ask.caption = kUpdateCaption;
  ask.text = text;
  // Any answer other than retry counts as cancel.
  return shell_.MessageBox(ask) == BoxAnswer::retry ? PromptAnswer::retry : PromptAnswer::cancel;
}

// ---- the update-server connection ----

namespace {

// net_ is declared before link_, so it exists when link_ is built from it. Every UpdateLink call
// is forwarded unchanged.
class SyncNetConnection final : public UpdateLink {
 public:
  bool Init() { return net_.InitNetwork(); }
  void SetConnectTimeout(std::uint32_t ms) override { link_.SetConnectTimeout(ms); }
  void SetProxy(const UpdateProxyConfig& proxy) override { link_.SetProxy(proxy); }
  int Connect(const char* host, int port) override { return link_.Connect(host, port); }
  void SetSendTimeout(std::uint32_t ms) override { link_.SetSendTimeout(ms); }
  void SetRecvTimeout(std::uint32_t ms) override { link_.SetRecvTimeout(ms); }
  int Send(std::uint8_t classByte, std::uint8_t requestId, std::uint16_t function, const void* body,
           std::uint16_t length) override {
    return link_.Send(classByte, requestId, function, body, length);
  }
  int SendKeepAlive() override { return link_.SendKeepAlive(); }
  int Receive(std::uint8_t (&header)[11], void* payload, std::uint32_t capacity) override {
    return link_.Receive(header, payload, capacity);
  }
  void Close() override { link_.Close(); }

 private:
  YZSyncNet net_;
  SyncNetLink link_{net_};
};

class SyncNetBackend final : public FlowBackend {
 public:
  std::shared_ptr<UpdateLink> OpenConnection() override {
    auto c = std::make_shared<SyncNetConnection>();
    // A failed network start gives a null connection, which StartDownloadFlow treats as ending the
    // run.
    if (!c->Init()) return nullptr;
    return c;
  }
  void StartGateway(const char* host, std::uint16_t port) override { yz::upd::StartGateway(host, port); }
  void StopGateway() override { yz::upd::StopGateway(); }
};

}  // namespace

std::unique_ptr<FlowBackend> MakeSyncNetBackend() { return std::make_unique<SyncNetBackend>(); }

void RunUpdateDialog(CYzUpdateApp& app) {
  std::unique_ptr<DialogShell> shell = MakePlatformDialogShell();
  std::unique_ptr<FlowBackend> backend = MakeSyncNetBackend();
  // The shell and the backend are declared before the dialog, so they outlive it, and its
  // destructor's Destroy can still use them.
  CYzUpdateDlg dialog(app, *shell, *backend);
  dialog.DoModal();
}

}  // namespace yz::upd

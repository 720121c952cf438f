// CYzUpdateApp, the start-up, the single-instance rule and the coordination
// with the main program.
#include "yz/upd/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/process_list.h"
#include "yz/platform/socket.h"
#include "yz/platform/text.h"
#include "yz/upd/crash.h"
#include "yz/upd/format.h"
#include "yz/upd/ini.h"
#include "yz/upd/log.h"
#include "yz/upd/process_util.h"
#include "yz/upd/sync_net.h"
#include "yz/upd/thread.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace {

using Clock = std::chrono::steady_clock;

// Win32 numbers logged where the platform has no error of its own to give.
constexpr unsigned long kErrorInvalidHandle = 6;
// Logged by CheckSingleInstance when the mutex wait ends by timeout; any other failed wait logs
// kErrorInvalidHandle instead.
constexpr unsigned long kWaitTimeout = 258;
// StartProgram reports this when the working folder has no GBK form, or when the start fails and
// the system gives no error number.
constexpr unsigned long kErrorInvalidParameter = 87;

// The updater's folder as the path query carries it: at most 259 units.
constexpr std::size_t kQueryFolderUnits = 259;

// IsMainProgramRunning searches windows of this class for a visible one in the process of a hidden
// main window, and brings that window to the front instead.
const char16_t kStdDialogClass[] = u"#32770";

// These process-wide hooks are read from any thread. The wait-window factory is used by
// CloseMainProgram, the status sink by StartMainProgram, and the application pointer is set by the
// constructor. Each hook stays null until it is set, and a null hook is skipped.
std::atomic<WaitWindowFactory> g_waitWindow{nullptr};
std::atomic<StatusLineSink> g_statusSink{nullptr};
// Holds the most recently constructed CYzUpdateApp.
std::atomic<CYzUpdateApp*> g_app{nullptr};

// Status lines go nowhere while no sink is installed.
void SetStatus(std::u16string_view line) {
  if (StatusLineSink sink = g_statusSink.load()) sink(line);
}

void LogInstanceClosed(const UpdateConfig& c) {
  WriteLogInfo(u"关闭有名互斥器(%s)", c.mutexName);
  WriteLogInfo(u"升级程序退出！\r\n");
}

// Closes, drops and logs the mutex only when one is held. ExitInstance can therefore call it again
// after ReleaseInstance or after a start-up failure without logging twice.
void CloseInstanceMutex(CYzUpdateApp& app) {
  if (!app.instanceMutex) return;
  app.instanceMutex->close();
  app.instanceMutex.reset();
  LogInstanceClosed(GetUpdateConfig());
}

// WM_COMMAND IDCANCEL to the main window, or to this thread's queue while
// there is none.
void PostCancel(const CYzUpdateApp& app) {
  // If the post to the window fails, the cancel still goes to the thread's queue, so the message
  // loop sees it and ends.
  if (app.mainWindow != 0 &&
      yz::plat::post_message(app.mainWindow, yz::plat::wm_command, yz::plat::idcancel, 0))
    return;
  yz::plat::post_thread_message(yz::plat::message_thread_id(), yz::plat::wm_command, yz::plat::idcancel, 0);
}

// Top-level windows (no parent or owner) of a class, ASCII case ignored.
std::vector<yz::plat::TopWindow> WindowsOfClass(std::u16string_view cls) {
  // Windows with a parent or owner are dropped, so owned popups of the same class are not taken
  // for the main window. For example, of three windows of class X with one owned, two are
  // returned.
  std::vector<yz::plat::TopWindow> all, out;
  yz::plat::top_level_windows(all);
  for (auto& w : all)
    if (!w.has_parent_or_owner && EqualsNoCase(w.class_name, cls)) out.push_back(std::move(w));
  return out;
}

// A text with its terminating zero as UTF-16LE bytes.
std::string WideBytes(std::u16string_view text) {
  std::string bytes;
  AppendUtf16Le(bytes, text);
  // The two zero bytes form the UTF-16 terminating unit. An empty text becomes just these 2 bytes.
  bytes.append(2, '\0');
  return bytes;
}

// Sends the updater's own folder as copy data. That is the parent of exePath, cut to 259 units so
// it is 260 with the zero. Returns the window's answer, or none when the send fails or
// pathQueryTimeout passes. IsMainProgramRunning treats an answer of 255 as a match;
// CloseMainProgram treats 1 as one.
std::optional<std::int64_t> SendPathQuery(yz::plat::WindowId window) {
  std::u16string folder = yz::plat::parent(GetUpdateConfig().exePath);
  if (folder.size() > kQueryFolderUnits) folder.resize(kQueryFolderUnits);
  const std::string data = WideBytes(folder);
  return yz::plat::send_copy_data(window, 0, COPYDATA_PATH_QUERY, data.data(), data.size(),
                                  GetStartUpBounds().pathQueryTimeout, true);
}

bool Contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The program named apart and quoted as the first word of its own line, so
// blanks in its path cannot make another program run; the words after it
// are passed whole.
std::u16string QuotedLine(std::u16string_view program, std::u16string_view words) {
  // For program C:\A B\m.exe and words -x the line is "C:\A B\m.exe" -x. With no words, no
  // trailing blank is added.
  std::u16string line = u"\"";
  line += program;
  line += u"\"";
  if (!words.empty()) {
    line += u" ";
    line += words;
  }
  return line;
}

// Starts program with line, in folder when one is given. On failure error gets the system's
// number, or kErrorInvalidParameter when the error code's value is 0. On success the caller owns
// child.
bool StartProgram(std::u16string_view program, std::u16string_view line, std::u16string_view folder,
                  yz::plat::Process& child, unsigned long& error) {
  yz::plat::ProcessOptions options;
  if (!folder.empty()) {
    auto dir = yz::plat::utf16_to_gbk(folder);
    if (!dir) {
      error = kErrorInvalidParameter;
      return false;
    }
    options.working_dir = std::move(*dir);
  }
  std::error_code ec;
  if (!child.start_with_line(program, line, options, &ec)) {
    error = ec.value() ? static_cast<unsigned long>(ec.value()) : kErrorInvalidParameter;
    return false;
  }
  return true;
}

}  // namespace

// Function-local statics are built on first use, so these bounds and the slot below exist whatever
// order the static objects start in.
StartUpBounds& GetStartUpBounds() {
  static StartUpBounds bounds;
  return bounds;
}

void SetWaitWindowFactory(WaitWindowFactory factory) { g_waitWindow.store(factory); }
void SetStatusLineSink(StatusLineSink sink) { g_statusSink.store(sink); }

// ---- MainProgramSlot ----

void MainProgramSlot::Set(yz::plat::Process process) {
  // The new process is wrapped before the lock is taken, which keeps the locked part short. A
  // replaced process lives on while a watcher still holds its shared pointer.
  auto next = std::make_shared<yz::plat::Process>(std::move(process));
  std::lock_guard<std::mutex> hold(lock_);
  process_ = std::move(next);
}

std::shared_ptr<yz::plat::Process> MainProgramSlot::Get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return process_;
}

// Clears the slot only if it still holds the exact process the caller waited on. A null held, or a
// process that Set has replaced meanwhile, leaves the slot as it is and returns false.
bool MainProgramSlot::ClearIf(const std::shared_ptr<yz::plat::Process>& held) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!held || process_ != held) return false;
  process_.reset();
  return true;
}

bool MainProgramSlot::Empty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return process_ == nullptr;
}

MainProgramSlot& GetMainProgramSlot() {
  static MainProgramSlot slot;
  return slot;
}

// ---- CYzUpdateApp ----

CYzUpdateApp::CYzUpdateApp() { g_app.store(this); }

// compare_exchange clears g_app only if it still points here, so a newer application's
// registration is left alone.
CYzUpdateApp::~CYzUpdateApp() {
  CYzUpdateApp* self = this;
  g_app.compare_exchange_strong(self, nullptr);
}

CYzUpdateApp* GetUpdateApp() { return g_app.load(); }

// Runs while the static objects are constructed, before gui_main, so the configuration and the
// crash filter are in place before any start-up step.
UpdaterStatics::UpdaterStatics()
    : config(GetUpdateConfig()), crashFilterInstalled(InstallCrashFilter()) {
  // The ini layer makes its registry during static start-up already (and so
  // it outlives these objects); this only makes sure it exists.
  YIniMapRegistry::Instance();
}

// The command line is stored before InitInstance, so StartUp can read it through CommandLine().
// The exit code is always ExitInstance's 0.
int CYzUpdateApp::Run(std::u16string_view commandLine) {
  commandLine_ = std::u16string(commandLine);
  InitInstance();
  return ExitInstance();
}

bool CYzUpdateApp::InitInstance() {
  // The window that names this copy when it forwards its command line; the
  // start-up goes on without it.
  sender_.create(kUpdateSenderClass, u"", nullptr);
  // The main dialog runs only when the start-up succeeded and a runner was installed. On each
  // failure StartUp has already posted a cancel.
  const bool run = StartUp(*this);
  if (run && dialog_) dialog_(*this);
  // A dialog-based application ends when its dialog has ended.
  return false;
}

// Teardown runs in this order whatever happened: the network is stopped, then the instance mutex
// is released, and only then is the updater relaunched. The relaunched copy therefore does not
// find this copy still holding the mutex.
int CYzUpdateApp::ExitInstance() {
  StopNetwork();
  CloseInstanceMutex(*this);
  const UpdateConfig& c = GetUpdateConfig();
  // The relaunch runs in the updater's own folder and passes the original command line only when
  // restartWithArguments is set. The child is released rather than waited on.
  if (restartUpdater) {
    const std::u16string line =
        QuotedLine(c.exePath, restartWithArguments ? std::u16string_view(c.commandLine) : std::u16string_view());
    yz::plat::Process child;
    unsigned long error = 0;
    if (StartProgram(c.exePath, line, yz::plat::parent(c.exePath), child, error)) {
      WriteLogInfo(u"启动升级程序\"%s\"成功！", line);
      child.release();
    } else {
      WriteLogError(u"启动升级程序\"%s\"失败！(ErrorCode: %lu)", line, error);
    }
  }
  sender_.destroy();
  return 0;
}

// ---- start-up ----

bool StartUp(CYzUpdateApp& app) {
  UpdateConfig& c = GetUpdateConfig();
  LoadConfig(c, app.CommandLine().c_str(), app.Sources());
  WriteStatus(c, 1);
  // The log lives beside the main program, so it can start only after LoadConfig has set
  // mainProgramPath.
  CYzLog::Instance().Init(yz::plat::parent(c.mainProgramPath));
  LogStartupWarnings(c);
  WriteLogInfo(std::u16string(79, u'='));
  WriteLogInfo(u"升级程序\"%s\" %s(V%s B%s)启动...", c.exePath, c.commandLine, c.fileVersion, c.specialBuild);
  // Only Windows has a debug privilege; elsewhere there is nothing to raise
  // and nothing to report.
  if (yz::plat::kWindows) {
    if (EnableDebugPrivilege() == 1) WriteLogInfo(u"提升权限成功！");
    else WriteLogError(u"提升权限失败！");
  }

  // Each failure below releases what is held and posts a cancel, so that the dialog-based
  // application ends without showing its dialog.
  if (!CheckSingleInstance(app)) {
    StopNetwork();
    CloseInstanceMutex(app);
    PostCancel(app);
    return false;
  }
  // A main program that is still running stops the update. The network starts only after both
  // checks pass, and LoadQsid runs only once the network is up.
  if (IsMainProgramRunning()) {
    ReleaseInstance(app);
    PostCancel(app);
    return false;
  }
  if (!StartNetwork()) {
    WriteLogError(u"初始化网络环境失败！(ErrorCode: %lu)", static_cast<unsigned long>(yz::plat::WSAGetLastError()));
    ReleaseInstance(app);
    PostCancel(app);
    return false;
  }
  LoadQsid(c);
  return true;
}

// True only when this copy owns the instance mutex. If the mutex already existed, the command line
// goes to the first updater window, matched by class and program path, that accepts it. This copy
// then quits, unless restartMain is set; in that case it waits to take the mutex over.
bool CheckSingleInstance(CYzUpdateApp& app) {
  const UpdateConfig& c = GetUpdateConfig();
  auto mutex = std::make_unique<yz::plat::NamedMutex>();
  bool existed = false;
  std::error_code ec;
  // A failed create leaves instanceMutex unset, so the later CloseInstanceMutex calls do nothing.
  // An error value of 0 is logged as kErrorInvalidHandle.
  if (!mutex->create(c.mutexName, &existed, &ec)) {
    WriteLogError(u"创建有名互斥器(%s)失败！(ErrorCode: %lu)", c.mutexName,
                  static_cast<unsigned long>(ec.value() ? ec.value() : static_cast<int>(kErrorInvalidHandle)));
    return false;
  }
  app.instanceMutex = std::move(mutex);

  if (existed) {
    WriteLogInfo(u"检测到已有升级开启！");
    WriteLogInfo(u"发送启动程序消息...");
    WindowSearch search;
    search.className = kUpdateDialogClass;
    search.programPath = c.exePath.c_str();
    FindWindowsByClassAndPath(&search);
    std::string data;
    // An empty command line is sent as no data at all, rather than as a lone zero unit.
    if (!c.commandLine.empty()) data = WideBytes(c.commandLine);
    bool sent = false;
    // Windows are tried in search order. The loop stops at the first window that takes the message
    // within forwardTimeout.
    for (int i = 0; i < search.count && !sent; ++i) {
      if (yz::plat::send_copy_data(search.windows[i], app.SenderWindow(), COPYDATA_FORWARD_ARGS,
                                   data.empty() ? nullptr : data.data(), data.size(),
                                   GetStartUpBounds().forwardTimeout, true)) {
        WriteLogInfo(u"消息发送成功!(窗口句柄：%x)", search.windows[i]);
        sent = true;
      }
    }
    if (!sent) WriteLogError(u"消息发送失败！");
    if (!c.restartMain) return false;
  }

  const yz::plat::MutexWait got = app.instanceMutex->wait(GetStartUpBounds().mutexWait);
  // An abandoned mutex, whose owner ended without releasing it, counts as owned, so an updater
  // that died does not block the next one.
  if (got == yz::plat::MutexWait::owned || got == yz::plat::MutexWait::abandoned) {
    WriteLogInfo(u"获取有名互斥器(%s)成功！", c.mutexName);
    return true;
  }
  WriteLogError(u"获取有名互斥器(%s)所有权失败！(ErrorCode: %lu)", c.mutexName,
                got == yz::plat::MutexWait::timeout ? kWaitTimeout : kErrorInvalidHandle);
  return false;
}

// True means the update must not go on. With no process at the main program's path, a window of
// the main class that answers the path query with 255 still counts as running. With no class
// configured, the result is false.
bool IsMainProgramRunning() {
  const UpdateConfig& c = GetUpdateConfig();
  std::vector<std::uint32_t> ids;
  FindProcessIdsByPath(c.mainProgramPath.c_str(), ids);

  if (ids.empty()) {
    if (c.mainWindowClass.empty()) return false;
    for (const auto& w : WindowsOfClass(c.mainWindowClass)) {
      const auto answer = SendPathQuery(w.id);
      if (answer && *answer == 255) {
        WriteLogInfo(u"路径消息匹配成功!(窗口句柄：%x)", w.id);
        return true;
      }
    }
    return false;
  }

  // With force, restartMain or skipUpdate set, the updater first waits up to mainExitWait for
  // every process it could open. If all of them ended, the main program counts as not running.
  // When none can be opened, there is no wait.
  if (c.force || c.restartMain || c.skipUpdate) {
    std::vector<yz::plat::ProcessHandle> handles;
    for (std::uint32_t pid : ids) {
      yz::plat::ProcessHandle h;
      if (!h.open(pid, yz::plat::process_synchronize)) continue;
      WriteLogInfo(u"等待主程序(PID:%lu, HANDLE:0x%08X)\"%s\"退出...", static_cast<unsigned long>(pid),
                   h.native_value(), c.mainProgramPath);
      handles.push_back(std::move(h));
    }
    if (!handles.empty()) {
      std::vector<const yz::plat::ProcessHandle*> list;
      for (const auto& h : handles) list.push_back(&h);
      const auto r = yz::plat::wait_all(list, GetStartUpBounds().mainExitWait);
      // The handles are closed before the window search, whichever way the wait ended.
      handles.clear();
      if (r == yz::plat::WaitAllResult::ended) return false;
    }
  }

  // The first main-class window owned by one of the processes is brought forward. A minimised
  // window is restored; for a hidden window, its process's visible standard dialog is used;
  // otherwise the window itself, unless it is already in the foreground. Either way, the result is
  // true.
  const yz::plat::WindowId active = yz::plat::foreground_window();
  for (const auto& w : WindowsOfClass(c.mainWindowClass)) {
    if (!Contains(ids, w.pid)) continue;
    if (w.minimised) {
      yz::plat::send_message(w.id, yz::plat::wm_syscommand, yz::plat::sc_restore, 0,
                             GetStartUpBounds().pathQueryTimeout, true);
      yz::plat::set_foreground_window(w.id);
    } else if (!w.visible) {
      for (const auto& d : WindowsOfClass(kStdDialogClass)) {
        if (d.pid == w.pid && d.visible) {
          yz::plat::set_foreground_window(d.id);
          break;
        }
      }
    } else if (w.id != active) {
      yz::plat::set_foreground_window(w.id);
    }
    WriteLogWarning(u"检测到主程序\"%s\"正在运行，请退出后，再次运行升级程序！", c.mainProgramPath);
    return true;
  }
  WriteLogWarning(u"检测到主程序正在运行，请退出后，再次运行升级程序！");
  return true;
}

// A window of a process found by path gets WM_CLOSE at once, and its process is opened with end
// rights. Any other window, or one whose process cannot be opened, gets the path query; an answer
// of 1 closes that window, and its process is waited on with wait rights only. The result is false
// when a query fails, a process cannot be opened or an end fails.
bool CloseMainProgram() {
  const UpdateConfig& c = GetUpdateConfig();
  const StartUpBounds& bounds = GetStartUpBounds();
  bool result = true;
  std::vector<std::uint32_t> ids;
  FindProcessIdsByPath(c.mainProgramPath.c_str(), ids);

  std::vector<yz::plat::ProcessHandle> kept;
  auto keep = [&](yz::plat::ProcessHandle h) {
    WriteLogInfo(u"等待主程序(PID:%lu, HANDLE:0x%08X)\"%s\"退出...", static_cast<unsigned long>(h.pid()),
                 h.native_value(), c.mainProgramPath);
    kept.push_back(std::move(h));
  };
  for (const auto& w : WindowsOfClass(c.mainWindowClass)) {
    bool opened = false;
    if (Contains(ids, w.pid)) {
      yz::plat::post_message(w.id, yz::plat::wm_close, kCloseForUpdateWParam, 0);
      WriteLogInfo(u"发送退出消息到主程序窗口(%s)", c.mainProgramPath);
      yz::plat::ProcessHandle h;
      if (h.open(w.pid, yz::plat::process_synchronize | yz::plat::process_terminate)) {
        keep(std::move(h));
        opened = true;
      }
    }
    if (opened) continue;
    const auto answer = SendPathQuery(w.id);
    if (!answer) {
      result = false;
      WriteLogError(u"等待主程序(PID:%lu)\"%s\"退出失败！(发送路径匹配消息失败或超时)",
                    static_cast<unsigned long>(w.pid), c.mainProgramPath);
    } else if (*answer == 1) {
      WriteLogInfo(u"路径消息匹配成功!(窗口句柄：%x，进程ID：%x)", w.id, w.pid);
      yz::plat::post_message(w.id, yz::plat::wm_close, kCloseForUpdateWParam, 0);
      WriteLogInfo(u"发送退出消息到主程序窗口(%s)", c.mainProgramPath);
      yz::plat::ProcessHandle h;
      if (h.open(w.pid, yz::plat::process_synchronize)) {
        keep(std::move(h));
      } else {
        result = false;
        WriteLogError(u"等待主程序(PID:%lu)\"%s\"退出失败！(打开进程句柄失败)", static_cast<unsigned long>(w.pid),
                      c.mainProgramPath);
      }
    }
  }
  // With nothing to wait for, no wait window is made.
  if (kept.empty()) return result;

  const int limit = static_cast<int>(bounds.closeWait);
  std::unique_ptr<WaitWindow> window;
  if (WaitWindowFactory make = g_waitWindow.load()) window = make();
  if (window) {
    window->SetTitle(u"正在等待主程序退出...");
    window->Center();
  }
  std::vector<const yz::plat::ProcessHandle*> list;
  for (const auto& h : kept) list.push_back(&h);
  const auto start = Clock::now();
  bool shown = false;
  yz::plat::WaitAllResult last = yz::plat::WaitAllResult::timeout;
  // Messages are pumped between 20 ms waits so the wait window stays responsive. For example, with
  // closeWait 5000 and waitWindowAfter 1000, the window shows on the first pass after 1 s and the
  // bar is capped at 5000. The loop ends once all processes end, the wait fails, or 5 s pass.
  for (;;) {
    yz::plat::pump_messages();
    last = yz::plat::wait_all(list, 20);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (window) window->SetElapsed(limit, static_cast<int>(std::min<long long>(elapsed, limit)));
    if (elapsed > static_cast<long long>(bounds.waitWindowAfter) && !shown) {
      if (window) window->Show();
      shown = true;
    }
    if (last != yz::plat::WaitAllResult::timeout || elapsed >= limit) break;
  }
  // Any outcome other than every process having ended, including a failed wait, makes the code end
  // each process still alive with exit code 0xFFFFFFFF.
  if (last != yz::plat::WaitAllResult::ended) {
    for (auto& h : kept) {
      // One that ended meanwhile needs no end (Windows refuses to end it).
      if (yz::plat::wait_all({&h}, 0) == yz::plat::WaitAllResult::ended) continue;
      if (!h.terminate(0xFFFFFFFFu)) result = false;
    }
  }
  kept.clear();
  // The bar is shown full before the window is destroyed, whatever the outcome.
  if (window) {
    window->SetElapsed(limit, limit);
    window->Destroy();
  }
  return result;
}

// Starts the main program from its own folder, passing the updater's command line only when
// passArguments is set. On success the process goes into the slot, where WatchMainProgram reads
// it.
bool StartMainProgram() {
  const UpdateConfig& c = GetUpdateConfig();
  const std::u16string line =
      QuotedLine(c.mainProgramPath, c.passArguments ? std::u16string_view(c.commandLine) : std::u16string_view());
  yz::plat::Process child;
  unsigned long error = 0;
  if (!StartProgram(c.mainProgramPath, line, yz::plat::parent(c.mainProgramPath), child, error)) {
    WriteLogError(u"启动主程序\"%s\"失败！(ErrorCode: %lu)", line, error);
    SetStatus(Format(u"启动主程序\"%s\"失败！", line));
    return false;
  }
  WriteLogInfo(u"启动主程序\"%s\"成功！", line);
  SetStatus(Format(u"启动主程序\"%s\"成功！", line));
  GetMainProgramSlot().Set(std::move(child));
  return true;
}

void ReleaseInstance(CYzUpdateApp& app) {
  StopNetwork();
  CloseInstanceMutex(app);
}

// A thread body that re-reads the slot on each 20 ms pass, so a process Set meanwhile becomes the
// one waited on. It stops when the slot is empty, the process ends, or its thread is asked to
// stop. StateMainExited is posted to ctx->dialog only for an ended process.
std::int32_t WatchMainProgram(void* context) {
  auto* ctx = static_cast<WatchContext*>(context);
  if (!ctx || !ctx->slot) return 0;
  std::shared_ptr<yz::plat::Process> held;
  bool ended = false;
  for (;;) {
    held = ctx->slot->Get();
    if (!held) break;
    ended = held->wait(20);
    if (ended || (ctx->thread && ctx->thread->IsStopping())) break;
  }
  if (!held || !ended) return 0;  // a stopped watch leaves the handle to the next one
  // Only the process waited on is cleared: one started meanwhile stays.
  if (ctx->slot->ClearIf(held))
    yz::plat::post_message(ctx->dialog, WM_UPDATE_STATE, static_cast<std::uint64_t>(StateMainExited), 0);
  return 0;
}

}  // namespace yz::upd

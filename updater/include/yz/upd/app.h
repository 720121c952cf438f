// The updater as a process: the application object CYzUpdateApp, the
// start-up that decides whether this copy runs, the single-instance rule
// between two copies, and finding, waiting for, closing, starting and
// watching the terminal's main program.
//
// Everything here runs on the dialog thread (the thread that runs the
// application) except WatchMainProgram, which runs on the watch thread
// "升级同步" and shares only the MainProgramSlot with it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "yz/platform/named_mutex.h"
#include "yz/platform/process.h"
#include "yz/platform/window.h"
#include "yz/upd/config.h"

namespace yz::upd {

class YZThread;

// Private messages to the main dialog, and the cross-process messages.
inline constexpr std::uint32_t WM_UPDATE_STATE = 1124;
inline constexpr std::uint32_t WM_DOWNLOAD_RESULT = 1125;
inline constexpr std::uint64_t COPYDATA_FORWARD_ARGS = 1126;
inline constexpr std::uint64_t COPYDATA_PATH_QUERY = 9006;
// CLOSE_FOR_UPDATE: WM_CLOSE with this wParam and lParam 0.
inline constexpr std::uint64_t kCloseForUpdateWParam = 113;
inline constexpr int StateMainExited = 6;
inline constexpr char16_t kUpdateDialogClass[] = u"YZ_8R_Update_Dialog_Class";
// The class of the hidden window a copy of the updater names as the sender
// of its forwarded command line.
inline constexpr char16_t kUpdateSenderClass[] = u"YZ_8R_Update_Sender_Class";
inline constexpr char16_t kWatchThreadName[] = u"升级同步";

// Every bound of this file in ms, replaceable so that tests take seconds.
struct StartUpBounds {
  std::uint32_t mutexWait = 15000;       // a second copy with -R waits this long for the mutex
  std::uint32_t forwardTimeout = 15000;  // COPYDATA_FORWARD_ARGS
  std::uint32_t pathQueryTimeout = 5000; // COPYDATA_PATH_QUERY, and the restore command
  std::uint32_t mainExitWait = 15000;    // IsMainProgramRunning with -F, -R or -SKIP
  std::uint32_t closeWait = 15000;       // CloseMainProgram
  std::uint32_t waitWindowAfter = 2000;  // the wait window is shown after this
};
StartUpBounds& GetStartUpBounds();

// The wait-for-exit window that CloseMainProgram drives (created hidden,
// without owner; shown at most once; destroyed when the wait ends).
class WaitWindow {
 public:
  virtual ~WaitWindow() = default;
  virtual void SetTitle(std::u16string_view text) = 0;
  virtual void Center() = 0;
  // The bar's range 0..limit and position elapsed.
  virtual void SetElapsed(int limit, int elapsed) = 0;
  virtual void Show() = 0;
  virtual void Destroy() = 0;
};
// Makes the window (null: the wait runs without one).
using WaitWindowFactory = std::unique_ptr<WaitWindow> (*)();
void SetWaitWindowFactory(WaitWindowFactory factory);

// Where the status line goes (the state machine's SetStatusLine).
using StatusLineSink = void (*)(std::u16string_view line);
void SetStatusLineSink(StatusLineSink sink);

// The main-program handle the dialog and the watch thread share.  Set only
// by StartMainProgram (a new one replaces the one before, which is given up
// and runs on); cleared only by the watch thread, and only when the very
// process it waited on has ended.
class MainProgramSlot {
 public:
  void Set(yz::plat::Process process);
  std::shared_ptr<yz::plat::Process> Get() const;
  // Clears the slot when it still holds `held`; true when it did.
  bool ClearIf(const std::shared_ptr<yz::plat::Process>& held);
  bool Empty() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<yz::plat::Process> process_;
};
MainProgramSlot& GetMainProgramSlot();

class CYzUpdateApp;

// The application object over the platform layer.  A dialog-based
// application: InitInstance runs the start-up and then the main dialog
// modally; Run ends with ExitInstance whatever InitInstance gave.
class CYzUpdateApp {
 public:
  CYzUpdateApp();
  virtual ~CYzUpdateApp();
  CYzUpdateApp(const CYzUpdateApp&) = delete;
  CYzUpdateApp& operator=(const CYzUpdateApp&) = delete;

  // The main dialog, run when StartUp succeeded; it returns when the dialog
  // has ended.  Without one the application ends after the start-up.
  using MainDialogRunner = void (*)(CYzUpdateApp& app);
  void SetMainDialogRunner(MainDialogRunner runner) { dialog_ = runner; }

  // The command line without the program (m_lpCmdLine), then InitInstance
  // and ExitInstance; the exit code.
  int Run(std::u16string_view commandLine);
  virtual bool InitInstance();
  virtual int ExitInstance();

  const std::u16string& CommandLine() const noexcept { return commandLine_; }
  // What LoadConfig takes from the process (tests replace it).
  ConfigSources& Sources() noexcept { return sources_; }
  // The main dialog's window once it exists (m_pMainWnd); 0 before.
  yz::plat::WindowId mainWindow = 0;
  // The hidden window that names this copy as the sender of a forwarded
  // command line; 0 when it could not be made.
  yz::plat::WindowId SenderWindow() const noexcept { return sender_.id(); }

  std::unique_ptr<yz::plat::NamedMutex> instanceMutex;
  bool restartUpdater = false;
  bool restartWithArguments = true;

 private:
  std::u16string commandLine_;
  ConfigSources sources_;
  MainDialogRunner dialog_ = nullptr;
  yz::plat::Window sender_;
};

// The application object of this process (the last one constructed).
CYzUpdateApp* GetUpdateApp();

// The updater program's static objects, for the program to define once at
// namespace scope: constructed in this order and destroyed in the reverse
// one: the configuration record, the installation of CrashFilter, the
// application object.  The ini cache registry (which at exit deletes every
// cached ini object) is made during static start-up and is there by the end
// of the constructor; the log object comes into being at its first use.
class UpdaterStatics {
 public:
  UpdaterStatics();
  UpdaterStatics(const UpdaterStatics&) = delete;
  UpdaterStatics& operator=(const UpdaterStatics&) = delete;

  UpdateConfig& config;
  const bool crashFilterInstalled;
  CYzUpdateApp app;
};

bool StartUp(CYzUpdateApp& app);
bool CheckSingleInstance(CYzUpdateApp& app);
bool IsMainProgramRunning();
bool CloseMainProgram();
bool StartMainProgram();
void ReleaseInstance(CYzUpdateApp& app);

// The watch thread's argument: the slot, the thread object running the
// watch (its stop flag ends the wait) and the dialog that gets state 6.
struct WatchContext {
  MainProgramSlot* slot = nullptr;
  const YZThread* thread = nullptr;
  yz::plat::WindowId dialog = 0;
};
// Thread procedure of the watch thread (argument: a WatchContext that
// outlives it).  Waits in 20 ms steps while the slot holds a process and
// the thread is not stopping; when that process ended, clears the slot and
// posts WM_UPDATE_STATE 6 to the dialog.  0.
std::int32_t WatchMainProgram(void* context);

}  // namespace yz::upd

// Start-up, single instance and coordination with the main program.
//
// The test program is also the updater under test: copied into a scratch
// folder as "yzupdate" it runs CYzUpdateApp with a small main dialog of its
// own (the real one comes with the state machine), which records forwarded
// command lines in "driver.log" and ends once a file "end" appears.  The
// main program is sim's yzsim_main_program, copied beside it as "YzMain".
// The in-process cases load the configuration of such a folder and call
// the functions directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/process_list.h"
#include "yz/platform/window.h"
#include "yz/upd/app.h"
#include "yz/upd/config.h"
#include "yz/upd/log.h"
#include "yz/upd/process_util.h"
#include "yz/upd/thread.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using namespace yz::upd;
using yz::test::kExe;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

// kExe is the platform's program suffix; the stem gets it appended.
std::u16string Name(std::u16string_view stem) { return std::u16string(stem) + kExe; }

std::string ReadText(std::u16string_view path) { return yz::test::ReadBytes(path); }

// Opens for appending and creates the file if needed. If the open fails, the line is silently
// lost.
void AppendLine(std::u16string_view path, const std::string& line) {
  yz::plat::File f;
  if (!f.open(path, yz::plat::kOpenWrite | yz::plat::kOpenCreate | yz::plat::kOpenAppend)) return;
  const std::string text = line + "\n";
  f.write(text.data(), text.size());
}

// Each '\n' ends one element; text after the last newline is dropped.
std::vector<std::string> Lines(std::u16string_view path) {
  std::vector<std::string> out;
  const std::string text = ReadText(path);
  std::size_t start = 0;
  for (std::size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  return out;
}

bool HasText(std::u16string_view path, const std::string& part) {
  return ReadText(path).find(part) != std::string::npos;
}

// ---- the updater copy ("yzupdate") -------------------------------------------

bool IsDriver() {
  // InstallUpdater copies this test program under a name with this prefix, so such a copy runs
  // DriverMain instead of the tests.
  return yz::plat::file_name(yz::plat::executable_path_u16()).rfind(u"yzupdate", 0) == 0;
}

// Set first in DriverMain to the folder of the running copy. Every driver file (driver.log,
// driver.ctl, end, mutex_wait) is found relative to it.
std::u16string g_driverDir;

void DriverLog(const std::string& line) { AppendLine(yz::plat::join(g_driverDir, u"driver.log"), line); }

// Runs in place of the app's main dialog. It creates a window of kUpdateDialogClass that can
// receive WM_COPYDATA, logs each message in driver.log, and loops until an "end" file appears.
void TestDialog(CYzUpdateApp& app) {
  yz::plat::Window dialog;
  const std::u16string exe = GetUpdateConfig().exePath;
  dialog.create(kUpdateDialogClass, u"dialog", [&](const yz::plat::WindowMessage& m) -> std::optional<std::int64_t> {
    if (m.message != yz::plat::wm_copydata) return std::nullopt;
    std::u16string text;
    const auto* b = static_cast<const std::uint8_t*>(m.data);
    // Reads the payload as little-endian UTF-16, two bytes per unit, up to the first zero unit or
    // the end; an odd last byte is skipped. For example, "hello \"a b\"" is 11 units plus the
    // zero, which gives size 24.
    for (std::size_t i = 0; i + 1 < m.size; i += 2) {
      const char16_t c = static_cast<char16_t>(b[i] | b[i + 1] << 8);
      if (!c) break;
      text.push_back(c);
    }
    // The sender names its own window: its process must run this program file.
    const std::uint32_t pid = yz::plat::window_process_id(m.wparam);
    // A pid of 0 counts as a bad sender. Otherwise the sender's program path is compared, ignoring
    // case, with the configured exePath; the result is the 1 or 0 after the tag.
    const bool sender_ok = pid != 0 && EqualsNoCase(yz::plat::process_image_path(pid), exe);
    // Writes "forward <tag> <sender ok> <bytes> <text>", which DriverHas matches as a substring.
    DriverLog("forward " + std::to_string(m.copy_tag) + " " + (sender_ok ? "1" : "0") + " " + std::to_string(m.size) +
              " " + U8(text));
    return 1;
  });
  // The app sees the dialog's id while the loop runs; it is reset to 0 before returning.
  app.mainWindow = dialog.id();
  const std::string control = ReadText(yz::plat::join(g_driverDir, u"driver.ctl"));
  // driver.ctl is removed once read. A copy restarted by this one then finds no restart request;
  // otherwise each copy would start another.
  yz::plat::remove_file(yz::plat::join(g_driverDir, u"driver.ctl"));
  // restart=args sets only restartUpdater and leaves restartWithArguments as it was.
  // restart=noargs also clears it.
  if (control.find("restart=args") != std::string::npos) app.restartUpdater = true;
  if (control.find("restart=noargs") != std::string::npos) {
    app.restartUpdater = true;
    app.restartWithArguments = false;
  }
  // Logs "dialog <pid> <command line>", which tells the tests which copy reached its dialog and
  // with what words.
  DriverLog("dialog " + std::to_string(yz::plat::current_process_id()) + " " + U8(app.CommandLine()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Loops until "end" exists, at most 120 s. Each turn waits up to 20 ms for a message and then
  // dispatches the queue, so WM_COPYDATA reaches the handler above.
  while (!yz::plat::exists(yz::plat::join(g_driverDir, u"end")) && std::chrono::steady_clock::now() < end) {
    yz::plat::wait_message(20);
    yz::plat::pump_messages();
  }
  app.mainWindow = 0;
}

int DriverMain(int argc, char** argv) {
  g_driverDir = yz::plat::parent(yz::plat::executable_path_u16());
  const std::string wait = ReadText(yz::plat::join(g_driverDir, u"mutex_wait"));
  // The mutex_wait file from Copy overrides the mutex bound. An absent or empty file leaves the
  // default; text that is not a number makes stoul throw.
  if (!wait.empty()) GetStartUpBounds().mutexWait = static_cast<std::uint32_t>(std::stoul(wait));
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(U16(argv[i]));
  // Builds a line with the dummy program "x" and strips the leading "x ", so only the quoted
  // arguments remain. For example, hello and "a b" give x hello "a b", which becomes hello "a b".
  // With no arguments the size guard yields an empty line.
  std::u16string line = yz::plat::build_command_line(u"x", args);
  line = line.size() > 2 ? line.substr(2) : std::u16string();
  DriverLog("start " + std::to_string(yz::plat::current_process_id()) + " " + U8(line));
  // The program's static objects (here made at the first call).
  static UpdaterStatics statics;
  DriverLog("statics " + std::to_string(GetUpdateApp() == &statics.app) + " " +
            std::to_string(statics.crashFilterInstalled));
  CYzUpdateApp& app = statics.app;
  app.SetMainDialogRunner(TestDialog);
  const int code = app.Run(line);
  // "exit <pid>" is logged only after Run returns; ExitInstanceStartsTheUpdaterAgain counts these
  // lines.
  DriverLog("exit " + std::to_string(yz::plat::current_process_id()));
  return code;
}

// ---- fixtures --------------------------------------------------------------

std::u16string StandIn() { return U16(yz::test::BinDir() + "/yzsim_main_program") + kExe; }

// Incremented for each Installation. Together with the pid, it keeps window class names apart
// within one run and between test processes.
std::atomic<int> g_serial{0};

// An installation: "<scratch>/app dir" with yzupdate, YzMain and YzUpdate.ini
// naming a window class of this test alone.
class Installation {
 public:
  explicit Installation(const ScratchFolder& scratch, std::u16string_view sub = u"app dir") {
    dir_ = scratch / sub;
    yz::plat::create_dirs(dir_);
    // The class name is unique per installation, so windows of other tests or earlier cases are
    // not found.
    cls_ = u"YZ_Test_Main_" + U16(std::to_string(yz::plat::current_process_id())) + u"_" +
           U16(std::to_string(g_serial++));
    // Writes YzUpdate.ini with CRLF lines, naming the YzMain program, the class and a [RUNLOG]
    // name of startup. Log() reads YzUpdate_startup.log from this folder.
    const std::string ini = "[StartInfo]\r\nMainApp=" + U8(Name(u"YzMain")) + "\r\nClassName=" + U8(cls_) +
                            "\r\n[RUNLOG]\r\nName=startup\r\n";
    yz::plat::write_file(yz::plat::join(dir_, u"YzUpdate.ini"), ini.data(), ini.size());
    // Only the sim main program is copied here. The updater itself is copied by InstallUpdater,
    // for the cases that start real copies.
    yz::plat::copy_file(StandIn(), Main(), true);
  }
  std::u16string Updater() const { return yz::plat::join(dir_, Name(u"yzupdate")); }
  std::u16string Main() const { return yz::plat::join(dir_, Name(u"YzMain")); }
  std::u16string File(std::u16string_view name) const { return yz::plat::join(dir_, name); }
  const std::u16string& Dir() const { return dir_; }
  const std::u16string& Class() const { return cls_; }
  void InstallUpdater() const { yz::plat::copy_file(yz::plat::executable_path_u16(), Updater(), true); }
  void Control(const std::string& text) const {
    // Every control text begins with this installation's class line, followed by the test's own
    // lines.
    yz::test::WriteMainProgramControl(dir_, "class=" + U8(cls_) + "\n" + text);
  }
  std::vector<std::u16string> Log() const { return yz::test::LogLines(File(u"YzUpdate_startup.log")); }

 private:
  std::u16string dir_;
  std::u16string cls_;
};

// A running stand-in, killed at the end if it still runs.
class MainProgram {
 public:
  MainProgram(const Installation& at, const std::string& control, const std::vector<std::u16string>& args = {})
      : at_(at) {
    // The control file is written before the start, so the main program finds it when it starts.
    at.Control(control);
    yz::plat::ProcessOptions o;
    // The working folder is handed over in GBK; the optional result is dereferenced directly.
    o.working_dir = *yz::plat::utf16_to_gbk(at.Dir());
    ok_ = process_.start(at.Main(), args, o);
    const std::string ready = "ready ";
    // Several programs may write to one main_program.log (a1 and a2 share a folder). So ok_ holds
    // only if a line beginning "ready " also names this process's id.
    ok_ = ok_ && yz::test::WaitUntil([&] {
            for (const auto& l : Lines(at.File(u"main_program.log")))
              if (l.rfind(ready, 0) == 0 && l.find(" " + std::to_string(process_.id())) != std::string::npos)
                return true;
            return false;
          });
  }
  ~MainProgram() {
    // A program still running at the end is killed, and the wait is bounded by a scaled kWaitMs.
    if (process_.running()) {
      process_.kill();
      process_.wait(yz::test::Scaled(yz::test::kWaitMs));
    }
  }
  bool ok() const { return ok_; }
  std::uint32_t pid() const { return process_.id(); }
  yz::plat::Process& process() { return process_; }
  // Polls a zero-time wait until the process has gone, within WaitUntil's default bound.
  bool Ended() { return yz::test::WaitUntil([&] { return process_.wait(0); }); }

 private:
  // The Installation must outlive this object.
  const Installation& at_;
  yz::plat::Process process_;
  bool ok_ = false;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the test when no window driver is available. Bounds are reset to their defaults, with
    // a 1000 ms path query timeout for these cases.
    YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
    GetStartUpBounds() = StartUpBounds{};
    GetStartUpBounds().pathQueryTimeout = 1000;
  }
  void TearDown() override {
    // The factory and bounds are reset so that a test's closeWait, mainExitWait or recording
    // window does not reach the next one.
    SetWaitWindowFactory(nullptr);
    GetStartUpBounds() = StartUpBounds{};
  }
  // The updater's configuration as a copy in `at` would load it.
  void Load(const Installation& at, const char16_t* commandLine = u"") {
    // Starts from a fresh global config, loaded with the given command line as if the updater ran
    // from `at`. The log is opened in that folder, so Log() reads what the functions under test
    // write there.
    ConfigSources sources;
    sources.exePath = at.Updater();
    GetUpdateConfig() = UpdateConfig{};
    LoadConfig(GetUpdateConfig(), commandLine, sources);
    ASSERT_TRUE(CYzLog::Instance().Init(at.Dir(), nullptr));
  }
  std::vector<std::u16string> Log() const { return yz::test::LogLines(CYzLog::Instance().MainPath()); }
  ScratchFolder scratch_;
};

// ---- the finders --------------------------------------------------------------

TEST_F(StartupTest, ProcessSearchFindsTheFileItsPathNamesOnly) {
  Installation a(scratch_, u"a"), b(scratch_, u"b");
  MainProgram a1(a, ""), a2(a, ""), b1(b, "");
  ASSERT_TRUE(a1.ok() && a2.ok() && b1.ok());

  // The preset 99 is gone afterwards, which shows that ids is replaced, not appended to.
  std::vector<std::uint32_t> ids{99};
  EXPECT_EQ(FindProcessIdsByPath(a.Main().c_str(), ids), 2);
  EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()), (std::set<std::uint32_t>{a1.pid(), a2.pid()}));
  // Letter case of the path does not matter.
  std::u16string upper = b.Main();
  ToUpperInPlace(upper);
  EXPECT_EQ(FindProcessIdsByPath(upper.c_str(), ids), 1);
  EXPECT_EQ(ids, std::vector<std::uint32_t>{b1.pid()});
  // Folder c was never made: the count is 0 and ids is emptied. A 300-unit path also finds
  // nothing.
  EXPECT_EQ(FindProcessIdsByPath(yz::plat::join(scratch_ / u"c", Name(u"YzMain")).c_str(), ids), 0);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(FindProcessIdsByPath(std::u16string(300, u'x').c_str(), ids), 0);

#if !defined(YZ_TEST_UNDER_WINE)
  // pgrep lists all three by name; the path picks the two of folder a.
  std::string out;
  ASSERT_TRUE(yz::test::RunCommand("pgrep -x YzMain", &out));
  std::set<std::uint32_t> listed;
  // Parses pgrep's output as one pid per line and skips empty lines.
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) listed.insert(static_cast<std::uint32_t>(std::stoul(out.substr(at, end - at))));
    at = end + 1;
  }
  for (auto pid : {a1.pid(), a2.pid(), b1.pid()}) EXPECT_TRUE(listed.count(pid)) << pid;
#endif
}

TEST_F(StartupTest, WindowSearchByClassAndPath) {
  Installation a(scratch_, u"a"), b(scratch_, u"b");
  b.Control("");
  // Both programs open windows of a's class, so only the program path tells them apart.
  MainProgram a1(a, ""), b1(b, "class=" + U8(a.Class()) + "\n");
  // b's control names a's class first: both windows have one class.
  ASSERT_TRUE(a1.ok() && b1.ok());

  const std::u16string main = a.Main();
  WindowSearch both;
  both.className = a.Class().c_str();
  both.programPath = main.c_str();
  // The return value is 1 whenever a search was done, and count holds the matches. A null search
  // returns 0.
  EXPECT_EQ(FindWindowsByClassAndPath(&both), 1);
  ASSERT_EQ(both.count, 1);
  EXPECT_EQ(both.processIds[0], a1.pid());
  EXPECT_EQ(yz::plat::window_process_id(both.windows[0]), a1.pid());

  std::u16string lower = a.Class();
  ToLowerInPlace(lower);
  WindowSearch byClass;
  byClass.className = lower.c_str();
  // A lower-case class still finds both windows: the class compare ignores case, and with no
  // programPath any program matches.
  FindWindowsByClassAndPath(&byClass);
  EXPECT_EQ(byClass.count, 2);

  WindowSearch none;
  // An empty search still returns 1 and finds nothing.
  EXPECT_EQ(FindWindowsByClassAndPath(&none), 1);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(FindWindowsByClassAndPath(nullptr), 0);

  // No more than 32 windows, however many match.
  const std::u16string many = a.Class() + u"_many";
  std::vector<std::unique_ptr<yz::plat::Window>> windows;
  // 40 windows of one class in this process, of which only 32 are returned.
  for (int i = 0; i < 40; ++i) {
    windows.push_back(std::make_unique<yz::plat::Window>());
    ASSERT_TRUE(windows.back()->create(many, u"w", nullptr));
  }
  const std::u16string self = yz::plat::executable_path_u16();
  WindowSearch full;
  full.className = many.c_str();
  full.programPath = self.c_str();
  FindWindowsByClassAndPath(&full);
  EXPECT_EQ(full.count, 32);
  for (int i = 0; i < full.count; ++i) EXPECT_EQ(full.processIds[i], yz::plat::current_process_id());
}

TEST_F(StartupTest, KillProcessByIdEndsItAndLogs) {
  Installation a(scratch_);
  Load(a);
  MainProgram m(a, "");
  ASSERT_TRUE(m.ok());
  KillProcessById(m.pid());
  EXPECT_TRUE(m.Ended());
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"强行终止进程：" + U16(std::to_string(m.pid()))}));
  // The window of a process that was killed is gone with it.
  WindowSearch search;
  search.className = a.Class().c_str();
  FindWindowsByClassAndPath(&search);
  EXPECT_EQ(search.count, 0);
  const auto before = Log().size();
  // An id with no process behind it adds no log line.
  KillProcessById(0x7FFFFFF0u);  // no such process: nothing logged
  EXPECT_EQ(Log().size(), before);
}

// More handles than one system wait takes (64): waited for in groups.
TEST_F(StartupTest, WaitAllTakesMoreThan64Handles) {
  Installation a(scratch_);
  MainProgram m(a, "");
  ASSERT_TRUE(m.ok());
  // 70 handles to one process, more than one system wait takes. With the process alive, a 50 ms
  // wait times out.
  std::vector<yz::plat::ProcessHandle> handles(70);
  std::vector<const yz::plat::ProcessHandle*> list;
  for (auto& h : handles) {
    ASSERT_TRUE(h.open(m.pid(), yz::plat::process_synchronize | yz::plat::process_terminate));
    list.push_back(&h);
  }
  EXPECT_EQ(yz::plat::wait_all(list, 50), yz::plat::WaitAllResult::timeout);
  yz::plat::ProcessHandle syncOnly;
  ASSERT_TRUE(syncOnly.open(m.pid(), yz::plat::process_synchronize));
  // A handle opened only for synchronizing cannot terminate the process. handles[69] has the
  // terminate right, and ending the process through it lets the wait on all 70 succeed.
  EXPECT_FALSE(syncOnly.terminate(0xFFFFFFFFu));
  ASSERT_TRUE(handles[69].terminate(0xFFFFFFFFu));
  EXPECT_EQ(yz::plat::wait_all(list, yz::test::Scaled(yz::test::kWaitMs)), yz::plat::WaitAllResult::ended);
  EXPECT_TRUE(m.Ended());
  // A null entry, or an empty list, makes wait_all fail.
  list.push_back(nullptr);
  EXPECT_EQ(yz::plat::wait_all(list, 0), yz::plat::WaitAllResult::failed);
  EXPECT_EQ(yz::plat::wait_all({}, 0), yz::plat::WaitAllResult::failed);
}

// ---- detection ---------------------------------------------------------------

TEST_F(StartupTest, RunningMainProgramIsBroughtForwardAndReported) {
  Installation a(scratch_);
  Load(a);
  // With no main program running, the check gives false.
  EXPECT_FALSE(IsMainProgramRunning());

  MainProgram m(a, "visible=1\nminimised=1\n");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(IsMainProgramRunning());
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"警告", u"检测到主程序\"" + a.Main() + u"\"正在运行，请退出后，再次运行升级程序！"}));
  // Restored, then activated; no process wait without a switch.
  EXPECT_TRUE(yz::test::WaitUntil([&] { return HasText(a.File(u"main_program.log"), "activate 1"); }));
  EXPECT_TRUE(HasText(a.File(u"main_program.log"), "syscommand 61728"));
  // Without a force switch the updater does not wait for the process, and the program keeps
  // running.
  EXPECT_FALSE(yz::test::HasLine(Log(), {u"等待主程序(PID:"}));
  EXPECT_TRUE(m.process().running());
}

TEST_F(StartupTest, ForceWaitsForTheMainProgramToEnd) {
  Installation a(scratch_);
  Load(a, u"-F");
  // -F sets force, so IsMainProgramRunning waits for the program to end instead of reporting it.
  ASSERT_TRUE(GetUpdateConfig().force);
  MainProgram m(a, "");
  ASSERT_TRUE(m.ok());
  // Told to end once the updater has logged that it waits for it.
  std::thread ender([&] {
    yz::test::WaitUntil([&] { return yz::test::HasLine(Log(), {u"等待主程序(PID:" + U16(std::to_string(m.pid()))}); });
    a.Control("run=exit\n");
  });
  EXPECT_FALSE(IsMainProgramRunning());
  ender.join();
  EXPECT_TRUE(m.Ended());
  // Once the program has ended, no "running" line is logged and the result is false.
  EXPECT_FALSE(yz::test::HasLine(Log(), {u"正在运行"}));
}

TEST_F(StartupTest, ForceGivesUpAfterTheBoundAndReports) {
  Installation a(scratch_);
  Load(a, u"-SKIP");
  // With mainExitWait cut to 300 ms, a program that never ends is still reported as running after
  // the bound.
  GetStartUpBounds().mainExitWait = 300;
  MainProgram m(a, "");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(IsMainProgramRunning());
  // Not visible, no dialog of its process: nothing to bring forward.
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"检测到主程序\"", u"正在运行"}));
}

// A main program of another folder is not found by the process search; only
// its answer to the path query counts: 255 when detecting.
TEST_F(StartupTest, PathQueryAnswersWhenDetecting) {
  struct Case {
    const char* answer;
    bool running;
  } cases[] = {{"255", true}, {"1", false}, {"7", false}, {"never", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case gets a fresh scratch folder, so logs, classes and processes of earlier cases do
    // not mix in.
    ScratchFolder scratch;
    Installation a(scratch), other(scratch, u"other dir");
    Load(a);
    MainProgram m(other, "class=" + U8(a.Class()) + "\nanswer=" + c.answer + "\n");
    // other's own class line comes first; name a's class for the window.
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(IsMainProgramRunning(), c.running);
    EXPECT_TRUE(yz::test::WaitUntil([&] {
      // The query carries a's folder as UTF-16 with its zero. A folder of 10 units, for example,
      // gives 2 × 11 = 22 bytes.
      return HasText(other.File(u"main_program.log"), "query 9006 " + std::to_string(2 * (a.Dir().size() + 1)) +
                                                          " " + U8(a.Dir()));
    }));
    // The match line is logged exactly in the cases reported as running.
    EXPECT_EQ(yz::test::HasLine(Log(), {u"路径消息匹配成功!(窗口句柄："}), c.running);
  }
}

// ---- closing -------------------------------------------------------------------

struct WaitWindowLog {
  // calls keeps the order of the window calls. shownAfterMs stays -1 until Show, and lastLimit and
  // lastElapsed keep the latest SetElapsed values.
  std::vector<std::string> calls;
  std::chrono::steady_clock::time_point created;
  long long shownAfterMs = -1;
  int lastLimit = 0, lastElapsed = 0;
};
// Must point at a live log before a recording window is made, because the constructor and every
// method write through it.
WaitWindowLog* g_wait = nullptr;

class RecordingWaitWindow : public WaitWindow {
 public:
  RecordingWaitWindow() {
    g_wait->created = std::chrono::steady_clock::now();
    g_wait->calls.push_back("create");
  }
  void SetTitle(std::u16string_view text) override { g_wait->calls.push_back("title " + U8(text)); }
  void Center() override { g_wait->calls.push_back("center"); }
  void SetElapsed(int limit, int elapsed) override {
    g_wait->lastLimit = limit;
    g_wait->lastElapsed = elapsed;
  }
  void Show() override {
    g_wait->calls.push_back("show");
    g_wait->shownAfterMs = yz::test::MsSince(g_wait->created);
  }
  void Destroy() override { g_wait->calls.push_back("destroy"); }
};

// Given to SetWaitWindowFactory; each call makes a new recording window.
std::unique_ptr<WaitWindow> MakeRecordingWindow() { return std::make_unique<RecordingWaitWindow>(); }

TEST_F(StartupTest, CloseEndsAMainProgramThatObeys) {
  Installation a(scratch_);
  Load(a);
  WaitWindowLog log;
  g_wait = &log;
  SetWaitWindowFactory(MakeRecordingWindow);
  MainProgram m(a, "close=end\n");
  ASSERT_TRUE(m.ok());
  // close=end: the program obeys the close message and exits with code 0.
  EXPECT_TRUE(CloseMainProgram());
  EXPECT_TRUE(m.Ended());
  EXPECT_TRUE(HasText(a.File(u"main_program.log"), "close 113"));
  EXPECT_EQ(m.process().exit_code(), 0u);
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"发送退出消息到主程序窗口(" + a.Main() + u")"}));
  // There is no "show", because the program ended before the delay for showing. The last
  // SetElapsed still reports 15000, the full default bound.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"create", "title " + U8(u"正在等待主程序退出..."), "center", "destroy"}));
  EXPECT_EQ(log.lastElapsed, 15000);
  g_wait = nullptr;
}

TEST_F(StartupTest, CloseTerminatesOneThatIgnoresItAfterTheBound) {
  Installation a(scratch_);
  Load(a);
  // closeWait is cut to 3000 ms. A program that ignores the close is terminated only after that
  // bound, which the elapsed time of at least 3000 ms shows.
  GetStartUpBounds().closeWait = 3000;
  WaitWindowLog log;
  g_wait = &log;
  SetWaitWindowFactory(MakeRecordingWindow);
  MainProgram m(a, "close=ignore\n");
  ASSERT_TRUE(m.ok());
  const auto start = yz::test::Clock::now();
  EXPECT_TRUE(CloseMainProgram());
  EXPECT_GE(yz::test::MsSince(start), 3000);
  EXPECT_TRUE(m.Ended());
  EXPECT_TRUE(HasText(a.File(u"main_program.log"), "ignore close 113"));
  // The program never wrote "exit", so it did not end on its own.
  EXPECT_FALSE(HasText(a.File(u"main_program.log"), "exit"));
  // Shown once, after 2000 ms; full at the end.
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "show"), 1);
  EXPECT_GE(log.shownAfterMs, 2000);
  EXPECT_EQ(log.calls.back(), "destroy");
  EXPECT_EQ(log.lastLimit, 3000);
  EXPECT_EQ(log.lastElapsed, 3000);
  g_wait = nullptr;
}

TEST_F(StartupTest, CloseOfOneFoundOnlyByThePathQueryFailsAndLeavesItRunning) {
  Installation a(scratch_), other(scratch_, u"other dir");
  Load(a);
  // Here answer 1 is logged as a path match, unlike in detection. The program ignores the close,
  // and after the 1000 ms bound CloseMainProgram returns false and leaves it running.
  GetStartUpBounds().closeWait = 1000;
  MainProgram m(other, "class=" + U8(a.Class()) + "\nanswer=1\nclose=ignore\n");
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(CloseMainProgram());
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"路径消息匹配成功!(窗口句柄："}));
  EXPECT_TRUE(HasText(other.File(u"main_program.log"), "ignore close 113"));
  EXPECT_TRUE(m.process().running());
}

TEST_F(StartupTest, CloseCountsAnUnansweredPathQueryAsFailed) {
  Installation a(scratch_), other(scratch_, u"other dir");
  Load(a);
  // The 300 ms query timeout runs out with no answer, so an error line is logged and the close
  // fails.
  GetStartUpBounds().pathQueryTimeout = 300;
  MainProgram m(other, "class=" + U8(a.Class()) + "\nanswer=never\n");
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(CloseMainProgram());
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"错误", u"(发送路径匹配消息失败或超时)"}));
}

// ---- starting and watching -------------------------------------------------------

TEST_F(StartupTest, StartedMainProgramGetsItsWordsWholeAndIsWatched) {
  Installation a(scratch_);
  // passArguments is set by the command line. The main program gets three words, with "a b" kept
  // whole, and the log shows the full quoted line.
  Load(a, u"-x \"a b\" c");
  ASSERT_TRUE(GetUpdateConfig().passArguments);
  a.Control("");
  ASSERT_TRUE(StartMainProgram());
  ASSERT_FALSE(GetMainProgramSlot().Empty());
  const std::u16string log = a.File(u"main_program.log");
  ASSERT_TRUE(yz::test::WaitUntil([&] { return HasText(log, "ready "); }));
  EXPECT_EQ(Lines(log)[0], "args 3");
  EXPECT_EQ(Lines(log)[1], "arg -x");
  EXPECT_EQ(Lines(log)[2], "arg a b");
  EXPECT_EQ(Lines(log)[3], "arg c");
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"启动主程序\"\"" + a.Main() + u"\" -x \"a b\" c\"成功！"}));

  // A stopped watch leaves the handle; the next one sees the exit and posts 6.
  yz::plat::Window dialog;
  std::vector<std::int64_t> states;
  // The dialog records the wparam of each WM_UPDATE_STATE message.
  ASSERT_TRUE(dialog.create(u"YZ_Test_Dialog", u"d", [&](const yz::plat::WindowMessage& m) -> std::optional<std::int64_t> {
    if (m.message == WM_UPDATE_STATE) states.push_back(static_cast<std::int64_t>(m.wparam));
    return std::nullopt;
  }));
  YZThread watch;
  // Holds the slot, the watching thread and the dialog. It must outlive the thread, which is
  // stopped before the test returns.
  WatchContext context{&GetMainProgramSlot(), &watch, dialog.id()};
  ASSERT_EQ(watch.Start(WatchMainProgram, &context, kWatchThreadName), 1);
  watch.Stop(5000);
  // A watch stopped at once leaves the slot filled. The second watch sees the exit, posts state 6
  // and empties the slot.
  EXPECT_FALSE(GetMainProgramSlot().Empty());
  ASSERT_EQ(watch.Start(WatchMainProgram, &context, kWatchThreadName), 1);
  a.Control("run=exit\n");
  EXPECT_TRUE(yz::test::WaitUntil([&] {
    // Messages are dispatched inside the wait, because the state is posted to this thread's
    // dialog.
    yz::plat::pump_messages();
    return !states.empty();
  }));
  EXPECT_EQ(states, std::vector<std::int64_t>{6});
  EXPECT_TRUE(GetMainProgramSlot().Empty());
  watch.Stop(5000);
}

TEST_F(StartupTest, StartWithoutPassingArgumentsAndAFailedStart) {
  Installation a(scratch_);
  Load(a, u"-SKIP extra");
  // With passArguments false the program gets no words ("args 0"), even though "extra" is on the
  // command line.
  GetUpdateConfig().passArguments = false;
  a.Control("run=exit\n");
  ASSERT_TRUE(StartMainProgram());
  ASSERT_TRUE(yz::test::WaitUntil([&] { return HasText(a.File(u"main_program.log"), "exit"); }));
  EXPECT_EQ(Lines(a.File(u"main_program.log"))[0], "args 0");

  // Windows refuses to delete a program file until its process has gone.
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    yz::plat::remove_file(a.Main());
    return !yz::plat::exists(a.Main());
  }));
  // With the program file gone, the start fails and logs an error line with its code.
  EXPECT_FALSE(StartMainProgram());
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"错误", u"启动主程序\"\"" + a.Main() + u"\"\"失败！(ErrorCode: "}));
}

// The start-up in this process: it runs, or ends with a cancel command
// posted to the thread (no main window yet) when another copy owns the mutex
// or the main program runs.
TEST_F(StartupTest, StartUpRunsOrEndsWithACancelCommand) {
  Installation a(scratch_);
  // Dispatches this thread's queue and counts the posted cancel commands. The first call drains
  // anything left over.
  auto cancels = [] {
    std::vector<yz::plat::WindowMessage> posted;
    yz::plat::pump_messages(&posted);
    return std::count_if(posted.begin(), posted.end(), [](const yz::plat::WindowMessage& m) {
      return m.message == yz::plat::wm_command && m.wparam == yz::plat::idcancel;
    });
  };
  cancels();
  auto run = [&] {
    // Each run uses a fresh app whose exePath points at the updater path in a. The runner lambda
    // captures nothing, so it reaches ran through a static pointer set before each Run.
    CYzUpdateApp app;
    app.Sources().exePath = a.Updater();
    bool ran = false;
    static bool* ranFlag;
    ranFlag = &ran;
    app.SetMainDialogRunner([](CYzUpdateApp&) { *ranFlag = true; });
    app.Run(u"-U");
    return ran;
  };
  // With no other holder, the run reaches the dialog and posts no cancel. The log shows the mutex
  // taken, the start line with -U, and the mutex closed.
  EXPECT_TRUE(run());
  EXPECT_EQ(cancels(), 0);
  const std::u16string name = MutexNameOfPath(a.Updater());
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"获取有名互斥器(" + name + u")成功！"}));
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"升级程序\"" + a.Updater() + u"\" -U(V"}));
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"关闭有名互斥器(" + name + u")"}));

  {
    yz::plat::NamedMutex other;
    // Another holder of the mutex, named from the updater's path, keeps the run from its dialog:
    // one cancel is posted and the send error is logged.
    ASSERT_TRUE(other.create(name));
    EXPECT_FALSE(run());
    EXPECT_EQ(cancels(), 1);
    EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"错误", u"消息发送失败！"}));
  }
  MainProgram m(a, "");
  ASSERT_TRUE(m.ok());
  // A running main program also stops the start-up with one cancel.
  EXPECT_FALSE(run());
  EXPECT_EQ(cancels(), 1);
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"检测到主程序", u"正在运行"}));
}

// ---- two copies of the updater -------------------------------------------------------

class Copy {
 public:
  Copy(const Installation& at, const std::vector<std::u16string>& args, const char* mutexWait = nullptr) {
    yz::plat::ProcessOptions o;
    o.working_dir = *yz::plat::utf16_to_gbk(at.Dir());
    // The bound reaches the copy through a file beside it, read at start.
    if (mutexWait) yz::plat::write_file(at.File(u"mutex_wait"), mutexWait, std::strlen(mutexWait));
    else yz::plat::remove_file(at.File(u"mutex_wait"));
    ok_ = process_.start(at.Updater(), args, o);
  }
  ~Copy() {
    if (process_.running()) {
      process_.kill();
      process_.wait(yz::test::Scaled(yz::test::kWaitMs));
    }
  }
  bool ok() const { return ok_; }
  std::uint32_t pid() const { return process_.id(); }
  // Polls for the process to end, for up to 30 s.
  bool Ended() { return yz::test::WaitUntil([&] { return process_.wait(0); }, 30000); }

 private:
  yz::plat::Process process_;
  bool ok_ = false;
};

bool DriverHas(const Installation& at, const std::string& part) {
  // Polls driver.log for the text, for up to 30 s.
  return yz::test::WaitUntil([&] { return HasText(at.File(u"driver.log"), part); }, 30000);
}

TEST_F(StartupTest, SecondCopyForwardsItsCommandLineAndEnds) {
  Installation a(scratch_);
  a.InstallUpdater();
  Copy first(a, {});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(DriverHas(a, "dialog " + std::to_string(first.pid())));
  // The first copy built its statics and reached its dialog.
  EXPECT_TRUE(HasText(a.File(u"driver.log"), "statics 1 1"));
  Copy second(a, {u"hello", u"a b"});
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.Ended());
  // The text with its zero, from a window of the updater's own program file.
  const std::string text = "hello \"a b\"";
  // 11 characters plus the zero give 24 bytes. The 1 after the tag shows the sender's window
  // belongs to the updater's own program file.
  EXPECT_TRUE(DriverHas(a, "forward 1126 1 " + std::to_string(2 * (text.size() + 1)) + " " + text));
  // The second copy ended without reaching a dialog.
  EXPECT_FALSE(HasText(a.File(u"driver.log"), "dialog " + std::to_string(second.pid())));
  const auto log = a.Log();
  EXPECT_TRUE(yz::test::HasLine(log, {u"检测到已有升级开启！"}));
  EXPECT_TRUE(yz::test::HasLine(log, {u"消息发送成功!(窗口句柄："}));
  // Only Windows has a debug privilege to raise (and a line saying how that
  // went); elsewhere the step is not taken and no failure is logged.
  EXPECT_EQ(yz::test::HasLine(log, {u"提升权限"}), yz::plat::kWindows);
  // "end" lets the first copy's dialog loop return, and the copy then logs its exit.
  yz::plat::write_file(a.File(u"end"), "1", 1);
  EXPECT_TRUE(first.Ended());
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"升级程序退出！"}));
}

TEST_F(StartupTest, SecondCopyWithRestartTakesOverOnceTheFirstEnds) {
  Installation a(scratch_);
  a.InstallUpdater();
  Copy first(a, {});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(DriverHas(a, "dialog " + std::to_string(first.pid())));
  // The -R copy gets 20000 ms to wait for the mutex.
  Copy second(a, {u"-R"}, "20000");
  ASSERT_TRUE(second.ok());
  // "-R" and its zero are 3 units, or 6 bytes.
  ASSERT_TRUE(DriverHas(a, "forward 1126 1 6 -R"));
  yz::plat::write_file(a.File(u"end"), "1", 1);
  EXPECT_TRUE(first.Ended());
  // Once the first copy ends, the second takes the mutex and reaches its own dialog with -R.
  EXPECT_TRUE(DriverHas(a, "dialog " + std::to_string(second.pid()) + " -R"));
  EXPECT_TRUE(second.Ended());  // "end" is there already
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"获取有名互斥器(", u")成功！"}));
}

TEST_F(StartupTest, SecondCopyWithRestartGivesUpAfterTheBound) {
  Installation a(scratch_);
  a.InstallUpdater();
  Copy first(a, {});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(DriverHas(a, "dialog " + std::to_string(first.pid())));
  // With only 1000 ms to wait, the second copy gives up while the first still holds the mutex. It
  // logs the error with its code and never reaches a dialog.
  Copy second(a, {u"-R"}, "1000");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.Ended());
  EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"错误", u"所有权失败！(ErrorCode: 258)"}));
  EXPECT_FALSE(HasText(a.File(u"driver.log"), "dialog " + std::to_string(second.pid())));
  yz::plat::write_file(a.File(u"end"), "1", 1);
  EXPECT_TRUE(first.Ended());
}

TEST_F(StartupTest, ExitInstanceStartsTheUpdaterAgain) {
  for (const bool withArgs : {true, false}) {
    SCOPED_TRACE(withArgs);
    ScratchFolder scratch;
    Installation a(scratch);
    a.InstallUpdater();
    const std::string control = withArgs ? "restart=args\n" : "restart=noargs\n";
    // driver.ctl and "end" are both written before the start. The first copy's dialog returns at
    // once and asks for a restart, and the copy it starts finds no driver.ctl, so exactly two
    // copies run and log "exit".
    yz::plat::write_file(a.File(u"driver.ctl"), control.data(), control.size());
    yz::plat::write_file(a.File(u"end"), "1", 1);
    Copy first(a, {u"alpha", u"b c"});
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.Ended());
    // The copy it started: the same words, or none.
    const std::string expect = withArgs ? "alpha \"b c\"" : "";
    EXPECT_TRUE(yz::test::WaitUntil([&] {
      const auto lines = Lines(a.File(u"driver.log"));
      int exits = 0;
      for (const auto& l : lines) exits += l.rfind("exit ", 0) == 0;
      return exits == 2;
    }, 30000));
    const auto lines = Lines(a.File(u"driver.log"));
    std::vector<std::string> starts;
    for (const auto& l : lines)
      if (l.rfind("start ", 0) == 0) starts.push_back(l.substr(l.find(' ', 6) + 1));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], "alpha \"b c\"");
    EXPECT_EQ(starts[1], expect);
    EXPECT_TRUE(yz::test::HasLine(a.Log(), {u"启动升级程序\"\"" + a.Updater() + u"\""}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The branch comes before InitGoogleTest, so an updater copy runs CYzUpdateApp and never runs
  // tests.
  if (IsDriver()) return DriverMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

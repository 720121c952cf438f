// The update state machine, scripted: CYzUpdateDlg over a shell of ours with
// a manual clock (timers fire when the test moves the clock), a backend whose
// connections play one scripted flow each through the real download flow,
// and sim's main-program stand-in as the main program.  The states entered
// are read back from the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_link.h"
#include "upd_test.h"
#include "yz/platform/bytes.h"
#include "yz/platform/dialog.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/process_list.h"
#include "yz/platform/window.h"
#include "yz/upd/app.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"
#include "yz/upd/log.h"
#include "yz/upd/process_util.h"
#include "yz/upd/status.h"
#include "yz/upd/update_dlg.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using namespace yz::upd;
using yz::test::kExe;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

constexpr std::uint32_t kRecheckMs = 30 * 60000;

std::string ReadText(std::u16string_view path) { return yz::test::ReadBytes(path); }

std::vector<std::string> TextLines(std::u16string_view path) {
  std::vector<std::string> out;
  const std::string text = ReadText(path);
  std::size_t start = 0;
  for (std::size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  return out;
}

// ---- the scripted shell -------------------------------------------------------

class ScriptedShell final : public DialogShell {
 public:
  static constexpr yz::plat::WindowId kProgressId = 0x5150;

  yz::plat::WindowId CreateDialogWindow(yz::plat::WindowProc proc, MessageFilter) override {
    if (!window_.create(kUpdateDialogClass, kUpdateCaption, std::move(proc))) return 0;
    return window_.id();
  }
  void InitDialogWindow() override { Add("init"); }
  void DestroyDialogWindow() override { window_.destroy(); }
  void WaitMessage(std::uint32_t ms) override { yz::plat::wait_message(ms); }

  void SetTimer(std::uint64_t id, std::uint32_t ms) override {
    std::lock_guard<std::mutex> hold(lock_);
    timerThreads_.push_back(std::this_thread::get_id());
    timers_[id] = Timer{ms, now_ + ms};
    if (id != STATUS_TIMER) events_.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
  }
  void KillTimer(std::uint64_t id) override {
    std::lock_guard<std::mutex> hold(lock_);
    timers_.erase(id);
  }

  BoxAnswer MessageBox(const BoxRequest& r) override {
    Add(std::string(r.kind == BoxKind::question ? "ask " : r.kind == BoxKind::retry ? "retry " : "notice ") +
        U8(r.text));
    owners.push_back(r.owner);
    if (onBox) onBox(r);
    if (!answers.empty()) {
      const BoxAnswer a = answers.front();
      answers.pop_front();
      return a;
    }
    return r.kind == BoxKind::question ? BoxAnswer::no : r.kind == BoxKind::notice ? BoxAnswer::ok : BoxAnswer::cancel;
  }
  bool OpenAddress(std::u16string_view address) override {
    Add("open " + U8(address));
    return true;
  }
  void ShowAbout() override { Add("about"); }
  void ShowStatusLine(std::u16string_view line) override { statusLine = std::u16string(line); }

  bool PrepareProgress() override {
    progress_ = true;
    Add("progress prepare");
    return true;
  }
  bool ProgressIsWindow() override { return progress_; }
  bool ProgressVisible() override { return progress_ && visible_; }
  yz::plat::WindowId ProgressWindow() override { return progress_ ? kProgressId : 0; }
  void ShowCloseLink(bool show) override { Add(show ? "close link shown" : "close link hidden"); }
  void EnableTicker(bool on) override { Add(on ? "ticker on" : "ticker off"); }
  void BringProgressToFront() override {
    if (!progress_) return;
    visible_ = true;
    Add("progress front");
  }
  void CloseProgress() override {
    if (progress_) Add("progress closed");
    progress_ = visible_ = false;
  }

  // Moves the manual clock: every timer that has come due fires once (a
  // late timer does not fire twice, as on Windows).
  void Advance(std::uint64_t ms) {
    std::vector<std::uint64_t> due;
    {
      std::lock_guard<std::mutex> hold(lock_);
      now_ += ms;
      for (auto& [id, t] : timers_) {
        if (t.due > now_) continue;
        due.push_back(id);
        t.due = now_ + t.period;
      }
    }
    for (std::uint64_t id : due) yz::plat::post_message(window_.id(), yz::plat::wm_timer, id, 0);
  }
  // The period of an armed timer, 0 when it is not armed.
  std::uint32_t Armed(std::uint64_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.period;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  bool Has(const std::string& event) {
    const auto e = Events();
    return std::find(e.begin(), e.end(), event) != e.end();
  }
  bool HasPrefix(const std::string& prefix) {
    for (const auto& e : Events())
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::thread::id> TimerThreads() {
    std::lock_guard<std::mutex> hold(lock_);
    return timerThreads_;
  }

  std::deque<BoxAnswer> answers;
  std::function<void(const BoxRequest&)> onBox;
  std::vector<yz::plat::WindowId> owners;
  std::u16string statusLine;

 private:
  struct Timer {
    std::uint32_t period = 0;
    std::uint64_t due = 0;
  };
  void Add(std::string e) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(e));
  }
  yz::plat::Window window_;
  std::mutex lock_;
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t now_ = 0;
  std::vector<std::string> events_;
  std::vector<std::thread::id> timerThreads_;
  bool progress_ = false;
  bool visible_ = false;
};

// ---- the scripted flows -----------------------------------------------------------

enum class FlowKind {
  ended,         // the version list lacks the broker: DownloadEnded
  failed,        // no server answers: DownloadFailed
  initialising,  // the server answers that it is initialising (-400)
  blocked,       // the first receive blocks until the connection is closed
  held,          // the first receive waits for Release (then as ended) or Close
};

// One connection; Close may come from the dialog thread while the download
// thread is inside Receive.
class ScriptedLink final : public UpdateLink {
 public:
  explicit ScriptedLink(FlowKind kind) : kind_(kind) {}
  void SetConnectTimeout(std::uint32_t) override {}
  void SetProxy(const UpdateProxyConfig&) override {}
  int Connect(const char*, int) override { return kind_ == FlowKind::failed ? -2698 : 1; }
  void SetSendTimeout(std::uint32_t) override {}
  void SetRecvTimeout(std::uint32_t) override {}
  int Send(std::uint8_t, std::uint8_t, std::uint16_t, const void*, std::uint16_t length) override { return 11 + length; }
  int SendKeepAlive() override { return 11; }
  int Receive(std::uint8_t (&header)[11], void* payload, std::uint32_t capacity) override {
    std::unique_lock<std::mutex> hold(lock_);
    if (kind_ == FlowKind::blocked || (kind_ == FlowKind::held && !released_)) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(hold, [&] { return closes_ > 0 || released_; });
      if (closes_ > 0) return -2694;
    }
    if (answered_ || closes_ > 0) return -2682;
    answered_ = true;
    // A version list without broker 0 (this configuration has none).
    const std::string body = yz::test::VersionBody({{123, 7}});
    std::memset(header, 0, sizeof header);
    header[0] = '#';
    yz::plat::store_le16(header + 1, static_cast<std::uint16_t>(body.size()));
    header[5] = kRequestClass;
    header[6] = kVersionListId;
    yz::plat::store_le16(header + 9, static_cast<std::uint16_t>(kind_ == FlowKind::initialising ? -400 : 100));
    if (body.size() > capacity) return -8;
    std::memcpy(payload, body.data(), body.size());
    return static_cast<int>(body.size());
  }
  void Close() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++closes_;
    changed_.notify_all();
  }
  int Closes() {
    std::lock_guard<std::mutex> hold(lock_);
    return closes_;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  bool Entered() {
    std::lock_guard<std::mutex> hold(lock_);
    return entered_;
  }

 private:
  const FlowKind kind_;
  std::mutex lock_;
  std::condition_variable changed_;
  int closes_ = 0;
  bool answered_ = false;
  bool entered_ = false;
  bool released_ = false;
};

class ScriptedBackend final : public FlowBackend {
 public:
  std::shared_ptr<UpdateLink> OpenConnection() override {
    if (failInit) return nullptr;
    const FlowKind kind = flows.empty() ? FlowKind::ended : flows.front();
    if (!flows.empty()) flows.pop_front();
    links.push_back(std::make_shared<ScriptedLink>(kind));
    return links.back();
  }
  void StartGateway(const char*, std::uint16_t) override { ++gatewayStarts; }
  void StopGateway() override { ++gatewayStops; }

  std::deque<FlowKind> flows;
  std::vector<std::shared_ptr<ScriptedLink>> links;
  bool failInit = false;
  int gatewayStarts = 0;
  int gatewayStops = 0;
};

// ---- the fixture ------------------------------------------------------------------

std::atomic<int> g_serial{0};

class UpdateDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
    GetStartUpBounds() = StartUpBounds{};
    GetStartUpBounds().pathQueryTimeout = 1000;
    MainProgramSlot& slot = GetMainProgramSlot();
    slot.ClearIf(slot.Get());
    dir_ = scratch_ / u"app";
    yz::plat::create_dirs(dir_);
    cls_ = U8(u"YZ_Dlg_Main_") + std::to_string(yz::plat::current_process_id()) + "_" + std::to_string(g_serial++);
    yz::plat::copy_file(U16(yz::test::BinDir() + "/yzsim_main_program") + kExe, Main(), true);
    Control("");
  }
  void TearDown() override {
    dlg_.reset();
    Control("run=exit\n");
    std::vector<std::uint32_t> ids;
    FindProcessIdsByPath(Main().c_str(), ids);
    for (auto pid : ids) yz::plat::kill_process(pid);
    yz::test::WaitUntil([&] { return FindProcessIdsByPath(Main().c_str(), ids) == 0; });
    GetStartUpBounds() = StartUpBounds{};
  }

  std::u16string Main() const { return yz::plat::join(dir_, std::u16string(u"YzMain") + kExe); }
  std::u16string File(std::u16string_view name) const { return yz::plat::join(dir_, name); }
  void Control(const std::string& text) const {
    yz::test::WriteMainProgramControl(dir_, "class=" + cls_ + "\n" + text);
  }
  // Lines the stand-in logged that start with prefix.
  int MainLog(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : TextLines(File(u"main_program.log"))) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  // Loads the configuration of the installation as the start-up would, with
  // this test program as the updater's own file (its own messages then come
  // from "another copy"), and makes the dialog.
  // updateKeys: more lines of [Update]; extraIni: more sections.
  void Start(const char16_t* commandLine, const std::string& updateKeys = {}, const std::string& extraIni = {}) {
    dlg_.reset();
    // The server list and proxy files are named from the updater's folder,
    // which is this program's: the installation lies below it.
    const std::u16string bin = yz::plat::parent(yz::plat::executable_path_u16());
    std::string rel = U8(dir_.substr(bin.size() + 1));
    std::replace(rel.begin(), rel.end(), '/', '\\');
    const std::string ini = "[StartInfo]\r\nMainApp=" + U8(std::u16string(u"YzMain") + kExe) + "\r\nClassName=" + cls_ +
                            "\r\n[Update]\r\nIntervalMinutes=30\r\nUpdateSrvCfg=" + rel + "\\YzUpdate.ini\r\n"
                            "ProxySrvCfg=" + rel + "\\user_config.ini\r\n" + updateKeys +
                            "[ServerInfo]\r\nServerNum=1\r\nAddr1=127.0.0.1\r\nPort1=1\r\n[RUNLOG]\r\nName=dlg\r\n" +
                            extraIni;
    yz::plat::write_file(File(u"YzUpdate.ini"), ini.data(), ini.size());
    UpdateConfig& c = GetUpdateConfig();
    c = UpdateConfig{};
    ConfigSources sources;
    sources.exePath = File(u"yzupdate");
    LoadConfig(c, commandLine, sources);
    c.exePath = yz::plat::executable_path_u16();
    ASSERT_TRUE(CYzLog::Instance().Init(dir_, nullptr));
    // Each run reads the log from here (Windows cannot remove an open log).
    logStart_ = yz::test::LogLines(CYzLog::Instance().MainPath()).size();
    WriteStatus(c, StateStarted);
    app_.restartUpdater = false;
    app_.restartWithArguments = true;
    dlg_ = std::make_unique<CYzUpdateDlg>(app_, shell_, backend_);
    ASSERT_TRUE(dlg_->Create());
  }

  // The states entered so far, as the log tells them.
  std::vector<int> States() const {
    static const std::pair<std::u16string_view, int> kNames[] = {
        {u"升级程序切换到更新文件状态", 2}, {u"升级程序切换到启动主程序状态", 3}, {u"升级程序切换到等待下载状态", 4},
        {u"升级程序切换到下载文件状态", 5}, {u"升级程序切换到结束状态", 7}};
    std::vector<int> out;
    for (const auto& line : Log())
      for (const auto& [name, state] : kNames)
        if (line.find(name) != std::u16string::npos) out.push_back(state);
    return out;
  }
  // The log lines since the last Start.
  std::vector<std::u16string> Log() const {
    std::vector<std::u16string> lines = yz::test::LogLines(CYzLog::Instance().MainPath());
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, lines.size())));
    return lines;
  }
  std::string LogText() const {
    std::string all;
    for (const auto& l : Log()) all += U8(l) + "\n";
    return all;
  }
  int LogCount(std::u16string_view part) const {
    int n = 0;
    for (const auto& l : Log()) n += l.find(part) != std::u16string::npos;
    return n;
  }

  // A staged update: Replace.lst and its file.
  void Stage() const {
    const std::u16string up = GetUpdateConfig().updateFolder;
    yz::plat::create_dirs(up + u"\\Download");
    yz::plat::write_file(up + u"\\Download\\a.dll", "new", 3);
    const std::string list = yz::test::Utf16File(u"a.dll|1709611200|1\n");
    yz::plat::write_file(up + u"\\Replace.lst", list.data(), list.size());
  }

  // Runs the dialog until pred holds; false on the deadline.
  template <class Pred>
  bool Drive(Pred pred, int base_ms = yz::test::kWaitMs) {
    const auto deadline = yz::test::Clock::now() + std::chrono::milliseconds(yz::test::Scaled(base_ms));
    while (!pred()) {
      if (yz::test::Clock::now() > deadline) return pred();
      dlg_->RunFor(10);
    }
    return true;
  }
  // Runs the dialog for a while (for "nothing happens").
  void Settle(int ms = 200) {
    const auto end = yz::test::Clock::now() + std::chrono::milliseconds(ms);
    while (yz::test::Clock::now() < end && !dlg_->Ended()) dlg_->RunFor(10);
  }
  bool StatesAre(const std::vector<int>& want) { return Drive([&] { return States() == want; }); }
  // In state 4 with the stand-in running and watched.
  void RunToIdle() {
    ASSERT_TRUE(StatesAre({2, 3, 5, 4})) << ::testing::PrintToString(States());
    ASSERT_TRUE(Drive([&] { return dlg_->WatchThread().HoldsThread(); }));
    ASSERT_TRUE(yz::test::WaitUntil([&] { return MainLog("ready ") == 1; }));
  }

  // A forwarded command line as another copy sends it (its window named in
  // wParam); sent to the dialog on this thread, which dispatches it at once.
  std::optional<std::int64_t> Forward(std::u16string_view line, std::uint64_t tag = COPYDATA_FORWARD_ARGS) {
    std::string data;
    if (!line.empty()) {
      AppendUtf16Le(data, line);
      data.append(2, '\0');
    }
    if (!sender_.id()) sender_.create(kUpdateSenderClass, u"", nullptr);
    return yz::plat::send_copy_data(dlg_->Window(), sender_.id(), tag, data.empty() ? nullptr : data.data(),
                                    data.size(), 5000, true);
  }

  ScratchFolder scratch_;
  std::u16string dir_;
  std::string cls_;
  std::size_t logStart_ = 0;
  CYzUpdateApp app_;
  ScriptedShell shell_;
  ScriptedBackend backend_;
  yz::plat::Window sender_;
  std::unique_ptr<CYzUpdateDlg> dlg_;
};

// ---- runs ---------------------------------------------------------------------------

// No switch: 2 -> 3 -> 5 -> 4, the recheck timer armed; on the timer 5 again
// and back to 4; the main program's end 6 -> 7, no restart.
TEST_F(UpdateDlgTest, NoSwitchesRunsChecksAgainOnTimeAndEndsWithTheMainProgram) {
  Start(u"");
  RunToIdle();
  EXPECT_EQ(backend_.links.size(), 1u);
  EXPECT_GE(backend_.links[0]->Closes(), 1);
  EXPECT_FALSE(dlg_->DownloadThread().HoldsThread());
  EXPECT_EQ(shell_.Armed(RECHECK_TIMER), kRecheckMs);
  EXPECT_TRUE(shell_.Has("progress prepare"));
  EXPECT_FALSE(shell_.Has("progress front"));  // hidden during a normal flow
  EXPECT_EQ(LogCount(u"过30分钟后，检查服务器端升级包..."), 1);

  // The status line reaches control 1002 every 500 ms.
  shell_.Advance(kStatusTimerMs);
  Drive([&] { return !shell_.statusLine.empty(); });
  EXPECT_EQ(shell_.statusLine, GetStatusLine());

  shell_.Advance(kRecheckMs - kStatusTimerMs - 1);
  Settle();
  EXPECT_EQ(States(), (std::vector<int>{2, 3, 5, 4}));
  shell_.Advance(1);
  ASSERT_TRUE(StatesAre({2, 3, 5, 4, 5, 4})) << ::testing::PrintToString(States());
  EXPECT_EQ(backend_.links.size(), 2u);
  EXPECT_EQ(MainLog("ready "), 1);  // the check does not start the main program again

  Control("run=exit\n");
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_EQ(States(), (std::vector<int>{2, 3, 5, 4, 5, 4, 7}));
  EXPECT_EQ(LogCount(u"升级程序在空闲状态下检测到主程序退出！发送退出升级消息！"), 1);
  EXPECT_FALSE(app_.restartUpdater);
  EXPECT_EQ(GetUpdateConfig().status, StateEnd);
}

// Switches that end the updater after one step; the run flags after it.
TEST_F(UpdateDlgTest, SwitchRuns) {
  struct Row {
    const char16_t* line;
    std::vector<int> states;
    std::size_t flows;
    int mainStarts;
    bool front;  // the progress window in front
    bool restart;
  } rows[] = {
      {u"-SKIP", {3, 7}, 0, 1, false, false},
      {u"-D", {5, 7}, 1, 0, false, false},
      {u"-F", {2, 5, 7}, 1, 0, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.line));
    backend_.links.clear();
    Start(r.line);
    ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
    EXPECT_EQ(States(), r.states);
    EXPECT_EQ(backend_.links.size(), r.flows);
    EXPECT_TRUE(yz::test::WaitUntil([&] { return MainLog("ready ") == r.mainStarts; }, r.mainStarts ? 10000 : 200));
    EXPECT_EQ(shell_.Has("progress front"), r.front);
    // -F: the updater starts again without arguments at exit.
    EXPECT_EQ(app_.restartUpdater, r.restart);
    if (r.restart) {
      EXPECT_FALSE(app_.restartWithArguments);
    }
    Control("run=exit\n");
    yz::test::WaitUntil([&] { return MainLog("exit") == r.mainStarts; });
    dlg_.reset();
    yz::plat::remove_file(File(u"main_program.log"));
  }
}

// A forced flow that fails: the manual download offer (owned by the visible
// progress window); the flags are cleared, so 4 finds no main program and
// ends through 7 without restart.  Yes opens the page, but only a web page.
TEST_F(UpdateDlgTest, FailedForcedFlowOffersThePageAndEndsThroughIdle) {
  struct Row {
    BoxAnswer answer;
    std::string url;     // [DownloadInfo] DownLoadURL
    std::string opened;  // "" when nothing opens
  } rows[] = {
      {BoxAnswer::no, "", ""},
      {BoxAnswer::yes, "", U8(DefaultDownloadPage()) + "/0.html"},
      {BoxAnswer::yes, "https://example.invalid/setup.html", "https://example.invalid/setup.html"},
      {BoxAnswer::yes, "HTTP://example.invalid/a", "HTTP://example.invalid/a"},
      {BoxAnswer::yes, "calc.exe", ""},
      {BoxAnswer::yes, "file:///bin/sh", ""},
      {BoxAnswer::yes, "\\\\host\\share\\setup.exe", ""},
      {BoxAnswer::yes, "http://example.invalid/a b", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    backend_.flows = {FlowKind::failed};
    shell_.answers = {r.answer};
    shell_.owners.clear();
    std::vector<std::string> before = shell_.Events();
    Start(u"-F", {}, r.url.empty() ? std::string() : "[DownloadInfo]\r\nDownLoadURL=" + r.url + "\r\n");
    ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
    EXPECT_EQ(States(), (std::vector<int>{2, 5, 4, 7}));
    EXPECT_FALSE(app_.restartUpdater);
    EXPECT_FALSE(GetUpdateConfig().force);
    EXPECT_EQ(LogCount(u"升级程序在空闲状态下检测到主程序未运行！发送退出升级消息！"), 1);
    std::vector<std::string> now = shell_.Events();
    now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_NE(std::find(now.begin(), now.end(),
                        "ask " + U8(u"由于网络原因，下载更新文件失败！\r\n建议您手动下载最新安装程序。\r\n\r\n您现在就下载安装程序吗？")),
              now.end());
    ASSERT_EQ(shell_.owners.size(), 1u);
    EXPECT_EQ(shell_.owners[0], ScriptedShell::kProgressId);
    std::vector<std::string> opens;
    for (const auto& e : now)
      if (e.rfind("open ", 0) == 0) opens.push_back(e.substr(5));
    EXPECT_EQ(opens, r.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.opened});
    dlg_.reset();
  }
}

// The server's initialising answer: the recheck timer is re-armed through a
// posted message on the dialog thread; state 4 from the flow ends the flow's
// connection, thread and (kind 5) gateway; the check comes again on time.
TEST_F(UpdateDlgTest, InitialisingAnswerIdlesAndChecksAgainOnTime) {
  const std::string proxy = "[ProxySrvInfo]\r\nType=5\r\nAddr=127.0.0.1\r\nPort=1\r\n";
  yz::plat::write_file(File(u"user_config.ini"), proxy.data(), proxy.size());
  backend_.flows = {FlowKind::initialising, FlowKind::ended};
  Start(u"");
  RunToIdle();
  EXPECT_EQ(GetUpdateConfig().proxy.type(), 5);
  EXPECT_TRUE(shell_.Has("timer 101 1800000"));
  for (const auto& id : shell_.TimerThreads()) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(LogCount(u"服务器正在初始化！过30分钟后重连..."), 1);
  EXPECT_EQ(LogCount(u"下载流程结束！"), 0);
  EXPECT_GE(backend_.links[0]->Closes(), 1);
  EXPECT_FALSE(dlg_->DownloadThread().HoldsThread());
  EXPECT_EQ(backend_.gatewayStarts, 1);
  EXPECT_GE(backend_.gatewayStops, 1);

  shell_.Advance(kRecheckMs - 1);
  Settle();
  EXPECT_EQ(backend_.links.size(), 1u);
  shell_.Advance(1);
  ASSERT_TRUE(StatesAre({2, 3, 5, 4, 5, 4})) << ::testing::PrintToString(States());
  EXPECT_EQ(backend_.links.size(), 2u);
  EXPECT_EQ(backend_.gatewayStarts, 2);
}

// A second copy forwards an empty command line while the first idles and the
// main program is not running: the main program starts (or pending updates
// are applied first) and the servers are checked at once.
TEST_F(UpdateDlgTest, SecondCopyInIdleStartsTheMainProgramOrAppliesFirstThenChecks) {
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "Replace.lst" : "nothing staged");
    backend_.links.clear();
    yz::plat::remove_file(File(u"main_program.log"));
    Control("");
    Start(u"");
    RunToIdle();
    // The watch moves to a process that is not the main program; the main
    // program then ends unnoticed.  A folder of its own per pass: the last
    // pass's copy may still be ending.
    const std::u16string otherDir = File(pending ? u"other2" : u"other1");
    yz::plat::create_dirs(otherDir);
    const std::u16string otherMain = yz::plat::join(otherDir, std::u16string(u"YzOther") + kExe);
    yz::plat::copy_file(Main(), otherMain, true);
    const std::string otherCtl = "class=" + cls_ + "_other\n";
    yz::plat::write_file(yz::plat::join(otherDir, u"main_program.ctl"), otherCtl.data(), otherCtl.size());
    yz::plat::Process other;
    ASSERT_TRUE(other.start(otherMain, {}));
    const std::uint32_t otherPid = other.id();
    GetMainProgramSlot().Set(std::move(other));
    Control("run=exit\n");
    ASSERT_TRUE(yz::test::WaitUntil([&] { return MainLog("exit") == 1; }));
    std::vector<std::uint32_t> ids;
    ASSERT_TRUE(yz::test::WaitUntil([&] { return FindProcessIdsByPath(Main().c_str(), ids) == 0; }));
    Control("");
    if (pending) Stage();
    EXPECT_TRUE(Forward(u"").has_value());
    const std::vector<int> want = pending ? std::vector<int>{2, 3, 5, 4, 2, 3, 5, 4} : std::vector<int>{2, 3, 5, 4, 5, 4};
    ASSERT_TRUE(StatesAre(want)) << ::testing::PrintToString(States()) << "\n" << LogText();
    EXPECT_EQ(LogCount(u"收到启动主程序消息..."), 1);
    EXPECT_TRUE(yz::test::WaitUntil([&] { return MainLog("ready ") == 2; }));
    EXPECT_EQ(backend_.links.size(), 2u);
    EXPECT_FALSE(HasReplaceList());
    EXPECT_FALSE(dlg_->Ended());
    dlg_.reset();
    yz::plat::kill_process(otherPid);
    if (auto p = GetMainProgramSlot().Get()) p->kill();
    Control("run=exit\n");
    yz::test::WaitUntil([&] { return FindProcessIdsByPath(Main().c_str(), ids) == 0; });
  }
}

// -R forwarded: the running copy ends through 7 and clears the restart.
TEST_F(UpdateDlgTest, RestartMainForwardedEndsWithoutRestart) {
  Start(u"");
  RunToIdle();
  app_.restartUpdater = true;
  EXPECT_EQ(Forward(u"-R"), std::optional<std::int64_t>(1));
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_EQ(States(), (std::vector<int>{2, 3, 5, 4, 7}));
  EXPECT_EQ(LogCount(u"收到重启主程序参数，升级准备退出！"), 1);
  EXPECT_FALSE(app_.restartUpdater);
  EXPECT_EQ(shell_.Armed(RECHECK_TIMER), 0u);
}

// -F forwarded while a flow runs: the progress window comes to the front; the
// flow's end then restarts the updater without arguments.
TEST_F(UpdateDlgTest, ForceForwardedDuringAFlowShowsProgressAndRestarts) {
  backend_.flows = {FlowKind::held};
  Start(u"-D");
  ASSERT_TRUE(Drive([&] { return !backend_.links.empty() && backend_.links[0]->Entered(); }));
  EXPECT_FALSE(shell_.Has("progress front"));
  Forward(u"-F");
  EXPECT_TRUE(shell_.Has("progress front"));
  EXPECT_TRUE(GetUpdateConfig().force);
  EXPECT_FALSE(GetUpdateConfig().downloadOnly);
  backend_.links[0]->Release();
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_EQ(States(), (std::vector<int>{5, 7}));
  EXPECT_TRUE(app_.restartUpdater);
  EXPECT_FALSE(app_.restartWithArguments);
}

// The same with a flow that then fails: a forced failure offers the page
// (No), clears the flags and ends through 4 and 7 without restart.
TEST_F(UpdateDlgTest, ForceForwardedDuringAFlowThatFailsEndsThroughIdle) {
  backend_.flows = {FlowKind::blocked};
  Start(u"-D");
  ASSERT_TRUE(Drive([&] { return !backend_.links.empty() && backend_.links[0]->Entered(); }));
  EXPECT_FALSE(shell_.Has("progress front"));
  Forward(u"-F");
  EXPECT_TRUE(shell_.Has("progress front"));
  backend_.links[0]->Close();
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_EQ(States(), (std::vector<int>{5, 4, 7}));
  EXPECT_TRUE(shell_.HasPrefix("ask " + U8(u"由于网络原因")));
  EXPECT_FALSE(app_.restartUpdater);
}

// The close link's result (2) stops a blocked flow at once: the connection is
// closed first, so the thread returns long before its stop bound.
TEST_F(UpdateDlgTest, StopCommandEndsABlockedFlow) {
  backend_.flows = {FlowKind::blocked};
  Start(u"-D");
  ASSERT_TRUE(Drive([&] { return !backend_.links.empty() && backend_.links[0]->Entered(); }));
  const auto start = yz::test::Clock::now();
  yz::plat::post_message(dlg_->Window(), WM_DOWNLOAD_RESULT, DownloadAbort, 0);
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_LT(yz::test::MsSince(start), 5000);
  EXPECT_EQ(States(), (std::vector<int>{5, 7}));
  EXPECT_EQ(LogCount(u"强行终止下载流程..."), 1);
  EXPECT_GE(backend_.links[0]->Closes(), 1);
  EXPECT_FALSE(dlg_->DownloadThread().HoldsThread());
  EXPECT_FALSE(GetUpdateConfig().downloadOnly);
}

// -R forwarded while a flow is blocked in a receive: its connection is closed
// before its thread is stopped, so the updater ends at once, not at the
// thread's stop bound.
TEST_F(UpdateDlgTest, RestartMainForwardedDuringABlockedFlowEndsAtOnce) {
  backend_.flows = {FlowKind::blocked};
  Start(u"-D");
  ASSERT_TRUE(Drive([&] { return !backend_.links.empty() && backend_.links[0]->Entered(); }));
  const auto start = yz::test::Clock::now();
  EXPECT_EQ(Forward(u"-R"), std::optional<std::int64_t>(1));
  EXPECT_LT(yz::test::MsSince(start), 4000);
  EXPECT_GE(backend_.links[0]->Closes(), 1);
  EXPECT_FALSE(dlg_->DownloadThread().HoldsThread());
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_EQ(States(), (std::vector<int>{5, 7}));
}

// The network layer does not start: 7 at once.
TEST_F(UpdateDlgTest, NetworkLayerFailureEnds) {
  backend_.failInit = true;
  Start(u"-D");
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_EQ(States(), (std::vector<int>{5, 7}));
  EXPECT_EQ(LogCount(u"网络层初始化失败！"), 1);
}

// ---- the state table's edges ---------------------------------------------------

TEST_F(UpdateDlgTest, SameStateAgainAndMainExitOutsideIdleDoNothing) {
  Start(u"");
  UpdateConfig& c = GetUpdateConfig();
  const auto lines = [&] { return Log().size(); };
  for (int status : {2, 3, 5}) {
    WriteStatus(c, status);
    const std::size_t before = lines();
    dlg_->OnUpdateState(static_cast<std::uint64_t>(status));
    dlg_->OnUpdateState(StateMainExited);
    for (std::uint64_t v : {0ull, 1ull, 8ull, (1ull << 32) + 5, ~0ull}) dlg_->OnUpdateState(v);
    EXPECT_EQ(lines(), before) << status;
    EXPECT_EQ(c.status, status);
  }
  EXPECT_TRUE(backend_.links.empty());
  // In state 4, 6 ends the updater.
  WriteStatus(c, StateIdle);
  dlg_->OnUpdateState(StateMainExited);
  EXPECT_EQ(LogCount(u"升级程序在空闲状态下检测到主程序退出！发送退出升级消息！"), 1);
}

// Once 7 is entered nothing changes the run and restart flags again: later
// states, results, recheck re-arms and timers, queued behind it, do nothing.
TEST_F(UpdateDlgTest, NothingAfterTheEnd) {
  Start(u"-F");
  // As a self-update leaves it: the restart asked for, 7 posted; then what a
  // message box's dispatch might still deliver.
  app_.restartUpdater = true;
  const yz::plat::WindowId w = dlg_->Window();
  yz::plat::post_message(w, WM_UPDATE_STATE, StateEnd, 0);
  yz::plat::post_message(w, WM_DOWNLOAD_RESULT, DownloadFailed, 0);
  yz::plat::post_message(w, WM_DOWNLOAD_RESULT, DownloadStart, 0);
  yz::plat::post_message(w, WM_UPDATE_STATE, StateDownload, 0);
  yz::plat::post_message(w, WM_RECHECK_RESTART, 60000, 0);
  yz::plat::post_message(w, yz::plat::wm_timer, RECHECK_TIMER, 0);
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_TRUE(app_.restartUpdater);
  EXPECT_TRUE(GetUpdateConfig().force);
  EXPECT_TRUE(backend_.links.empty());
  EXPECT_FALSE(shell_.HasPrefix("timer 101"));
  EXPECT_FALSE(shell_.HasPrefix("ask "));
  const std::vector<int> s = States();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), 7);
  EXPECT_EQ(std::count(s.begin(), s.end(), 5), 0);
}

// The question after a flow, while the main program runs: a state 7 that the
// box's own dispatch delivers ends it there; Yes then changes nothing.
TEST_F(UpdateDlgTest, EndDeliveredInsideTheUpdateQuestionWins) {
  Start(u"", "AskUpdateRightNow=1\r\n");
  RunToIdle();
  // A staged update and a new flow's end: the question comes.
  Stage();
  GetUpdateConfig().askUpdate = true;
  shell_.answers = {BoxAnswer::yes};
  shell_.onBox = [&](const BoxRequest&) {
    yz::plat::post_message(dlg_->Window(), WM_UPDATE_STATE, StateEnd, 0);
    yz::upd::PumpMessages();
  };
  shell_.Advance(kRecheckMs);
  ASSERT_TRUE(Drive([&] { return dlg_->Ended(); }));
  EXPECT_TRUE(shell_.HasPrefix("ask " + U8(u"发现有新的软件版本")));
  // The main program was not closed and nothing was applied.
  EXPECT_EQ(MainLog("close "), 0);
  EXPECT_EQ(States(), (std::vector<int>{2, 3, 5, 4, 5, 7}));
  EXPECT_TRUE(HasReplaceList());
  shell_.onBox = nullptr;
}

// Without AskUpdateRightNow the question is not asked and askUpdate is
// cleared until a flow saves a new download list.
TEST_F(UpdateDlgTest, StagedUpdateWithoutAskRightNowClearsAskUpdate) {
  Start(u"");
  RunToIdle();
  Stage();
  GetUpdateConfig().askUpdate = true;
  shell_.Advance(kRecheckMs);
  ASSERT_TRUE(StatesAre({2, 3, 5, 4, 5, 4}));
  EXPECT_FALSE(GetUpdateConfig().askUpdate);
  EXPECT_FALSE(shell_.HasPrefix("ask "));
}

// Escape is swallowed, Enter (IDOK) and the help command do nothing, the
// system menu's About item shows the About box; a user's cancel in a running
// state clears the flags.
TEST_F(UpdateDlgTest, KeysCommandsAndCancel) {
  Start(u"-SKIP");
  yz::plat::WindowMessage esc;
  esc.message = yz::plat::wm_keydown;
  esc.wparam = yz::plat::vk_escape;
  EXPECT_TRUE(dlg_->PreTranslateMessage(esc));
  esc.message = yz::plat::wm_syskeydown;
  EXPECT_TRUE(dlg_->PreTranslateMessage(esc));
  esc.wparam = yz::plat::vk_return;
  EXPECT_FALSE(dlg_->PreTranslateMessage(esc));

  // Straight to the procedure: the initial state stays queued.
  auto send = [&](std::uint32_t message, std::uint64_t wparam) {
    yz::plat::WindowMessage m;
    m.window = dlg_->Window();
    m.message = message;
    m.wparam = wparam;
    return dlg_->WindowProcedure(m);
  };
  EXPECT_EQ(send(yz::plat::wm_command, yz::plat::idok), std::optional<std::int64_t>(0));
  EXPECT_EQ(send(yz::plat::wm_command, kIdHelp), std::optional<std::int64_t>(0));
  EXPECT_EQ(send(yz::plat::wm_syscommand, 16), std::optional<std::int64_t>(0));
  EXPECT_EQ(send(yz::plat::wm_syscommand, 31), std::optional<std::int64_t>(0));
  EXPECT_EQ(send(yz::plat::wm_syscommand, 32), std::nullopt);
  EXPECT_EQ(send(yz::plat::wm_syscommand, 0xF060), std::nullopt);
  EXPECT_FALSE(dlg_->Ended());
  const auto e = shell_.Events();
  EXPECT_EQ(std::count(e.begin(), e.end(), std::string("about")), 2);

  WriteStatus(GetUpdateConfig(), StateDownload);
  app_.restartUpdater = true;
  send(yz::plat::wm_command, yz::plat::idcancel);
  EXPECT_TRUE(dlg_->Ended());
  EXPECT_EQ(LogCount(u"用户强行终止升级程序！"), 1);
  EXPECT_FALSE(app_.restartUpdater);
  EXPECT_FALSE(GetUpdateConfig().skipUpdate);
}

// ---- forwarded blocks ------------------------------------------------------------

std::string Units(std::u16string_view text, bool zero) {
  std::string b;
  AppendUtf16Le(b, text);
  if (zero) b.append(2, '\0');
  return b;
}

// Only dwData 1126 from a process running the updater's own file, an even
// byte count of at most 32 KiB, read as exactly that many units.
TEST_F(UpdateDlgTest, ForwardedBlocks) {
  // Nothing is dispatched: no state is entered, the blocks only set flags.
  Start(u"-SKIP");
  // A process running another program file, with its window.
  yz::plat::Process foreign;
  ASSERT_TRUE(foreign.start(Main(), {}));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return MainLog("ready ") == 1; }));
  yz::plat::WindowId foreignWindow = 0;
  for (const auto& l : TextLines(File(u"main_program.log")))
    if (l.rfind("ready ", 0) == 0) foreignWindow = std::stoull(l.substr(6));
  yz::plat::Window own;
  ASSERT_TRUE(own.create(kUpdateSenderClass, u"", nullptr));
  const std::uint32_t self = yz::plat::current_process_id();

  const std::string big(kMaxForwardBytes, 'a');
  struct Row {
    const char* name;
    std::string bytes;
    std::uint64_t tag;
    std::uint32_t pid;          // sender_pid (Linux form)
    yz::plat::WindowId window;  // wParam (Windows form, with pid 0)
    bool acted;
    std::u16string line;        // commandLine after it
  } rows[] = {
      {"terminated", Units(u"-H x", true), 1126, self, 0, true, u"-H x"},
      {"unterminated", Units(u"-H y", false), 1126, self, 0, true, u"-H y"},
      {"largest", big, 1126, self, 0, true, std::u16string(kMaxForwardBytes / 2, u'慡')},
      {"oversized", big + std::string(2, 'a'), 1126, self, 0, false, u""},
      {"odd", Units(u"-H", true) + "x", 1126, self, 0, false, u""},
      {"inner zero", Units(u"-H", true) + Units(u"z", true), 1126, self, 0, false, u""},
      {"other dwData", Units(u"-H", true), 9006, self, 0, false, u""},
      {"other dwData 1127", Units(u"-H", true), 1127, self, 0, false, u""},
      {"foreign process", Units(u"-H", true), 1126, foreign.id(), 0, false, u""},
      {"no such process", Units(u"-H", true), 1126, 0x7FFFFFF0u, 0, false, u""},
      {"own window", Units(u"-H w", true), 1126, 0, own.id(), true, u"-H w"},
      {"foreign window", Units(u"-H", true), 1126, 0, foreignWindow, false, u""},
      {"no window", Units(u"-H", true), 1126, 0, 0, false, u""},
  };
  UpdateConfig& c = GetUpdateConfig();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    c.quiet = false;
    c.skipUpdate = true;
    c.commandLine = u"";
    const int before = LogCount(u"收到启动主程序消息...");
    yz::plat::WindowMessage m;
    m.window = dlg_->Window();
    m.message = yz::plat::wm_copydata;
    m.copy_tag = r.tag;
    m.data = r.bytes.data();
    m.size = r.bytes.size();
    m.sender_pid = r.pid;
    m.wparam = r.window;
    dlg_->OnCopyData(m);
    EXPECT_EQ(LogCount(u"收到启动主程序消息...") - before, r.acted ? 1 : 0);
    EXPECT_EQ(c.commandLine, r.line);
    // An accepted block clears the run flags before it is parsed.
    EXPECT_EQ(c.skipUpdate, !r.acted);
    const bool quiet = r.acted && r.line.rfind(u"-H", 0) == 0;
    EXPECT_EQ(c.quiet, quiet);
  }

  // No data: taken, the flags stay as they are.
  c.skipUpdate = true;
  yz::plat::WindowMessage empty;
  empty.message = yz::plat::wm_copydata;
  empty.copy_tag = COPYDATA_FORWARD_ARGS;
  empty.sender_pid = self;
  const int before = LogCount(u"收到启动主程序消息...");
  dlg_->OnCopyData(empty);
  EXPECT_EQ(LogCount(u"收到启动主程序消息...") - before, 1);
  EXPECT_TRUE(c.skipUpdate);
  // A byte count without data is refused.
  empty.size = 4;
  dlg_->OnCopyData(empty);
  EXPECT_EQ(LogCount(u"收到启动主程序消息...") - before, 1);
  foreign.kill();
  foreign.wait(5000);
}

TEST(ForwardBlock, Parser) {
  struct Row {
    const char* name;
    std::string bytes;
    ForwardBlock kind;
    std::u16string text;
  } rows[] = {
      {"empty", "", ForwardBlock::empty, u""},
      {"one zero", std::string(2, '\0'), ForwardBlock::text, u""},
      {"terminated", Units(u"a 中", true), ForwardBlock::text, u"a 中"},
      {"unterminated", Units(u"a 中", false), ForwardBlock::text, u"a 中"},
      {"two zeros", Units(u"a", true) + std::string(2, '\0'), ForwardBlock::inner_zero, u""},
      {"zero inside", Units(u"a", true) + Units(u"b", false), ForwardBlock::inner_zero, u""},
      {"odd", "abc", ForwardBlock::odd, u""},
      {"one byte", "a", ForwardBlock::odd, u""},
      {"largest", std::string(kMaxForwardBytes, 'b'), ForwardBlock::text, std::u16string(kMaxForwardBytes / 2, u'扢')},
      {"oversized", std::string(kMaxForwardBytes + 2, 'b'), ForwardBlock::oversized, u""},
  };
  for (const Row& r : rows) {
    std::u16string text = u"stale";
    EXPECT_EQ(ParseForwardBlock(r.bytes.data(), r.bytes.size(), text), r.kind) << r.name;
    EXPECT_EQ(text, r.text) << r.name;
  }
  std::u16string text;
  EXPECT_EQ(ParseForwardBlock(nullptr, 4, text), ForwardBlock::no_data);
  EXPECT_EQ(ParseForwardBlock(nullptr, 0, text), ForwardBlock::empty);
}

}  // namespace

// The real YZMain end to end in a temporary installation: sim's update
// server (in this process) and sim's main-program stand-in, driven by its
// control file.  The first start downloads and idles beside the stand-in,
// which then exits, and the updater ends; a second copy started meanwhile
// makes the first one check at once; the next start applies what was staged
// and starts the stand-in with its own arguments; a forced start restarts
// the updater without arguments.
//
// Signatures: the applying step installs only files the build's signature
// policy passes.  A build without a trust list (the default) refuses every
// staged file: the test then asserts that refusal (nothing installed, the
// staging removed, the run going on).  A build configured with
// YZ_TRUSTED_DIGESTS_FILE has its list read back: the staged files are
// expected installed when all are listed, refused otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/process_list.h"
#include "yz/platform/signature.h"
#include "yz/sim/update_server.h"
#include "yz/upd/process_util.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using yz::test::kExe;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

std::vector<std::string> TextLines(std::u16string_view path) {
  std::vector<std::string> out;
  const std::string text = yz::test::ReadBytes(path);
  std::size_t start = 0;
  for (std::size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  return out;
}

std::atomic<int> g_serial{0};

// Is every file's SHA-256 in the build's trust list?  False without a list.
bool AllTrusted(const std::vector<std::u16string>& files) {
  const yz::plat::SignaturePolicy policy = yz::plat::default_signature_policy();
  if (policy.trusted_digests.empty()) return false;
  const std::string list = yz::test::ReadBytes(policy.trusted_digests);
  for (const auto& f : files) {
    const auto d = yz::plat::sha256_file(f);
    if (!d || list.find(yz::plat::digest_hex(*d)) == std::string::npos) return false;
  }
  return true;
}

class YZMainRun : public ::testing::Test {
 public:
  void SetUp() override {
    YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
    inst_ = scratch_ / u"install";
    yz::plat::create_dirs(inst_);
    cls_ = "YZ_Run_Main_" + std::to_string(yz::plat::current_process_id()) + "_" + std::to_string(g_serial++);
    ASSERT_TRUE(yz::plat::copy_file(U16(yz::test::BinDir()) + u"/YZMain" + kExe, Updater(), true));
    ASSERT_TRUE(yz::plat::copy_file(U16(yz::test::BinDir() + "/yzsim_main_program") + kExe, Main(), true));
    Control("");
    scratch_.Write(u"server\\data.txt", "new data");
    scratch_.Write(u"server\\b.txt", std::string(5000, 'b'));
    const std::string scenario = "version=55555:7\nroot=" + U8(scratch_ / u"server") +
                                 "\nfile=data.txt|$\\data.txt|20240305|120000|1|0|data.txt\n"
                                 "file=doc/b.txt|$\\doc\\b.txt|20240306|083015|0|0|b.txt\nnotes=release\n";
    scratch_.Write(u"scenario.txt", scenario);
    const std::uint16_t port = server_.Start(U8(scratch_ / u"scenario.txt"));
    ASSERT_NE(port, 0);
    const std::string ini = "[StartInfo]\r\nMainApp=" + U8(std::u16string(u"Terminal") + kExe) + "\r\nClassName=" + cls_ +
                            "\r\n[Update]\r\nIntervalMinutes=30\r\nConnectTimeout=5000\r\nSendsTimeout=5000\r\n"
                            "ReceivesTimeout=5000\r\n[ServerInfo]\r\nServerNum=1\r\nAddr1=127.0.0.1\r\nPort1=" +
                            std::to_string(port) + "\r\n[RUNLOG]\r\nName=run\r\n";
    yz::plat::write_file(File(u"YzUpdate.ini"), ini.data(), ini.size());
  }
  void TearDown() override {
    Control("run=exit\n");
    for (const auto& path : {Main(), Updater()}) {
      std::vector<std::uint32_t> ids;
      yz::upd::FindProcessIdsByPath(path.c_str(), ids);
      for (auto pid : ids) yz::plat::kill_process(pid);
    }
    server_.Stop();
  }

  std::u16string Updater() const { return yz::plat::join(inst_, std::u16string(u"YZMain") + kExe); }
  std::u16string Main() const { return yz::plat::join(inst_, std::u16string(u"Terminal") + kExe); }
  std::u16string File(std::u16string_view name) const { return yz::plat::join(inst_, name); }
  void Control(const std::string& text) const {
    yz::test::WriteMainProgramControl(inst_, "class=" + cls_ + "\n" + text);
  }
  std::vector<std::string> MainLog() const { return TextLines(File(u"main_program.log")); }
  int MainLogCount(const std::string& line) const {
    const auto l = MainLog();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  std::vector<std::u16string> Log() const { return yz::test::LogLines(File(u"YzUpdate_run.log")); }
  int LogCount(std::u16string_view part) const {
    int n = 0;
    for (const auto& l : Log()) n += l.find(part) != std::u16string::npos;
    return n;
  }
  // The same for the lines of one process (the header ends "<pid>]: ").
  int LogCountOf(std::uint32_t pid, std::u16string_view part) const {
    const std::u16string tag = U16(" " + std::to_string(pid) + "]: ");
    int n = 0;
    for (const auto& l : Log()) n += l.find(tag) != std::u16string::npos && l.find(part) != std::u16string::npos;
    return n;
  }
  int Running(const std::u16string& path) const {
    std::vector<std::uint32_t> ids;
    return yz::upd::FindProcessIdsByPath(path.c_str(), ids);
  }
  bool Start(yz::plat::Process& p, const std::vector<std::u16string>& args = {}) const {
    yz::plat::ProcessOptions o;
    o.working_dir = *yz::plat::utf16_to_gbk(inst_);
    return yz::test::StartChild(p, Updater(), args, o);
  }
  // The stand-in runs with its window and has logged it.
  bool MainReady(int times) const {
    return yz::test::WaitUntil([&] {
      int n = 0;
      for (const auto& l : MainLog()) n += l.rfind("ready ", 0) == 0;
      return n == times;
    }, 30000);
  }
  bool Idle(int times) const {
    return yz::test::WaitUntil([&] { return LogCount(u"升级程序切换到等待下载状态...") == times; }, 30000);
  }
  // The stand-in is told to end; the updater follows through 6 and 7.
  void EndMainAndExpectTheUpdaterToEnd(yz::plat::Process& updater) {
    Control("run=exit\n");
    ASSERT_TRUE(yz::test::WaitUntil([&] { return updater.wait(0); }, 30000));
    EXPECT_EQ(updater.exit_code(), std::optional<std::uint32_t>(0));
    Control("");
  }
  std::u16string Staged(std::u16string_view rel) const { return File(u"Update\\Download\\") + std::u16string(rel); }

  ScratchFolder scratch_;
  std::u16string inst_;
  std::string cls_;
  yz::sim::UpdateServerSim server_;
};

using YZMainRunAccess = YZMainRun;

TEST_F(YZMainRun, DownloadsIdlesAppliesAndStartsTheMainProgramWithItsArguments) {
  // First start: nothing staged; the stand-in starts; a flow stages the
  // release; the updater idles beside the stand-in.
  yz::plat::Process first;
  ASSERT_TRUE(Start(first));
  ASSERT_TRUE(MainReady(1));
  ASSERT_TRUE(Idle(1)) << U8(Log().empty() ? u"" : Log().back());
  EXPECT_EQ(MainLogCount("args 0"), 1);
  EXPECT_EQ(yz::test::ReadBytes(Staged(u"data.txt")), "new data");
  EXPECT_EQ(yz::test::ReadBytes(Staged(u"doc\\b.txt")), std::string(5000, 'b'));
  EXPECT_TRUE(yz::plat::exists(File(u"Update\\Replace.lst")));
  EXPECT_FALSE(yz::plat::exists(File(u"data.txt")));
  EXPECT_EQ(LogCount(u"本地没有文件需要更新！"), 1);
  EXPECT_TRUE(first.running());
  const std::uint32_t connections = server_.Connections();

  // A second copy without arguments forwards its (empty) command line and
  // ends; the first checks the servers at once, the main program running.
  yz::plat::Process second;
  ASSERT_TRUE(Start(second));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return second.wait(0); }, 30000));
  EXPECT_TRUE(yz::test::WaitUntil([&] { return LogCount(u"收到启动主程序消息...") == 1; }, 30000));
  EXPECT_TRUE(Idle(2));
  EXPECT_GT(server_.Connections(), connections);
  EXPECT_EQ(LogCount(u"检测到已有升级开启！"), 1);
  EXPECT_EQ(LogCount(u"消息发送成功!"), 1);
  EXPECT_EQ(Running(Main()), 1);  // no second main program

  EndMainAndExpectTheUpdaterToEnd(first);
  EXPECT_EQ(LogCount(u"升级程序在空闲状态下检测到主程序退出！发送退出升级消息！"), 1);
  EXPECT_EQ(LogCount(u"升级程序切换到结束状态..."), 1);

  // Next start, with words for the main program: state 2 applies (or, in a
  // build without trust, refuses) the staged set, then the stand-in starts
  // with the words.
  const bool trusted = AllTrusted({Staged(u"data.txt"), Staged(u"doc\\b.txt")});
  yz::plat::Process next;
  ASSERT_TRUE(Start(next, {u"alpha", u"beta"}));
  ASSERT_TRUE(MainReady(2));
  const auto lines = MainLog();
  const auto last = std::find(lines.rbegin(), lines.rend(), "args 2");
  ASSERT_NE(last, lines.rend());
  EXPECT_EQ(*(last - 1), "arg alpha");
  EXPECT_EQ(*(last - 2), "arg beta");
  EXPECT_EQ(LogCount(u"有2个文件需要更新..."), 1);
  if (trusted) {
    EXPECT_EQ(yz::test::ReadBytes(File(u"data.txt")), "new data");
    EXPECT_EQ(yz::test::ReadBytes(File(u"doc\\b.txt")), std::string(5000, 'b'));
  } else {
    EXPECT_EQ(LogCount(u"升级文件校验失败，删除已下载的升级文件！"), 1);
    EXPECT_FALSE(yz::plat::exists(File(u"data.txt")));
    EXPECT_FALSE(yz::plat::exists(File(u"doc\\b.txt")));
  }
  ASSERT_TRUE(Idle(3));
  EndMainAndExpectTheUpdaterToEnd(next);
}

// [Update] Path naming a folder of the install (one the release also
// installs into) is refused: a whole cycle keeps every file it held.
void StagingSettingCycle(YZMainRunAccess& t, const char* folder) {
  const std::u16string ini = t.File(u"YzUpdate.ini");
  std::string text = yz::test::ReadBytes(ini);
  const std::u16string name = U16(folder);
  yz::plat::create_dirs(t.File(name + u"\\sub"));
  const std::string loginsys = "[OtherInfo]\r\nQSID=55555\r\n";
  yz::plat::write_file(t.File(name + u"\\loginsys.ini"), loginsys.data(), loginsys.size());
  yz::plat::write_file(t.File(name + u"\\sub\\mine.txt"), folder, 2);
  const auto before = yz::test::Take(t.File(name));
  text.replace(text.find("[Update]\r\n"), 10, "[Update]\r\nPath=" + std::string(folder) + "\r\n");
  yz::plat::write_file(ini, text.data(), text.size());
  // A cycle: the first start stages, the next applies (in a build without
  // trust, refuses the staged set).
  bool trusted = false;
  for (int run = 1; run <= 2; ++run) {
    yz::plat::Process p;
    ASSERT_TRUE(t.Start(p));
    ASSERT_TRUE(t.Idle(run)) << U8(t.Log().empty() ? u"" : t.Log().back());
    t.EndMainAndExpectTheUpdaterToEnd(p);
    if (run == 1) {
      EXPECT_TRUE(yz::plat::exists(t.File(u"Update\\Replace.lst")));
      trusted = AllTrusted({t.Staged(u"data.txt"), t.Staged(u"doc\\b.txt")});
    }
  }
  if (trusted) {
    EXPECT_EQ(yz::test::ReadBytes(t.File(u"doc\\b.txt")), std::string(5000, 'b'));
  }
  auto after = yz::test::Take(t.File(name));
  if (name == u"doc") after.erase("b.txt");  // installed by the release
  EXPECT_EQ(yz::test::Diff(before, after), "");
  EXPECT_EQ(t.LogCount(u"升级目录设置\"" + name + u"\"无效(是已有的非升级目录)，改用\"Update\""), 2);
}

TEST_F(YZMainRun, AStagingSettingNamingTheBrokerFolderLeavesItAlone) { StagingSettingCycle(*this, "yz"); }
TEST_F(YZMainRun, AStagingSettingNamingAReleaseFolderLeavesItAlone) { StagingSettingCycle(*this, "doc"); }

// -F: applies, downloads with the progress window, then starts the updater
// again without arguments; that copy runs normally (and starts the main
// program, which a forced run does not).
TEST_F(YZMainRun, ForcedStartRestartsWithoutArguments) {
  yz::plat::Process forced;
  ASSERT_TRUE(Start(forced, {u"-F"}));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return forced.wait(0); }, 30000));
  const std::uint32_t pid = forced.id();
  EXPECT_EQ(LogCountOf(pid, u"启动升级程序\"\"" + Updater() + u"\"\"成功！"), 1);
  EXPECT_EQ(LogCountOf(pid, u"下载流程结束！"), 1);
  EXPECT_EQ(LogCountOf(pid, u"升级程序切换到启动主程序状态..."), 0);
  // The copy it started: no arguments, so it applies, starts the main
  // program and idles.
  ASSERT_TRUE(MainReady(1));
  EXPECT_EQ(MainLogCount("args 0"), 1);
  ASSERT_TRUE(Idle(1));
  EXPECT_EQ(LogCount(u"升级程序\"" + Updater() + u"\" (V"), 1);
  EXPECT_EQ(LogCount(u"升级程序\"" + Updater() + u"\" -F(V"), 1);
  Control("run=exit\n");
  ASSERT_TRUE(yz::test::WaitUntil([&] { return Running(Updater()) == 0; }, 30000));
}

}  // namespace

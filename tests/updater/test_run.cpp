// RunAndWait and the platform's start with a whole command line.  The test
// program copies itself into folders with blanks under the name
// "yzrunchild"; started under that name (RunAndWait passes no arguments)
// it reports its arguments and folder and, while a file "hold" exists in its
// folder, keeps running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/upd/config.h"
#include "yz/upd/log.h"
#include "yz/upd/run.h"
#include "yz/upd/thread.h"
#include "yz_test.h"

using namespace yz::upd;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

#if defined(YZ_TEST_UNDER_WINE)
// Under Wine the copy carries the .exe suffix. Either name begins with the prefix IsChild tests
// for, so main sends a copy made by the fixture to ChildMain.
constexpr char16_t kChildName[] = u"yzrunchild.exe";
#else
constexpr char16_t kChildName[] = u"yzrunchild";
#endif

// Decides by the running program's own file name. rfind at position 0 is a prefix test, so only a
// copy whose name begins with "yzrunchild" counts as the child; the test runner itself does not.
bool IsChild() {
  std::u16string name = yz::plat::file_name(yz::plat::executable_path_u16());
  return name.rfind(u"yzrunchild", 0) == 0;
}

// Every file here is opened by a relative name, so it lands in whatever working folder the starter
// gave. report.txt holds the argument count, then each argument on its own line, then "cwd=" and
// the folder; Report() reads these back in that order.
int ChildMain(int argc, char** argv) {
  std::string report = std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) report += std::string(argv[i]) + "\n";
  report += "cwd=" + yz::plat::current_dir() + "\n";
  yz::plat::write_file(std::string("report.txt"), report.data(), report.size());
  // hold is checked once here. Only a child that saw it writes pid.txt, which the stop test waits
  // for so it knows the child has reached its loop.
  if (yz::plat::exists(std::string("hold"))) {
    const std::string pid = std::to_string(yz::plat::current_process_id());
    yz::plat::write_file(std::string("pid.txt"), pid.data(), pid.size());
    // The 120-second cap ends the loop even if hold is never removed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (yz::plat::exists(std::string("hold")) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // done.txt is written only after any hold loop has ended, so its absence means the copy is still
  // running.
  yz::plat::write_file(std::string("done.txt"), "1", 1);
  return 3;  // not looked at
}

// A child copy in "<scratch>/dir with blanks" and a work folder "work dir".
class UpdRun : public ::testing::Test {
 protected:
  // Both folder names contain blanks, so every run passes a path that must be quoted. Logging goes
  // to logs_ so that Log() can read the lines RunAndWait writes.
  void SetUp() override {
    bin_ = folder_ / u"dir with blanks";
    work_ = folder_ / u"work dir";
    ASSERT_TRUE(yz::plat::create_dirs(bin_));
    ASSERT_TRUE(yz::plat::create_dirs(work_));
    child_ = yz::plat::join(bin_, kChildName);
    ASSERT_TRUE(yz::plat::copy_file(yz::plat::executable_path_u16(), child_, true));
    ASSERT_TRUE(CYzLog::Instance().Init(logs_.path(), nullptr));
    GetUpdateConfig().hideProcessWindows = true;
  }
  // Clears the global hooks. The pump and download-thread pointers a test installs would otherwise
  // outlive the objects of that test.
  void TearDown() override {
    SetMessagePump(nullptr);
    SetDownloadThread(nullptr);
  }
  // Splits report.txt at each '\n'. Text after the last newline is dropped, and an empty read
  // gives an empty vector, which the size checks then reject.
  std::vector<std::string> Report() const {
    std::vector<std::string> lines;
    std::string text = yz::test::ReadBytes(yz::plat::join(work_, u"report.txt"));
    std::size_t start = 0;
    for (std::size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
      lines.push_back(text.substr(start, p - start));
    return lines;
  }
  std::vector<std::u16string> Log() const { return yz::test::LogLines(CYzLog::Instance().MainPath()); }

  ScratchFolder folder_;
  ScratchFolder logs_;
  std::u16string bin_, work_, child_;
};

// Counts calls of the pump hook; it is reset before each run that checks it.
std::atomic<int> g_pumped{0};
void CountingPump() { ++g_pumped; }

}  // namespace

TEST_F(UpdRun, ChildInAFolderWithBlanksGetsItsPathWholeAndRunsInTheFolder) {
  // The two false flags mean no message pumping and no stopping with the download thread. A report
  // count of "1" shows that argv holds only the path, kept whole despite its blanks.
  ASSERT_TRUE(RunAndWait(child_.c_str(), work_, false, false));
  const auto report = Report();
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report[0], "1");  // one item: the program's path, not split at its blanks
  EXPECT_EQ(U16(report[1]), child_);
  EXPECT_EQ(report[2], "cwd=" + U8(work_));
  const auto log = Log();
  EXPECT_TRUE(yz::test::HasLine(log, {u"创建进程\"", child_, u"\"..."}));
  EXPECT_TRUE(yz::test::HasLine(log, {u"进程\"", child_, u"\"执行完毕！"}));
}

TEST_F(UpdRun, FailuresGiveFalse) {
  // A null path, an empty path and a missing file all give false. Only the missing file is checked
  // for an error line with its code.
  EXPECT_FALSE(RunAndWait(nullptr, work_, false, false));
  EXPECT_FALSE(RunAndWait(u"", work_, false, false));
  const std::u16string missing = yz::plat::join(bin_, u"missing.exe");
  EXPECT_FALSE(RunAndWait(missing.c_str(), work_, false, false));
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"创建进程\"", missing, u"\"失败！(ErrorCode: "}));
  // A script path cmd would read as more than a name is not started.
  const std::u16string odd = yz::plat::join(bin_, u"a%PATH%b.bat");
  // An empty script is enough, because RunAndWait refuses the name before anything runs.
  yz::plat::write_file(odd, "", 0);
  EXPECT_FALSE(RunAndWait(odd.c_str(), work_, false, false));
  EXPECT_TRUE(yz::test::HasLine(Log(), {u"创建进程\"", odd, u"\"失败！(ErrorCode: 87)"}));
}

TEST_F(UpdRun, BatchFileRunsThroughTheInterpreterWithMessagesPumped) {
#if defined(YZ_TEST_UNDER_WINE)
  // Under Wine the script goes through cmd, hence the CRLF lines and @echo off; elsewhere it goes
  // through /bin/sh. Only the first three bytes of ran.txt are compared, so either line ending
  // passes.
  const std::string script = "@echo off\r\necho ran> ran.txt\r\n";
#else
  const std::string script = "echo ran > ran.txt\n";
#endif
  // Both names contain blanks, and their extensions differ in letter case; both are run as
  // scripts.
  for (const char16_t* name : {u"job one.bat", u"JOB TWO.CMD"}) {
    const std::u16string bat = yz::plat::join(bin_, name);
    ASSERT_TRUE(yz::plat::write_file(bat, script.data(), script.size()));
    // Removes the output of the previous round, so the check reads only this run's ran.txt.
    yz::plat::remove_file(yz::plat::join(work_, u"ran.txt"));
    g_pumped = 0;
    SetMessagePump(&CountingPump);
    // The third argument true makes RunAndWait call the installed hook at least once while it
    // waits.
    ASSERT_TRUE(RunAndWait(bat.c_str(), work_, true, false)) << U8(name);
    EXPECT_GE(g_pumped.load(), 1);
    const std::string ran = yz::test::ReadBytes(yz::plat::join(work_, u"ran.txt"));
    EXPECT_EQ(ran.substr(0, 3), "ran") << U8(name);
  }
  // Without the flag the hook is not called.
  g_pumped = 0;
  const std::u16string bat = yz::plat::join(bin_, u"job one.bat");
  // The hook is still installed here; only the false flag keeps the counter at 0.
  ASSERT_TRUE(RunAndWait(bat.c_str(), work_, false, false));
  EXPECT_EQ(g_pumped.load(), 0);
}

TEST_F(UpdRun, StopOfTheDownloadThreadEndsTheWaitWithin100Ms) {
  // hold is written in work_, the child's working folder, so the child stays in its loop.
  ASSERT_TRUE(yz::plat::write_file(yz::plat::join(work_, u"hold"), "1", 1));
  // Job lives on this stack and reaches the thread as a void*. result stays -1 until the thread
  // stores 1 or 0.
  struct Job {
    std::u16string child, work;
    std::atomic<int> result{-1};
  } job{child_, work_};
  YZThread download;
  // Registering the thread lets a RunAndWait with the fourth flag true see that the thread is
  // stopping.
  SetDownloadThread(&download);
  ASSERT_EQ(download.Start(
                [](void* p) -> std::int32_t {
                  auto* j = static_cast<Job*>(p);
                  j->result = RunAndWait(j->child.c_str(), j->work, false, true) ? 1 : 0;
                  return 0;
                },
                &job, u"升级下载"),
            1);
  // pid.txt proves the child is inside its hold loop before the stop is timed.
  ASSERT_TRUE(yz::test::WaitUntil([&] { return yz::plat::exists(yz::plat::join(work_, u"pid.txt")); }));
  const auto start = yz::test::Clock::now();
  // Stop may take up to 5000 ms, but the wait must end within a scaled 100 ms. A result of 0 shows
  // that RunAndWait returned false.
  download.Stop(5000);
  const long long ms = yz::test::MsSince(start);
  EXPECT_EQ(job.result.load(), 0);
  EXPECT_LT(ms, yz::test::Scaled(100));
  // The program runs on until its own end.
  EXPECT_FALSE(yz::plat::exists(yz::plat::join(work_, u"done.txt")));
  // The thread still counts as stopping, so the next call runs against a stopped registered
  // thread.
  ASSERT_TRUE(download.IsStopping());

  // Without stopWithDownload a stopped download thread changes nothing.
  yz::plat::remove_file(yz::plat::join(work_, u"hold"));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return yz::plat::exists(yz::plat::join(work_, u"done.txt")); }));
  yz::plat::remove_file(yz::plat::join(work_, u"done.txt"));
  // With the fourth flag false, the stopped thread does not cut this wait short. hold is gone, so
  // the child ends on its own.
  EXPECT_TRUE(RunAndWait(child_.c_str(), work_, false, false));
  EXPECT_TRUE(yz::plat::exists(yz::plat::join(work_, u"done.txt")));
}

TEST_F(UpdRun, WholeCommandLineReachesTheChildSplitByTheWindowsRules) {
  // Arguments after the quoted path are a, "b c", d\"e, "f\\" and "". Under the Windows rules, a
  // backslash before a quote escapes it (d"e), two backslashes before a closing quote become one
  // (f\), and "" is an empty argument. That makes 6 items with argv[0].
  const std::u16string line = u"\"" + child_ + u"\" a \"b c\" d\\\"e \"f\\\\\" \"\"";
  yz::plat::Process p;
  yz::plat::ProcessOptions o;
  o.working_dir = U8(work_);
  ASSERT_TRUE(p.start_with_line(child_, line, o));
  ASSERT_TRUE(p.wait(yz::test::Scaled(yz::test::kWaitMs)));
  // 3 is ChildMain's return value. value_or(0) makes a missing exit code fail the check.
  EXPECT_EQ(p.exit_code().value_or(0), 3u);
  const auto report = Report();
  ASSERT_GE(report.size(), 7u);
  EXPECT_EQ(report[0], "6");
  EXPECT_EQ(report[2], "a");
  EXPECT_EQ(report[3], "b c");
  EXPECT_EQ(report[4], "d\"e");
  EXPECT_EQ(report[5], "f\\");
  EXPECT_EQ(report[6], "");
  std::u16string nul = line;
  nul += u'\0';
  // A line with an embedded zero is refused, so no process starts.
  EXPECT_FALSE(yz::plat::Process().start_with_line(child_, nul, o));
}

TEST(RunScript, CommandForScripts) {
  // A quote, a percent sign, a newline or an empty name all give no command.
  for (const char16_t* bad : {u"a\"b.bat", u"a%b.bat", u"a\nb.bat", u""})
    EXPECT_FALSE(yz::plat::script_command(bad).has_value()) << U8(bad);
  const auto s = yz::plat::script_command(u"C:\\x y\\z.bat");
  ASSERT_TRUE(s.has_value());
#if defined(YZ_TEST_UNDER_WINE)
  // Under Wine the command is cmd from the system folder with /d /c, and the script path sits
  // inside an extra pair of quotes. Elsewhere it is /bin/sh, with the path as a single word
  // despite its blank.
  EXPECT_EQ(s->program, yz::plat::system_folder() + u"\\cmd.exe");
  EXPECT_EQ(s->command_line, u"\"" + s->program + u"\" /d /c \"\"C:\\x y\\z.bat\"\"");
#else
  EXPECT_EQ(s->program, u"/bin/sh");
  EXPECT_EQ(yz::plat::split_command_line(s->command_line),
            (std::vector<std::u16string>{u"/bin/sh", u"C:\\x y\\z.bat"}));
#endif
}

int main(int argc, char** argv) {
  // This branch comes before InitGoogleTest, so a child copy never parses arguments or runs tests.
  if (IsChild()) return ChildMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

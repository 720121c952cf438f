// The download flow end to end: the updater's connection to sim/update_server
// over loopback, staging into a temporary install folder, China standard
// time.  Fresh install, nothing new, a newer server file, an absent broker,
// and the faults the server can be told to make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/sim/update_server.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"
#include "yz/upd/download_link.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/status.h"
#include "yz/upd/sync_net.h"
#include "yz/upd/thread.h"
#include "yz_test.h"

using namespace yz::upd;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

// The zone is set once, at static initialization, before any test converts a date; putenv keeps
// the pointer it is given rather than a copy, so the string must be a static buffer that outlives
// every test. SetUp asserts the flag so the initializer is not dropped as unused.
const bool kZone = [] {
  static char tz[] = "TZ=CST-8";
  putenv(tz);
  return true;
}();

// Records each callback as a text line such as "result 4" or "timer 500", so a test can compare
// the whole sequence with one vector; the callbacks arrive on the download thread while the test
// thread polls Events().
class LockedReporter : public DownloadReporter {
 public:
  void PostUpdateState(int state) override { Add("state " + std::to_string(state)); }
  void PostDownloadResult(int code) override { Add("result " + std::to_string(code)); }
  void RestartRecheckTimer(std::uint32_t ms) override { Add("timer " + std::to_string(ms)); }
  // Returns a copy taken under the lock, so the caller can read it while the download thread keeps
  // appending.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    events_.clear();
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(std::move(e));
  }
  std::mutex lock_;
  std::vector<std::string> events_;
};

// Deterministic pseudo-random content: the same n and seed always give the same bytes, so a
// downloaded file can be compared byte for byte with what SetUp wrote to the server folder. Each
// byte is taken from the high half of the running value.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned v = seed;
  for (auto& c : s) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return s;
}

// `date` of coreutils: the seconds of a China standard time.
std::string DateSeconds(const std::string& when) {
  std::string out;
  // Returns "?" when the command fails, which then fails any comparison instead of matching. The
  // trailing newline of date's output is trimmed, so "2024-03-05 12:00:00" gives exactly
  // "1709611200".
  if (!yz::test::RunCommand("TZ=CST-8 date -d '" + when + "' +%s", &out)) return "?";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Little-endian UTF-16 bytes with no byte-order mark: u"a|" becomes 'a', 0, '|', 0. Callers
// prepend "\xFF\xFE" themselves when building an expected Replace.lst.
std::string Utf16(std::u16string_view text) {
  std::string b;
  for (char16_t c : text) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

// Every file below folder, relative, with '/'.
void Walk(const std::u16string& folder, const std::string& prefix, std::set<std::string>& out) {
  std::vector<yz::plat::DirEntry16> entries;
  yz::plat::list_dir(folder, entries);
  for (const auto& e : entries) {
    // Names are joined with '/' whatever separator the platform uses, so sets taken before and
    // after a flow compare as plain strings.
    const std::string rel = prefix + U8(e.name);
    if (e.is_dir) Walk(yz::plat::join(folder, e.name), rel + "/", out);
    else out.insert(rel);
  }
}

class SimFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kZone);
    ASSERT_TRUE(StartNetwork());
    // Paths use backslashes, matching the paths the downloader builds and the status texts it
    // reports.
    config.updateFolder = dir / u"Update";
    config.mainProgramPath = dir / u"Main\\main.exe";
    yz::plat::create_dirs(config.updateFolder + u"\\Download");
    yz::plat::create_dirs(dir / u"Main");
    config.qsid = 123;
    config.clientType = 2;
    config.connectTimeout = 5000;
    config.sendTimeout = 5000;
    config.receiveTimeout = 5000;
    dir.Write(u"server\\a.dll", a_);
    dir.Write(u"server\\b.txt", b_);
    dir.Write(u"server\\c.yzz", "xyz");
    dir.Write(u"server\\same.dll", "same");
    // Installed already with the server's time: not fetched.
    dir.Write(u"Main\\same.dll", "same");
    // 1709611200 is 2024-03-05 12:00:00 in this zone (the fresh-install test checks this), the
    // same date and time the scenario gives same.dll, so the installed copy counts as current and
    // is not fetched.
    ASSERT_TRUE(yz::plat::set_mod_time(dir / u"Main\\same.dll", 1709611200));
  }

  // a_time replaces only a.dll's time field; passing "130000" makes the server's a.dll one hour
  // newer than a staged copy, which forces a staging reset. extra is appended after the notes
  // line, so fault settings such as "901.drop=2" can be added to any run.
  std::string Scenario(const std::string& extra = {}, const std::string& a_time = "120000") {
    return "version=99:1\nversion=123:7\nroot=" + U8(dir / u"server") +
           "\npayload=1000\nbatch=3\ncompress=1\n"
           "file=bin\\a.dll|$\\a.dll|20240305|" + a_time + "|1|0|a.dll\n"
           "file=doc/b.txt|$\\sub\\b.txt|20240306|083015|0|0|b.txt\n"
           "file=数据.yzz|$\\数据\\c.yzz|20231231|235959|1|0|c.yzz\n"
           "file=empty|$\\e.ini|20240101|000000|1|1|-\n"
           "file=same|$\\same.dll|20240305|120000|1|0|same.dll\n"
           "notes=release notes\n" + extra;
  }

  void StartServer(const std::string& scenario) {
    dir.Write(u"scenario.txt", scenario);
    // The sim starts only on the first call; later calls just rewrite scenario.txt at the path the
    // running sim was given, and the server keeps the same port.
    const std::uint16_t port = server.Port() ? server.Port() : server.Start(U8(dir / u"scenario.txt"));
    ASSERT_NE(port, 0);
    config.servers.clear();
    UpdateServerEntry e;
    const std::u16string host = u"127.0.0.1";
    std::copy(host.begin(), host.end(), e.host);
    e.port = port;
    config.servers.push_back(e);
  }

  // One flow on the download thread, as the dialog starts it.
  int RunFlow() {
    YZSyncNet net;
    EXPECT_TRUE(net.InitNetwork());
    SyncNetLink link(net);
    UpdateDownloader d(config, link, reporter);
    YZThread thread;
    d.SetDownloadThread(&thread);
    // Cleared before the thread starts, so Events() holds only this flow's callbacks.
    reporter.Clear();
    // -9999 marks a thread that never started; tests assert 0, so this fails them without waiting.
    if (thread.Start(DownloadFlow, &d, u"升级下载") != 1) return -9999;
    // The flow counts as finished at its first reported event; up to 30 s are allowed before the
    // thread is stopped.
    EXPECT_TRUE(yz::test::WaitUntil([&] { return !reporter.Events().empty(); }, 30000));
    thread.Stop(15000);
    net.Close();
    // Read after Stop, so the list is no longer changed by the download thread.
    last_downloads = d.DownloadList();
    return 0;
  }

  struct Server {
    yz::sim::UpdateServerSim sim;
    std::uint16_t port = 0;
    // A port of 0 means the sim has not been started yet.
    std::uint16_t Port() const { return port; }
    std::uint16_t Start(const std::string& path) { return port = sim.Start(path); }
  };

  ScratchFolder dir;
  UpdateConfig config;
  Server server;
  LockedReporter reporter;
  std::vector<DownloadEntry> last_downloads;
  // 2500 bytes come in three 894-byte pages: 894 + 894 + 712.
  const std::string a_ = Bytes(2500, 7);
  const std::string b_ = std::string(3000, 'b') + Bytes(1200, 9);
};

// A connection that fails in the network (a TCP connect to the broadcast
// address: no route) names the server and the system's error.
TEST_F(SimFlow, ANetworkErrorNamesTheServerAndTheCause) {
  config.servers.clear();
  UpdateServerEntry e;
  const std::u16string host = u"255.255.255.255";
  std::copy(host.begin(), host.end(), e.host);
  e.port = 7711;
  config.servers.push_back(e);
  ASSERT_EQ(RunFlow(), 0);
  const std::u16string line = GetStatusLine();
  const std::u16string start = u"网络错误！(升级服务器255.255.255.255:7711，ErrorCode: ";
  ASSERT_EQ(line.substr(0, start.size()), start) << U8(line);
  // The error code after the prefix must not begin with '0', so a zero or missing system error
  // fails the test.
  EXPECT_NE(line.substr(start.size(), 1), u"0") << U8(line);
  EXPECT_EQ(line.back(), u')') << U8(line);
}

TEST_F(SimFlow, FreshInstallThenNothingNewThenNewerServerFile) {
  // Skips the test when no coreutils date is available, since every expected timestamp comes from
  // it.
  YZ_REQUIRE_PEER(yz::test::RunCommand("date +%s"), "coreutils date");
  StartServer(Scenario());
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 4"});
  const std::u16string dl = config.updateFolder + u"\\Download\\";
  EXPECT_EQ(yz::test::ReadBytes(dl + u"a.dll"), a_);
  EXPECT_EQ(yz::test::ReadBytes(dl + u"sub\\b.txt"), b_);
  EXPECT_EQ(yz::test::ReadBytes(dl + u"数据\\c.yzz"), "xyz");
  EXPECT_EQ(yz::test::ReadBytes(dl + u"e.ini"), "");
  // same.dll is left out because Main already holds it with the server's time.
  EXPECT_FALSE(yz::plat::exists(dl + u"same.dll"));
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Descript.txt"), "release notes");
  // Files of several pages and batches: a.dll is three 894-byte pages, a
  // batch end and a repeat; b.txt travels compressed.
  EXPECT_GE(server.sim.Requests(901), 5u);

  const std::string sa = DateSeconds("2024-03-05 12:00:00"), sb = DateSeconds("2024-03-06 08:30:15"),
                    sc = DateSeconds("2023-12-31 23:59:59"), se = DateSeconds("2024-01-01 00:00:00");
  EXPECT_EQ(sa, "1709611200");
  const std::string want = "\xFF\xFE" + Utf16(u"a.dll|" + U16(sa) + u"|1\nsub\\b.txt|" + U16(sb) + u"|0\n数据\\c.yzz|" +
                                                U16(sc) + u"|1\ne.ini|" + U16(se) + u"|1\n");
  // Compared as hex so that a mismatch shows the UTF-16 bytes. Four lines are expected (a.dll,
  // b.txt, c.yzz, e.ini), in scenario order, each as path|seconds|flag.
  EXPECT_EQ(yz::test::Hex(yz::test::ReadBytes(config.updateFolder + u"\\Replace.lst")), yz::test::Hex(want));
  std::int64_t t = 0;
  ASSERT_TRUE(yz::plat::get_mod_time(dl + u"sub\\b.txt", t));
  EXPECT_EQ(std::to_string(t), sb);
  ASSERT_TRUE(yz::plat::get_mod_time(dl + u"e.ini", t));
  EXPECT_EQ(std::to_string(t), se);
  EXPECT_TRUE(config.askUpdate);

  // The same release again: nothing to fetch.
  const std::uint32_t fetched = server.sim.Requests(901);
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 4"});
  EXPECT_EQ(GetStatusLine(), u"不需要下载升级文件！(最新的升级文件已经下载到本地)");
  // An unchanged count of 901 requests proves that the second flow fetched no page.
  EXPECT_EQ(server.sim.Requests(901), fetched);

  // a.dll newer on the server: staging is reset and fetched again.
  StartServer(Scenario({}, "130000"));
  // A file under Backup must survive the reset of staging; only the Download content and
  // Replace.lst are rebuilt.
  dir.Write(u"Update\\Backup\\kept.dll", "original");
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 4"});
  EXPECT_EQ(yz::test::ReadBytes(dl + u"a.dll"), a_);
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Backup\\kept.dll"), "original");
  const std::string want2 = "\xFF\xFE" + Utf16(u"a.dll|" + U16(DateSeconds("2024-03-05 13:00:00")) + u"|1\nsub\\b.txt|" +
                                                 U16(sb) + u"|0\n数据\\c.yzz|" + U16(sc) + u"|1\ne.ini|" + U16(se) + u"|1\n");
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Replace.lst"), want2);
}

// A reset of outdated staging first undoes an apply that did not end (here
// one stopped after moving a.dll's original to Backup): the original comes
// back before staging goes.
TEST_F(SimFlow, StagingResetUndoesAnInterruptedApply) {
  StartServer(Scenario());
  ASSERT_EQ(RunFlow(), 0);
  dir.Write(u"Update\\Backup\\a.dll", "original");
  // A one-line record naming a.dll, in the same BOM-prefixed UTF-16 form as Replace.lst.
  dir.Write(u"Update\\Apply.rec", "\xFF\xFE" + Utf16(u"P|a.dll\n"));
  StartServer(Scenario({}, "130000"));
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(yz::test::ReadBytes(dir / u"Main\\a.dll"), "original");
  EXPECT_FALSE(yz::plat::exists(config.updateFolder + u"\\Apply.rec"));
  EXPECT_FALSE(yz::plat::exists(config.updateFolder + u"\\Backup"));
}

TEST_F(SimFlow, AbsentBrokerStopsAfterTheVersionList) {
  // 555 matches neither version line (99 and 123), so the flow ends after the single 902 request,
  // and 900 and 901 are never sent.
  config.qsid = 555;
  StartServer(Scenario());
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 4"});
  EXPECT_EQ(server.sim.Requests(902), 1u);
  EXPECT_EQ(server.sim.Requests(900), 0u);
  EXPECT_EQ(server.sim.Requests(901), 0u);
  EXPECT_FALSE(HasReplaceList(config));
}

TEST_F(SimFlow, DropMidFileThenFromOffsetZero) {
  StartServer(Scenario("901.drop=2\n"));
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 3"});
  EXPECT_EQ(GetStatusLine(), u"服务器已关闭连接！");
  EXPECT_FALSE(HasReplaceList(config));
  // Two of a.dll's pages arrived.
  EXPECT_EQ(yz::plat::file_size(config.updateFolder + u"\\Download\\a.dll"), 2 * 894);

  StartServer(Scenario());
  ASSERT_EQ(RunFlow(), 0);
  EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 4"});
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Download\\a.dll"), a_);
  ASSERT_FALSE(last_downloads.empty());
  // received equals the full 2500 bytes, so the second flow fetched from offset 0 rather than
  // resuming at 1788.
  EXPECT_EQ(last_downloads[0].received, a_.size());  // all of it in this flow, from 0
  std::vector<ReplaceEntry> list;
  EXPECT_EQ(ReadReplaceList(config, list), 4);
}

TEST_F(SimFlow, ServerFaults) {
  struct Row {
    const char* extra;
    int receiveTimeout;
    const char* result;
    std::u16string_view status;
  };
  const Row rows[] = {
      {"901.badcrc=1\n", 5000, "result 3", u"解压网络数据失败！"},
      {"901.delay=1500\n", 300, "result 3", u"接收数据超时！"},
      {"900.code=-400\n", 5000, "state 4", u"服务器正在初始化！过30分钟后重连..."},
      {"901.code=-7\n", 5000, "result 3", u"升级服务器返回错误！"},
      {"901.sizechange=1\n", 5000, "result 3", u"升级服务器返回错误！"},
      {"901.firstoffset=5\n", 5000, "result 3", u"升级服务器返回错误！"},
      {"901.pages=300,302\n", 5000, "result 3", u"服务器返回数据帧号错误！"},
      {"900.pages=201\n", 5000, "result 3", u"服务器返回数据帧号错误！"},
      {"902.pages=201\n", 5000, "result 3", u"服务器返回数据帧号错误！"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.extra);
    // Each row starts with no staging, so a partial file from the row before cannot change this
    // row's outcome.
    DeleteFolderTree(config.updateFolder);
    // Only the delay row lowers the timeout: 300 ms against a 1500 ms server delay.
    config.receiveTimeout = r.receiveTimeout;
    StartServer(Scenario(r.extra));
    ASSERT_EQ(RunFlow(), 0);
    // Only the last event is checked; the 900.code=-400 row ends with "state 4" instead of a
    // result.
    EXPECT_EQ(reporter.Events().back(), r.result);
    EXPECT_EQ(GetStatusLine(), r.status);
    EXPECT_FALSE(HasReplaceList(config));
  }
}

// Hostile file lists: refused whole, nothing written anywhere.
TEST_F(SimFlow, HostileEntriesWriteNothing) {
  // Each path is added as one extra entry to an otherwise valid list. "$\\A.DLL" differs from the
  // existing "$\\a.dll" only in case.
  const std::string hostile[] = {"$\\..\\..\\x", "..\\\\x", "C:\\x", "\\\\host\\x", "$\\a:b", "$\\nul",
                                 "$\\" + std::string(90, 'L'), "$\\A.DLL"};
  std::set<std::string> before;
  Walk(dir.path(), "", before);
  // StartServer writes scenario.txt after this walk, so it is added here for the sets to match.
  before.insert("scenario.txt");
  for (const std::string& bad : hostile) {
    SCOPED_TRACE(bad);
    StartServer(Scenario("file=evil|" + bad + "|20990101|000000|1|1|a.dll\n"));
    ASSERT_EQ(RunFlow(), 0);
    EXPECT_EQ(reporter.Events(), std::vector<std::string>{"result 3"});
    EXPECT_EQ(GetStatusLine(), u"升级服务器返回错误！");
    std::set<std::string> after;
    Walk(dir.path(), "", after);
    EXPECT_EQ(after, before);
    // The counter is never reset between rows, so it stays at 0 only if no row fetched any page.
    EXPECT_EQ(server.sim.Requests(901), 0u);
  }
}

}  // namespace

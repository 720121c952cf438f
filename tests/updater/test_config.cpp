// The configuration record over real ini files in a scratch folder, the
// packed proxy block against Python's struct, and the command-line parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/path.h"
#include "yz/platform/profile.h"
#include "yz/upd/config.h"
#include "yz/upd/log.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::upd;
using yz::test::ReadBytes;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

// Joins two parts with the platform separator and no normalising, so an expected path compares
// exactly with the one LoadConfig builds. For example, Sep(dir, u"Update") is dir, then the
// separator, then Update.
std::u16string Sep(std::u16string_view a, std::u16string_view b) {
  std::u16string out(a);
  out += yz::plat::kPathSep16;
  out += b;
  return out;
}

// An updater "installed" in a scratch folder: its program path, its ini and
// the other files beside it.
class Install {
 public:
  // folder_ is declared before exe_, so it is built first and the scratch folder already exists
  // when exe_ is formed from it. Swapping the two member declarations would make exe_ read a
  // member that has not been built yet.
  Install() : exe_(folder_ / u"YzUpdate.exe") {}
  void Write(std::u16string_view name, const std::string& lines) { folder_.Write(name, lines); }
  void Ini(const std::string& lines) { Write(u"YzUpdate.ini", lines); }
  // LoadConfig is given only exe_ as the program path, so every path it derives lands in the
  // scratch folder. The seed lambda stands in for the random source, which makes the picked
  // interval known ahead of time. A failed load is recorded as a test failure, but the partly
  // filled record is still returned.
  UpdateConfig Load(const char16_t* commandLine = u"", std::uint32_t seed = 1) {
    UpdateConfig c;
    ConfigSources s;
    s.exePath = exe_;
    s.seed = [seed] { return seed; };
    EXPECT_TRUE(LoadConfig(c, commandLine, s));
    return c;
  }
  // Reads the ini on disk rather than the record, so a test can check what the load or WriteStatus
  // wrote back. Callers pass -100 as the fallback because no value they expect can equal it.
  int IniInt(const char16_t* section, const char16_t* key, int fallback) const {
    return static_cast<int>(yz::plat::get_private_profile_int(section, key, fallback, Ini().c_str()));
  }
  std::u16string Ini() const { return folder_ / u"YzUpdate.ini"; }
  const std::u16string& dir() const { return folder_.path(); }
  const std::u16string& exe() const { return exe_; }

 private:
  ScratchFolder folder_;
  std::u16string exe_;
};

// The first value of the C run-time generator seeded with 1 is 41.
constexpr int kIntervalOfSeed1 = 41 % 30 + 30;

// With no ini, every field takes its default, the ini is created, and the interval picked from the
// seed is stored in it. With seed 1 the first generated value is 41, which gives 41 % 30 + 30 = 41
// minutes.
TEST(UpdConfig, NoIniGivesDefaultsAndStoresTheInterval) {
  Install in;
  const UpdateConfig c = in.Load(u"-H");
  EXPECT_EQ(c.exePath, in.exe());
  EXPECT_EQ(c.iniPath, Sep(in.dir(), u"YzUpdate.ini"));
  EXPECT_EQ(c.mainProgramPath, Sep(in.dir(), u"YzMain.app"));
  EXPECT_EQ(c.updateFolder, Sep(in.dir(), u"Update"));
  EXPECT_EQ(c.mainWindowClass, u"YZ_8R_Client_MainWnd_Class");
  EXPECT_EQ(c.dataExt, u".yzz");
  EXPECT_EQ(c.clientType, 3);
  EXPECT_EQ(c.clientVersion, 0);
  EXPECT_EQ(c.connectTimeout, 15000);
  EXPECT_EQ(c.sendTimeout, 15000);
  EXPECT_EQ(c.receiveTimeout, 15000);
  EXPECT_TRUE(c.hideProcessWindows);
  EXPECT_FALSE(c.askUpdateRightNow);
  EXPECT_TRUE(c.downloadUrl.empty());
  EXPECT_TRUE(c.quiet);
  EXPECT_EQ(c.commandLine, u"-H");
  EXPECT_EQ(c.mutexName, MutexNameOfPath(in.exe()));
  // The name depends only on the program path and always has 32 units, so two updaters in one
  // folder share it.
  EXPECT_EQ(c.mutexName.size(), 32u);
  // The missing file is named once, with the default the main program takes.
  ASSERT_EQ(c.pendingWarnings_.size(), 1u);
  // The search text holds the ini path followed by the closing quote and the missing-file wording,
  // so it checks both that the path is named and where it sits in the message.
  EXPECT_NE(c.pendingWarnings_[0].find(in.Ini() + u"\"不存在"), std::u16string::npos) << U8(c.pendingWarnings_[0]);
  EXPECT_EQ(c.intervalMinutes, kIntervalOfSeed1);
  // The file was absent before the load; its presence now, with the interval read back below,
  // shows the load wrote it.
  EXPECT_TRUE(yz::plat::exists(in.Ini()));
  EXPECT_EQ(in.IniInt(u"Update", u"IntervalMinutes", -100), kIntervalOfSeed1);
}

// Leftover copies are named <ini>.<pid>.<n>.tmp. Only a copy whose name has exactly that form and
// whose pid belongs to no running process is removed.
TEST(UpdConfig, LoadRemovesTheIniCopiesOfWritesCutShort) {
  Install in;
  in.Ini("[Update]\r\nIntervalMinutes=40\r\n");
  // No process has the first number (above Linux's largest, and not one
  // Windows gives out); the second is this process's.
  const std::string mine = std::to_string(yz::plat::current_process_id());
  const std::string ended = "YzUpdate.ini.2147483644.3.tmp";
  // Each kept name breaks one part of that rule: a live pid (this process), a pid that is not a
  // number, a missing counter, an extra suffix after .tmp, and a different base name.
  const std::vector<std::string> kept = {"YzUpdate.ini." + mine + ".0.tmp", "YzUpdate.ini.x.3.tmp",
                                         "YzUpdate.ini.2147483644.tmp", "YzUpdate.ini.2147483644.3.tmp.bak",
                                         "Other.ini.2147483644.3.tmp"};
  in.Write(U16(ended), "[Update]\r\n");
  for (const auto& name : kept) in.Write(U16(name), "x");
  const UpdateConfig c = in.Load();
  EXPECT_EQ(c.intervalMinutes, 40);
  EXPECT_FALSE(yz::plat::exists(Sep(in.dir(), U16(ended))));
  for (const auto& name : kept) EXPECT_TRUE(yz::plat::exists(Sep(in.dir(), U16(name)))) << name;
}

TEST(UpdConfig, EveryKeyRead) {
  Install in;
  // The timeout keys are spelled SendsTimeout and ReceivesTimeout here because those are the names
  // the loader reads. A relative MainApp is joined to the updater folder with its backslash left
  // as written.
  in.Ini("[StartInfo]\r\nMainApp=bin\\Term.exe\r\nClassName=Cls\r\n"
         "[Update]\r\nPath=Stage\r\nYzDataExt=.dat\r\nIntervalMinutes=7\r\nConnectTimeout=100\r\n"
         "SendsTimeout=200\r\nReceivesTimeout=300\r\nHideProcWnd=0\r\nAskUpdateRightNow=2\r\n"
         "[ClientInfo]\r\nClientType=9\r\nVersion=12\r\n"
         "[DownloadInfo]\r\nDownLoadURL=http://page.invalid/x\r\n");
  const UpdateConfig c = in.Load();
  EXPECT_EQ(c.mainProgramPath, Sep(in.dir(), u"bin\\Term.exe"));
  EXPECT_EQ(c.mainWindowClass, u"Cls");
  EXPECT_EQ(c.updateFolder, Sep(in.dir(), u"Stage"));
  EXPECT_EQ(c.dataExt, u".dat");
  EXPECT_EQ(c.intervalMinutes, 7);
  EXPECT_EQ(c.connectTimeout, 100);
  EXPECT_EQ(c.sendTimeout, 200);
  EXPECT_EQ(c.receiveTimeout, 300);
  EXPECT_FALSE(c.hideProcessWindows);
  // The ini holds 2, so any nonzero value turns this flag on.
  EXPECT_TRUE(c.askUpdateRightNow);
  EXPECT_EQ(c.clientType, 9);
  EXPECT_EQ(c.clientVersion, 12);
  EXPECT_EQ(c.downloadUrl, u"http://page.invalid/x");
}

// An interval below 1 is replaced by a pick in 30..59 taken from the injected seed, and the pick
// is written back to the ini. A value of 1 or more is kept as it is.
TEST(UpdConfig, IntervalBelowOneIsPickedAndWrittenBack) {
  const struct {
    const char* value;
    std::uint32_t seed;
    int want;
  } table[] = {
      {"0", 1, kIntervalOfSeed1},
      {"-1", 1, kIntervalOfSeed1},
      {"0", 12345, (((12345u * 214013u + 2531011u) >> 16) & 0x7FFF) % 30 + 30},
      {"1", 1, 1},
      {"90", 1, 90},
  };
  // The third row traces the generator for seed 12345. First, 12345 * 214013 + 2531011 =
  // 2644521496. Shifting right by 16 gives 40352, and masking with 0x7FFF gives 7584. Finally,
  // 7584 % 30 = 24, and 24 + 30 = 54.
  for (const auto& row : table) {
    Install in;
    in.Ini(std::string("[Update]\r\nIntervalMinutes=") + row.value + "\r\n");
    const UpdateConfig c = in.Load(u"", row.seed);
    EXPECT_EQ(c.intervalMinutes, row.want) << row.value;
    EXPECT_EQ(in.IniInt(u"Update", u"IntervalMinutes", -100), row.want) << row.value;
    // This holds for every row, whichever branch produced the value.
    EXPECT_GE(c.intervalMinutes, 1);
  }
}

// In this table, Path falls back to Update with exactly one warning when it is empty, names the
// updater folder or a parent, is rooted or carries a drive, or names the main program's folder or
// a folder above it (compared without case). A subfolder of the main program's folder passes. An
// accepted path is joined as written, dots included.
TEST(UpdConfig, StagingFolderThatCouldBeTheInstallIsRefused) {
  const struct {
    const char* lines;
    const char16_t* staging;  // expected, relative to the updater folder
  } table[] = {
      {"[Update]\r\nPath=\r\n", u"Update"},
      {"[Update]\r\nPath=.\r\n", u"Update"},
      {"[Update]\r\nPath=.\\\r\n", u"Update"},
      {"[Update]\r\nPath=..\r\n", u"Update"},
      {"[Update]\r\nPath=..\\Other\r\n", u"Update"},
      {"[Update]\r\nPath=Stage\\..\\..\r\n", u"Update"},
      {"[Update]\r\nPath=Stage\\..\r\n", u"Update"},
      {"[Update]\r\nPath=C:\\Stage\r\n", u"Update"},
      {"[Update]\r\nPath=\\Stage\r\n", u"Update"},
      {"[Update]\r\nPath=/tmp/Stage\r\n", u"Update"},
      {"[StartInfo]\r\nMainApp=Bin\\Term.exe\r\n[Update]\r\nPath=bin\r\n", u"Update"},
      {"[StartInfo]\r\nMainApp=Bin\\Sub\\Term.exe\r\n[Update]\r\nPath=.\\BIN\r\n", u"Update"},
      {"[Update]\r\nPath=Stage\r\n", u"Stage"},
      {"[Update]\r\nPath=.\\Stage\\Next\r\n", u".\\Stage\\Next"},
      {"[StartInfo]\r\nMainApp=Bin\\Term.exe\r\n[Update]\r\nPath=Bin\\Stage\r\n", u"Bin\\Stage"},
  };
  for (const auto& row : table) {
    Install in;
    in.Ini(row.lines);
    const UpdateConfig c = in.Load();
    EXPECT_EQ(c.updateFolder, Sep(in.dir(), row.staging)) << row.lines;
    // A row is treated as refused exactly when its expected folder is the default, so every other
    // row must load with no warning.
    const bool refused = std::u16string_view(row.staging) == u"Update";
    ASSERT_EQ(c.pendingWarnings_.size(), refused ? 1u : 0u) << row.lines;
  }
}

// In this table, an existing folder is accepted only when it holds updater entries and nothing
// else. An empty existing folder, a plain file, and a folder with a foreign file beside Download
// are all refused. A folder not yet on disk passes, and so does the default Update, even with a
// foreign file in it.
TEST(UpdConfig, StagingFolderThatIsAnExistingFolderOfTheUsersIsRefused) {
  const struct {
    const char* path;
    std::vector<const char16_t*> files;  // made before the load
    bool refused;
  } table[] = {
      {"yz", {u"yz\\loginsys.ini"}, true},
      {"data", {u"data\\quotes.dat", u"data\\Download\\x.bin"}, true},
      {"res\\new", {u"res\\new\\"}, true},  // empty, but there
      {"Stage", {u"Stage\\Replace.lst", u"Stage\\Download\\a.dll", u"Stage\\Backup\\", u"Stage\\Descript.txt"}, false},
      {"Stage", {u"Stage\\Download\\", u"Stage\\notes.txt"}, true},
      {"Stage", {u"Stage"}, true},  // a file
      {"Stage\\Next", {}, false},  // made later by the updater
      {"Update", {u"Update\\mine.txt"}, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.path);
    Install in;
    in.Ini(std::string("[Update]\r\nPath=") + row.path + "\r\n");
    for (const char16_t* f : row.files) {
      const std::u16string_view name(f);
      // A trailing backslash marks a folder to create rather than a file to write. The backslash
      // is dropped before create_dirs, and in.Write makes any parent folders a file name needs.
      if (name.ends_with(u"\\")) {
        yz::plat::create_dirs(Sep(in.dir(), name.substr(0, name.size() - 1)));
      } else {
        in.Write(name, "x");
      }
    }
    const UpdateConfig c = in.Load();
    EXPECT_EQ(c.updateFolder, Sep(in.dir(), row.refused ? u"Update" : U16(row.path)));
    ASSERT_EQ(c.pendingWarnings_.size(), row.refused ? 1u : 0u);
    if (row.refused) {
      // The refusal message quotes the Path value exactly as written in the ini and names Update
      // as the replacement.
      EXPECT_EQ(c.pendingWarnings_[0],
                u"升级目录设置\"" + U16(row.path) + u"\"无效(是已有的非升级目录)，改用\"Update\"");
    }
  }
}

// Copies cut short in the staging folder are removed for both the replace list and the apply
// record, but only at its top level. A copy under Download, this process's own copy and the
// finished list all stay.
TEST(UpdConfig, LoadRemovesTheStagingListCopiesOfWritesCutShort) {
  Install in;
  in.Ini("[Update]\r\nIntervalMinutes=40\r\n");
  const std::string mine = std::to_string(yz::plat::current_process_id());
  const std::vector<std::string> ended = {"Update\\Replace.lst.2147483644.3.tmp", "Update\\Apply.rec.2147483644.0.tmp"};
  const std::vector<std::string> kept = {"Update\\Replace.lst." + mine + ".0.tmp", "Update\\Replace.lst",
                                         "Update\\Download\\Replace.lst.2147483644.3.tmp"};
  for (const auto& name : ended) in.Write(U16(name), "x");
  for (const auto& name : kept) in.Write(U16(name), "x");
  const UpdateConfig c = in.Load();
  for (const auto& name : ended) EXPECT_FALSE(yz::plat::exists(Sep(in.dir(), U16(name)))) << name;
  for (const auto& name : kept) EXPECT_TRUE(yz::plat::exists(Sep(in.dir(), U16(name)))) << name;
}

// Paths that differ only in case give the same name, while a different folder gives a different
// one. Two scratch installs therefore never share a mutex.
TEST(UpdConfig, MutexNameFollowsTheFolderNotTheCase) {
  EXPECT_EQ(MutexNameOfPath(u"C:\\APP\\UPD.EXE"), u"5a488465fafa45f3dd58661da879cb2f");
  EXPECT_EQ(MutexNameOfPath(u"c:\\app\\upd.exe"), u"5a488465fafa45f3dd58661da879cb2f");
  EXPECT_EQ(MutexNameOfPath(u"C:\\App\\Upd.exe"), u"5a488465fafa45f3dd58661da879cb2f");
  EXPECT_NE(MutexNameOfPath(u"C:\\APP2\\UPD.EXE"), MutexNameOfPath(u"C:\\APP\\UPD.EXE"));
  Install a, b;
  EXPECT_NE(a.Load().mutexName, b.Load().mutexName);
}

// Servers come from ServerNum numbered entries, with the built-in default appended last. A missing
// Addr gives an empty host, and a missing or out-of-range port gives 7711. A ServerNum below 1
// lists only the default. An empty UpdateSrvCfg reads YzUpdate.ini itself, while a named file
// replaces its ServerInfo section.
TEST(UpdConfig, ServerListEntriesAndTheDefaultLast) {
  const std::u16string fallback = DefaultUpdateServer();
  // The default server is checked to sit under the reserved .invalid domain.
  EXPECT_NE(fallback.find(u".invalid"), std::u16string::npos) << U8(fallback);
  const struct {
    const char* ini;      // YzUpdate.ini
    const char* servers;  // servers.ini, when named
    std::vector<std::pair<std::u16string, int>> want;
  } table[] = {
      {"[ServerInfo]\r\nServerNum=2\r\nAddr1=a.example\r\nPort1=8000\r\n", nullptr,
       {{u"a.example", 8000}, {u"", 7711}, {fallback, 7711}}},
      {"[ServerInfo]\r\nServerNum=2\r\nAddr1=a.example\r\n", nullptr,
       {{u"a.example", 7711}, {u"", 7711}, {fallback, 7711}}},
      {"[ServerInfo]\r\nServerNum=-3\r\nAddr1=a.example\r\n", nullptr, {{fallback, 7711}}},
      {"", nullptr, {{fallback, 7711}}},
      {"[Update]\r\nUpdateSrvCfg=\r\n[ServerInfo]\r\nServerNum=1\r\nAddr1=b.example\r\nPort1=70000\r\n", nullptr,
       {{u"b.example", 7711}, {fallback, 7711}}},
      {"[Update]\r\nUpdateSrvCfg=servers.ini\r\n[ServerInfo]\r\nServerNum=1\r\nAddr1=not.this\r\n",
       "[ServerInfo]\r\nServerNum=1\r\nAddr1=c.example\r\nPort1=1\r\n", {{u"c.example", 1}, {fallback, 7711}}},
  };
  for (const auto& row : table) {
    Install in;
    in.Ini(row.ini);
    if (row.servers) in.Write(u"servers.ini", row.servers);
    UpdateConfig c = in.Load();
    c.servers.push_back({});  // rebuilt from nothing
    LoadServerList(c);
    ASSERT_EQ(c.servers.size(), row.want.size()) << row.ini;
    for (std::size_t i = 0; i < row.want.size(); ++i) {
      // The host is converted to u16string so the comparison and the failure message work whatever
      // type the field has.
      EXPECT_EQ(std::u16string(c.servers[i].host), row.want[i].first) << row.ini << " #" << i;
      EXPECT_EQ(c.servers[i].port, row.want[i].second) << row.ini << " #" << i;
    }
  }
}

// A YzUpdate.ini the updater cannot use, whole or in part: one log line
// names the file and what it could not use, and the default taken.
TEST(UpdConfig, AnUnusableIniIsNamedInOneLogLine) {
  ScratchFolder logs;
  ASSERT_TRUE(CYzLog::Instance().Init(logs.path(), nullptr));
  std::string noise;
  std::uint32_t state = 12345;
  // A fixed linear recurrence yields 4096 repeatable bytes, each the top byte of the state, for
  // the random-bytes row.
  for (int i = 0; i < 4096; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  const struct {
    const char* name;
    std::string ini;  // empty: no file
    std::u16string says;
    std::u16string mainApp;
    std::uint16_t port;  // of the first server, 0: none configured
  } table[] = {
      {"missing", "", u"\"不存在或无法读取，各项取默认值（[StartInfo] MainApp为\"YzMain.app\"）", u"YzMain.app", 0},
      {"random bytes", noise, u"MainApp为\"YzMain.app\"", u"YzMain.app", 0},
      {"header without ]", "[StartInfo\r\nMainApp=Terminal\r\n",
       u"\"第1行\"[StartInfo\"缺少\"]\"，其下各项取默认值（[StartInfo] MainApp为\"YzMain.app\"）", u"YzMain.app", 0},
      {"port out of range", "[StartInfo]\r\nMainApp=Terminal\r\n[ServerInfo]\r\nServerNum=1\r\nAddr1=a.example\r\nPort1=99999\r\n",
       u"\"中[ServerInfo] Port1=99999不是端口，取默认值7711", u"Terminal", 7711},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Install in;
    if (!row.ini.empty()) in.Ini(row.ini);
    // Every row writes to the one shared log, so the line count taken before each load marks where
    // that row's lines begin.
    const std::size_t before = yz::test::LogLines(CYzLog::Instance().MainPath()).size();
    UpdateConfig c = in.Load();
    // Warnings gathered during the load reach the log only through LogStartupWarnings.
    // LoadServerList adds its own line for the bad port.
    LogStartupWarnings(c);
    LoadServerList(c);
    EXPECT_EQ(c.mainProgramPath, Sep(in.dir(), row.mainApp));
    if (row.port != 0) {
      ASSERT_GE(c.servers.size(), 2u);
      EXPECT_EQ(c.servers[0].port, row.port);
    }
    const auto lines = yz::test::LogLines(CYzLog::Instance().MainPath());
    ASSERT_GE(lines.size(), before);
    int named = 0;
    for (std::size_t i = before; i < lines.size(); ++i) {
      // Only lines with the default-taken phrase are counted. Each must name the ini path and the
      // row's text, and each row must produce exactly one such line.
      if (lines[i].find(u"取默认值") == std::u16string::npos) continue;
      ++named;
      EXPECT_NE(lines[i].find(in.Ini()), std::u16string::npos) << U8(lines[i]);
      EXPECT_NE(lines[i].find(row.says), std::u16string::npos) << U8(lines[i]);
    }
    EXPECT_EQ(named, 1);
  }
}

// A huge ServerNum is clamped to kMaxServerNum entries, and the default server still follows as
// the last entry.
TEST(UpdConfig, HugeServerNumIsCapped) {
  Install in;
  in.Ini("[ServerInfo]\r\nServerNum=2000000000\r\nAddr300=late.example\r\n");
  UpdateConfig c = in.Load();
  LoadServerList(c);
  ASSERT_EQ(c.servers.size(), static_cast<std::size_t>(kMaxServerNum) + 1);
  EXPECT_EQ(std::u16string(c.servers.back().host), DefaultUpdateServer());
}

TEST(UpdConfig, ProxyBlockCases) {
  const struct {
    const char* ini;    // YzUpdate.ini
    const char* proxy;  // the proxy file
    const char16_t* proxyName;
    std::uint8_t type;
    const char* address;
    int port;
    bool auth;
    const char* user;
    const char* password;
  } table[] = {
      // Type 0: nothing else is read.
      {"", "[ProxySrvInfo]\r\nType=0\r\nAddr=1.2.3.4\r\nPort=8080\r\n", u"user_config.ini", 0, "", 0, false, "", ""},
      // An empty ProxySrvCfg value and a missing key both mean user_config.ini.
      {"[Update]\r\nProxySrvCfg=\r\n", "[ProxySrvInfo]\r\nType=3\r\nAddr=1.2.3.4\r\nPort=8080\r\n",
       u"user_config.ini", 3, "1.2.3.4", 8080, false, "", ""},
      {"[Update]\r\nProxySrvCfg=other.ini\r\n", "[ProxySrvInfo]\r\nType=1\r\n", u"other.ini", 1, "127.0.0.1", 0,
       false, "", ""},
      // Auth 0: the credentials are not read.
      {"", "[ProxySrvInfo]\r\nType=2\r\nAddr=p\r\nPort=1080\r\nAuth=0\r\nUserID=u\r\nPassword=pw\r\n",
       u"user_config.ini", 2, "p", 1080, false, "", ""},
      {"", "[ProxySrvInfo]\r\nType=2\r\nAddr=p\r\nPort=1080\r\nAuth=5\r\nUserID=user\r\nPassword=pass word\r\n",
       u"user_config.ini", 2, "p", 1080, true, "user", "pass word"},
      {"", "[ProxySrvInfo]\r\nType=258\r\n", u"user_config.ini", 2, "127.0.0.1", 0, false, "", ""},
  };
  // The second leg starts at byte 588, the size of one leg in the Python layout
  // '<B64siBi255si255s': 1 + 64 + 4 + 1 + 4 + 255 + 4 + 255 = 588. Two legs make 1176.
  for (const auto& row : table) {
    Install in;
    in.Ini(row.ini);
    in.Write(row.proxyName, row.proxy);
    UpdateConfig c = in.Load();
    // The password is set before LoadServerList, and the expected empty or file-given password
    // afterwards shows the block is rebuilt rather than patched.
    c.proxy.setPassword("stale");
    LoadServerList(c);
    const UpdateProxyConfig& p = c.proxy;
    EXPECT_EQ(p.type(), row.type) << row.proxy;
    EXPECT_STREQ(p.address(), row.address) << row.proxy;
    EXPECT_EQ(p.port(), row.port) << row.proxy;
    EXPECT_EQ(p.authenticate(), row.auth) << row.proxy;
    EXPECT_STREQ(p.user(), row.user) << row.proxy;
    // The length fields must match the stored text, so an empty user gives 0, not the field width.
    EXPECT_EQ(p.userLength(), static_cast<int>(std::strlen(row.user))) << row.proxy;
    EXPECT_STREQ(p.password(), row.password) << row.proxy;
    EXPECT_EQ(p.passwordLength(), static_cast<int>(std::strlen(row.password))) << row.proxy;
    if (row.type == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), p.size()), std::string(1176, '\0'));
    }
    // No gateway fields unless the kind is 5.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()) + 588, 588), std::string(588, '\0'));
  }
}

// Section names compare without case, so [PROXYSRVINFO] is [ProxySrvInfo]:
// the gateway keys sit in the one section.
TEST(UpdConfig, GatewayFieldsOfKindFiveAndLongTexts) {
  // A 64-byte address field holds at most 63 units and a 255-byte user field 254. The 80-unit
  // address and the 300-unit user are therefore cut, and userLength reports the cut length.
  Install in;
  const std::string longUser(300, 'u');
  in.Write(u"user_config.ini", "[ProxySrvInfo]\r\nType=5\r\nAddr=" + std::string(80, 'a') +
                                   "\r\nPort=81\r\nAuth=1\r\nUserID=" + longUser +
                                   "\r\nPassword=pw\r\nYZTYPE=2\r\nYZADDR=gw.example\r\n"
                                   "YZPORT=9000\r\nYZAUTH=0\r\nYZUSERID=gu\r\nYZPASSWORD=gp\r\n");
  UpdateConfig c = in.Load();
  LoadServerList(c);
  const UpdateProxyConfig& p = c.proxy;
  const std::size_t g = UpdateProxyConfig::kGateway;
  EXPECT_EQ(p.type(), 5);
  EXPECT_EQ(std::string(p.address()), std::string(63, 'a'));
  EXPECT_EQ(std::string(p.user()), std::string(254, 'u'));
  EXPECT_EQ(p.userLength(), 254);
  EXPECT_EQ(p.type(g), 2);
  EXPECT_STREQ(p.address(g), "gw.example");
  EXPECT_EQ(p.port(g), 9000);
  EXPECT_FALSE(p.authenticate(g));
  // Read whether or not YZAUTH is set.
  EXPECT_STREQ(p.user(g), "gu");
  EXPECT_STREQ(p.password(g), "gp");
  EXPECT_EQ(p.passwordLength(g), 2);
}

#if !defined(YZ_TEST_UNDER_WINE)
// Python packs the same two legs from the same file, little-endian and without padding. The block
// must match byte for byte, so any change to field order, width or byte order fails here.
TEST(UpdConfig, ProxyBlockEqualsPythonStruct) {
  YZ_REQUIRE_PEER(yz::test::HavePython(), "python3");
  Install in;
  in.Write(u"user_config.ini",
           "[ProxySrvInfo]\r\nType=5\r\nAddr=10.0.0.1\r\nPort=3128\r\nAuth=1\r\nUserID=alice\r\n"
           "Password=s3cret pw\r\nYZTYPE=1\r\nYZADDR=gw.example\r\nYZPORT=7000\r\n"
           "YZAUTH=1\r\nYZUSERID=bob\r\nYZPASSWORD=hunter2\r\n");
  UpdateConfig c = in.Load();
  LoadServerList(c);
  const std::u16string out = in.dir() + u"/expected.bin";
  const std::string script =
      "import configparser,struct,sys\n"
      "p=configparser.ConfigParser(interpolation=None); p.optionxform=str\n"
      "p.read(sys.argv[1])\n"
      "def leg(s,t,a,po,au,u,pw):\n"
      "  x=p[s]; user=x[u].encode(); pwd=x[pw].encode()\n"
      "  return struct.pack('<B64siBi255si255s',int(x[t])&255,x[a].encode(),int(x[po]),1 if int(x[au]) else 0,"
      "len(user),user,len(pwd),pwd)\n"
      "b=leg('ProxySrvInfo','Type','Addr','Port','Auth','UserID','Password')+"
      "leg('ProxySrvInfo','YZTYPE','YZADDR','YZPORT','YZAUTH','YZUSERID','YZPASSWORD')\n"
      "open(sys.argv[2],'wb').write(b)\n";
  in.Write(u"pack.py", script);
  std::string log;
  // The script's output is captured into log and printed only when the command fails.
  ASSERT_TRUE(yz::test::RunCommand("python3 '" + U8(in.dir()) + "/pack.py' '" + U8(in.dir()) +
                                       "/user_config.ini' '" + U8(out) + "'",
                                   &log))
      << log;
  const std::string want = ReadBytes(out);
  ASSERT_EQ(want.size(), 1176u);
  EXPECT_EQ(yz::test::Hex(c.proxy.data(), c.proxy.size()), yz::test::Hex(want));
}
#endif

// States 0 to 5 and 7 are accepted. 6, negative values and 8 or more are refused. A refusal leaves
// both the record's status and the ini value at the last accepted state, here 3.
TEST(UpdConfig, WriteStatusRefusesSixAndOutOfRange) {
  Install in;
  UpdateConfig c = in.Load();
  ASSERT_TRUE(WriteStatus(c, 3));
  for (int state : {6, -1, 8, 100}) {
    EXPECT_FALSE(WriteStatus(c, state)) << state;
    EXPECT_EQ(c.status, 3) << state;
    EXPECT_EQ(in.IniInt(u"Update", u"Status", -100), 3) << state;
  }
  for (int state : {0, 1, 2, 4, 5, 7}) {
    EXPECT_TRUE(WriteStatus(c, state)) << state;
    EXPECT_EQ(c.status, state);
    EXPECT_EQ(in.IniInt(u"Update", u"Status", -100), state);
  }
}

// QSID is read from [OtherInfo] of yz/loginsys.ini, or of the file QsIdConfig names. An empty
// QsIdConfig falls back to the default file, so with only qs.ini on disk the logged default 55555
// is used.
TEST(UpdConfig, QsidFromTheBrokerFile) {
  ScratchFolder logs;
  ASSERT_TRUE(CYzLog::Instance().Init(logs.path(), nullptr));
  const struct {
    const char* ini;
    const char16_t* file;  // the broker file written, or null
    const char* lines;
    int want;
  } table[] = {
      {"", u"yz/loginsys.ini", "[OtherInfo]\r\nQSID=1234\r\n", 1234},
      {"", nullptr, "", 55555},
      {"[Update]\r\nQsIdConfig=qs.ini\r\n", u"qs.ini", "[OtherInfo]\r\nQSID=77\r\n", 77},
      {"[Update]\r\nQsIdConfig=\r\n", u"qs.ini", "[OtherInfo]\r\nQSID=77\r\n", 55555},
  };
  for (const auto& row : table) {
    Install in;
    in.Ini(row.ini);
    if (row.file) in.Write(row.file, row.lines);
    UpdateConfig c = in.Load();
    LoadQsid(c);
    EXPECT_EQ(c.qsid, row.want) << row.ini;
  }
  const auto lines = yz::test::LogLines(CYzLog::Instance().MainPath());
  EXPECT_TRUE(yz::test::HasLine(lines, {u"QSID：1234"}));
  EXPECT_TRUE(yz::test::HasLine(lines, {u"没有找到QSID的配置文件，QSID设置成默认值：55555"}));
}

// Path=.. raises one pending warning during the load. LogStartupWarnings then moves it to the log
// and empties the list.
TEST(UpdConfig, PasswordsNeverReachTheLogAndWarningsDo) {
  ScratchFolder logs;
  ASSERT_TRUE(CYzLog::Instance().Init(logs.path(), nullptr));
  Install in;
  in.Ini("[Update]\r\nPath=..\r\n");
  in.Write(u"user_config.ini",
           "[ProxySrvInfo]\r\nType=5\r\nAuth=1\r\nUserID=alice\r\nPassword=Pw-One-9\r\n"
           "YZPASSWORD=Pw-Two-9\r\n");
  UpdateConfig c = in.Load();
  ASSERT_EQ(c.pendingWarnings_.size(), 1u);
  LogStartupWarnings(c);
  EXPECT_TRUE(c.pendingWarnings_.empty());
  LoadServerList(c);
  EXPECT_STREQ(c.proxy.password(), "Pw-One-9");
  const std::string bytes = ReadBytes(CYzLog::Instance().MainPath());
  const auto lines = yz::test::LogLines(CYzLog::Instance().MainPath());
  EXPECT_TRUE(yz::test::HasLine(lines, {u"升级目录设置\"..\"无效", u"Update"}));
  EXPECT_TRUE(yz::test::HasLine(lines, {u"正从\"", u"user_config.ini\"文件中读取代理服务器设置..."}));
  EXPECT_TRUE(yz::test::HasLine(lines, {u"加入默认升级服务器地址\"", u":7711\""}));
  // Both passwords were read, as the check on the proxy password above shows, yet no decoded log
  // line may carry either one.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(u"Pw-One-9"), std::u16string::npos);
    EXPECT_EQ(line.find(u"Pw-Two-9"), std::u16string::npos);
  }
  // Nor in narrow bytes anywhere in the file.
  EXPECT_EQ(bytes.find("Pw-One-9"), std::string::npos);
  EXPECT_EQ(bytes.find("Pw-Two-9"), std::string::npos);
  // Clear zeroes all 1176 bytes, the credentials of both legs included.
  c.proxy.Clear();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.proxy.data()), c.proxy.size()), std::string(1176, '\0'));
}

// ---- the command line --------------------------------------------------

TEST(UpdCommandLine, SwitchTable) {
  // The 250-unit prefix puts -F near the end of the part of the line that is scanned. The longer
  // prefixes below place a switch just past that end, or cut it there.
  const std::u16string longPrefix(250, u'x');
  const struct {
    std::u16string text;
    const char* flags;  // F H D U R S, then P for passArguments
  } table[] = {
      {u"", "P-"},
      {u"-f -u", "F"},
      {u"-D -U", "D"},
      {u"-u", "U"},
      {u"-H -F", "F"},
      {u"-h", "H"},
      {u"-r", "R"},
      {u"-skip", "S"},
      {u"-SkIp -R", "RS"},
      {u"/F -FORCE --F -", "P"},
      {u"-F  -H", "F"},
      {u"  ", "P"},
      {u"file.txt -H", "H"},
      {u"\t-F", "P"},
      {u"\"-F\"", "P"},
      {u"-F\t-H", "P"},
      {longPrefix + u" -F", "F"},                      // -F at units 252..253
      {std::u16string(257, u'x') + u" -F", "P"},        // starts past unit 259
      {std::u16string(256, u'x') + u" -FORCE", "P"},    // cut at unit 259 to "-F": no switch
      {std::u16string(256, u'x') + u" -F", "F"},        // ends at unit 259
  };
  // Each flag maps to one letter, so a single string compares the whole outcome. Switches are
  // whole words that start with one dash, ignore case and are separated by spaces, so a tab,
  // quotes, a slash, a double dash or -FORCE give no switch. -F clears -H and -U, -D clears -U,
  // and -skip combines with -R. A non-empty line with no switch sets passArguments.
  for (const auto& row : table) {
    UpdateConfig c;
    ParseCommandLine(c, row.text.c_str());
    std::string got;
    if (c.force) got += 'F';
    if (c.quiet) got += 'H';
    if (c.downloadOnly) got += 'D';
    if (c.updateAndEnd) got += 'U';
    if (c.restartMain) got += 'R';
    if (c.skipUpdate) got += 'S';
    if (c.passArguments) got += 'P';
    std::string want = row.flags;
    if (want == "P-") want = "";  // the empty line clears passArguments
    EXPECT_EQ(got, want) << U8(row.text);
    // The raw text is stored whatever the parse found.
    EXPECT_EQ(c.commandLine, row.text);
  }
}

TEST(UpdCommandLine, NullTextAndRepeatedParses) {
  UpdateConfig c;
  // A null text is taken as an empty line: nothing is stored and passArguments stays cleared.
  ParseCommandLine(c, nullptr);
  EXPECT_TRUE(c.commandLine.empty());
  EXPECT_FALSE(c.passArguments);

  // A later parse only sets flags: passArguments stays cleared, -H stays.
  UpdateConfig d;
  ParseCommandLine(d, u"-H");
  ParseCommandLine(d, u"abc");
  EXPECT_TRUE(d.quiet);
  EXPECT_FALSE(d.passArguments);
  EXPECT_EQ(d.commandLine, u"abc");
  // Precedence runs over the flags of both parses.
  ParseCommandLine(d, u"-F");
  EXPECT_TRUE(d.force);
  // The -H kept from the first parse is dropped once -F joins it, since precedence applies to the
  // accumulated flags.
  EXPECT_FALSE(d.quiet);
}

}  // namespace

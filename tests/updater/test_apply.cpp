// Applying updates on a temporary install: scripts, next states, the
// self-update, files in use, data packages, failed verification, and the
// crash-consistency matrix run in child copies of this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/signature.h"
#include "yz/upd/apply.h"
#include "yz/upd/config.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/status.h"
#include "yz/upd/util.h"
#include "yz_test.h"
#include "zip_builder.h"

using namespace yz::upd;
using yz::test::BuildZip;
using yz::test::Diff;
using yz::test::ScratchFolder;
using yz::test::Snapshot;
using yz::test::Take;
using yz::test::TestArchive;
using yz::test::TestEntry;
using yz::test::U16;
using yz::test::U8;
namespace plat = yz::plat;

namespace {

constexpr std::int64_t kOldTime = 1500000000;
constexpr std::uint32_t kNewTime = 1700000000;

// Status lines and posted states as the dialog would see them.
class Hooks : public ApplyHooks {
 public:
  void PostState(int state) override { states.push_back(state); }
  void PumpMessages() override {
    if (onPump) onPump();
  }
  PromptAnswer AskRetry(std::u16string_view text) override {
    prompts.emplace_back(text);
    if (onPrompt) onPrompt();
    return retries-- > 0 ? PromptAnswer::retry : PromptAnswer::cancel;
  }
  void RequestRestart() override { restart = true; }
  void StopAllThreads() override { ++stops; }
  std::vector<int> states;
  std::vector<std::u16string> prompts;
  std::function<void()> onPrompt;
  std::function<void()> onPump;
  int retries = 0;
  bool restart = false;
  int stops = 0;
};

class Lines : public StatusObserver {
 public:
  void OnStatusLine(const std::u16string& line) override { lines.push_back(line); }
  void OnProgress(const ProgressSnapshot&) override {}
  bool Has(std::u16string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  std::vector<std::u16string> lines;
};

// What a release carries.
struct ReleaseOptions {
  bool self = true;       // the updater's own file
  bool package = true;    // res\pack.yzz
  bool scripts = true;    // before.bat and after.bat
  bool corruptEntry = false;
};

// Run in the install folder; the log is beside it, outside the install.
#if defined(YZ_TEST_UNDER_WINE)
std::string Script(const std::string& tag) {
  return "@type changed.dll >> ..\\script.log\r\n@echo  " + tag + ">> ..\\script.log\r\n";
}
#else
std::string Script(const std::string& tag) {
  return "cat changed.dll >> ../script.log\necho ' " + tag + "' >> ../script.log\n";
}
#endif

// An install (old release, a user's file) and the staged new release.
class Release {
 public:
  explicit Release(const std::u16string& dir, const ReleaseOptions& o = {}) : dir_(dir) {
    Install(u"main.exe", "old main");
    Install(u"changed.dll", "old changed");
    Install(u"sub\\data.txt", "old data");
    Install(u"res\\a.txt", "old a");
    Install(u"user.txt", "the user's own");
    Install(u"YZMain.exe", "old updater");
    if (o.self) Stage(u"YZMain.exe", "new updater");
    Stage(u"changed.dll", "new changed");
    Stage(u"added\\new.dll", "new file");
    Stage(u"main.exe", "new main");
    Stage(u"tools\\xbefore.bat", "not a script of ours");
    if (o.package) {
      TestArchive a;
      TestEntry folder;
      folder.name = "new/";
      folder.external = 0x41ED0010;
      a.entries.push_back(folder);
      TestEntry e1;
      e1.name = "a.txt";
      e1.data = "new a from the package";
      if (o.corruptEntry) e1.crc = 0x12345678;
      a.entries.push_back(e1);
      TestEntry e2;
      e2.name = "new/b.txt";
      e2.data = "new b";
      a.entries.push_back(e2);
      Stage(u"res\\pack.yzz", BuildZip(a));
    }
    if (o.scripts) {
      Stage(u"before.bat", Script("before"));
      Stage(u"after.bat", Script("after"));
    }
    WriteList();
    WriteTrust();
  }

  std::u16string Main() const { return dir_ + u"\\Main"; }
  std::u16string Update() const { return dir_ + u"\\Update"; }
  std::u16string Staged(std::u16string_view rel) const { return Update() + u"\\Download\\" + std::u16string(rel); }
  std::u16string Installed(std::u16string_view rel) const { return Main() + u"\\" + std::u16string(rel); }

  void Configure(UpdateConfig& c) const {
    c.updateFolder = Update();
    c.mainProgramPath = Main() + u"\\main.exe";
    c.exePath = Main() + u"\\YZMain.exe";
    c.dataExt = u".yzz";
  }

  // The trust list the stand-in verification reads.
  std::u16string Trust() const { return dir_ + u"\\trust.txt"; }

  void Stage(std::u16string_view rel, const std::string& bytes) {
    Write(Staged(rel), bytes);
    list_.push_back({std::u16string(rel), kNewTime + static_cast<std::uint32_t>(list_.size()), 1});
  }
  void WriteList() const {
    const std::string bytes = EncodeReplaceList(list_);
    plat::write_file(Update() + u"\\Replace.lst", bytes.data(), bytes.size());
  }
  void WriteTrust() const {
    std::string text;
    for (const auto& e : list_) {
      const auto d = plat::sha256_file(Staged(e.path));
      if (d) text += plat::digest_hex(*d) + "  " + U8(e.path) + "\n";
    }
    plat::write_file(Trust(), text.data(), text.size());
  }
  const std::vector<ReplaceEntry>& List() const { return list_; }

 private:
  void Install(std::u16string_view rel, const std::string& bytes) {
    Write(Installed(rel), bytes);
    plat::set_mod_time(Installed(rel), kOldTime);
  }
  static void Write(const std::u16string& path, const std::string& bytes) {
    plat::create_dirs(plat::parent(path));
    plat::write_file(path, bytes.data(), bytes.size());
  }
  std::u16string dir_;
  std::vector<ReplaceEntry> list_;
};

// The stand-in check: a file passes when its SHA-256 is in the trust list.
// Natively the platform's own check reads the list; a Windows build checks
// Authenticode, which no test file carries, so it gets the same rule here.
void UseTrustList(UpdateApplier& applier, const std::u16string& trust) {
  if (plat::kWindows) {
    applier.SetVerifier([trust](std::u16string_view path) {
    plat::SignatureResult r;
    std::vector<std::uint8_t> list;
    const auto d = plat::sha256_file(path);
    r.status = d && plat::read_file(trust, list) &&
                       std::string(list.begin(), list.end()).find(plat::digest_hex(*d)) != std::string::npos
                   ? plat::SignatureStatus::passed
                   : plat::SignatureStatus::changed;
    return r;
    });
    return;
  }
  plat::SignaturePolicy policy;
  policy.trusted_digests = trust;
  applier.SetSignaturePolicy(policy);
}

class Apply : public ::testing::Test {
 protected:
  void SetUp() override { SetStatusObserver(&lines); }
  void TearDown() override { SetStatusObserver(nullptr); }
  bool Run(Release& r, UpdateConfig& c) {
    r.Configure(c);
    UpdateApplier applier(c, hooks, ops);
    UseTrustList(applier, r.Trust());
    return applier.ApplyUpdates();
  }
  ScratchFolder dir;
  Hooks hooks;
  CountingFileOps ops;
  Lines lines;
};

TEST_F(Apply, TempInstallEndToEndWithScriptsAndNextStates) {
  struct Case {
    bool force, updateAndEnd;
    int state;
  } cases[] = {{false, false, 3}, {true, false, 5}, {false, true, 7}, {true, true, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.force) + std::to_string(k.updateAndEnd));
    ScratchFolder d;
    ReleaseOptions o;
    o.self = false;
    Release r(d.path(), o);
    UpdateConfig c;
    c.force = k.force;
    c.updateAndEnd = k.updateAndEnd;
    hooks = Hooks();
    r.Configure(c);
    std::map<std::u16string, std::string> staged;
    for (const auto& e : r.List()) staged[e.path] = yz::test::ReadBytes(r.Staged(e.path));
    // While the step runs, a verified staged file cannot be written.
    int writable = 0;
    hooks.onPump = [&] {
      plat::File f;
      if (plat::exists(r.Staged(u"main.exe")) && f.open(r.Staged(u"main.exe"), plat::kOpenWrite)) ++writable;
    };
    UpdateApplier applier(c, hooks, ops);
    UseTrustList(applier, r.Trust());
    ASSERT_TRUE(applier.ApplyUpdates());
    if (plat::kWindows) {
      EXPECT_EQ(writable, 0);
    }
    EXPECT_EQ(hooks.states, std::vector<int>{k.state});
    EXPECT_FALSE(c.updateAndEnd);
    EXPECT_EQ(hooks.stops, k.updateAndEnd ? 1 : 0);
    // before.bat saw the old file from staging, after.bat the new one.
    std::string log = yz::test::ReadBytes(d.path() + u"/script.log");
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    EXPECT_EQ(log, "old changed before\nnew changed after\n");
    EXPECT_FALSE(plat::exists(r.Update()));
    for (const auto& e : r.List()) {
      std::int64_t t = 0;
      EXPECT_TRUE(plat::get_mod_time(r.Installed(e.path), t)) << U8(e.path);
      EXPECT_EQ(t, e.seconds) << U8(e.path);
      EXPECT_EQ(yz::test::ReadBytes(r.Installed(e.path)), staged[e.path]) << U8(e.path);
    }
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"changed.dll")), "new changed");
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"added\\new.dll")), "new file");
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\a.txt")), "new a from the package");
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\new\\b.txt")), "new b");
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"user.txt")), "the user's own");
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"YZMain.exe")), "old updater");
    EXPECT_TRUE(lines.Has(u"有7个文件需要更新..."));
    EXPECT_TRUE(lines.Has(u"执行更新前操作文件：\"" + r.Staged(u"before.bat") + u"\"..."));
    EXPECT_TRUE(lines.Has(u"执行更新后清理文件：\"" + r.Installed(u"after.bat") + u"\"..."));
    EXPECT_TRUE(lines.Has(u"更新文件：\"" + r.Staged(u"main.exe") + u"\" -> \"" + r.Installed(u"main.exe") + u"\"成功！"));
    EXPECT_TRUE(lines.Has(u"处理数据包文件：\"" + r.Installed(u"res\\pack.yzz") + u"\"..."));
    EXPECT_TRUE(lines.Has(u"更新文件：\"" + r.Installed(u"res\\pack.yzz") + u"\" >> \"" + r.Installed(u"res\\new\\b.txt") + u"\"成功！"));
    EXPECT_TRUE(lines.Has(u"数据包文件：\"" + r.Installed(u"res\\pack.yzz") + u"\"处理完毕！"));
  }
}

TEST_F(Apply, NothingToApplyAndBrokenListGoOnToState3) {
  Release r(dir.path());
  const std::string bytes = "no mark";
  plat::write_file(r.Update() + u"\\Replace.lst", bytes.data(), bytes.size());
  UpdateConfig c;
  EXPECT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_TRUE(lines.Has(u"本地没有文件需要更新！"));
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  EXPECT_FALSE(plat::exists(r.Update() + u"\\Replace.lst"));
}

TEST_F(Apply, SelfUpdateGoesFirstRewritesTheListAndTheRestartAppliesTheRest) {
  Release r(dir.path());
  UpdateConfig c;
  ASSERT_TRUE(Run(r, c));
  EXPECT_TRUE(hooks.restart);
  EXPECT_EQ(hooks.stops, 1);
  EXPECT_EQ(hooks.states, std::vector<int>{7});
  EXPECT_TRUE(lines.Has(u"更新升级程序..."));
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"YZMain.exe")), "new updater");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  EXPECT_FALSE(plat::exists(r.Update() + u"\\script.log"));
  std::vector<ReplaceEntry> rest;
  EXPECT_EQ(ReadReplaceList(c, rest), static_cast<int>(r.List().size()) - 1);
  for (const auto& e : rest) EXPECT_NE(e.path, u"YZMain.exe");
  EXPECT_TRUE(plat::exists(r.Update() + u"\\Backup\\Replace.lst"));
  // The restarted copy.
  hooks = Hooks();
  ASSERT_TRUE(Run(r, c));
  EXPECT_FALSE(hooks.restart);
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "new main");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"YZMain.exe")), "new updater");
  EXPECT_FALSE(plat::exists(r.Update()));
}

TEST_F(Apply, FileInUseGoesToBackupAndIsReplaced) {
  ReleaseOptions o;
  o.self = false;
  Release r(dir.path(), o);
  // A later entry that cannot be written stops the apply with staging kept.
  plat::create_dirs(r.Installed(u"sub"));
  ops.MarkInUse(r.Installed(u"changed.dll"));
  ops.Lock(r.Installed(u"main.exe"));
  UpdateConfig c;
  c.quiet = true;
  EXPECT_FALSE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{7});
  EXPECT_TRUE(hooks.prompts.empty());
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"changed.dll")), "new changed");
  EXPECT_EQ(yz::test::ReadBytes(r.Update() + u"\\Backup\\changed.dll"), "old changed");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  EXPECT_TRUE(lines.Has(u"更新文件：\"" + r.Staged(u"main.exe") + u"\" -> \"" + r.Installed(u"main.exe") +
                        u"\"失败！(文件被占用)"));
  for (const auto& e : r.List()) EXPECT_TRUE(plat::exists(r.Staged(e.path))) << U8(e.path);
  EXPECT_TRUE(plat::exists(r.Update() + u"\\Replace.lst"));
  // Cancel in the box leaves it as well; Retry after the file is free goes on.
  hooks = Hooks();
  c.quiet = false;
  EXPECT_FALSE(Run(r, c));
  ASSERT_EQ(hooks.prompts.size(), 1u);
  EXPECT_EQ(hooks.prompts[0],
            u"无法更新文件 main.exe ：文件正在被另一个程序使用。\r\n\r\n关闭任何可能使用这个文件的程序，重新试一次。\r\n\r\n如果一直无法更新，请尝试重新启动计算机。");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  hooks = Hooks();
  hooks.retries = 1;
  hooks.onPrompt = [this] { ops.UnlockAll(); };
  EXPECT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "new main");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"changed.dll")), "new changed");
  EXPECT_FALSE(plat::exists(r.Update()));
  Snapshot s = Take(r.Main());
  for (const auto& [k, v] : s) EXPECT_EQ(k.find('~'), std::string::npos) << k;
}

// Fails the new copy of one target (or one package entry) with a lasting
// error, as a full disk or a folder without write permission does.
class FailingOps : public CountingFileOps {
 public:
  bool CopyFrom(plat::FileHandle from, std::u16string_view to, std::error_code& ec) override {
    if (Hit(to)) {
      ec = error;
      return false;
    }
    return CountingFileOps::CopyFrom(from, to, ec);
  }
  int Extract(ZipHandle zip, int index, std::u16string_view path, std::error_code& ec) override {
    if (Hit(path)) {
      ec = error;
      return kZipWrite;
    }
    return CountingFileOps::Extract(zip, index, path, ec);
  }
  std::u16string target;  // the new copy's path
  std::error_code error = std::make_error_code(std::errc::no_space_on_device);
  int hits = 0;

 private:
  bool Hit(std::u16string_view path) {
    if (!SamePathIgnoringCase(path, target)) return false;
    ++hits;
    return true;
  }
};

TEST_F(Apply, ALastingFailureRestoresTheOldReleaseAndStartsTheMainProgram) {
  const struct {
    const char* name;
    bool self;
    bool resumed;  // the self-update ran first and the restarted copy fails
    const char16_t* target;
    std::errc error;
  } rows[] = {
      {"no space for main.exe", false, false, u"main.exe", std::errc::no_space_on_device},
      {"no permission for main.exe", false, false, u"main.exe", std::errc::permission_denied},
      {"no space for a package entry", false, false, u"res\\new\\b.txt", std::errc::no_space_on_device},
      {"no space for the updater", true, false, u"YZMain.exe", std::errc::no_space_on_device},
      {"no space after the self-update", true, true, u"main.exe", std::errc::no_space_on_device},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchFolder d;
    ReleaseOptions o;
    o.self = row.self;
    Release r(d.path(), o);
    const Snapshot old = Take(r.Main());
    UpdateConfig c;
    r.Configure(c);
    if (row.resumed) {
      hooks = Hooks();
      UpdateApplier first(c, hooks, ops);
      UseTrustList(first, r.Trust());
      ASSERT_TRUE(first.ApplyUpdates());
      ASSERT_TRUE(hooks.restart);
    }
    hooks = Hooks();
    lines.lines.clear();
    FailingOps failing;
    failing.target = r.Installed(row.target) + kNewFileSuffix;
    failing.error = std::make_error_code(row.error);
    UpdateApplier applier(c, hooks, failing);
    UseTrustList(applier, r.Trust());
    EXPECT_FALSE(applier.ApplyUpdates());
    EXPECT_EQ(failing.hits, 1) << "no second try, no box";
    EXPECT_TRUE(hooks.prompts.empty());
    EXPECT_FALSE(hooks.restart);
    EXPECT_EQ(hooks.states, std::vector<int>{3});
    EXPECT_EQ(Diff(old, Take(r.Main())), "");
    EXPECT_FALSE(plat::exists(r.Update() + u"\\" + kApplyRecordName));
    // A full disk needs the room of the staged set; any other cause keeps
    // it for the next start, without the backups of this apply.
    const bool kept = row.error != std::errc::no_space_on_device;
    EXPECT_EQ(plat::exists(r.Update()), kept);
    EXPECT_EQ(plat::exists(r.Update() + u"\\Replace.lst"), kept);
    EXPECT_FALSE(plat::exists(r.Update() + u"\\Backup"));
    // The cause with its number and text, not the text of a file in use.
    const std::u16string cause = U16("ErrorCode: " + std::to_string(failing.error.value()) + ", " +
                                     failing.error.message() + ")");
    bool named = false;
    for (const auto& l : lines.lines) {
      EXPECT_EQ(l.find(u"文件被占用"), std::u16string::npos) << U8(l);
      named = named || (l.find(u"失败！(" + cause) != std::u16string::npos);
    }
    EXPECT_TRUE(named) << U8(cause);
    EXPECT_TRUE(lines.Has(kept ? u"更新文件失败，恢复更新前的文件，下次启动时再更新！"
                               : u"更新文件失败，恢复更新前的文件，删除已下载的升级文件！"));
    // The next start applies what was kept; after a full disk a later cycle
    // stages the release again.  Either installs it whole.
    std::optional<Release> again;
    if (!kept) again.emplace(d.path(), o);
    for (int run = 0; run < 2; ++run) {
      hooks = Hooks();
      UpdateApplier next(c, hooks, ops);
      UseTrustList(next, kept ? r.Trust() : again->Trust());
      ASSERT_TRUE(next.ApplyUpdates());
      if (!hooks.restart) break;
    }
    EXPECT_EQ(hooks.states, std::vector<int>{3});
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "new main");
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\new\\b.txt")), "new b");
    EXPECT_FALSE(plat::exists(r.Update()));
  }
}

// The staging folder holds other files: only what was staged goes.
TEST_F(Apply, OnlyWhatWasStagedIsRemovedFromTheStagingFolder) {
  ReleaseOptions o;
  o.self = false;
  Release r(dir.path(), o);
  plat::write_file(r.Update() + u"\\keep.ini", "[x]", 3);
  plat::write_file(r.Update() + u"\\Descript.txt", "notes", 5);
  UpdateConfig c;
  ASSERT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "new main");
  Snapshot left = Take(r.Update());
  ASSERT_EQ(left.size(), 1u) << Diff(left, {});
  EXPECT_EQ(left.begin()->first, "keep.ini");
}

TEST_F(Apply, PackageIsUnpackedOnlyWithItsDataExtension) {
  ReleaseOptions o;
  o.self = false;
  o.scripts = false;
  {
    Release r(dir.path(), o);
    UpdateConfig c;
    r.Configure(c);
    c.dataExt = u".dat";
    UpdateApplier applier(c, hooks, ops);
    UseTrustList(applier, r.Trust());
    ASSERT_TRUE(applier.ApplyUpdates());
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\a.txt")), "old a");
    EXPECT_FALSE(plat::exists(r.Installed(u"res\\new")));
    EXPECT_TRUE(plat::exists(r.Installed(u"res\\pack.yzz")));
  }
  // A corrupt entry: nothing is installed, the earlier file stays.
  ScratchFolder d2;
  o.corruptEntry = true;
  Release r(d2.path(), o);
  UpdateConfig c;
  hooks = Hooks();
  ASSERT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\a.txt")), "old a");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  EXPECT_FALSE(plat::exists(r.Installed(u"res\\pack.yzz")));
  EXPECT_TRUE(lines.Has(u"数据包文件\"" + r.Staged(u"res\\pack.yzz") + u"\"校验失败！"));
  EXPECT_FALSE(plat::exists(r.Update()));
}

TEST_F(Apply, PackageEntryOutsideItsFolderIsRefused) {
  for (const char* name : {"../evil.txt", "/evil.txt", "c:/evil.txt", "new/../../evil.txt"}) {
    SCOPED_TRACE(name);
    ScratchFolder d;
    ReleaseOptions o;
    o.self = false;
    o.package = false;
    Release r(d.path(), o);
    TestArchive a;
    TestEntry e;
    e.name = name;
    e.data = "evil";
    a.entries.push_back(e);
    r.Stage(u"res\\pack.yzz", BuildZip(a));
    r.WriteList();
    r.WriteTrust();
    UpdateConfig c;
    hooks = Hooks();
    ASSERT_TRUE(Run(r, c));
    EXPECT_FALSE(plat::exists(d.path() + u"\\Main\\evil.txt"));
    EXPECT_FALSE(plat::exists(d.path() + u"\\evil.txt"));
    EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  }
}

TEST_F(Apply, FailedVerificationInstallsNothingAndStartsTheMainProgram) {
  Release r(dir.path());
  const Snapshot old = Take(r.Main());
  // The staged file changed after the trust list was written.
  plat::write_file(r.Staged(u"main.exe"), "tampered", 8);
  UpdateConfig c;
  ASSERT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_FALSE(hooks.restart);
  EXPECT_EQ(Diff(old, Take(r.Main())), "");
  EXPECT_FALSE(plat::exists(r.Update()));
  EXPECT_EQ(yz::test::ReadBytes(dir.path() + u"/script.log"), "");
  EXPECT_TRUE(lines.Has(u"升级文件校验失败，删除已下载的升级文件！"));
  // File by file: what the list staged, the folders left empty, the list
  // and the folder; never a whole tree.
  for (const auto& kind : ops.Log()) EXPECT_EQ(kind, "delete");
}

TEST_F(Apply, ReplaceFileAndUnpackDataPackageOnTheirOwn) {
  Release r(dir.path());
  UpdateConfig c;
  r.Configure(c);
  UpdateApplier applier(c, hooks, ops);
  UseTrustList(applier, r.Trust());
  // A staged file is verified before it is copied.
  plat::write_file(r.Staged(u"main.exe"), "tampered", 8);
  EXPECT_FALSE(applier.ReplaceFile(r.List()[3]));
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "old main");
  ASSERT_EQ(r.List()[1].path, u"changed.dll");
  EXPECT_TRUE(applier.ReplaceFile(r.List()[1]));
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"changed.dll")), "new changed");
  EXPECT_EQ(yz::test::ReadBytes(r.Update() + u"\\Backup\\changed.dll"), "old changed");
  // A package is unpacked beside itself, only inside the install folder.
  plat::copy_file(r.Staged(u"res\\pack.yzz"), r.Installed(u"res\\pack.yzz"), false);
  EXPECT_TRUE(applier.UnpackDataPackage(r.Installed(u"res\\pack.yzz")));
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\new\\b.txt")), "new b");
  EXPECT_FALSE(applier.UnpackDataPackage(r.Staged(u"res\\pack.yzz")));
  EXPECT_FALSE(plat::exists(r.Update() + u"\\Download\\res\\new\\b.txt"));
}

// What is installed is what was verified: another process that renames
// other bytes over a staged file after the check changes nothing (Linux
// lets it, Windows refuses it while the apply holds the file).
TEST_F(Apply, AStagedFileSwappedAfterItsCheckIsNotInstalled) {
  ReleaseOptions o;
  o.self = false;
  o.scripts = false;
  Release r(dir.path(), o);
  const std::u16string other = dir / u"other.dll";
  plat::write_file(other, "swapped", 7);
  bool swapped = false;
  hooks.onPump = [&] {
    if (!swapped) swapped = plat::move_file(other, r.Staged(u"changed.dll"), true);
  };
  UpdateConfig c;
  ASSERT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  if (!plat::kWindows) {
    EXPECT_TRUE(swapped);
  }
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"changed.dll")), "new changed");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "new main");
}

// The other order: trusted bytes are renamed over a staged file after the
// apply has opened it and before it is checked.  The held bytes are not
// the checked ones, and their copy fails its own check: nothing of them
// goes in (Windows refuses the rename while the file is held).
TEST_F(Apply, AStagedFileSwappedBeforeItsCheckIsNotInstalled) {
  if (plat::kWindows) GTEST_SKIP() << "Windows refuses the rename of a held file";
  ReleaseOptions o;
  o.self = false;
  o.scripts = false;
  Release r(dir.path(), o);
  const std::u16string trusted = dir / u"trusted.dll";
  ASSERT_TRUE(plat::copy_file(r.Staged(u"changed.dll"), trusted, false));
  plat::write_file(r.Staged(u"changed.dll"), "evil", 4);
  UpdateConfig c;
  r.Configure(c);
  UpdateApplier applier(c, hooks, ops);
  plat::SignaturePolicy policy;
  policy.trusted_digests = r.Trust();
  bool swapped = false;
  applier.SetVerifier([&](std::u16string_view path) {
    if (!swapped && path == r.Staged(u"changed.dll")) swapped = plat::move_file(trusted, path, true);
    return plat::verify_signature(path, policy);
  });
  EXPECT_FALSE(applier.ApplyUpdates());
  EXPECT_TRUE(swapped);
  EXPECT_EQ(hooks.states, std::vector<int>{7});
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"changed.dll")), "old changed");
  const std::u16string refused = u"升级文件\"" + r.Staged(u"changed.dll") + u"\"签名校验失败！";
  EXPECT_TRUE(std::any_of(lines.lines.begin(), lines.lines.end(),
                          [&](const std::u16string& l) { return l.rfind(refused, 0) == 0; }));
}

// An installed file keeps the permissions of the one it replaces (a
// program stays executable), from a package too; a new file has those of
// a file made here, as its staged copy.
TEST_F(Apply, InstalledFilesKeepThePermissionsOfTheFilesTheyReplace) {
  if (plat::kWindows) GTEST_SKIP() << "Windows files have no permission bits";
  ReleaseOptions o;
  o.self = false;
  o.scripts = false;
  Release r(dir.path(), o);
  namespace fs = std::filesystem;
  auto native = [](const std::u16string& path) { return fs::path(U8(plat::to_native(path))); };
  auto mode_of = [&](const std::u16string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(native(path), ec);
    return ec ? 0u : static_cast<unsigned>(st.permissions() & fs::perms::mask);
  };
  const std::pair<const char16_t*, unsigned> replaced[] = {
      {u"main.exe", 0755}, {u"changed.dll", 0700}, {u"res\\a.txt", 0750}};
  for (const auto& [rel, mode] : replaced) {
    std::error_code ec;
    fs::permissions(native(r.Installed(rel)), static_cast<fs::perms>(mode), ec);
    ASSERT_FALSE(ec) << U8(rel) << ": " << ec.message();
  }
  const std::u16string made = dir / u"made.txt";
  plat::write_file(made, "x", 1);
  UpdateConfig c;
  ASSERT_TRUE(Run(r, c));
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  for (const auto& [rel, mode] : replaced) {
    EXPECT_EQ(mode_of(r.Installed(rel)), mode) << U8(rel);
  }
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"res\\a.txt")), "new a from the package");
  EXPECT_EQ(mode_of(r.Installed(u"added\\new.dll")), mode_of(made));
}

// A running copy of this program holds the file as Windows holds a loaded
// program: it cannot be overwritten, only moved aside.
TEST_F(Apply, RunningProgramIsMovedAsideAndReplaced) {
  ReleaseOptions o;
  o.self = false;
  o.package = false;
  o.scripts = false;
  Release r(dir.path(), o);
  const std::u16string holder = r.Installed(u"holder.exe");
  ASSERT_TRUE(plat::copy_file(plat::executable_path_u16(), holder, false));
  if (!plat::kWindows) {
    ASSERT_TRUE(yz::test::RunCommand("chmod +x '" + U8(plat::to_native(holder)) + "'"));
  }
  const std::string old_bytes = yz::test::ReadBytes(holder);
  r.Stage(u"holder.exe", "new holder");
  r.WriteList();
  r.WriteTrust();
  const std::u16string flag = dir / u"hold.flag";
  plat::write_file(flag, "1", 1);
  plat::Process p;
  ASSERT_TRUE(
      yz::test::StartChild(p, plat::to_native(holder), std::vector<std::u16string>{u"--hold", plat::to_native(flag)}));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return plat::exists(flag + u".up"); }));
  if (plat::kWindows) {
    EXPECT_FALSE(plat::copy_file(r.Staged(u"holder.exe"), holder, true)) << "a running program is not overwritten";
  }
  UpdateConfig c;
  r.Configure(c);
  ApplyFileOps real;
  UpdateApplier applier(c, hooks, real);
  UseTrustList(applier, r.Trust());
  EXPECT_TRUE(applier.ApplyUpdates());
  EXPECT_EQ(hooks.states, std::vector<int>{3});
  EXPECT_EQ(yz::test::ReadBytes(holder), "new holder");
  EXPECT_EQ(yz::test::ReadBytes(r.Installed(u"main.exe")), "new main");
  EXPECT_TRUE(p.running());
  plat::remove_file(flag);
  EXPECT_TRUE(p.wait(yz::test::Scaled(10000)));
  // What the running copy kept open stays in staging, never in the install.
  Snapshot s = Take(r.Main());
  for (const auto& [k, v] : s) EXPECT_EQ(k.find('~'), std::string::npos) << k;
}

// The crash matrix: every run of the step is a child copy of this program.

int ChildMain(int argc, char** argv) {
  // --apply-child <dir> <failAt> <fault> <inUse>
  if (argc < 6) return 2;
  const std::u16string dir = U16(argv[2]);
  UpdateConfig c;
  c.updateFolder = dir + u"\\Update";
  c.mainProgramPath = dir + u"\\Main\\main.exe";
  c.exePath = dir + u"\\Main\\YZMain.exe";
  c.dataExt = u".yzz";
  c.quiet = true;
  Hooks hooks;
  CountingFileOps ops;
  ops.FailAt(static_cast<std::uint32_t>(std::atoi(argv[3])), static_cast<CountingFileOps::Fault>(std::atoi(argv[4])));
  if (std::atoi(argv[5])) ops.MarkInUse(dir + u"\\Main\\changed.dll");
  UpdateApplier applier(c, hooks, ops);
  UseTrustList(applier, dir + u"\\trust.txt");
  const bool ok = applier.ApplyUpdates();
  std::string out = std::to_string(hooks.states.empty() ? -1 : hooks.states.back()) + " " +
                    std::to_string(hooks.restart) + " " + std::to_string(ok) + " " + std::to_string(ops.Count()) + "\n";
  for (const auto& k : ops.Log()) out += k + ",";
  plat::write_file(dir + u"\\result.txt", out.data(), out.size());
  return 0;
}

// No record, list, backup or staged file is left (a run stopped while it
// removed them leaves the rest to the next run).
bool NoApplyLeft(const std::u16string& d) {
  return !plat::exists(d + u"\\Update\\" + kApplyRecordName) && !plat::exists(d + u"\\Update\\Replace.lst") &&
         !plat::exists(d + u"\\Update\\Backup") && !plat::exists(d + u"\\Update\\Download");
}

// Every operation natively; under wine, where a child takes several times as
// long to start, every third, so the Win32 side of each kind still runs.
#if defined(YZ_TEST_UNDER_WINE)
constexpr std::uint32_t kStride = 3;
#else
constexpr std::uint32_t kStride = 1;
#endif

struct ChildResult {
  int exit = -1;
  int state = -1;
  bool restart = false;
  std::uint32_t count = 0;
  std::vector<std::string> kinds;
};

class ApplyMatrix : public ::testing::Test {
 protected:
  using Fault = CountingFileOps::Fault;

  ChildResult Child(const std::u16string& d, std::uint32_t failAt = 0, Fault fault = Fault::none,
                    int killAfterMs = -1) {
    plat::remove_file(d + u"\\result.txt");
    plat::Process p;
    std::vector<std::string> args = {"--apply-child", U8(d), std::to_string(failAt),
                                     std::to_string(static_cast<int>(fault)), "1"};
    ChildResult r;
    EXPECT_TRUE(yz::test::StartChild(p, plat::executable_path(), args)) << "child start";
    if (killAfterMs >= 0) {
      p.wait(killAfterMs);
      p.kill();
    }
    EXPECT_TRUE(p.wait(yz::test::Scaled(60000)));
    r.exit = static_cast<int>(p.exit_code().value_or(-1));
    const std::string text = yz::test::ReadBytes(d + u"\\result.txt");
    if (text.empty()) return r;
    int restart = 0, ok = 0;
    unsigned count = 0;
    std::sscanf(text.c_str(), "%d %d %d %u", &r.state, &restart, &ok, &count);
    r.restart = restart != 0;
    r.count = count;
    const std::size_t nl = text.find('\n');
    std::string kinds = nl == std::string::npos ? "" : text.substr(nl + 1);
    for (std::size_t at = 0, comma; (comma = kinds.find(',', at)) != std::string::npos; at = comma + 1)
      r.kinds.push_back(kinds.substr(at, comma - at));
    return r;
  }
  // Runs the step again (with its restart) until it ends in state 3.
  void Finish(const std::u16string& d) {
    for (int i = 0; i < 4; ++i) {
      const ChildResult r = Child(d);
      ASSERT_EQ(r.exit, 0);
      if (!r.restart && r.state == 3) return;
    }
    FAIL() << "the step never finished";
  }
  // Phase 1 runs the self-update; phase 2 starts after a whole phase 1.
  void Fresh(const ScratchFolder& d, int phase, const ReleaseOptions& o = {}) {
    DeleteFolderTree(d.path() + u"\\Main");
    DeleteFolderTree(d.path() + u"\\Update");
    Release r(d.path(), o);
    if (phase == 2) {
      const ChildResult first = Child(d.path());
      ASSERT_TRUE(first.restart);
    }
  }
  void SetUp() override {
    ScratchFolder d;
    Release r(d.path());
    old_ = Take(r.Main());
    first_ = Child(d.path());
    ASSERT_TRUE(first_.restart);
    second_ = Child(d.path());
    ASSERT_EQ(second_.state, 3);
    ASSERT_FALSE(plat::exists(r.Update())) << Diff(Take(r.Update()), {});
    new_ = Take(r.Main());
    ASSERT_NE(Diff(old_, new_), "");
  }
  const ChildResult& Phase(int phase) const { return phase == 1 ? first_ : second_; }
  Snapshot old_, new_;
  ChildResult first_, second_;
};

TEST_F(ApplyMatrix, EndAtEveryOperationThenRunAgain) {
  ScratchFolder d;
  for (int phase = 1; phase <= 2; ++phase) {
    for (std::uint32_t n = 1; n <= Phase(phase).count; n += kStride) {
      const bool copy = Phase(phase).kinds[n - 1] == "copy";
      for (Fault f : {Fault::end_process, Fault::end_halfway}) {
        if (f == Fault::end_halfway && !copy) continue;
        SCOPED_TRACE("phase " + std::to_string(phase) + " op " + std::to_string(n) + " " + Phase(phase).kinds[n - 1] +
                     (f == Fault::end_halfway ? " halfway" : ""));
        Fresh(d, phase);
        const ChildResult r = Child(d.path(), n, f);
        ASSERT_EQ(r.exit, CountingFileOps::kEndedExitCode);
        Finish(d.path());
        ASSERT_EQ(Diff(new_, Take(d.path() + u"\\Main")), "");
        ASSERT_TRUE(NoApplyLeft(d.path())) << Diff(Take(d.path() + u"\\Update"), {});
      }
    }
  }
}

TEST_F(ApplyMatrix, InjectedFailureLeavesEachTargetOldOrNewAndTheNextRunFinishes) {
  ScratchFolder d;
  const Fault faults[] = {Fault::no_space, Fault::access_denied, Fault::in_use};
  for (int phase = 1; phase <= 2; ++phase) {
    for (std::uint32_t n = 1; n <= Phase(phase).count; n += kStride) {
      const Fault f = faults[n % 3];
      SCOPED_TRACE("phase " + std::to_string(phase) + " op " + std::to_string(n) + " " + Phase(phase).kinds[n - 1] +
                   " fault " + std::to_string(static_cast<int>(f)));
      Fresh(d, phase);
      const ChildResult r = Child(d.path(), n, f);
      ASSERT_EQ(r.exit, 0);
      const Snapshot now = Take(d.path() + u"\\Main");
      if (f != Fault::in_use) {
        // A lasting cause: the old release whole and the main program
        // started, with nothing staged after a full disk (or a put-back of
        // the updater) and the staged set kept for the next start
        // otherwise; or a step that did not matter
        // failed and the apply ended (or is finished by the next run).
        const bool listed = plat::exists(d.path() + u"\\Update\\Replace.lst");
        if (Diff(old_, now).empty() && (f == Fault::no_space ? !listed : r.state == 3 && !r.restart)) {
          EXPECT_EQ(r.state, 3);
          EXPECT_FALSE(r.restart);
          EXPECT_FALSE(plat::exists(d.path() + u"\\Update\\" + kApplyRecordName));
          if (!listed) {
            EXPECT_TRUE(NoApplyLeft(d.path()));
            // A later cycle stages the release again and installs it.
            Release again(d.path());
          }
        } else if (!r.restart && r.state == 3) {
          EXPECT_EQ(Diff(new_, now), "");
        }
        Finish(d.path());
        ASSERT_EQ(Diff(new_, Take(d.path() + u"\\Main")), "");
        ASSERT_TRUE(NoApplyLeft(d.path())) << Diff(Take(d.path() + u"\\Update"), {});
        continue;
      }
      for (const auto& [k, v] : new_) {
        auto it = now.find(k);
        auto was = old_.find(k);
        if (it == now.end()) {
          EXPECT_TRUE(was == old_.end()) << "missing: " << k;
        } else {
          EXPECT_TRUE(it->second == v || (was != old_.end() && it->second == was->second)) << "partial: " << k;
        }
      }
      Finish(d.path());
      ASSERT_EQ(Diff(new_, Take(d.path() + u"\\Main")), "");
      ASSERT_TRUE(NoApplyLeft(d.path())) << Diff(Take(d.path() + u"\\Update"), {});
    }
  }
}

TEST_F(ApplyMatrix, EndAtEveryOperationWithAStagedFileRemovedRestoresTheOldRelease) {
  ScratchFolder d;
  for (int phase = 1; phase <= 2; ++phase) {
    for (std::uint32_t n = 1; n <= Phase(phase).count; n += kStride) {
      SCOPED_TRACE("phase " + std::to_string(phase) + " op " + std::to_string(n) + " " + Phase(phase).kinds[n - 1]);
      Fresh(d, phase);
      ASSERT_EQ(Child(d.path(), n, Fault::end_process).exit, CountingFileOps::kEndedExitCode);
      // A record that does not say the apply ended: it was under way.
      const std::string record = yz::test::ReadBytes(d.path() + u"\\Update\\" + kApplyRecordName);
      const bool applying = !record.empty() && record.find(yz::test::Utf16File(u"E|\n").substr(2)) == std::string::npos;
      // Without a record nothing had started, or the apply had finished.
      const Snapshot then = Take(d.path() + u"\\Main");
      if (!applying) {
        EXPECT_TRUE(Diff(old_, then).empty() || Diff(new_, then).empty()) << Diff(old_, then);
      }
      plat::remove_file(d.path() + u"\\Update\\Download\\changed.dll");
      const ChildResult r = Child(d.path());
      ASSERT_EQ(r.exit, 0);
      EXPECT_EQ(r.state, 3);
      EXPECT_EQ(Diff(applying ? old_ : then, Take(d.path() + u"\\Main")), "");
      EXPECT_FALSE(plat::exists(d.path() + u"\\Update\\" + kApplyRecordName));
    }
  }
}

TEST_F(ApplyMatrix, KilledAtRandomMomentsThenRunAgain) {
  ScratchFolder d;
  ReleaseOptions o;
  Snapshot expected = new_;
#if defined(YZ_TEST_UNDER_WINE)
  // Under wine a cmd.exe whose starting copy is killed can hang for good and
  // hold the test's output: the scripts stay out of this case there (the
  // other cases run them).
  o.scripts = false;
  expected.erase("before.bat");
  expected.erase("after.bat");
#endif
  // How long one whole run takes here.
  Fresh(d, 1, o);
  const auto start = std::chrono::steady_clock::now();
  Child(d.path());
  const int span = std::max(5, static_cast<int>(yz::test::MsSince(start)));
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 12; ++i) {
    const int phase = 1 + i % 2;
    const int delay = std::uniform_int_distribution<int>(0, span)(random);
    SCOPED_TRACE("phase " + std::to_string(phase) + " kill after " + std::to_string(delay) + " ms");
    Fresh(d, phase, o);
    Child(d.path(), 0, Fault::none, delay);
    Finish(d.path());
    ASSERT_EQ(Diff(expected, Take(d.path() + u"\\Main")), "");
    ASSERT_TRUE(NoApplyLeft(d.path()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--apply-child") return ChildMain(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--hold") {
    // Runs until the flag file is gone (at most two minutes).
    const std::string flag = argv[2];
    plat::write_file(flag + ".up", "1", 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (plat::exists(flag) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

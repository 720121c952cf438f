// YZMain end to end where an update meets the limits of its machine: a
// file the updater may not write (its modes refuse it), a staging
// setting naming a folder of its user, a small disk, a read-only staging
// file system.  The program is YZMain's own code in a test copy that trusts
// the list named by YZ_TEST_TRUST_LIST; sim's update server runs in this
// process and sim's main-program stand-in is the main program.
//
// Linux only.  The permission cases need root (they run the updater as
// root without the capabilities that pass over file modes, through
// setpriv: the modes then refuse it, wherever the folders lie, even below
// a root only root may enter); the disk cases run a copy of this program
// in a mount namespace of its own with a small tmpfs as the staging
// folder.
// Missing either is a skip, and a failure under CI=true.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/private_mount.h"
#include "yz/platform/process.h"
#include "yz/platform/signature.h"
#include "yz/sim/update_server.h"
#include "yz/upd/download.h"
#include "yz/upd/process_util.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;
namespace plat = yz::plat;

namespace {

// Set by main(): this copy runs one case inside a mount namespace of its own.
bool g_mount_child = false;

// The capabilities that let root pass over file modes, taken away from an
// updater started with as_limited.
constexpr const char* kNoOverride = "--bounding-set=-dac_override,-dac_read_search,-fowner";

std::atomic<int> g_serial{0};

std::string Quoted(const std::u16string& path) { return "'" + U8(path) + "'"; }

bool Sh(const std::string& command) { return yz::test::RunCommand(command + " 2>&1"); }

// One file of the release on the server.
struct ServedFile {
  std::string local;  // below the install folder, '/' separators
  std::string bytes;
};

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (plat::kWindows) GTEST_SKIP() << "Linux users, mounts and tools";
    YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "the window layer");
    inst_ = scratch_ / u"install";
    plat::create_dirs(inst_);
    cls_ = "YZ_Limits_Main_" + std::to_string(plat::current_process_id()) + "_" + std::to_string(g_serial++);
    ASSERT_TRUE(plat::copy_file(U16(yz::test::BinDir() + "/yzmain_trusting"), Updater(), true));
    ASSERT_TRUE(plat::copy_file(U16(yz::test::BinDir() + "/yzsim_main_program"), Main(), true));
    Control("");
  }
  void TearDown() override {
    if (inst_.empty()) return;
    Control("run=exit\n");
    for (const auto& path : {Main(), Updater()}) {
      std::vector<std::uint32_t> ids;
      yz::upd::FindProcessIdsByPath(path.c_str(), ids);
      for (auto pid : ids) plat::kill_process(pid);
    }
    server_.Stop();
    if (!run_.empty()) plat::remove_tree(run_);
    // Whatever a case took away, the scratch folder can go.
    Sh("chmod -R u+rwX " + Quoted(scratch_.path()));
  }

  std::u16string Updater() const { return plat::join(inst_, u"YZMain"); }
  std::u16string Main() const { return plat::join(inst_, u"Terminal"); }
  std::u16string File(std::u16string_view rel) const { return plat::join(inst_, rel); }
  void Control(const std::string& text) const { yz::test::WriteMainProgramControl(inst_, "class=" + cls_ + "\n" + text); }

  // The old release installed, the new one on the server and in the trust
  // list; the server started on the first call.
  void Release(const std::vector<ServedFile>& old_files, const std::vector<ServedFile>& new_files) {
    for (const auto& f : old_files) Put(File(U16(f.local)), f.bytes);
    std::string scenario = "version=55555:7\nroot=" + U8(scratch_ / u"server") + "\nnotes=release\n";
    std::string trust;
    for (const auto& f : new_files) {
      const std::u16string source = scratch_ / (u"server/" + U16(f.local));
      Put(source, f.bytes);
      std::string local = f.local;
      std::replace(local.begin(), local.end(), '/', '\\');
      // Dated after any file this machine writes now: always newer.
      scenario += "file=" + f.local + "|$\\" + local + "|20300101|120000|1|0|" + f.local + "\n";
      trust += plat::digest_hex(*plat::sha256_file(source)) + "  " + f.local + "\n";
    }
    Put(scratch_ / u"scenario.txt", scenario);
    Put(scratch_ / u"trust.txt", trust);
    if (server_.port() == 0) {
      ASSERT_NE(server_.Start(U8(scratch_ / u"scenario.txt")), 0);
    }
  }
  void WriteIni(const std::string& update_keys = "") const {
    const std::string ini = "[StartInfo]\r\nMainApp=Terminal\r\nClassName=" + cls_ + "\r\n[Update]\r\n" + update_keys +
                            "IntervalMinutes=30\r\nConnectTimeout=5000\r\nSendsTimeout=5000\r\nReceivesTimeout=5000\r\n"
                            "[ServerInfo]\r\nServerNum=1\r\nAddr1=127.0.0.1\r\nPort1=" +
                            std::to_string(server_.port()) + "\r\n[RUNLOG]\r\nName=run\r\n";
    Put(File(u"YzUpdate.ini"), ini);
  }
  static void Put(const std::u16string& path, const std::string& bytes) {
    plat::create_dirs(plat::parent(path));
    ASSERT_TRUE(plat::write_file(path, bytes.data(), bytes.size())) << U8(path);
  }

  // Starts the updater (as_limited: without the capabilities that pass
  // over file modes), its windows and mutexes in a runtime folder of the
  // test's own (short: the window layer's socket paths must stay within
  // their limit), never the machine's.
  bool Start(plat::Process& p, bool as_limited) {
    if (run_.empty()) run_ = U16(plat::create_temp_dir("yzrun-"));
    if (run_.empty()) return false;
    const std::u16string run = plat::join(run_, as_limited ? u"n" : u"r");
    plat::create_dirs(run);
    std::vector<std::string> args = {"XDG_RUNTIME_DIR=" + U8(run), "YZ_TEST_TRUST_LIST=" + U8(scratch_ / u"trust.txt")};
    Sh("chmod 0700 " + Quoted(run));
    if (as_limited) {
      for (const char* a : {"setpriv", kNoOverride}) args.emplace_back(a);
    }
    args.push_back(U8(Updater()));
    plat::ProcessOptions o;
    o.working_dir = *plat::utf16_to_gbk(inst_);
    return yz::test::StartChild(p, std::string("/usr/bin/env"), args, o);
  }

  std::vector<std::u16string> Log() const { return yz::test::LogLines(File(u"YzUpdate_run.log")); }
  int LogCount(std::u16string_view part) const {
    int n = 0;
    for (const auto& l : Log()) n += l.find(part) != std::u16string::npos;
    return n;
  }
  std::string LogText() const {
    std::string all;
    for (const auto& l : Log()) all += U8(l) + "\n";
    return all;
  }
  int MainStarts() const {
    int n = 0;
    const std::string text = yz::test::ReadBytes(File(u"main_program.log"));
    for (std::size_t at = 0; (at = text.find("ready ", at)) != std::string::npos; ++at) n += at == 0 || text[at - 1] == '\n';
    return n;
  }

  // One start of the updater: the main program is started (its n-th start
  // in all), the updater reaches its idle state for the n-th time, and
  // ends once the main program ends.
  void Cycle(int n, bool as_limited = false) {
    SCOPED_TRACE("start " + std::to_string(n));
    plat::Process p;
    ASSERT_TRUE(Start(p, as_limited));
    EXPECT_TRUE(yz::test::WaitUntil([&] { return MainStarts() == n; }, 30000)) << LogText();
    EXPECT_TRUE(yz::test::WaitUntil([&] { return LogCount(u"升级程序切换到等待下载状态...") == n; }, 30000))
        << LogText();
    Control("run=exit\n");
    EXPECT_TRUE(yz::test::WaitUntil([&] { return p.wait(0); }, 30000));
    EXPECT_EQ(p.exit_code(), std::optional<std::uint32_t>(0));
    Control("");
  }
  // The bytes of the release files below the install folder.
  std::string Bytes(const std::vector<ServedFile>& files) const {
    std::string out;
    for (const auto& f : files) out += f.local + "=" + yz::test::ReadBytes(File(U16(f.local))) + "\n";
    return out;
  }
  static std::string Expected(const std::vector<ServedFile>& files) {
    std::string out;
    for (const auto& f : files) out += f.local + "=" + f.bytes + "\n";
    return out;
  }

  ScratchFolder scratch_;
  std::u16string run_;
  std::u16string inst_;
  std::string cls_;
  yz::sim::UpdateServerSim server_;
};

// ---------------------------------------------------------------------------
// A permission refusal: the old release stays whole and the main program
// starts, at that start and every later one; once the permission is given
// back the next start completes the update.

struct PermissionForm {
  // The commands that take the permission away before the first start and
  // give it back.
  std::string (*take)(const std::string& install);
  std::string (*give)(const std::string& install);
};

const std::vector<ServedFile> kOld = {{"data.txt", "old data"}, {"sub/lib.txt", "old lib"}};
const std::vector<ServedFile> kNew = {{"data.txt", "new data"}, {"sub/lib.txt", "new lib"}};

}  // namespace

class LimitsPermission : public Limits {
 public:
  void Run(const PermissionForm& form) {
    YZ_REQUIRE_PEER(Sh("test \"$(id -u)\" = 0 && command -v setpriv"),
                    "root and setpriv (the updater runs without the capabilities that pass over file modes)");
    // Without them a folder of mode 0555 refuses a new file.
    const std::string probe = Quoted(scratch_ / u"probe");
    ASSERT_TRUE(Sh("mkdir -p " + probe + " && chmod 0555 " + probe));
    YZ_REQUIRE_PEER(Sh(std::string("setpriv ") + kNoOverride + " sh -c '! touch " + U8(scratch_ / u"probe") +
                       "/f 2>/dev/null'"),
                    "setpriv that can take capabilities away");
    Release(kOld, kNew);
    WriteIni();
    // Everything may be written first; the form then takes a permission away.
    for (const char* log : {"YzUpdate_run.log", "main_program.log"}) Put(File(U16(log)), "");
    plat::create_dirs(File(u"Update"));
    ASSERT_TRUE(Sh(form.take(U8(inst_))));

    // The first start stages the release.
    Cycle(1, true);
    ASSERT_TRUE(plat::exists(File(u"Update/Replace.lst"))) << LogText();
    // The next applies it: refused, put back, the main program started.
    Cycle(2, true);
    EXPECT_EQ(Bytes(kOld), Expected(kOld));
    EXPECT_FALSE(plat::exists(File(u"Update/Apply.rec")));
    EXPECT_GE(LogCount(u"失败！(ErrorCode: 13, Permission denied)"), 1) << LogText();
    EXPECT_EQ(LogCount(u"恢复更新前的文件失败！"), 0) << LogText();
    EXPECT_EQ(LogCount(u"更新文件失败，恢复更新前的文件，下次启动时再更新！"), 1) << LogText();
    // And so at the next plain start, while the cause lasts.
    Cycle(3, true);
    EXPECT_EQ(Bytes(kOld), Expected(kOld));
    EXPECT_FALSE(plat::exists(File(u"Update/Apply.rec")));
    // The permission given back, the next start completes the update.
    ASSERT_TRUE(Sh(form.give(U8(inst_))));
    Cycle(4, true);
    EXPECT_EQ(Bytes(kOld), Expected(kNew));
    EXPECT_FALSE(plat::exists(File(u"Update/Apply.rec")));
    EXPECT_FALSE(plat::exists(File(u"Update/Replace.lst")));
  }
};

namespace {
// One folder of the install read-only; data.txt, listed first, is replaced
// before sub/lib.txt is refused, and must be put back.
const PermissionForm kSubfolder = {[](const std::string& i) { return "chmod 0555 '" + i + "/sub'"; },
                                   [](const std::string& i) { return "chmod 0755 '" + i + "/sub'"; }};
// The install folder read-only; Update/ and the two logs stay writable.
const PermissionForm kInstall = {[](const std::string& i) { return "chmod 0555 '" + i + "'"; },
                                 [](const std::string& i) { return "chmod 0755 '" + i + "'"; }};
}  // namespace

TEST_F(LimitsPermission, AReadOnlySubFolderKeepsTheOldReleaseAndStartsTheMainProgram) { Run(kSubfolder); }
TEST_F(LimitsPermission, AReadOnlyInstallFolderKeepsTheOldReleaseAndStartsTheMainProgram) { Run(kInstall); }

// ---------------------------------------------------------------------------
// Staging folders that hold files of their user: every one is kept through
// a cycle, whatever its name.

TEST_F(Limits, UserFilesInAStagingFolderAreKeptThroughACycle) {
  const struct {
    const char* path;  // [Update] Path, none: the default "Update"
    bool refused;      // an existing folder without the updater's records
    std::vector<const char*> files;
  } rows[] = {
      // Named like what the updater stages, even its own files.
      {"mine", true, {"Backup/data.txt", "Backup/notes.txt", "Download/data.txt", "Download/mine/a.bin", "Descript.txt"}},
      // The updater's own folder: what it does not stage itself.
      {nullptr, false, {"Backup/notes.txt", "Download/mine/a.bin", "keep.ini"}},
  };
  Release(kOld, kNew);
  int starts = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path ? row.path : "Update");
    const std::u16string folder = File(U16(row.path ? row.path : "Update"));
    for (const char* rel : row.files) Put(folder + u"/" + U16(rel), std::string("user's ") + rel);
    const auto before = yz::test::Take(folder);
    WriteIni(row.path ? "Path=" + std::string(row.path) + "\r\n" : "");
    for (const auto& f : kOld) Put(File(U16(f.local)), f.bytes);
    Cycle(++starts);
    Cycle(++starts);
    EXPECT_EQ(Bytes(kOld), Expected(kNew)) << LogText();
    EXPECT_EQ(yz::test::Diff(before, yz::test::Take(folder)), "");
    if (row.refused) {
      EXPECT_EQ(LogCount(u"升级目录设置\"mine\"无效(是已有的非升级目录)，改用\"Update\""), 2) << LogText();
    }
  }
}

// ---------------------------------------------------------------------------
// The disk: a tmpfs of a known size as the staging folder, in a mount
// namespace of a copy of this program.

namespace {

// In the parent: runs the case in a child copy, which goes on with it.
#define YZ_RUN_IN_MOUNT_CHILD(name)                                                     \
  if (!g_mount_child) {                                                                 \
    if (!plat::may_mount_privately()) {                                                 \
      if (yz::test::UnderCi()) FAIL() << "CI runs this test as root";                   \
      GTEST_SKIP() << "needs root for a mount namespace with a small tmpfs";            \
    }                                                                                   \
    RunInMountChild(name);                                                              \
    return;                                                                             \
  }

void RunInMountChild(const char* name) {
  plat::Process p;
  EXPECT_TRUE(yz::test::StartChild(p, plat::executable_path(),
                                   std::vector<std::string>{"--mount-child", std::string("--gtest_filter=*.") + name}));
  EXPECT_TRUE(p.wait(yz::test::Scaled(240000)));
  EXPECT_EQ(p.exit_code(), std::optional<std::uint32_t>(0)) << "the case failed in its mount namespace (see above)";
}

}  // namespace

class LimitsDisk : public Limits {
 protected:
  // The staging folder a tmpfs of mib MiB; false (the case skipped) where
  // no namespace can keep it private.
  bool StagingOnTmpfs(unsigned mib) {
    const std::u16string update = File(u"Update");
    plat::create_dirs(update);
    const std::string why = plat::mount_private_tmpfs(update, mib);
    // A chroot's root is no mount point: no namespace of ours can keep a
    // mount private there, under CI or not; elsewhere only CI insists.
    const bool no_namespace =
        why.rfind("unshare:", 0) == 0 || why.rfind("private mounts:", 0) == 0 || why.rfind("tmpfs:", 0) == 0;
    if (why.rfind("no private root:", 0) == 0 || (no_namespace && !yz::test::UnderCi())) {
      skipped_ = why;
      return false;
    }
    EXPECT_EQ(why, "");
    mounted_ = why.empty();
    return mounted_;
  }
  void TearDown() override {
    Limits::TearDown();
    if (mounted_) plat::unmount_private(File(u"Update"));
  }
  std::int64_t Free() const { return plat::free_space(File(u"Update")); }
  bool mounted_ = false;
  std::string skipped_;
};

TEST_F(LimitsDisk, AnUpdateThatFitsIsDownloadedAndApplied) {
  YZ_RUN_IN_MOUNT_CHILD("AnUpdateThatFitsIsDownloadedAndApplied");
  if (!StagingOnTmpfs(64)) GTEST_SKIP() << skipped_;
  // 60 MB free, a file of 3.7 MB.
  const std::int64_t free = Free();
  ASSERT_GT(free, 60000000);
  Put(File(u"Update/filler.bin"), std::string(static_cast<std::size_t>((free - 60000000) / 4096 * 4096), 'f'));
  ASSERT_GE(Free(), 60000000);
  ASSERT_LT(Free(), 60000000 + 8192);
  const std::vector<ServedFile> old_files = {{"data.txt", "old data"}};
  const std::vector<ServedFile> new_files = {{"data.txt", std::string(3700000, 'n')}};
  Release(old_files, new_files);
  WriteIni();
  Cycle(1);
  EXPECT_EQ(LogCount(u"磁盘空间不足"), 0) << LogText();
  EXPECT_EQ(plat::file_size(File(u"Update/Download/data.txt")), 3700000);
  Cycle(2);
  EXPECT_EQ(Bytes(old_files), Expected(new_files));
  EXPECT_TRUE(plat::exists(File(u"Update/filler.bin")));
}

TEST_F(LimitsDisk, AFileOneByteTooLargeForTheDiskIsRefusedBeforeAnyWrite) {
  YZ_RUN_IN_MOUNT_CHILD("AFileOneByteTooLargeForTheDiskIsRefusedBeforeAnyWrite");
  if (!StagingOnTmpfs(4)) GTEST_SKIP() << skipped_;
  plat::create_dirs(File(u"Update/Download"));
  const std::int64_t free = Free();
  // The largest file whose size and margin fit the free space; one byte
  // more does not.
  std::int64_t fits = free * 20 / 21 + 2;
  while (yz::upd::DownloadSpaceNeeded(fits) > free) --fits;
  ASSERT_GT(yz::upd::DownloadSpaceNeeded(fits + 1), free);
  const struct {
    std::int64_t size;
    bool staged;
  } rows[] = {{fits + 1, false}, {fits, true}};
  int starts = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    const std::vector<ServedFile> files = {{"big.bin", std::string(static_cast<std::size_t>(row.size), 'b')}};
    Release({}, files);
    WriteIni();
    ASSERT_EQ(Free(), free);
    const int refusals = LogCount(u"磁盘空间不足");
    Cycle(++starts);
    EXPECT_EQ(plat::exists(File(u"Update/Replace.lst")), row.staged) << LogText();
    if (row.staged) {
      EXPECT_EQ(plat::file_size(File(u"Update/Download/big.bin")), row.size);
      EXPECT_EQ(LogCount(u"磁盘空间不足"), refusals);
    } else {
      EXPECT_FALSE(plat::exists(File(u"Update/Download/big.bin")));
      EXPECT_EQ(LogCount(u"下载文件\"big.bin\"失败！磁盘空间不足！(文件大小:" + U16(std::to_string(row.size)) +
                         u", 可用空间:" + U16(std::to_string(free)) + u", 需保留:" +
                         U16(std::to_string(yz::upd::DownloadSpaceNeeded(row.size) - row.size)) + u")"),
                refusals + 1)
          << LogText();
    }
  }
}

TEST_F(LimitsDisk, AReadOnlyStagingFolderIsLoggedAsSuch) {
  YZ_RUN_IN_MOUNT_CHILD("AReadOnlyStagingFolderIsLoggedAsSuch");
  if (!StagingOnTmpfs(16)) GTEST_SKIP() << skipped_;
  const std::string update = Quoted(File(u"Update"));
  Release(kOld, kNew);
  WriteIni();
  // A download into it: the folder it cannot make is named with code 30.
  ASSERT_TRUE(Sh("mount -o remount,ro " + update));
  Cycle(1);
  EXPECT_GE(LogCount(u"失败！(ErrorCode: 30)"), 1) << LogText();
  EXPECT_EQ(LogCount(u"(ErrorCode: 2)"), 0) << LogText();
  // An apply of what was staged before: the record it cannot write, the
  // same; the old release stays and the main program starts.
  ASSERT_TRUE(Sh("mount -o remount,rw " + update));
  Cycle(2);
  ASSERT_TRUE(plat::exists(File(u"Update/Replace.lst"))) << LogText();
  ASSERT_TRUE(Sh("mount -o remount,ro " + update));
  const int before = LogCount(u"(ErrorCode: 30");
  Cycle(3);
  EXPECT_EQ(Bytes(kOld), Expected(kOld));
  EXPECT_GT(LogCount(u"(ErrorCode: 30"), before) << LogText();
  EXPECT_EQ(LogCount(u"更新文件失败，下次启动时再更新！"), 1) << LogText();
  // Writable again: the next start applies it.
  ASSERT_TRUE(Sh("mount -o remount,rw " + update));
  Cycle(4);
  EXPECT_EQ(Bytes(kOld), Expected(kNew));
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_mount_child = g_mount_child || std::string(argv[i]) == "--mount-child";
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

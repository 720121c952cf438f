// A full disk for real: a child copy of this program, in a mount namespace
// of its own, mounts a small tmpfs on a folder of the test's and runs the
// apply step and a download there until the file system is full.  Needs
// root (or the rights to make a mount namespace); skipped elsewhere, but
// never under CI=true.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_link.h"
#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/private_mount.h"
#include "yz/platform/process.h"
#include "yz/platform/signature.h"
#include "yz/upd/apply.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/status.h"
#include "yz_test.h"

using namespace yz::upd;
using yz::test::ScratchFolder;
using yz::test::Take;
using yz::test::U16;
using yz::test::U8;
namespace plat = yz::plat;

namespace {

constexpr std::int64_t kKb = 1024;

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class States : public ApplyHooks {
 public:
  void PostState(int state) override { states.push_back(state); }
  std::vector<int> states;
};

class Lines : public StatusObserver {
 public:
  void OnStatusLine(const std::u16string& line) override { lines.push_back(line); }
  void OnProgress(const ProgressSnapshot&) override {}
  bool Contains(std::u16string_view part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::u16string::npos) return true;
    return false;
  }
  std::vector<std::u16string> lines;
};

// The child's checks: each failure one line of the result file.
struct Checks {
  std::string failures;
  void That(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
};

void Write(const std::u16string& path, const std::string& bytes) {
  plat::create_dirs(plat::parent(path));
  plat::write_file(path, bytes.data(), bytes.size());
}

// The old release installed and the new one staged below root, with the
// trust list outside it.
struct Scene {
  std::u16string root, trust;
  std::u16string Main() const { return root + u"\\Main"; }
  std::u16string Update() const { return root + u"\\Update"; }
  void Install() const {
    Write(Main() + u"\\lib.dll", Bytes(1024 * kKb, 1));
    Write(Main() + u"\\main.exe", Bytes(1536 * kKb, 2));
    Write(Main() + u"\\user.txt", "the user's own");
  }
  void Stage() const {
    const std::vector<std::pair<std::u16string, std::string>> files = {
        {u"lib.dll", Bytes(1024 * kKb, 11)}, {u"main.exe", Bytes(1536 * kKb, 12)}, {u"added.dat", Bytes(512 * kKb, 13)}};
    std::vector<ReplaceEntry> list;
    std::string digests;
    for (const auto& [rel, bytes] : files) {
      Write(Update() + u"\\Download\\" + rel, bytes);
      list.push_back({rel, 1700000000, 1});
      const auto d = plat::sha256_file(Update() + u"\\Download\\" + rel);
      if (d) digests += plat::digest_hex(*d) + "  " + U8(rel) + "\n";
    }
    const std::string text = EncodeReplaceList(list);
    Write(Update() + u"\\Replace.lst", text);
    Write(trust, digests);
  }
  void Configure(UpdateConfig& c) const {
    c.updateFolder = Update();
    c.mainProgramPath = Main() + u"\\main.exe";
    c.exePath = Main() + u"\\YZMain.exe";
    c.dataExt = u".yzz";
    c.quiet = true;
  }
  bool Apply(UpdateConfig& c, States& hooks) const {
    ApplyFileOps ops;
    UpdateApplier applier(c, hooks, ops);
    plat::SignaturePolicy policy;
    policy.trusted_digests = trust;
    applier.SetSignaturePolicy(policy);
    return applier.ApplyUpdates();
  }
};

// Fills the file system of folder with folder\filler until `left` bytes are free.
void FillUntil(const std::u16string& folder, std::int64_t left) {
  const std::int64_t free = plat::free_space(folder);
  if (free > left) Write(folder + u"\\filler", std::string(static_cast<std::size_t>(free - left), 'f'));
}

// The names whose bytes or times differ.
std::string Changed(const yz::test::Snapshot& a, const yz::test::Snapshot& b) {
  std::string out;
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v) out += k + " ";
  for (const auto& [k, v] : b)
    if (!a.count(k)) out += k + " ";
  return out;
}

void RunScenario(const std::u16string& fs, const std::u16string& outside, Checks& check) {
  Lines lines;
  SetStatusObserver(&lines);
  Scene s{fs, outside + u"\\trust.txt"};
  s.Install();
  const yz::test::Snapshot old = Take(s.Main());
  s.Stage();
  // Room for the first file's backup and new copy, not for the second's.
  FillUntil(fs, 2304 * kKb);

  UpdateConfig c;
  s.Configure(c);
  States hooks;
  check.That(!s.Apply(c, hooks), "the apply on a full disk reports failure");
  check.That(hooks.states == std::vector<int>{3}, "the main program is started after the failed apply");
  check.That(Changed(old, Take(s.Main())).empty(), "the old release is whole: " + Changed(old, Take(s.Main())));
  check.That(!plat::exists(s.Update() + u"\\" + kApplyRecordName), "no apply record is left");
  check.That(!plat::exists(s.Update() + u"\\Replace.lst"), "the staged list is removed");
  check.That(lines.Contains(u"失败！(ErrorCode: 28, No space left on device)"), "the log names error 28 and its text");

  // Space freed, the next cycle stages again and installs the new release whole.
  plat::remove_file(fs + u"\\filler");
  s.Stage();
  const std::vector<std::pair<std::u16string, std::string>> expected = {
      {u"lib.dll", Bytes(1024 * kKb, 11)}, {u"main.exe", Bytes(1536 * kKb, 12)},
      {u"added.dat", Bytes(512 * kKb, 13)}, {u"user.txt", "the user's own"}};
  UpdateConfig again;
  s.Configure(again);
  States next;
  check.That(s.Apply(again, next), "the next apply succeeds");
  check.That(next.states == std::vector<int>{3}, "and starts the main program");
  for (const auto& [rel, bytes] : expected)
    check.That(yz::test::ReadBytes(s.Main() + u"\\" + rel) == bytes, "new release: " + U8(rel));
  check.That(!plat::exists(s.Update()), "nothing staged is left");

  // A download that fills the disk keeps no partial file.
  UpdateConfig dc;
  dc.updateFolder = s.Update();
  dc.mainProgramPath = s.Main() + u"\\main.exe";
  dc.qsid = 123;
  plat::create_dirs(dc.updateFolder + u"\\Download");
  FillUntil(fs, 64 * kKb);
  yz::test::FakeLink link;
  yz::test::RecordingReporter reporter;
  UpdateDownloader downloader(dc, link, reporter);
  downloader.SetFreeSpaceQuery([](std::u16string_view) { return std::int64_t{1} << 40; });
  link.Push(kVersionListId, 100, yz::test::VersionBody({{123, 7}}));
  link.Push(kFileListId, 100, yz::test::FileListBody({{"big.bin", "$\\big.bin"}}));
  constexpr std::uint32_t kPiece = 8000, kPieces = 40;
  for (std::uint32_t k = 0; k < kPieces; ++k)
    link.Push(kFileDataId, static_cast<std::int16_t>(100 * kPieces + k),
              yz::test::FileDataBody(kPiece * kPieces, k * kPiece, Bytes(kPiece, 100 + k)));
  check.That(downloader.RequestVersionList() == 1 && downloader.RequestFileList() == 1 &&
                 downloader.CheckLocalFiles() == 1,
             "the lists are taken");
  check.That(downloader.DownloadFiles() == -1, "the download fails when the disk is full");
  check.That(!plat::exists(dc.updateFolder + u"\\Download\\big.bin"), "no partial file remains");
  plat::remove_file(fs + u"\\filler");
  SetStatusObserver(nullptr);
}

// --disk-full-child <folder>: <folder>\fs becomes a tmpfs of 16 MB in this
// process's own mount namespace; the result goes to <folder>\result.txt.
int ChildMain(const std::u16string& folder) {
  const std::u16string fs = folder + u"\\fs";
  std::string result = plat::mount_private_tmpfs(fs, 16);
  if (result.empty()) {
    Checks check;
    RunScenario(fs, folder, check);
    plat::unmount_private(fs);
    result = check.failures.empty() ? "done\n" : check.failures;
  }
  Write(folder + u"\\result.txt", result);
  return 0;
}

TEST(DiskFull, AnApplyOutOfSpaceKeepsTheOldReleaseAndADownloadKeepsNoPartialFile) {
  const char* ci = std::getenv("CI");
  const bool must = ci && std::string(ci) == "true";
  if (plat::kWindows) GTEST_SKIP() << "a Linux mount namespace only";
  if (!plat::may_mount_privately()) {
    if (must) FAIL() << "CI runs this test as root";
    GTEST_SKIP() << "needs root for a mount namespace with a small tmpfs";
  }
  ScratchFolder dir;
  plat::create_dirs(dir / u"fs");
  plat::Process p;
  ASSERT_TRUE(
      yz::test::StartChild(p, plat::executable_path(), std::vector<std::string>{"--disk-full-child", dir.u8()}));
  ASSERT_TRUE(p.wait(yz::test::Scaled(120000)));
  EXPECT_EQ(p.exit_code(), std::optional<std::uint32_t>(0));
  const std::string result = yz::test::ReadBytes(dir / u"result.txt");
  // A chroot's root is no mount point: no namespace of ours can keep a
  // mount private there, under CI or not.
  if (result.rfind("no private root:", 0) == 0) GTEST_SKIP() << result;
  if (!must && (result.rfind("unshare:", 0) == 0 || result.rfind("private mounts:", 0) == 0 ||
                result.rfind("tmpfs:", 0) == 0))
    GTEST_SKIP() << "no mount namespace here: " << result;
  EXPECT_EQ(result, "done\n");
  // The tmpfs lived in the child's namespace only.
  std::vector<plat::DirEntry16> left;
  plat::list_dir(dir / u"fs", left);
  EXPECT_TRUE(left.empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--disk-full-child") return ChildMain(U16(argv[2]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

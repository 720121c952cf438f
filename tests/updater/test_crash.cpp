#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/crash.h"
#include "yz/platform/file.h"
#include "yz/platform/process.h"
#include "yz/upd/crash.h"
#include "yz/upd/util.h"
#include "yz_test.h"

using namespace yz::upd;
using yz::test::ReadBytes;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

#if defined(YZ_TEST_UNDER_WINE)
// What windres put into this program (version_test.rc).
constexpr const char16_t* kFileVersion = u"2.6.0.1";
constexpr const char16_t* kFileVersionText = u"2,6,0,1";
constexpr const char16_t* kProductVersionText = u"2,6,3,4";
constexpr const char16_t* kSpecialBuild = u"YZQA";
#else
// What the build compiled in for the program's own block.
const std::u16string kFileVersion = U16(YZ_UPDATER_VERSION);
const std::u16string kSpecialBuild = U16(YZ_UPDATER_SPECIAL_BUILD);
std::u16string Commas(std::u16string v) {
  std::replace(v.begin(), v.end(), u'.', u',');
  return v;
}
const std::u16string kFileVersionText = Commas(kFileVersion);
const std::u16string kProductVersionText = kFileVersionText;
#endif

bool IsDumpName(std::u16string_view name, std::u16string_view special) {
  if (name.size() != 14 + 1 + special.size() + 4) return false;
  for (std::size_t i = 0; i < 14; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return false;
  }
  return name.substr(14) == u"b" + std::u16string(special) + u".dmp";
}

// The filter that was in place before the updater's: it leaves a mark and
// ends the process as the system would.
int PreviousFilter(void*) {
  const std::u16string mark = yz::plat::join(yz::plat::module_dir_u16(), u"previous-called");
  yz::plat::write_file(mark, "1", 1);
  return 1;
}

}  // namespace

TEST(UpdVersion, TheProgramsOwnBlock) {
  VersionInfo info;
  ASSERT_EQ(info.Load(yz::plat::executable_path_u16()), 1);
  EXPECT_EQ(info.Translation(), 0x080404B0u);
  EXPECT_EQ(info.QueryString(u"FileVersion"), kFileVersion);
  EXPECT_EQ(info.QueryString(u"SpecialBuild"), kSpecialBuild);
  EXPECT_EQ(info.QueryString(u"specialbuild", 0x080404B0u), kSpecialBuild);  // keys as VerQueryValue takes them
  EXPECT_EQ(info.QueryString(u"FileVersion", 0x040904B0u), u"");              // another translation
  EXPECT_EQ(info.QueryString(u"CompanyName"), u"");
  EXPECT_EQ(info.FileVersionText(), kFileVersionText);
  EXPECT_EQ(info.ProductVersionText(), kProductVersionText);
  FixedFileInfo fixed;
  ASSERT_EQ(info.GetFixedInfo(fixed), 1);
  EXPECT_EQ(fixed.signature, 0xFEEF04BDu);

  // A file without a block leaves the holder as it was.
  ScratchFolder dir;
  EXPECT_EQ(info.Load(dir.Write(u"plain.txt", "no resource here")), 0);
  EXPECT_EQ(info.QueryString(u"FileVersion"), kFileVersion);
  EXPECT_EQ(info.Load(dir / u"missing.exe"), 0);
  info.Release();
  EXPECT_FALSE(info.HasBlock());
  EXPECT_EQ(info.QueryString(u"FileVersion"), u"");
  EXPECT_EQ(info.FileVersionText(), u"");
}

TEST(UpdVersion, CutAndDamagedBlocksNeverReadPastTheirEnd) {
  const std::vector<std::uint8_t> whole = VersionInfo::OwnBlock();
  VersionInfo info;
  ASSERT_EQ(info.LoadBlock(whole), 1);
  EXPECT_EQ(info.QueryString(u"FileVersion"), U16(YZ_UPDATER_VERSION));
  // Every cut, and every length field made huge, gives a clean answer.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    VersionInfo cut;
    std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    if (cut.LoadBlock(part) == 1) cut.QueryString(u"SpecialBuild");
    std::vector<std::uint8_t> bad = whole;
    bad[n] = 0xFF;
    VersionInfo damaged;
    if (damaged.LoadBlock(bad) == 1) {
      damaged.QueryString(u"FileVersion");
      damaged.FileVersionText();
    }
  }
  EXPECT_EQ(info.LoadBlock({}), 0);  // no translation table: emptied
  EXPECT_FALSE(info.HasBlock());
}

// Run only as the crashing child of the test below.
TEST(UpdCrash, DISABLED_Child) {
  if (yz::plat::is_regular_file(yz::plat::join(yz::plat::module_dir_u16(), u"with-previous")))
    yz::plat::install_crash_filter(&PreviousFilter, {});
  ASSERT_TRUE(InstallCrashFilter());
  // An unmapped address that is not null, so that the sanitizers' null
  // checks let the store reach the hardware fault.
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  FAIL() << "still running after the crash";
}

TEST(UpdCrash, ACrashingChildLeavesItsDumpAndCallsThePreviousFilter) {
  ScratchFolder dir;
  const std::u16string exe = yz::plat::executable_path_u16();
  const std::u16string copy = dir / yz::plat::file_name(exe);
  ASSERT_TRUE(yz::plat::copy_file(exe, copy, true));
#if defined(YZ_TEST_UNDER_WINE)
  dir.Write(u"with-previous", "");  // the child installs a filter before the updater's
#endif

  yz::plat::Process child;
  yz::plat::ProcessOptions options;
  options.out = yz::plat::StdStream::Null();
  options.err = yz::plat::StdStream::Null();
  ASSERT_TRUE(child.start(copy, {u"--gtest_also_run_disabled_tests", u"--gtest_filter=UpdCrash.DISABLED_Child"},
                          options));
  ASSERT_TRUE(child.wait(yz::test::Scaled(60000)));
  ASSERT_TRUE(child.exit_code().has_value());
  EXPECT_NE(*child.exit_code(), 0u);

  std::vector<yz::plat::DirEntry16> entries;
  ASSERT_TRUE(yz::plat::list_dir(dir.path(), entries));
  std::vector<std::u16string> dumps;
  for (const auto& e : entries) {
    if (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == u".dmp") dumps.push_back(e.name);
  }
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(IsDumpName(dumps[0], kSpecialBuild)) << U8(dumps[0]);
  const std::string dump = ReadBytes(dir / dumps[0]);
#if defined(YZ_TEST_UNDER_WINE)
  // Windows: a minidump by the system's dbghelp, then the previous filter.
  EXPECT_EQ(yz::test::Hex(dump.substr(0, 4)), yz::test::Hex("MDMP"));
  EXPECT_TRUE(yz::plat::exists(dir / u"previous-called"));
#else
  // Linux: the record of the signal, then the action installed before ends
  // the child (the default one, or a sanitizer's report).
  EXPECT_EQ(dump.substr(0, 18), "YZCRASH signal 11 ") << dump.size() << " bytes";
#endif
}

#if defined(YZ_TEST_UNDER_WINE)
TEST(UpdCrash, ADbghelpInTheProgramsFolderIsTheOneUsed) {
  ScratchFolder dir;
  const std::u16string exe = yz::plat::executable_path_u16();
  const std::u16string copy = dir / yz::plat::file_name(exe);
  ASSERT_TRUE(yz::plat::copy_file(exe, copy, true));
  ASSERT_TRUE(yz::plat::copy_file(yz::plat::join(yz::plat::module_dir_u16(), u"fake_dbghelp\\dbghelp.dll"),
                                  dir / u"dbghelp.dll", true));
  yz::plat::Process child;
  yz::plat::ProcessOptions options;
  options.out = yz::plat::StdStream::Null();
  options.err = yz::plat::StdStream::Null();
  ASSERT_TRUE(child.start(copy, {u"--gtest_also_run_disabled_tests", u"--gtest_filter=UpdCrash.DISABLED_Child"},
                          options));
  ASSERT_TRUE(child.wait(yz::test::Scaled(60000)));
  EXPECT_TRUE(yz::plat::exists(dir / u"fake-dbghelp-used"));
  std::vector<yz::plat::DirEntry16> entries;
  ASSERT_TRUE(yz::plat::list_dir(dir.path(), entries));
  int dumps = 0;
  for (const auto& e : entries) {
    if (IsDumpName(e.name, kSpecialBuild)) {
      ++dumps;
      // Created by the filter, written by no real dbghelp.
      EXPECT_TRUE(ReadBytes(dir / e.name).empty());
    }
  }
  EXPECT_EQ(dumps, 1);
}
#endif

TEST(UpdCrash, PrivilegesAnswerWithoutFailing) {
  const int process = EnableDebugPrivilege();
  const int thread = EnableThreadDebugPrivilege();
  EXPECT_TRUE(process == 0 || process == 1);
  EXPECT_TRUE(thread == 0 || thread == 1);
  EXPECT_EQ(SetTokenPrivilege(nullptr, u"SeDebugPrivilege", true), 0);
#if !defined(YZ_TEST_UNDER_WINE)
  EXPECT_EQ(process, 0);
  EXPECT_EQ(thread, 0);
#endif
}

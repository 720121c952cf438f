/*
 * Exercises YZFile and the free path helpers in a fresh scratch folder whose log is set up for
 * each test, so every test can check both the disk and the log. Create opens without truncating
 * and makes the missing parent folders. Open fails quietly on a missing file, while failed reads,
 * writes, seeks and length changes log the path. Paths over the length limit are refused whole.
 * The free functions cover existence, move, rename, delete, folder creation and tree copy.
 */
#include <gtest/gtest.h>

#include <string>

#include "upd_test.h"
#include "yz/upd/file.h"
#include "yz/upd/log.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::upd;
using yz::test::HasLine;
using yz::test::LogLines;
using yz::test::ReadBytes;
using yz::test::ScratchFolder;
using yz::test::U8;

// SetUp points the log singleton at this test's folder, so Lines sees only what the current test
// logged.
class UpdFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CYzLog::Instance().Init(dir_.path(), nullptr)); }
  std::vector<std::u16string> Lines() const { return LogLines(CYzLog::Instance().MainPath()); }
  ScratchFolder dir_;
};

TEST_F(UpdFile, CreateKeepsAnExistingFileAndMakesItsFolder) {
  const auto path = dir_.Write(u"ten.bin", "0123456789");
  YZFile f;
  // Create keeps the ten existing bytes: the two-byte write overwrites from offset 0, so the size
  // stays 10 and the file reads ab23456789.
  ASSERT_EQ(f.Create(path), 1);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Write("ab", 2), 2);
  EXPECT_EQ(f.GetSize(), 10u);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadBytes(path), "ab23456789");

  // Mixed backslash and slash separators; folders a, b and c do not exist yet, and Create must
  // make them.
  const auto deep = dir_ / u"a\\b/c\\new.ini";
  ASSERT_EQ(f.Create(deep), 1);
  EXPECT_EQ(f.Write("xyz", 3), 3);
  EXPECT_EQ(f.Seek(0, YZFile::kBegin), 0);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 3);
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);  // the end: 0, and nothing logged
  // Seek returns the new offset: -1 from the end of the 3-byte file is 2, and one more from there
  // is 3.
  EXPECT_EQ(f.Seek(-1, YZFile::kEnd), 2);
  EXPECT_EQ(f.Seek(1, YZFile::kCurrent), 3);
  // SetFileLength(1) cuts the file to one byte; seeking to 5 and calling SetEnd then grows it to
  // 5, and the gap reads back as zero bytes.
  EXPECT_EQ(f.SetFileLength(1), 1);
  EXPECT_EQ(f.GetSize(), 1u);
  EXPECT_EQ(f.Seek(5, YZFile::kBegin), 5);
  EXPECT_EQ(f.SetEnd(), 1);
  EXPECT_EQ(f.GetSize(), 5u);
  f.Close();
  EXPECT_EQ(ReadBytes(deep), std::string("x\0\0\0\0", 5));
  // None of these calls failed, so no YZFile line reached the log.
  EXPECT_FALSE(HasLine(Lines(), {u"YZFile"}));
}

TEST_F(UpdFile, FailuresAreLoggedWithThePathAndOpensAreNot) {
  YZFile f;
  // Every listed mode fails with -1 on a missing file, and a failed open writes nothing to the
  // log.
  for (unsigned mode : {1u, 2u, 3u, 13u}) EXPECT_EQ(f.Open(dir_ / u"missing", mode), -1) << mode;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(Lines().empty());

  const auto path = dir_.Write(u"ro.bin", "data");
  ASSERT_EQ(f.Open(path, YZFile::kRead), 1);
  EXPECT_EQ(f.Write("x", 1), -1);
  ASSERT_EQ(f.Open(path, YZFile::kWrite), 1);
  char buf[4];
  EXPECT_EQ(f.Read(buf, sizeof buf), -1);
  f.Close();
  // With no file the move fails: -1, never the system's (positive) code.
  EXPECT_EQ(f.SetFileLength(3), -1);
  EXPECT_EQ(f.Seek(0, YZFile::kBegin), -1);

  const auto lines = Lines();
  // Each failure line carries the error tag and the method name before the path; the calls made
  // after Close still name the last path.
  EXPECT_TRUE(HasLine(lines, {u"[错误 ", u"]: YZFile::Write Error From " + path}));
  EXPECT_TRUE(HasLine(lines, {u"[错误 ", u"]: YZFile::Read Error From " + path}));
  EXPECT_TRUE(HasLine(lines, {u"[错误 ", u"]: YZFile::SetFileLength Error From " + path}));
  EXPECT_TRUE(HasLine(lines, {u"[错误 ", u"]: YZFile::Seek Error From " + path}));
}

TEST_F(UpdFile, PathsTooLongAreRefusedNeverCut) {
  // 259 units are allowed, 260 refused; the refused path's first 259 units
  // name a file that must stay untouched.
  std::u16string base = dir_.path() + u"\\";
  // The base plus filler n's makes exactly 259 units; the extra x makes 260, which Create and Open
  // refuse without creating the 259-unit prefix.
  std::u16string cut = base + std::u16string(259 - base.size(), u'n');
  ASSERT_EQ(cut.size(), 259u);
  YZFile f;
  EXPECT_EQ(f.Create(cut + u"x"), -1);
  EXPECT_FALSE(yz::plat::exists(cut));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Open(cut + u"x", 3), -1);

  // For folders the limit is lower: 250 units plus \abcd gives 255, and one more letter gives 256,
  // which is refused before any level is made.
  std::u16string dir255 = base + std::u16string(250 - base.size(), u'd') + u"\\abcd";
  ASSERT_EQ(dir255.size(), 255u);
  EXPECT_EQ(CreateDirectoryPath(dir255 + u"e"), -1);  // 256: refused
  EXPECT_FALSE(yz::plat::exists(dir255));
}

TEST_F(UpdFile, SharingFollowsTheModeBits) {
  const auto path = dir_.Write(u"shared.bin", "s");
  YZFile first, second;
  ASSERT_EQ(first.Open(path, 13), 1);   // read, others may read and write
  EXPECT_EQ(second.Open(path, 6), 1);   // write, sharing read
  second.Close();
  ASSERT_EQ(first.Open(path, 3), 1);    // read and write, no sharing
#if defined(YZ_TEST_UNDER_WINE)
  EXPECT_EQ(second.Open(path, 13), -1);
  EXPECT_EQ(second.Create(path), -1);
#else
  // POSIX has no share modes: the second open succeeds.
  EXPECT_EQ(second.Open(path, 13), 1);
#endif
}

TEST_F(UpdFile, FreeFunctions) {
  const auto a = dir_.Write(u"a.txt", "A");
  const auto b = dir_.Write(u"b.txt", "B");
  EXPECT_TRUE(FileExists(a));
  EXPECT_TRUE(FileExists(dir_.path()));
  EXPECT_FALSE(MoveFilePath(a, b));  // the target exists
  EXPECT_TRUE(MoveFilePath(a, dir_ / u"c.txt"));
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(RenameFilePath(dir_ / u"c.txt", a), 1);
  // RenameFilePath throws FileException for a missing source, while DeleteFilePath reports an
  // already deleted file as -1.
  EXPECT_THROW(RenameFilePath(dir_ / u"none.txt", dir_ / u"x.txt"), FileException);
  EXPECT_EQ(DeleteFilePath(b), 1);
  EXPECT_EQ(DeleteFilePath(b), -1);

  struct Case {
    std::u16string path;
    int result;
  };
  const Case cases[] = {
      {dir_ / u"d1\\d2/d3", 1},      // every missing level in order
      {dir_ / u"t1\\t2\\", 1},       // a trailing separator: made by the loop
      {dir_ / u"d1", 1},             // exists
      {dir_ / u"x\\\\y", 1},         // a doubled separator
      {dir_ / u"a.txt\\sub", -1},    // a level is a file
  };
  for (const auto& c : cases) EXPECT_EQ(CreateDirectoryPath(c.path), c.result) << U8(c.path);
  EXPECT_TRUE(yz::plat::is_directory(dir_ / u"d1/d2/d3"));
  EXPECT_TRUE(yz::plat::is_directory(dir_ / u"t1/t2"));

  dir_.Write(u"d1/f1", "1");
  dir_.Write(u"d1/d2/f2", "22");
  // The copy takes files and subfolders alike, including the empty d3 made by the cases above.
  EXPECT_TRUE(CopyDirectoryTree(dir_ / u"d1", dir_ / u"copy"));
  EXPECT_EQ(ReadBytes(dir_ / u"copy/f1"), "1");
  EXPECT_EQ(ReadBytes(dir_ / u"copy/d2/f2"), "22");
  EXPECT_TRUE(yz::plat::is_directory(dir_ / u"copy/d2/d3"));
}

}  // namespace

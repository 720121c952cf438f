/*
 * Tests for the yz::upd text, folder and zlib helpers: integer parsing, splitting of UTF-16 and
 * GBK text, in-place case change and trimming, GBK conversion checked against iconv, creating,
 * deleting and listing folders, and compressing files checked against Python's zlib. Tests that
 * touch files work below a ScratchFolder. Outside Wine (YZ_TEST_UNDER_WINE unset), the results are
 * also compared with iconv and python3, and symlinks are exercised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/share_file.h"
#include "yz/upd/util.h"
#include "yz_test.h"

namespace YZ_TEST_UNIT {

using namespace yz::upd;
using yz::test::ReadBytes;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

TEST(UpdText, ParseIntegerTable) {
  // Expected rules: leading whitespace is skipped, then an optional minus sign and either 0x/0X
  // hex or decimal digits, up to the first other character, so " -12x" gives -12 and "\n-0x10"
  // reads only "-0", giving 0. A plus sign, a space after the minus, or a bare "0x" gives 0.
  // Decimal values past int clamp (99999999999 gives 2147483647), while 0xFFFFFFFF wraps to -1.
  const std::pair<std::u16string_view, int> table[] = {
      {u"", 0},          {u"  \t\r\n", 0}, {u"a12", 0},       {u" -12x", -12},   {u"0x1F", 31},
      {u"0X1f", 31},     {u"0x", 0},       {u"0xg", 0},       {u"-", 0},         {u"- 5", 0},
      {u"+5", 0},        {u"42abc", 42},   {u"007", 7},       {u"0xFFFFFFFF", -1}, {u"99999999999", 2147483647},
      {u"-99999999999", -2147483647 - 1}, {u"\n-0x10", 0},
  };
  // The row's text goes into the failure message, so a failing row can be identified.
  for (const auto& [text, value] : table) EXPECT_EQ(ParseInteger(text), value) << U8(text);
}

TEST(UpdText, SplitTable) {
  using List = std::vector<std::u16string>;
  // A trailing separator adds no empty piece ("a," gives one piece), but a leading one does (",a"
  // gives "" and "a"); "," alone gives one empty piece, and null gives none.
  const std::pair<const char16_t*, List> table[] = {
      {u"a,b", {u"a", u"b"}}, {u"a,,b", {u"a", u"", u"b"}}, {u",a", {u"", u"a"}}, {u"a,", {u"a"}},
      {u"", {}},              {u",", {u""}},                {nullptr, {}},        {u"中,文", {u"中", u"文"}},
  };
  for (const auto& [text, want] : table) {
    // The list starts non-empty, so each row also shows that SplitText clears the output before
    // filling it.
    List got{u"stale"};
    SplitText(text, got, u',');
    EXPECT_EQ(got, want) << (text ? U8(text) : "null");
  }
  // Narrow GBK text: the trail byte 0x7C of 亅 (81 7C) is not a separator.
  std::vector<std::string> narrow;
  const std::string gbk = "a|\x81\x7c|b||";
  SplitTextA(gbk.c_str(), narrow, '|');
  // The trailing "||" yields one empty piece, dropping the last one, as in the wide rows.
  EXPECT_EQ(narrow, (std::vector<std::string>{"a", "\x81\x7c", "b", ""}));
  // narrow still holds four pieces here, so the empty result shows a null input clears it too.
  SplitTextA(nullptr, narrow, '|');
  EXPECT_TRUE(narrow.empty());
}

TEST(UpdText, CaseAndTrim) {
  // Every step below works on this one buffer, so each expectation depends on the steps before it.
  char16_t text[] = u"  AbC-中z  ";
  EXPECT_EQ(std::u16string(ToUpperInPlace(text)), u"  ABC-中Z  ");
  EXPECT_EQ(std::u16string(ToLowerInPlace(text)), u"  abc-中z  ");
  // A null buffer is passed through and returned as null.
  EXPECT_EQ(ToLowerInPlace(static_cast<char16_t*>(nullptr)), nullptr);
  EXPECT_EQ(std::u16string(TrimLeft(text, u" \t")), u"abc-中z  ");
  // TrimRight sees no leading blanks, so TrimLeft moved the text to the start of the buffer rather
  // than returning a pointer into it.
  EXPECT_EQ(std::u16string(TrimRight(text, u" z")), u"abc-中");
  // text[6] lies past the new terminator at text[5]; its zero shows that units freed by trimming
  // are cleared, not only cut off.
  EXPECT_EQ(text[6], u'\0');
  // A null set of characters to trim leaves the text unchanged.
  EXPECT_EQ(std::u16string(TrimLeft(text, nullptr)), u"abc-中");
  char16_t all[] = u"xxx";
  EXPECT_EQ(std::u16string(TrimLeft(all, u"x")), u"");
  std::u16string s = u"Mixed";
  // The std::u16string overload changes the string itself and returns it.
  EXPECT_EQ(ToUpperInPlace(s), u"MIXED");
}

TEST(UpdText, CodePagesAgainstIconv) {
  const char16_t* samples[] = {u"plain ascii", u"中文路径\\升级.ini", u"表十能", u"€ not in GBK", u""};
  for (const char16_t* sample : samples) {
    const std::u16string wide = sample;
    const std::string utf8 = U8(wide);
    char gbk[128];
    // Code page 936 is GBK; gbk is compared only when both sides succeed.
    const bool ours = MultiByteFromWide(wide.c_str(), gbk, sizeof gbk, 936);
#if !defined(YZ_TEST_UNDER_WINE)
    ScratchFolder dir;
    const auto in = dir.Write(u"in.txt", utf8);
    std::string want;
    // peer is false where iconv rejects a character, and ours must then fail as well.
    const bool peer = yz::test::RunCommand("iconv -f UTF-8 -t GBK '" + U8(in) + "' 2>/dev/null", &want);
    if (wide == u"€ not in GBK") {
      // glibc's GBK takes the euro sign as byte 0x80; the platform layer
      // refuses it on both systems (see yz/platform/text.h).
      EXPECT_FALSE(ours);
      continue;
    }
    EXPECT_EQ(ours, peer) << utf8;
    if (ours && peer) {
      // Comparing hex gives a readable message when the bytes differ.
      EXPECT_EQ(yz::test::Hex(gbk), yz::test::Hex(want)) << utf8;
    }
    if (peer) {
      // And back: GBK through iconv to UTF-16LE, against ours.
      const auto back = dir.Write(u"gbk.txt", want);
      std::string le;
      ASSERT_TRUE(yz::test::RunCommand("iconv -f GBK -t UTF-16LE '" + U8(back) + "'", &le));
      char16_t out[128];
      ASSERT_TRUE(WideFromMultiByte(want.c_str(), out, 128, 936));
      // out holds UTF-16 units; its bytes, up to the terminator, are compared with iconv's
      // UTF-16LE output.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 2 * std::char_traits<char16_t>::length(out)), le);
    }
#else
    // Under Wine only the result is checked: every sample except the euro one converts.
    EXPECT_EQ(ours, wide != u"€ not in GBK") << utf8;
#endif
  }
  // The output must hold the terminating zero too; otherwise nothing is written.
  char16_t exact[2] = {u'#', u'#'};
  EXPECT_FALSE(WideFromMultiByte("\xd6\xd0\xce\xc4", exact, 2, 936));  // 中文: 2 units, no room for 0
  EXPECT_EQ(exact[0], u'#');
  char16_t room[3];
  // Code page 0 decodes these bytes to the same text as 936.
  EXPECT_TRUE(WideFromMultiByte("\xd6\xd0\xce\xc4", room, 3, 0));
  EXPECT_EQ(std::u16string(room), u"中文");
  char narrow[4] = {'#', '#', '#', '#'};
  // With code page 1, the conversion fails and leaves the buffer untouched, as with the short
  // buffer above.
  EXPECT_FALSE(MultiByteFromWide(u"中文", narrow, 4, 1));
  EXPECT_EQ(narrow[0], '#');
  EXPECT_TRUE(MultiByteFromWide(u"中文", narrow, 4, 65001) == false);  // 6 bytes of UTF-8 + 0
  EXPECT_FALSE(WideFromMultiByte("x", room, 3, 1252));               // a code page we do not have
}

TEST(UpdFolders, CreateNeverMakesTheDriveOnItsOwn) {
  ScratchFolder dir;
  // "C:" inside the path is skipped as a level: it is never made, so the
  // levels below it cannot be either.
  EXPECT_FALSE(CreateFolderTree(dir / u"C:\\x\\y"));
  EXPECT_FALSE(yz::plat::exists(dir / u"C:"));
  // Backslashes and slashes are both accepted as separators within one path.
  EXPECT_TRUE(CreateFolderTree(dir / u"p\\q/r"));
  EXPECT_TRUE(yz::plat::is_directory(dir / u"p/q/r"));
  // A folder that already exists is success, not failure.
  EXPECT_TRUE(CreateFolderTree(dir / u"p"));
  const std::u16string base = dir.path() + u"\\";
  // A 256-unit path is refused; the check below shows that no folder named by its first 255 units
  // was made either, so the name is not shortened to fit.
  EXPECT_FALSE(CreateFolderTree(base + std::u16string(256 - base.size(), u'L')));
  EXPECT_FALSE(yz::plat::exists(base + std::u16string(255 - base.size(), u'L')));
#if defined(YZ_TEST_UNDER_WINE)
  // A real drive letter: every level below it made in turn.
  const std::u16string top = u"C:\\yz-upd-" + U16(std::to_string(yz::plat::current_process_id()));
  EXPECT_TRUE(CreateFolderTree(top + u"\\a\\b"));
  EXPECT_TRUE(yz::plat::is_directory(top + u"\\a\\b"));
  EXPECT_TRUE(DeleteFolderTree(top));
  EXPECT_FALSE(yz::plat::exists(top));
#endif
}

TEST(UpdFolders, DeleteTreeRemovesReadOnlyFilesAndLinksNotTheirTargets) {
  ScratchFolder dir;
  const auto tree = dir / u"tree";
  dir.Write(u"tree/a.txt", "a");
  dir.Write(u"tree/sub/b.txt", "b");
  const auto ro = dir.Write(u"tree/sub/ro.txt", "r");
  // Owner write permission is removed; DeleteFolderTree must still remove this file.
  std::filesystem::permissions(std::filesystem::path(ro), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const auto outside = dir / u"outside";
  dir.Write(u"outside/keep.txt", "k");
#if !defined(YZ_TEST_UNDER_WINE)
  // These links inside the tree must go as links; the check of keep.txt below shows their targets
  // survive.
  std::filesystem::create_directory_symlink(std::filesystem::path(outside), std::filesystem::path(tree + u"/link"));
  std::filesystem::create_symlink(std::filesystem::path(outside + u"/keep.txt"),
                                  std::filesystem::path(tree + u"/file-link"));
#endif
  EXPECT_TRUE(DeleteFolderTree(tree));
  EXPECT_FALSE(yz::plat::exists(tree));
  EXPECT_EQ(ReadBytes(outside + u"/keep.txt"), "k");

#if !defined(YZ_TEST_UNDER_WINE)
  // A link given as the path itself: only the link goes.
  const auto top_link = dir / u"top-link";
  std::filesystem::create_directory_symlink(std::filesystem::path(outside), std::filesystem::path(top_link));
  EXPECT_TRUE(DeleteFolderTree(top_link));
  EXPECT_FALSE(yz::plat::is_symlink(top_link));
  EXPECT_EQ(ReadBytes(outside + u"/keep.txt"), "k");
#endif
  // A single file, and a missing path: true either way.
  EXPECT_TRUE(DeleteFolderTree(outside + u"/keep.txt"));
  EXPECT_FALSE(yz::plat::exists(outside + u"/keep.txt"));
  // A path that does not exist counts as already deleted.
  EXPECT_TRUE(DeleteFolderTree(dir / u"never"));
}

TEST(UpdFolders, ListFilesOnlyWithBackslashPaths) {
  ScratchFolder dir;
  dir.Write(u"one.txt", "1");
  dir.Write(u"二.txt", "2");
  dir.Write(u"sub/deep.txt", "3");
  // The stale entry must be cleared; sub/deep.txt is not counted, so only files directly in the
  // folder are listed, as 2.
  std::vector<std::u16string> wide{u"stale"};
  EXPECT_EQ(ListFolderFiles(dir.path(), wide), 2);
  std::sort(wide.begin(), wide.end());
  EXPECT_EQ(wide, (std::vector<std::u16string>{dir.path() + u"\\one.txt", dir.path() + u"\\二.txt"}));
  std::vector<std::string> narrow;
  // The narrow variant takes and returns GBK paths joined with backslashes.
  const std::string folder = *yz::plat::utf16_to_gbk(dir.path());
  EXPECT_EQ(ListFolderFilesA(folder, narrow), 2);
  std::sort(narrow.begin(), narrow.end());
  EXPECT_EQ(narrow, (std::vector<std::string>{folder + "\\one.txt", folder + "\\\xb6\xfe.txt"}));
  // A missing folder gives 0 and still clears the list that the call above filled.
  EXPECT_EQ(ListFolderFiles(dir / u"missing", wide), 0);
  EXPECT_TRUE(wide.empty());
}

// A fixed seed makes the data the same on every run. Each byte whose index is a multiple of 7
// comes from bits 16 and up of a linear congruential step; the rest cycle through 'a' to 'm' (i=1
// gives 'b'), so the data compresses but not trivially.
std::string Sample(std::size_t size) {
  std::string s;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 13);
  }
  return s;
}

TEST(UpdZlib, RoundTripAndPythonBothWays) {
  ScratchFolder dir;
  // Over two 256 KiB pieces, so the piece loop is crossed.
  const std::string data = Sample(600 * 1024);
  const auto src = dir.Write(u"src.bin", data);
  const auto packed = dir / u"packed.z";
  const auto unpacked = dir / u"unpacked.bin";
  // 1 is success; 6 is the zlib level.
  ASSERT_EQ(CompressFile(src.c_str(), packed.c_str(), 6), 1);
  ASSERT_EQ(DecompressFile(packed.c_str(), unpacked.c_str()), 1);
  EXPECT_EQ(ReadBytes(unpacked), data);
  const auto empty = dir.Write(u"empty.bin", "");
  // An empty file must also make a valid stream that decompresses back to nothing.
  ASSERT_EQ(CompressFile(empty.c_str(), packed.c_str(), 1), 1);
  ASSERT_EQ(DecompressFile(packed.c_str(), unpacked.c_str()), 1);
  EXPECT_EQ(ReadBytes(unpacked), "");

#if !defined(YZ_TEST_UNDER_WINE)
  // Without python3 the cross-checks are skipped.
  YZ_REQUIRE_PEER(yz::test::HavePython(), "python3 with zlib");
  ASSERT_EQ(CompressFile(src.c_str(), packed.c_str(), 9), 1);
  std::string out;
  // Python decompresses our stream and prints True if it matches the source.
  ASSERT_TRUE(yz::test::RunCommand("python3 -c \"import zlib,sys; d=zlib.decompress(open(sys.argv[1],'rb').read());"
                                   " print(d==open(sys.argv[2],'rb').read())\" '" + U8(packed) + "' '" + U8(src) + "'",
                                   &out));
  EXPECT_EQ(out, "True\n");
  const auto by_python = dir / u"python.z";
  // The other way round: Python compresses at level 9, and DecompressFile must read its output.
  ASSERT_TRUE(yz::test::RunCommand("python3 -c \"import zlib,sys; open(sys.argv[2],'wb').write("
                                   "zlib.compress(open(sys.argv[1],'rb').read(), 9))\" '" + U8(src) + "' '" +
                                   U8(by_python) + "'"));
  ASSERT_EQ(DecompressFile(by_python.c_str(), unpacked.c_str()), 1);
  EXPECT_EQ(ReadBytes(unpacked), data);
#endif
}

TEST(UpdZlib, FailuresTouchOnlyTheTargetTheyOpened) {
  ScratchFolder dir;
  const std::string data = Sample(100 * 1024);
  const auto src = dir.Write(u"src.bin", data);
  const auto packed = dir / u"packed.z";
  ASSERT_EQ(CompressFile(src.c_str(), packed.c_str(), 6), 1);
  const std::string z = ReadBytes(packed);

  struct Case {
    const char* what;
    std::string input;
  };
  const Case cut[] = {
      {"cut in the middle", z.substr(0, z.size() / 2)},
      {"cut before the checksum", z.substr(0, z.size() - 2)},
      {"header only", z.substr(0, 2)},
      {"not zlib", "this is not a zlib stream at all"},
      {"empty", ""},
      {"a preset dictionary", yz::test::Unhex("78 bb 00 00 00 01 4b 04 00")},
  };
  for (const auto& c : cut) {
    const auto bad = dir.Write(u"bad.z", c.input);
    // The target is rewritten with "old" each time, so the check below shows that a failed
    // decompress removes the target rather than leaving it partly written.
    const auto out = dir.Write(u"out.bin", "old");
    EXPECT_EQ(DecompressFile(bad.c_str(), out.c_str()), -1) << c.what;
    EXPECT_FALSE(yz::plat::exists(out)) << c.what;  // the target it emptied is gone
  }
  // A missing source leaves an existing target alone, and a folder as the
  // target is never deleted.
  const auto keep = dir.Write(u"keep.bin", "keep");
  const auto missing = dir / u"missing.z";
  EXPECT_EQ(DecompressFile(missing.c_str(), keep.c_str()), -1);
  EXPECT_EQ(CompressFile(missing.c_str(), keep.c_str(), 6), -1);
  EXPECT_EQ(ReadBytes(keep), "keep");
  const auto folder = dir / u"folder";
  dir.Write(u"folder/inside.txt", "in");
  EXPECT_EQ(CompressFile(src.c_str(), folder.c_str(), 6), -1);
  EXPECT_EQ(DecompressFile(packed.c_str(), folder.c_str()), -1);
  EXPECT_EQ(ReadBytes(dir / u"folder/inside.txt"), "in");
  // A null path gives -7, not the -1 of a failed file operation.
  EXPECT_EQ(CompressFile(nullptr, keep.c_str(), 6), -7);
  EXPECT_EQ(DecompressFile(src.c_str(), nullptr), -7);
  EXPECT_EQ(CompressFile(src.c_str(), packed.c_str(), 42), -1);  // zlib refuses the level
  // packed held earlier output, so its absence shows the failed call removed the target it had
  // opened.
  EXPECT_FALSE(yz::plat::exists(packed));
}

}  // namespace

// Path texts: both separators, GBK trail bytes that look like '\\', roots.
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <gtest/gtest.h>

#include <string>

using namespace yz::plat;

namespace YZ_TEST_UNIT {

// Writes '*' for "the native separator" in expected values.
std::string n(std::string s) {
  // Each '*' becomes kPathSep, so one expected text serves both platforms; with a '\\' separator,
  // n("C:\\Yz*srl.yz") gives "C:\\Yz\\srl.yz".
  for (char& c : s) {
    if (c == '*') c = kPathSep;
  }
  return s;
}

// GBK "乗" (81 5C) ends in a byte that equals '\\'; "亅" is 81 7C.
const std::string kJou = "\x81\x5C";

// Rows show the splitting rules: only the last dot starts an extension ("pack.tar.gz" gives ".gz"
// and stem "pack.tar"), a leading dot does not (".ini" is all stem), a trailing separator leaves
// an empty name, and a root keeps its separator ("/a" gives "/", "C:\\a" gives "C:\\") while a
// bare drive "C:" does not.
TEST(Path, SplitsOnEitherSeparatorAndNeverInsideACharacter) {
  struct Row {
    std::string path, parent, name, ext, stem;
  };
  const Row rows[] = {
      {"C:\\Yz\\YZThostFtdc.dll", "C:\\Yz", "YZThostFtdc.dll", ".dll", "YZThostFtdc"},
      {"/opt/yz/YZThostFtdc.so", "/opt/yz", "YZThostFtdc.so", ".so", "YZThostFtdc"},
      {"data/sub\\srl.yz", "data/sub", "srl.yz", ".yz", "srl"},
      {"a/b/", "a/b", "", "", ""},
      {"a//b", "a", "b", "", "b"},
      {"/a", "/", "a", "", "a"},
      {"C:\\a", "C:\\", "a", "", "a"},
      {"C:a", "C:", "a", "", "a"},
      {"\\\\srv\\share", "\\\\srv", "share", "", "share"},
      {"name", "", "name", "", "name"},
      {".ini", "", ".ini", "", ".ini"},
      {"x/pack.tar.gz", "x", "pack.tar.gz", ".gz", "pack.tar"},
      {"dir.d/file", "dir.d", "file", "", "file"},
      // The folder name ends in a GBK character whose trail byte is 0x5C:
      // it is part of the name, not a separator.
      {"d\\" + kJou + "\\f.txt", "d\\" + kJou, "f.txt", ".txt", "f"},
      {"d\\" + kJou, "d", kJou, "", kJou},
      {kJou + ".log", "", kJou + ".log", ".log", kJou},
  };
  for (const Row& r : rows) {
    // Labels any failure inside this iteration with the row's path, since the table has no other
    // row identifier.
    SCOPED_TRACE(r.path);
    EXPECT_EQ(parent(r.path), r.parent);
    EXPECT_EQ(file_name(r.path), r.name);
    EXPECT_EQ(extension(r.path), r.ext);
    EXPECT_EQ(stem(r.path), r.stem);
    // The UTF-16 forms agree.
    const std::u16string w = *gbk_to_utf16(r.path);
    EXPECT_EQ(parent(w), *gbk_to_utf16(r.parent));
    EXPECT_EQ(file_name(w), *gbk_to_utf16(r.name));
    EXPECT_EQ(extension(w), *gbk_to_utf16(r.ext));
    EXPECT_EQ(stem(w), *gbk_to_utf16(r.stem));
  }
}

// A separator is added only when dir does not already end in either kind; a leading separator on
// name is dropped ("data/" + "\\speed.yz"), an empty dir yields name alone, and an empty name
// still gets a trailing separator ("a*").
TEST(Path, JoinPutsOneNativeSeparator) {
  struct Row {
    std::string dir, name, want;
  };
  const Row rows[] = {
      {"C:\\Yz", "srl.yz", "C:\\Yz*srl.yz"},
      {"C:\\Yz\\", "srl.yz", "C:\\Yz\\srl.yz"},
      {"data/", "\\speed.yz", "data/speed.yz"},
      {"", "speed.yz", "speed.yz"},
      {"a", "", "a*"},
      // A trail byte 0x5C is not a separator already present.
      {"d\\" + kJou, "f", "d\\" + kJou + "*f"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dir + " + " + r.name);
    EXPECT_EQ(join(r.dir, r.name), n(r.want));
    // Expected texts pass through n before conversion so the '*' marker becomes the native
    // separator on both sides.
    EXPECT_EQ(join(*gbk_to_utf16(r.dir), *gbk_to_utf16(r.name)), *gbk_to_utf16(n(r.want)));
  }
}

TEST(Path, NormalisingKeepsTrailBytes) {
  // The input mixes both separators, a 0x5C trail byte and a 0x7C trail byte right after a real
  // '|'; only true separators may be rewritten.
  const std::string mixed = "a/b\\" + kJou + "\\c|\x81\x7C/d";
  const std::string want = n("a*b*") + kJou + n("*c|\x81\x7C*d");
  EXPECT_EQ(to_native(mixed), want);
  EXPECT_EQ(with_separator(mixed, '\\'), "a\\b\\" + kJou + "\\c|\x81\x7C\\d");
  EXPECT_EQ(with_separator(*gbk_to_utf16(mixed), u'/'), *gbk_to_utf16("a/b/" + kJou + "/c|\x81\x7C/d"));
  // kJou alone has no separator: its 0x5C is a trail byte, so npos.
  EXPECT_EQ(last_sep(kJou), std::string::npos);
  EXPECT_FALSE(ends_with_sep("d\\" + kJou));
  EXPECT_TRUE(ends_with_sep("d\\" + kJou + "/"));
  EXPECT_EQ(replace_extension("x\\YZThostFtdc.DLL", ".so"), "x\\YZThostFtdc.so");
  // The dot sits in the folder part, so "c" has no extension and ".d" is appended rather than
  // replacing ".b/c".
  EXPECT_EQ(replace_extension(u"a.b/c", u".d"), u"a.b/c.d");
}

// Each row gives both platforms' answers: a drive with a separator counts only on Windows, a
// double-backslash share on both, while "/usr" and "\\x" count only on Linux, where a leading
// backslash is taken as a root.
TEST(Path, AbsoluteInTheNativeSense) {
  const bool win = kPathSep == '\\';
  struct Row {
    const char* path;
    bool on_windows, on_linux;
  };
  const Row rows[] = {
      {"C:\\x", true, false}, {"c:/x", true, false},  {"\\\\srv\\s", true, true}, {"/usr", false, true},
      {"\\x", false, true},   {"C:x", false, false},  {"x/y", false, false},      {"", false, false},
  };
  for (const Row& r : rows) {
    // The narrow and UTF-16 overloads must agree on every row.
    EXPECT_EQ(is_absolute(std::string_view(r.path)), win ? r.on_windows : r.on_linux) << r.path;
    EXPECT_EQ(is_absolute(*gbk_to_utf16(r.path)), win ? r.on_windows : r.on_linux) << r.path;
  }
}

}  // namespace

// The ini cache: the parse rules as one table, loads of GBK and UTF-16
// files and their log texts, write-through and the narrow cut.
#include <gtest/gtest.h>

#include <string>

#include "upd_test.h"
#include "yz/upd/ini_map.h"
#include "yz/platform/profile.h"
#include "yz/upd/log.h"

using yz::test::ScratchFolder;
using yz::upd::YIniMapMemory;

namespace YZ_TEST_UNIT {

// One case: the text fed to ParseText, the section and key looked up with ReadString, and the
// value expected back.
struct ParseCase {
  const char16_t* text;
  const char16_t* section;
  const char16_t* key;
  const char16_t* want;  // nullptr: not held
};

// Keys and values are trimmed. Empty or blank values are not held, while quotes and inner '=' are
// kept. Section names match without case, and a later header spelled in another case adds to the
// same section, keeping the first k. Keys under a blank header or before any header belong to no
// readable section. An unclosed header is trimmed and used. Lines starting with ';' are ordinary
// keys, a lone CR ends a line, and text after ']' is ignored.
const ParseCase kParse[] = {
    {u"[s]\r\n  k  =  a b  \r\n", u"s", u"k", u"a b"},
    {u"[s]\nk=\n", u"s", u"k", nullptr},
    {u"[s]\nk=   \n", u"s", u"k", nullptr},
    {u"[s]\nk=\"q\"\n", u"s", u"k", u"\"q\""},
    {u"[s]\nk=1\n[S]\nk=2\nj=3\n", u"s", u"k", u"1"},
    {u"[s]\nk=1\n[S]\nk=2\nj=3\n", u"S", u"j", u"3"},
    {u"[s]\n[ ]\nk=1\n", u"s", u"k", nullptr},
    {u"[ open  \nk=1\n", u"open", u"k", u"1"},
    {u"k=0\n[s]\n", u"s", u"k", nullptr},
    {u"[s]\nk=a=b\n", u"s", u"k", u"a=b"},
    {u"[s]\n;c=1\n", u"s", u";c", u"1"},
    {u"[s]\rk=1\rj=2", u"s", u"j", u"2"},
    {u"[s] trailing\nK=1\n", u"S", u"k", u"1"},
};

TEST(IniMap, ParseRules) {
  for (const auto& c : kParse) {
    SCOPED_TRACE(yz::test::U8(c.text));
    YIniMapMemory m;
    std::u16string text(c.text);
    m.ParseText(text.data(), text.size());
    char16_t buf[32];
    // len starts at 99, so a successful read must overwrite it with the value's length.
    std::uint32_t len = 99;
    int found = m.ReadString(c.section, c.key, buf, 32, len);
    if (!c.want) {
      EXPECT_EQ(found, 0);
    } else {
      ASSERT_EQ(found, 1);
      EXPECT_EQ(std::u16string(buf), c.want);
      EXPECT_EQ(len, std::char_traits<char16_t>::length(c.want));
    }
  }
}

TEST(IniMap, ReadsCutAndInts) {
  YIniMapMemory m;
  std::u16string text = u"[s]\nsix=abcdef\nn= -42x\n";
  m.ParseText(text.data(), text.size());
  char16_t buf[8];
  std::uint32_t len = 0;
  // Size 5 keeps four units plus the terminator, so abcd comes back with len 4.
  EXPECT_EQ(m.ReadString(u"s", u"six", buf, 5, len), 1);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(len, 4u);
  int v = 0;
  // ReadInt matches names without case and stops at the first non-digit, so the trimmed -42x gives
  // -42.
  EXPECT_EQ(m.ReadInt(u"S", u"N", v), 1);
  EXPECT_EQ(v, -42);
  EXPECT_EQ(m.ReadInt(u"s", u"none", v), 0);
  buf[0] = u'x';
  // A missing section returns 0 but still leaves an empty string in buf.
  EXPECT_EQ(m.ReadString(u"none", u"six", buf, 8, len), 0);
  EXPECT_EQ(buf[0], u'\0');
}

TEST(IniMap, GbkAndUtf16LoadAlikeAndLogTheirFailures) {
  ScratchFolder dir;
  ASSERT_TRUE(yz::upd::CYzLog::Instance().Init(dir.path(), nullptr));
  const std::u16string text = u"[节]\r\n名=值 一\r\n";
  std::string gbk = *yz::plat::utf16_to_gbk(text);
  const std::string u16 = yz::test::Utf16File(text);
  // The same text as GBK bytes and as a marked UTF-16 file must read back alike, with its inner
  // space kept.
  for (const auto& bytes : {gbk, u16}) {
    YIniMapMemory m;
    m.LoadFromFile(dir.Write(u"a.ini", bytes).c_str());
    char16_t buf[16];
    std::uint32_t len = 0;
    ASSERT_EQ(m.ReadString(u"节", u"名", buf, 16, len), 1);
    EXPECT_EQ(std::u16string(buf), u"值 一");
  }
  const std::u16string log = yz::upd::CYzLog::Instance().MainPath();
  YIniMapMemory bom;
  bom.LoadFromFile(dir.Write(u"bom.ini", std::string("\xFF\xFE", 2)).c_str());
  // A file that holds only the byte-order mark loads without an error line; an empty file, a
  // missing file and a null path each log their own error number.
  EXPECT_FALSE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:LoadFromFile"}));
  YIniMapMemory empty;
  empty.LoadFromFile(dir.Write(u"zero.ini", "").c_str());
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:LoadFromFile Error3"}));
  YIniMapMemory missing;
  missing.LoadFromFile((dir / u"none.ini").c_str());
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:LoadFromFile Error2,ErroNum="}));
  YIniMapMemory null;
  null.LoadFromFile(nullptr);
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:LoadFromFile Error1"}));
}

TEST(IniMap, WriteThroughThenAFreshLoadTrims) {
  ScratchFolder dir;
  const std::u16string file = dir / u"w.ini";
  YIniMapMemory m;
  m.LoadFromFile(file.c_str());
  // The padded value is kept in memory and written through to disk; a fresh load trims it, and the
  // file now starts with the UTF-16 byte-order mark.
  EXPECT_EQ(m.WriteString(u"s", u"k", u"  padded  "), 1);
  char16_t buf[32];
  std::uint32_t len = 0;
  ASSERT_EQ(m.ReadString(u"s", u"k", buf, 32, len), 1);
  EXPECT_EQ(std::u16string(buf), u"  padded  ");
  YIniMapMemory fresh;
  fresh.LoadFromFile(file.c_str());
  ASSERT_EQ(fresh.ReadString(u"s", u"k", buf, 32, len), 1);
  EXPECT_EQ(std::u16string(buf), u"padded");
  EXPECT_EQ(yz::test::ReadBytes(file).substr(0, 2), "\xFF\xFE");
  // A file that cannot be written: 0, and the object keeps the value.
  YIniMapMemory lost;
  lost.LoadFromFile((dir / u"no-dir/x.ini").c_str());
  EXPECT_EQ(lost.WriteString(u"s", u"k", u"v"), 0);
  ASSERT_EQ(lost.ReadString(u"s", u"k", buf, 32, len), 1);
  EXPECT_EQ(std::u16string(buf), u"v");
}

TEST(IniMap, NarrowReadNeverSplitsACharacter) {
  YIniMapMemory m;
  std::u16string text = u"[s]\nk=中文值\n";
  m.ParseText(text.data(), text.size());
  char buf[8];
  std::uint32_t len = 0;
  // Size 4 fits one two-byte GBK character plus the terminator, so the second character is not
  // split and len is 2; size 7 takes all three, len 6.
  ASSERT_EQ(m.ReadString("s", "k", buf, 4, len), 1);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(std::string(buf), *yz::plat::utf16_to_gbk(u"中"));
  ASSERT_EQ(m.ReadString("s", "k", buf, 7, len), 1);
  EXPECT_EQ(len, 6u);
}

TEST(IniMap, LoadFromTextReplacesTheFile) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"t.ini", "[old]\r\nk=1\r\n");
  YIniMapMemory m;
  m.LoadFromFile(file.c_str());
  // LoadFromText replaces the content and rewrites the bound file as UTF-16; an object never
  // loaded from a file returns false.
  ASSERT_TRUE(m.LoadFromText(u"[new]\r\nk=2\r\n"));
  EXPECT_FALSE(m.HasSection(u"old"));
  EXPECT_TRUE(m.HasSection(u"NEW"));
  // The 26 bytes are the mark followed by the new text in UTF-16LE.
  EXPECT_EQ(yz::test::ReadBytes(file), std::string("\xFF\xFE[\0n\0e\0w\0]\0\r\0\n\0k\0=\0" "2\0\r\0\n\0", 26));
  YIniMapMemory none;
  EXPECT_FALSE(none.LoadFromText(u"[x]\nk=1\n"));
}

TEST(IniMap, WriteSectionWritesReloadsAndLogsItsCheck) {
  ScratchFolder dir;
  ASSERT_TRUE(yz::upd::CYzLog::Instance().Init(dir.path(), nullptr));
  const std::u16string log = yz::upd::CYzLog::Instance().MainPath();
  // UTF-16, so that the wide system writes keep every character.
  const std::u16string file = dir.Write(u"s.ini", yz::test::Utf16File(u"[tech.model.self]\r\ncount=3\r\n[keep]\r\nk=1\r\n"));
  YIniMapMemory m;
  m.LoadFromFile(file.c_str());
  EXPECT_EQ(m.WriteString(u"keep", u"mem", u"only"), 1);
  // The log shows only the first entry of the list, then the count value found after the whole
  // file is reloaded.
  EXPECT_EQ(m.WriteSection(u"tech.model.self", u"count=7\0name=x\0"), 1);
  auto lines = yz::test::LogLines(log);
  EXPECT_TRUE(yz::test::HasLine(lines, {u"YIniMap:WriteSection:lpAppName=tech.model.self  **lpString=count=7  **m_strFile=", file}));
  EXPECT_TRUE(yz::test::HasLine(lines, {u"YIniMap:模板变动后写ini文件重读count=7"}));
  int v = 0;
  EXPECT_EQ(m.ReadInt(u"tech.model.self", u"count", v), 1);
  EXPECT_EQ(v, 7);
  char16_t buf[8];
  std::uint32_t len = 0;
  EXPECT_EQ(m.ReadString(u"keep", u"mem", buf, 8, len), 1) << "written through before, so reloaded";
  // The narrow form converts the whole list; a list without count says so.
  EXPECT_EQ(m.WriteSection("tech.model.self", "other=\xD6\xD0\0"), 1);
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:模板变动后写ini文件重读，未找到count键值1"}));
  ASSERT_EQ(m.ReadString(u"tech.model.self", u"other", buf, 8, len), 1);
  EXPECT_EQ(std::u16string(buf), u"中");
  // A null list deletes the section, and the reload logs that the section is not found.
  EXPECT_EQ(m.WriteSection(u"tech.model.self", nullptr), 1);
  EXPECT_FALSE(m.HasSection("tech.model.self"));
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:模板变动后写ini文件重读，未找到tech.model.self键值"}));
  // Without a file: nothing written, the object left empty.
  YIniMapMemory none;
  EXPECT_EQ(none.WriteSection(u"a", u"b=1\0"), 0);
  EXPECT_FALSE(none.HasSection(u"a"));
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(log), {u"YIniMap:WriteSection:lpAppName=a  **lpString=b=1  **m_strFile="}));
}

TEST(IniMap, NarrowFormsAndDeletes) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"n.ini", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n");
  YIniMapMemory m;
  m.LoadFromFile(file.c_str());
  const std::string zh = *yz::plat::utf16_to_gbk(u"节");
  // GBK narrow names reach the same section as their wide form.
  EXPECT_EQ(m.WriteString(zh.c_str(), "k", "v"), 1);
  EXPECT_TRUE(m.HasSection(u"节"));
  EXPECT_TRUE(m.HasSection(zh.c_str()));
  EXPECT_EQ(m.WriteInt("B", "n", -5), 1);
  int v = 0;
  EXPECT_EQ(m.ReadInt("b", "N", v), 1);
  EXPECT_EQ(v, -5);
  // ReadInt is decimal only: "0x10" is 0.
  m.WriteString(u"b", u"hex", u"0x10");
  EXPECT_EQ(m.ReadInt(u"b", u"hex", v), 1);
  EXPECT_EQ(v, 0);
  // A section the object does not hold is not deleted from the file either.
  ASSERT_TRUE(yz::plat::write_private_profile_string(u"c", u"k", u"3", file.c_str()));
  const std::string before = yz::test::ReadBytes(file);
  m.DeleteSection(u"c");
  EXPECT_EQ(yz::test::ReadBytes(file), before);
  m.DeleteSection("A");
  EXPECT_FALSE(m.HasSection(u"a"));
  YIniMapMemory fresh;
  fresh.LoadFromFile(file.c_str());
  EXPECT_FALSE(fresh.HasSection(u"a"));
  EXPECT_TRUE(fresh.HasSection(u"b"));
  // A null narrow text is refused; text with no header or key loads as nothing, yet still rewrites
  // the file.
  EXPECT_FALSE(m.LoadFromText(static_cast<const char*>(nullptr)));
  ASSERT_TRUE(m.LoadFromText(zh.c_str()));  // not ini text: holds nothing
  EXPECT_FALSE(m.HasSection(u"b"));
  EXPECT_EQ(yz::test::ReadBytes(file), std::string("\xFF\xFE\x82\x82", 4));
}

}  // namespace

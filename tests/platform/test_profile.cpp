// Private-profile functions.  The same table runs natively against our
// engine and under wine64 against the Windows functions, so the two agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_process.h"
#include "yz/platform/file.h"
#include "yz/platform/profile.h"
#include "yz/platform/text.h"

namespace plat = yz::plat;
using yz::test::TempFolder;

namespace YZ_TEST_UNIT {

// Narrow literals are GBK (the execution character set); U gives their
// UTF-16 form.
std::string G(const char* gbk) { return gbk; }
// A failed conversion yields the visible marker "<bad gbk>" instead of throwing, so a bad literal
// shows up in the failure message.
std::u16string U(const char* gbk) { return plat::gbk_to_utf16(gbk).value_or(u"<bad gbk>"); }

// Builds little-endian UTF-16 file bytes: the FF FE mark, then each code unit low byte first, so
// u'A' (0x41) becomes 41 00.
std::string Utf16File(const std::u16string& text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The sample covers blanks around a value, an empty value, double and single quotes, an unclosed
// quote, numeric prefixes, a ten-digit value for cut buffers, a header with blanks inside its
// brackets, and a section with GBK key and value.
const char kIni[] =
    "[Main]\r\n"
    "Name = Alpha  \r\n"
    "Empty=\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"abc\r\n"
    "Neg=-12\r\n"
    "Garbage=12abc\r\n"
    "Letters=abc\r\n"
    "Long=0123456789\r\n"
    "\r\n"
    " [ Second ]\r\n"
    "key=v2\r\n"
    "[gbk]\r\n"
    "名字=中文值\r\n";

struct StringCase {
  const char* section;  // nullptr: the null section
  const char* key;
  const char* def;
  // Buffer length handed to the call, in characters.
  std::uint32_t size;
  std::string want;  // the buffer up to the zero (lists: their closing zero)
  // Expected return value: characters written without the closing zero.
  std::uint32_t result;
  // A null section or key asks for a zero-separated list of names, compared through its double
  // zero.
  bool list;
};

// Cut cases keep room for the zero: "Long" with size 5 gives "0123" and 4, size 11 fits all ten;
// trailing blanks of a default are dropped; a cut list with size 8 returns 6, that is size - 2.
const StringCase kStringCases[] = {
    {"Main", "Name", "d", 64, "Alpha", 5, false},
    {"main", "NAME", "d", 64, "Alpha", 5, false},
    {"Main", "Empty", "dflt", 64, "", 0, false},
    {"Main", "Missing", "dflt", 64, "dflt", 4, false},
    {"Main", "Missing", "dflt   ", 64, "dflt", 4, false},
    {"Main", "Missing", nullptr, 64, "", 0, false},
    {"Nosuch", "Name", "d", 64, "d", 1, false},
    {"Main", "Quoted", "d", 64, "  spaced  ", 10, false},
    {"Main", "Single", "d", 64, "x", 1, false},
    {"Main", "Half", "d", 64, "\"abc", 4, false},
    {"Main", "Long", "d", 5, "0123", 4, false},
    {"Main", "Long", "d", 10, "012345678", 9, false},
    {"Main", "Long", "d", 11, "0123456789", 10, false},
    {"Main", "Missing", "abcdef", 4, "abc", 3, false},
    {"Second", "KEY", "d", 64, "v2", 2, false},
    {nullptr, nullptr, "d", 64, std::string("Main\0Second\0gbk\0\0", 17), 16, true},
    {nullptr, nullptr, "d", 8, std::string("Main\0S\0\0", 8), 6, true},
    {"second", nullptr, "d", 64, std::string("key\0\0", 5), 4, true},
    {"Nosuch", nullptr, "d", 64, "d", 1, false},  // a missing section takes the default
};

struct IntCase {
  const char* key;
  int def;
  int want;
};
// Leading digits are read and the rest ignored ("12abc" gives 12, "abc" and "Alpha" give 0); only
// an empty or missing value yields the default.
const IntCase kIntCases[] = {
    {"Neg", 7, -12}, {"Garbage", 7, 12}, {"Letters", 7, 0},
    {"Empty", 7, 7}, {"Missing", 7, 7},  {"Name", 7, 0},
};

// Each test gets its own temporary folder; Write stores bytes there and returns the full path.
class ProfileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }
  // Dereferences without a check, so paths must be valid GBK.
  std::u16string Wide(const std::string& path) { return *plat::gbk_to_utf16(path); }
  TempFolder folder_{"yz-profile-"};
};

// Passes nullptr where the case has none, not an empty string, because a null section or key
// selects the list reads.
void CheckWide(const std::u16string& file, const StringCase& c) {
  SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)") +
               " size " + std::to_string(c.size));
  std::u16string section = c.section ? U(c.section) : u"";
  std::u16string key = c.key ? U(c.key) : u"";
  std::u16string def = c.def ? U(c.def) : u"";
  // Four spare '#' cells past size make the buffer outlast the length passed; n counts result plus
  // the closing zero.
  std::vector<char16_t> buf(c.size + 4, u'#');
  std::uint32_t r = plat::get_private_profile_string(
      c.section ? section.c_str() : nullptr, c.key ? key.c_str() : nullptr,
      c.def ? def.c_str() : nullptr, buf.data(), c.size, file.c_str());
  EXPECT_EQ(r, c.result);
  std::size_t n = c.list ? c.want.size() : c.result + 1;
  std::u16string got(buf.data(), n);
  // U stops at the first zero, so list expectations are widened byte by byte instead; their names
  // are all ASCII.
  std::u16string want = U(c.want.c_str());
  if (c.list) want.assign(c.want.begin(), c.want.end());
  if (!c.list) want.push_back(u'\0');
  EXPECT_EQ(got, want);
}

void CheckNarrow(const std::string& file, const StringCase& c) {
  SCOPED_TRACE(std::string("narrow ") + (c.section ? c.section : "(null)") + "/" +
               (c.key ? c.key : "(null)") + " size " + std::to_string(c.size));
  std::vector<char> buf(c.size + 4, '#');
  std::uint32_t r = plat::get_private_profile_string(c.section, c.key, c.def, buf.data(), c.size,
                                                     file.c_str());
  EXPECT_EQ(r, c.result);
  std::size_t n = c.list ? c.want.size() : c.result + 1;
  // A cut list: the Windows narrow form leaves the very last byte unwritten.
  if (c.list && c.result + 2 == c.size) n = c.size - 1;
  std::string want = c.want.substr(0, n);
  if (!c.list) want.push_back('\0');
  EXPECT_EQ(std::string(buf.data(), n), want);
}

// Every case runs for a GBK file and a UTF-16 file, each through both the wide and narrow calls,
// so the file's encoding must not depend on the call's width.
TEST_F(ProfileTest, StringReadsOfGbkAndUtf16Files) {
  const std::string gbk = Write("gbk.ini", G(kIni));
  const std::string utf16 = Write("utf16.ini", Utf16File(U(kIni)));
  for (const auto& c : kStringCases) {
    CheckWide(Wide(gbk), c);
    CheckWide(Wide(utf16), c);
    CheckNarrow(gbk, c);
    CheckNarrow(utf16, c);
  }
}

// The return type is unsigned, hence the int casts for negative values; a missing file returns the
// default, 0 or 9.
TEST_F(ProfileTest, IntegerReads) {
  const std::string gbk = Write("int.ini", G(kIni));
  const std::u16string utf16 = Wide(Write("int16.ini", Utf16File(U(kIni))));
  for (const auto& c : kIntCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(static_cast<int>(plat::get_private_profile_int("Main", c.key, c.def, gbk.c_str())),
              c.want);
    EXPECT_EQ(static_cast<int>(plat::get_private_profile_int(u"Main", U(c.key).c_str(), c.def,
                                                             utf16.c_str())),
              c.want);
  }
  EXPECT_EQ(plat::get_private_profile_int("Main", "Neg", 0, folder_.File("none.ini").c_str()), 0u);
  EXPECT_EQ(plat::get_private_profile_int("Main", "Neg", 9, folder_.File("none.ini").c_str()), 9u);
}

// "GBK" finds "[gbk]" because section names match without case; the wide result counts three
// UTF-16 units, the narrow one six GBK bytes.
TEST_F(ProfileTest, ChineseNamesAndValues) {
  const std::u16string utf16 = Wide(Write("zh16.ini", Utf16File(U(kIni))));
  char16_t buf[16];
  EXPECT_EQ(plat::get_private_profile_string(u"GBK", U("名字").c_str(), u"", buf, 16,
                                             utf16.c_str()),
            3u);
  EXPECT_EQ(std::u16string(buf), U("中文值"));
  if (!plat::profile_narrow_is_gbk()) GTEST_SKIP() << "the ANSI code page is not GBK";
  const std::string gbk = Write("zh.ini", G(kIni));
  EXPECT_EQ(plat::get_private_profile_string(u"gbk", U("名字").c_str(), u"", buf, 16,
                                             Wide(gbk).c_str()),
            3u);
  EXPECT_EQ(std::u16string(buf), U("中文值"));
  char nbuf[16];
  EXPECT_EQ(plat::get_private_profile_string("gbk", G("名字").c_str(), "", nbuf, 16, gbk.c_str()),
            6u);
  EXPECT_EQ(std::string(nbuf), G("中文值"));
  // A narrow write followed by a wide read of the same file; the raw text is then searched for the
  // line written without blanks around '='.
  ASSERT_TRUE(plat::write_private_profile_string("gbk", G("新键").c_str(), G("新值").c_str(),
                                                 gbk.c_str()));
  EXPECT_EQ(plat::get_private_profile_string(u"gbk", U("新键").c_str(), u"", buf, 16,
                                             Wide(gbk).c_str()),
            2u);
  EXPECT_EQ(std::u16string(buf), U("新值"));
  EXPECT_NE(TempFolder::ReadText(gbk).find(G("新键=新值")), std::string::npos);
}

TEST_F(ProfileTest, WritesKeepTheEncodingAndNewFilesAreAnsi) {
  // A new file is written in the ANSI form, without a byte-order mark.
  const std::u16string fresh = Wide(folder_.File("new.ini"));
  ASSERT_TRUE(plat::write_private_profile_string(u"S", u"k", u"v", fresh.c_str()));
  std::string bytes = TempFolder::ReadText(folder_.File("new.ini"));
  EXPECT_EQ(bytes.substr(0, 3), "[S]");
  EXPECT_NE(bytes.find("k=v"), std::string::npos);
  // A UTF-16 file stays UTF-16.
  const std::u16string u16 = Wide(Write("keep16.ini", Utf16File(u"[A]\r\nx=1\r\n")));
  ASSERT_TRUE(plat::write_private_profile_string(u"A", u"y", u"2", u16.c_str()));
  bytes = TempFolder::ReadText(folder_.File("keep16.ini"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // "y=2" in UTF-16LE: each ASCII byte followed by a zero, six bytes in all.
  EXPECT_NE(bytes.find(std::string("y\0=\0" "2\0", 6)), std::string::npos);
  // A file in a missing folder is not written.
  EXPECT_FALSE(plat::write_private_profile_string(
      u"S", u"k", u"v", Wide(folder_.File("no-such-dir") + "/x.ini").c_str()));
}

// The lambda returns "(default)" for anything missing; "MAIN"/"name" replaces the existing Name
// instead of adding a second one, and "Third" is a new section.
TEST_F(ProfileTest, WritesReplaceAndDelete) {
  const std::string gbk = Write("w.ini", G(kIni));
  const std::u16string file = Wide(gbk);
  char16_t buf[64];
  auto read = [&](const char16_t* s, const char16_t* k) {
    plat::get_private_profile_string(s, k, u"(default)", buf, 64, file.c_str());
    return std::u16string(buf);
  };
  ASSERT_TRUE(plat::write_private_profile_string(u"MAIN", u"name", u"Beta", file.c_str()));
  EXPECT_EQ(read(u"Main", u"Name"), u"Beta");
  ASSERT_TRUE(plat::write_private_profile_string(u"Main", u"Added", u"new", file.c_str()));
  EXPECT_EQ(read(u"Main", u"Added"), u"new");
  EXPECT_EQ(read(u"Second", u"key"), u"v2");
  ASSERT_TRUE(plat::write_private_profile_string(u"Third", u"t", u"3", file.c_str()));
  EXPECT_EQ(read(u"third", u"T"), u"3");
  // A null value deletes the key, a null key the section.
  ASSERT_TRUE(plat::write_private_profile_string(u"Main", u"Name", nullptr, file.c_str()));
  EXPECT_EQ(read(u"Main", u"Name"), u"(default)");
  EXPECT_EQ(read(u"Main", u"Neg"), u"-12");
  ASSERT_TRUE(plat::write_private_profile_string(u"Second", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(read(u"Second", u"key"), u"(default)");
  char16_t names[64];
  std::uint32_t n = plat::get_private_profile_section_names(names, 64, file.c_str());
  // Second was deleted, so only three names remain; n counts up to the list's final zero but not
  // past it.
  EXPECT_EQ(std::u16string(names, n), std::u16string(u"Main\0gbk\0Third\0", 15));
}

TEST_F(ProfileTest, SectionsReadAndWritten) {
  const std::u16string file = Wide(Write("sec.ini", G(kIni)));
  char16_t buf[128];
  // A section read yields raw "key=value" lines, each ended by a zero; n leaves out the final
  // zero.
  std::uint32_t n = plat::get_private_profile_section(u"second", buf, 128, file.c_str());
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"key=v2\0", 7));
  // The section read keeps the quotes the string read takes off.
  n = plat::get_private_profile_section(u"Main", buf, 128, file.c_str());
  std::u16string all(buf, n);
  EXPECT_NE(all.find(std::u16string(u"Quoted=\"  spaced  \"\0", 20)), std::u16string::npos);
  EXPECT_NE(all.find(std::u16string(u"Empty=\0", 7)), std::u16string::npos);
  // Too small: the last line cut, two zeros, size - 2.
  n = plat::get_private_profile_section(u"second", buf, 5, file.c_str());
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buf[3], u'\0');
  EXPECT_EQ(buf[4], u'\0');

  // Replaces the whole section's contents, so the old "key" is gone afterwards.
  ASSERT_TRUE(plat::write_private_profile_section(u"Second", u"a=1\0b=2\0", file.c_str()));
  n = plat::get_private_profile_section(u"Second", buf, 128, file.c_str());
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"a=1\0b=2\0", 8));
  char16_t v[8];
  plat::get_private_profile_string(u"Second", u"key", u"gone", v, 8, file.c_str());
  EXPECT_EQ(std::u16string(v), u"gone");
  ASSERT_TRUE(plat::write_private_profile_section(u"New", u"n=9\0", file.c_str()));
  EXPECT_EQ(plat::get_private_profile_int(u"New", u"n", 0, file.c_str()), 9u);
  // Null contents delete the section, so the integer read falls back to 5.
  ASSERT_TRUE(plat::write_private_profile_section(u"New", nullptr, file.c_str()));
  EXPECT_EQ(plat::get_private_profile_int(u"New", u"n", 5, file.c_str()), 5u);

  // Narrow section forms.
  const std::string narrow = Write("secA.ini", G(kIni));
  // The literal's own terminating zero follows the written "\0", giving the double zero that ends
  // the contents.
  ASSERT_TRUE(plat::write_private_profile_section("Second", "p=q\0", narrow.c_str()));
  char nbuf[32];
  n = plat::get_private_profile_section("Second", nbuf, 32, narrow.c_str());
  EXPECT_EQ(std::string(nbuf, n), std::string("p=q\0", 4));
}

// Structs are stored as upper-case hex bytes plus one checksum byte: 0x01 + 0x02 + 0xAB = 0xAE; a
// size other than the stored one, or a wrong checksum (AF), makes the read fail.
TEST_F(ProfileTest, Structs) {
  const std::u16string file = Wide(Write("st.ini", "[S]\r\n"));
  const unsigned char data[3] = {0x01, 0x02, 0xAB};
  ASSERT_TRUE(plat::write_private_profile_struct(u"S", u"blob", data, 3, file.c_str()));
  char16_t text[32];
  plat::get_private_profile_string(u"S", u"blob", u"", text, 32, file.c_str());
  EXPECT_EQ(std::u16string(text), u"0102ABAE");  // bytes, then their sum
  unsigned char back[3] = {};
  EXPECT_TRUE(plat::get_private_profile_struct(u"S", u"blob", back, 3, file.c_str()));
  EXPECT_EQ(std::memcmp(back, data, 3), 0);
  unsigned char other[2] = {};
  EXPECT_FALSE(plat::get_private_profile_struct(u"S", u"blob", other, 2, file.c_str()));
  ASSERT_TRUE(plat::write_private_profile_string(u"S", u"bad", u"0102ABAF", file.c_str()));
  EXPECT_FALSE(plat::get_private_profile_struct(u"S", u"bad", back, 3, file.c_str()));
  const std::string narrow = folder_.File("st.ini");
  // The narrow read decodes the same stored text as the wide form.
  EXPECT_TRUE(plat::get_private_profile_struct("S", "blob", back, 3, narrow.c_str()));
}

}  // namespace

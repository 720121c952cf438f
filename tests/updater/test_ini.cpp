// The cached ini access layer: the ensure-file rule, the cache's view of a
// file against what another process writes, the serving path of each
// operation, the registry's path folding, YIniFile's mutex names between two
// processes, and the log's [RUNLOG] read through the layer.  The program
// starts itself in a helper mode ("--helper <mode> ...") to be the other
// process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/named_mutex.h"
#include "yz/platform/process.h"
#include "yz/platform/profile.h"
#include "yz/platform/text.h"
#include "yz/upd/ini.h"
#include "yz/upd/log.h"
#include "yz_test.h"

namespace plat = yz::plat;
using namespace yz::upd;
using yz::test::ReadBytes;
using yz::test::Scaled;
using yz::test::ScratchFolder;
using yz::test::Utf16File;
using yz::test::U16;
using yz::test::U8;
using yz::test::WaitUntil;

namespace {

std::string Narrow(const std::u16string& path) { return *plat::utf16_to_gbk(path); }

std::u16string ReadW(const std::u16string& file, const char16_t* section, const char16_t* key,
                     std::uint32_t size = 64) {
  std::vector<char16_t> buf(size + 1, u'#');
  const std::uint32_t n =
      YIniGetPrivateProfileStringW(section, key, u"(default)", buf.data(), size, file.c_str());
  return std::u16string(buf.data(), n);
}

// What the file holds on disk, through the system's function.
std::u16string DiskW(const std::u16string& file, const char16_t* section, const char16_t* key) {
  char16_t buf[64];
  const std::uint32_t n =
      plat::get_private_profile_string(section, key, u"(none)", buf, 64, file.c_str());
  return std::u16string(buf, n);
}

void Touch(const std::u16string& path) { plat::write_file(path, "x", 1); }

// ---- the helper side -------------------------------------------------------

// "write <file> <section> <key> <value>": a string write through the layer.
// "turns-w|turns-a <file> <folder> <must-wait>": binds a YIniFile to the
// file, says so ("bound"), then writes [t] k=child through it.  With
// must-wait 1 the parent owns the mutex until it has created "released", so
// the write must see that file; with 0 it must not have waited for it.
int Helper(int argc, char** argv) {
  const std::string mode = argv[2];
  if (mode == "write" && argc == 7) {
    return YIniWritePrivateProfileStringW(U16(argv[4]).c_str(), U16(argv[5]).c_str(),
                                          U16(argv[6]).c_str(), U16(argv[3]).c_str()) == 1
               ? 0
               : 2;
  }
  if ((mode == "turns-w" || mode == "turns-a") && argc == 6) {
    const std::u16string folder = U16(argv[4]);
    YIniFile f;
    const int bound = mode == "turns-w" ? f.SetFileW(U16(argv[3]).c_str()) : f.SetFileA(argv[3]);
    if (bound != 1) return 3;
    Touch(plat::join(folder, u"bound"));
    const int written = mode == "turns-w" ? f.YIniWritePrivateProfileStringW(u"t", u"k", u"child")
                                          : f.YIniWritePrivateProfileStringA("t", "k", "child");
    if (written != 1) return 4;
    const bool released = plat::exists(plat::join(folder, u"released"));
    return released == (std::string(argv[5]) == "1") ? 0 : 5;
  }
  return 9;
}

bool StartHelper(plat::Process& p, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--helper"};
  all.insert(all.end(), args.begin(), args.end());
  return yz::test::StartChild(p, plat::executable_path(), all);
}

bool Finished(plat::Process& p, std::uint32_t code = 0) {
  return p.wait(Scaled(yz::test::kWaitMs)) && p.exit_code() == code;
}

// ---- the test side ---------------------------------------------------------

TEST(IniLayer, AMissingFileIsCreatedAsAByteOrderMark) {
  ScratchFolder dir;
  const std::u16string wide = dir / u"w.ini";
  EXPECT_EQ(YIniGetPrivateProfileIntW(u"s", u"k", 7, wide.c_str()), 7u);
  EXPECT_EQ(ReadBytes(wide), "\xFF\xFE");
  const std::string narrow = Narrow(dir / u"a.ini");
  char buf[16];
  EXPECT_EQ(YIniGetPrivateProfileStringA("s", "k", "dflt", buf, 16, narrow.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ReadBytes(dir / u"a.ini"), "\xFF\xFE");
  // Every operation that names a file ensures it, the system-served ones too.
  const std::u16string names = dir / u"n.ini";
  char16_t list[8];
  EXPECT_EQ(YIniGetPrivateProfileSectionNamesW(list, 8, names.c_str()), 0u);
  EXPECT_EQ(ReadBytes(names), "\xFF\xFE");
  YIniEnsureFileW((dir / u"e.ini").c_str());
  EXPECT_EQ(ReadBytes(dir / u"e.ini"), "\xFF\xFE");
  // An existing file is left as it is; a missing folder is not made.
  const std::u16string kept = dir.Write(u"kept.ini", "[s]\r\nk=1\r\n");
  YIniEnsureFileW(kept.c_str());
  EXPECT_EQ(ReadBytes(kept), "[s]\r\nk=1\r\n");
  EXPECT_EQ(YIniGetPrivateProfileIntW(u"s", u"k", 3, (dir / u"no/x.ini").c_str()), 3u);
  EXPECT_FALSE(plat::exists(dir / u"no"));
  // The cache object mirrors the path with its slashes turned into '\\'.
  std::u16string key = wide;
  for (char16_t& c : key) c = c == u'/' ? u'\\' : c;
  EXPECT_EQ(YIniMapRegistry::Instance().Find(wide)->File(), key);
}

struct ReadCase {
  const char16_t* section;
  const char16_t* key;
  const char16_t* def;
  std::uint32_t size;
  const char16_t* want;
};

// Served by the cache, whose rules differ from the system's in places (a
// value keeps its quotes; "k=" is not held, so it takes the default).
const ReadCase kReads[] = {
    {u"Main", u"Name", u"d", 64, u"Alpha"},
    {u"MAIN", u"name", u"d", 64, u"Alpha"},
    {u"Main", u"Empty", u"dflt", 64, u"dflt"},
    {u"Main", u"Quoted", u"d", 64, u"\"q q\""},
    {u"Main", u"Long", u"d", 5, u"0123"},
    {u"Main", u"Missing", u"abcdef", 4, u"abc"},
    {u"Main", u"Missing", nullptr, 8, u""},
    {u"Nosuch", u"Name", u"dflt", 3, u"df"},
    {u"Main", u"Missing", u"d", 1, u""},
};

TEST(IniLayer, StringAndIntegerReadsFromTheCache) {
  ScratchFolder dir;
  const std::u16string text = u"[Main]\r\nName = Alpha \r\nEmpty=\r\nQuoted=\"q q\"\r\nLong=0123456789\r\n"
                              u"Neg=-12x\r\nHex=0x10\r\n[中文]\r\n键=值\r\n";
  const std::u16string file = dir.Write(u"r.ini", Utf16File(text));
  const std::string narrow = Narrow(dir.Write(u"ra.ini", *plat::utf16_to_gbk(text)));
  for (const auto& c : kReads) {
    SCOPED_TRACE(U8(c.key) + " size " + std::to_string(c.size));
    std::vector<char16_t> wbuf(c.size + 2, u'#');
    const std::uint32_t n = YIniGetPrivateProfileStringW(c.section, c.key, c.def, wbuf.data(),
                                                         c.size, file.c_str());
    EXPECT_EQ(std::u16string(wbuf.data(), n + 1), std::u16string(c.want) + u'\0');
    std::vector<char> abuf(c.size + 2, '#');
    const std::string def = c.def ? Narrow(c.def) : std::string();
    const std::uint32_t m = YIniGetPrivateProfileStringA(
        Narrow(c.section).c_str(), Narrow(c.key).c_str(), c.def ? def.c_str() : nullptr,
        abuf.data(), c.size, narrow.c_str());
    EXPECT_EQ(std::string(abuf.data(), m + 1), Narrow(c.want) + '\0');
  }
  EXPECT_EQ(static_cast<int>(YIniGetPrivateProfileIntW(u"main", u"Neg", 5, file.c_str())), -12);
  EXPECT_EQ(YIniGetPrivateProfileIntW(u"Main", u"Hex", 5, file.c_str()), 0u) << "decimal only";
  EXPECT_EQ(YIniGetPrivateProfileIntW(u"Main", u"Name", 5, file.c_str()), 0u);
  EXPECT_EQ(YIniGetPrivateProfileIntA("Main", "Empty", 5, narrow.c_str()), 5u);
  EXPECT_EQ(ReadW(file, u"中文", u"键"), u"值");
  char buf[8];
  EXPECT_EQ(YIniGetPrivateProfileStringA(Narrow(u"中文").c_str(), Narrow(u"键").c_str(), "", buf,
                                         8, narrow.c_str()),
            2u);
  EXPECT_EQ(std::string(buf), Narrow(u"值"));
  // A null section is the system's: the list of section names.
  char16_t names[32];
  const std::uint32_t n = YIniGetPrivateProfileStringW(nullptr, nullptr, u"", names, 32, file.c_str());
  EXPECT_EQ(std::u16string(names, n), std::u16string(u"Main\0中文\0", 8));
}

TEST(IniLayer, AnotherProcessesWriteIsUnseenUntilTheDrop) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"c.ini", "[s]\r\nk=old\r\n");
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"old");
  plat::Process child;
  ASSERT_TRUE(StartHelper(child, {"write", U8(file), "s", "k", "new"}));
  ASSERT_TRUE(Finished(child));
  EXPECT_EQ(DiskW(file, u"s", u"k"), u"new");
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"old") << "the cache keeps the first read";
  YIniDropCacheW(file.c_str());
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"new");
  // The narrow drop reaches the same entry.
  ASSERT_TRUE(StartHelper(child, {"write", U8(file), "s", "k", "third"}));
  ASSERT_TRUE(Finished(child));
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"new");
  YIniDropCacheA(Narrow(file).c_str());
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"third");
}

TEST(IniLayer, WritesAndTheirEffectOnTheCache) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"w.ini", Utf16File(u"[s]\r\nk=1\r\n[t]\r\nx=1\r\n"));
  // A string write is read back at once and written through.
  EXPECT_EQ(YIniWritePrivateProfileStringW(u"s", u"k", u" 2 ", file.c_str()), 1);
  EXPECT_EQ(ReadW(file, u"s", u"k"), u" 2 ");
  EXPECT_EQ(DiskW(file, u"s", u"k"), u"2");
  EXPECT_EQ(YIniWritePrivateProfileStringA("s", "n", "5", Narrow(file).c_str()), 1);
  EXPECT_EQ(YIniGetPrivateProfileIntW(u"s", u"n", 0, file.c_str()), 5u);

  // The wide section write leaves the cache as it was, the narrow one reloads.
  EXPECT_EQ(YIniWritePrivateProfileSectionW(u"t", u"x=2\0y=3\0", file.c_str()), 1);
  EXPECT_EQ(DiskW(file, u"t", u"x"), u"2");
  EXPECT_EQ(ReadW(file, u"t", u"x"), u"1");
  EXPECT_EQ(ReadW(file, u"t", u"y"), u"(default)");
  EXPECT_EQ(YIniWritePrivateProfileSectionA("t", "x=4\0z=5\0", Narrow(file).c_str()), 1);
  EXPECT_EQ(ReadW(file, u"t", u"x"), u"4");
  EXPECT_EQ(ReadW(file, u"t", u"y"), u"(default)");
  EXPECT_EQ(ReadW(file, u"t", u"z"), u"5");

  // A struct write drops the entry: what the disk holds shows again.
  plat::write_private_profile_string(u"s", u"k", u"behind", file.c_str());
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"2") << "as the reload read it";
  const unsigned char data[2] = {0x12, 0x34};
  EXPECT_EQ(YIniWritePrivateProfileStructW(u"b", u"blob", data, 2, file.c_str()), 1);
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"behind");
  unsigned char back[2] = {};
  EXPECT_EQ(YIniGetPrivateProfileStructA("b", "blob", back, 2, Narrow(file).c_str()), 1);
  EXPECT_EQ(std::memcmp(back, data, 2), 0);
  char16_t lines[32];
  const std::uint32_t n = YIniGetPrivateProfileSectionW(u"t", lines, 32, file.c_str());
  EXPECT_EQ(std::u16string(lines, n), std::u16string(u"x=4\0z=5\0", 8));

  // A null value is the system's delete; the entry goes with it.
  EXPECT_EQ(YIniWritePrivateProfileStringW(u"t", u"x", nullptr, file.c_str()), 1);
  EXPECT_EQ(ReadW(file, u"t", u"x"), u"(default)");

  // A file that cannot be written: 0, and the cache keeps the value.
  const std::u16string lost = dir / u"no-dir/x.ini";
  EXPECT_EQ(YIniWritePrivateProfileStringW(u"s", u"k", u"v", lost.c_str()), 0);
  EXPECT_EQ(ReadW(lost, u"s", u"k"), u"v");
}

TEST(IniLayer, WholeFileWrites) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"f.ini", "[s]\r\nk=1\r\n");
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"1");
  const std::string text = "[s]\r\nk=2\r\n";
  EXPECT_EQ(YIniWriteFileDataW(text.data(), static_cast<int>(text.size()), file.c_str()), 1);
  EXPECT_EQ(ReadBytes(file), text) << "no byte-order mark is added";
  EXPECT_EQ(ReadW(file, u"s", u"k"), u"2") << "the entry was dropped";
  EXPECT_EQ(YIniWriteFileDataA(text.data(), 0, Narrow(file).c_str()), 1);
  EXPECT_EQ(ReadBytes(file), "");
  EXPECT_EQ(YIniWriteFileDataW(text.data(), 4, (dir / u"no-dir/f.ini").c_str()), 0);

  // The member form refuses an empty write and leaves the file alone.
  YIniFile f;
  ASSERT_EQ(f.SetFileW(file.c_str()), 1);
  EXPECT_EQ(f.YIniWriteFileDataW(text.data(), static_cast<int>(text.size())), 1);
  EXPECT_EQ(f.YIniWriteFileDataW(text.data(), 0), 0);
  EXPECT_EQ(f.YIniWriteFileDataA(nullptr, 4), 0);
  EXPECT_EQ(ReadBytes(file), text);
}

TEST(IniLayer, SlashAndCaseVariantsShareOneEntry) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"Share.ini", "[s]\r\nk=1\r\n");
  std::u16string variant = file;
  for (char16_t& c : variant) {
    if (c == u'/') c = u'\\';
    else if (c == u'\\') c = u'/';
  }
  variant.replace(variant.size() - 9, 9, u"SHARE.INI");
  auto& registry = YIniMapRegistry::Instance();
  auto a = registry.Find(file);
  EXPECT_EQ(registry.Find(variant), a);
  EXPECT_EQ(YIniWritePrivateProfileStringW(u"s", u"k", u"2", file.c_str()), 1);
  EXPECT_EQ(ReadW(variant, u"S", u"K"), u"2") << "served by the one entry";
  const std::size_t before = registry.Size();
  YIniDropCacheW(variant.c_str());
  EXPECT_EQ(registry.Size(), before - 1);
  // A drop never frees an object that someone still holds.
  int value = 0;
  EXPECT_EQ(a->ReadInt(u"s", u"k", value), 1);
  EXPECT_EQ(value, 2);
  EXPECT_NE(registry.Find(file), a);
  // A narrow name longer than 255 units maps to the empty path.
  const std::string longer = Narrow(dir.path()) + "/" + std::string(300, 'x') + ".ini";
  EXPECT_EQ(YIniGetPrivateProfileIntA("s", "k", 6, longer.c_str()), 6u);
  EXPECT_EQ(registry.Find(u"")->File(), u"");
  EXPECT_EQ(YIniWritePrivateProfileStringA("s", "k", "v", longer.c_str()), 0) << "no file got it";
}

TEST(IniLayer, AFailedSetFileGivesDefaultsAndNoFile) {
  ScratchFolder dir;
  const std::u16string file = dir / u"unbound.ini";
  YIniFile f;
  EXPECT_FALSE(f.IsBound());
  EXPECT_EQ(f.YIniGetPrivateProfileIntW(u"s", u"k", 8), 8u);
  ASSERT_EQ(f.SetFileW(file.c_str()), 1);
  EXPECT_EQ(f.SetFileW(nullptr), -1);
  EXPECT_EQ(f.SetFileA(nullptr), -1);
  EXPECT_FALSE(f.IsBound());
  EXPECT_EQ(f.YIniGetPrivateProfileIntW(u"s", u"k", 8), 8u);
  EXPECT_EQ(f.YIniGetPrivateProfileIntA("s", "k", 9), 9u);
  char16_t wbuf[8] = {u'#', 0};
  EXPECT_EQ(f.YIniGetPrivateProfileStringW(u"s", u"k", u"dflt", wbuf, 8), 0u);
  EXPECT_EQ(wbuf[0], u'#') << "the buffer is left alone";
  char abuf[8] = {'#', 0};
  EXPECT_EQ(f.YIniGetPrivateProfileStringA("s", "k", "dflt", abuf, 8), 0u);
  EXPECT_EQ(abuf[0], '#');
  EXPECT_EQ(f.YIniWritePrivateProfileStringW(u"s", u"k", u"v"), 0);
  EXPECT_EQ(f.YIniWritePrivateProfileSectionA("s", "k=v\0"), 0);
  EXPECT_EQ(f.YIniGetPrivateProfileSectionNamesW(wbuf, 8), 0u);
  f.YIniEnsureFileW();
  EXPECT_FALSE(plat::exists(file)) << "nothing is created";

  // Bound again, the member forms work on the object's path.
  ASSERT_EQ(f.SetFileW(file.c_str()), 1);
  EXPECT_EQ(f.YIniWritePrivateProfileStringW(u"s", u"k", u"v"), 1);
  EXPECT_EQ(f.YIniGetPrivateProfileStringA("s", "k", "", abuf, 8), 1u);
  EXPECT_STREQ(abuf, "v");
  f.Close();
  EXPECT_EQ(f.YIniGetPrivateProfileIntW(u"s", u"k", 4), 4u);
  // A member write whose file write failed gives 0 too.
  ASSERT_EQ(f.SetFileW((dir / u"no-dir/m.ini").c_str()), 1);
  EXPECT_EQ(f.YIniWritePrivateProfileStringW(u"s", u"k", u"v"), 0);
  EXPECT_EQ(f.YIniWritePrivateProfileStringA("s", "k", "v"), 0);
  EXPECT_EQ(f.YIniGetPrivateProfileIntW(u"s", u"n", 4), 4u);
}

TEST(IniLayer, SetFileNamesTheMutex) {
  ScratchFolder dir;
  auto slashes = [](std::u16string p) {
    for (char16_t& c : p) c = c == u'\\' ? u'/' : c;
    return p;
  };
  auto lower = [](std::u16string p) {
    for (char16_t& c : p) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return p;
  };
  plat::NamedMutex probe;
  bool existed = false;
  // SetFileW: slashes and lower case.
  const std::u16string wfile = dir / u"NamedW.ini";
  YIniFile w;
  ASSERT_EQ(w.SetFileW(wfile.c_str()), 1);
  EXPECT_EQ(std::u16string(w.WidePath()), slashes(wfile));
  EXPECT_EQ(std::string(w.NarrowPath()), Narrow(slashes(wfile)));
  ASSERT_TRUE(probe.create(std::u16string_view(lower(slashes(wfile))), &existed));
  EXPECT_TRUE(existed);
  ASSERT_TRUE(probe.create(std::u16string_view(slashes(wfile)), &existed));
  EXPECT_FALSE(existed);
  // SetFileA: slashes, letter case kept.
  const std::u16string afile = dir / u"NamedA.ini";
  YIniFile a;
  ASSERT_EQ(a.SetFileA(Narrow(afile).c_str()), 1);
  EXPECT_EQ(std::string(a.NarrowPath()), Narrow(slashes(afile)));
  EXPECT_EQ(std::u16string(a.WidePath()), slashes(afile));
  ASSERT_TRUE(probe.create(Narrow(slashes(afile)), &existed));
  EXPECT_TRUE(existed);
  ASSERT_TRUE(probe.create(std::u16string_view(lower(slashes(afile))), &existed));
  EXPECT_FALSE(existed);
  // A GBK trail byte 0x5C ("乗" is 81 5C) is not a separator.
  YIniFile g;
  const std::string gbk = Narrow(dir.path()) + "\\" + Narrow(u"乗") + "\\x.ini";
  ASSERT_EQ(Narrow(u"乗"), "\x81\\");
  ASSERT_EQ(g.SetFileA(gbk.c_str()), 1);
  EXPECT_EQ(std::string(g.NarrowPath()), Narrow(slashes(dir.path())) + "/" + Narrow(u"乗") + "/x.ini");
  EXPECT_EQ(std::u16string(g.WidePath()), slashes(dir.path()) + u"/乗/x.ini");
}

// Two processes take turns on one file's mutex: every spelling of the path
// through SetFileW; through SetFileA only the same letter case.
TEST(IniLayer, SetFileMutexesBetweenProcesses) {
  ScratchFolder dir;
  const std::u16string file = dir / u"Turns.ini";
  std::u16string slashed = file;
  for (char16_t& c : slashed) c = c == u'\\' ? u'/' : c;
  std::u16string lower = slashed;
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  std::u16string upper_leaf = slashed;
  upper_leaf.replace(upper_leaf.size() - 9, 9, u"TURNS.INI");
  std::u16string back = upper_leaf;
  for (char16_t& c : back) c = c == u'/' ? u'\\' : c;

  struct Case {
    const char* mode;
    std::u16string child_path;
    std::u16string mutex;  // what the parent holds
    bool shared;
  };
  const Case cases[] = {
      {"turns-w", back, lower, true},
      {"turns-a", std::u16string(file), slashed, true},
      {"turns-a", upper_leaf, slashed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + U8(c.child_path));
    plat::remove_file(dir / u"bound");
    plat::remove_file(dir / u"released");
    plat::NamedMutex held;
    ASSERT_TRUE(held.create(std::u16string_view(c.mutex)));
    ASSERT_EQ(held.wait(0), plat::MutexWait::owned);
    plat::Process child;
    ASSERT_TRUE(StartHelper(child, {c.mode, U8(c.child_path), dir.u8(), c.shared ? "1" : "0"}));
    ASSERT_TRUE(WaitUntil([&] { return plat::exists(dir / u"bound") || !child.running(); }));
    if (c.shared) {
      EXPECT_FALSE(child.wait(Scaled(200))) << "the child waits for the mutex";
      Touch(dir / u"released");
      ASSERT_TRUE(held.release());
      EXPECT_TRUE(Finished(child));
    } else {
      EXPECT_TRUE(Finished(child)) << "another mutex: the child does not wait";
      Touch(dir / u"released");
      ASSERT_TRUE(held.release());
    }
    EXPECT_EQ(DiskW(c.child_path, u"t", u"k"), u"child");
  }
}

TEST(IniLayer, TheLogHonoursLevelZeroFromItsIni) {
  ScratchFolder dir;
  dir.Write(u"YzUpdate.ini", Utf16File(u"[RUNLOG]\r\nLevel=0\r\nName=lv0.txt\r\nFlag=1\r\n"));
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path()));
  EXPECT_EQ(CYzLog::Instance().GetLevel(), 0);
  EXPECT_EQ(CYzLog::Instance().GetFlag(), 1);
  EXPECT_EQ(CYzLog::Instance().MainPath(), dir.path() + u"\\YzUpdate_lv0.log");
  EXPECT_EQ(WriteLogDebug(u"debug line %d", 42), 1);
  EXPECT_TRUE(yz::test::HasLine(yz::test::LogLines(CYzLog::Instance().MainPath()),
                                {u"[调试 ", u"]: debug line 42"}));
  // Without the file every key takes its default (Level 1) and the file is
  // created by the layer's rule.
  ScratchFolder plain;
  ASSERT_TRUE(CYzLog::Instance().Init(plain.path()));
  EXPECT_EQ(CYzLog::Instance().GetLevel(), 1);
  EXPECT_EQ(ReadBytes(plain / u"YzUpdate.ini"), "\xFF\xFE");
  EXPECT_EQ(WriteLogDebug(u"not written"), 1);
  EXPECT_FALSE(yz::test::HasLine(yz::test::LogLines(CYzLog::Instance().MainPath()),
                                 {u"not written"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--helper") return Helper(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The data-package reader against archives made at test time by the real
// tools: Info-ZIP zip (stored and deflated entries, folders, "UT" times, Unix
// attributes, data descriptors, a program stub raw and after "zip -A",
// "zip -fz", "zip -e") and Python's zipfile (GBK names, DOS attributes,
// comments of 65513 and 65514 bytes, an empty archive, a flipped data byte).
// Listings are compared with zipinfo and zipfile, bytes with "unzip -p",
// trees with "unzip -d" through "diff -r".
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/file_handle.h"
#include "yz/upd/zip_reader.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using namespace yz::upd;
using yz::test::ReadBytes;
using yz::test::RunCommand;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

// One row of a fixture's ".list" file as the Python script wrote it: the entry name (hex-encoded
// in the file), compressed and uncompressed sizes, CRC and the general-purpose flag bits.
struct Listed {
  std::string name;
  std::uint32_t comp = 0, unc = 0, crc = 0, flags = 0;
};

// Fixtures are built once for the whole suite; each test starts with YZ_REQUIRE_PEER on ready_, so
// it is skipped when a tool is missing or the fixture script failed.
class ZipPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // When a tool is missing this returns before fixtures_ is made, so Path and Path16 must only
    // run after a test has checked ready_.
    ready_ = RunCommand("command -v zip && command -v unzip && command -v zipinfo && python3 -c 'import zipfile'");
    if (!ready_) return;
    fixtures_ = std::make_unique<ScratchFolder>();
    std::string out;
    // The script writes each archive, its ".list" file and "times.txt" into the fixture folder;
    // its stderr is folded into out so a failure shows the script's own message.
    ready_ = RunCommand("python3 '" + yz::test::SourceDir() + "/updater/zip_fixtures.py' '" + fixtures_->u8() + "' 2>&1", &out);
    EXPECT_TRUE(ready_) << out;
  }
  static void TearDownTestSuite() { fixtures_.reset(); }

  static std::string Path(const std::string& name) { return fixtures_->u8() + "/" + name; }
  static std::u16string Path16(const std::string& name) { return U16(Path(name)); }

  // Lets unique_ptr own a reader handle; tests that check the close result release() the pointer
  // first, so the handle is never closed twice.
  struct Closer {
    void operator()(ZipHandle h) const { CloseZipReader(h); }
  };
  using Owned = std::unique_ptr<ZipHandleRecord, Closer>;

  static Owned Open(const std::string& name) {
    const std::u16string p = Path16(name);
    // A refused archive gives a null Owned, and ZipLastResult then holds the reason code.
    return Owned(OpenZipReader(p.c_str(), 0, kZipFileName));
  }

  static std::vector<Listed> Listing(const std::string& archive) {
    std::vector<Listed> out;
    std::istringstream in(ReadBytes(Path16(archive + ".list")));
    std::string hex;
    Listed l;
    // Parsing stops at the first row that lacks any of the five fields; l is reused, and each
    // push_back stores a copy.
    while (in >> hex >> l.comp >> l.unc >> l.crc >> l.flags) {
      l.name = yz::test::Unhex(hex);
      out.push_back(l);
    }
    return out;
  }

  // The whole entry through memory extraction; *code gets the last result.
  static std::string ReadEntry(ZipHandle h, int index, std::uint32_t unc, int* code) {
    std::string out;
    std::vector<char> buf(65536);
    int r;
    while ((r = ExtractZipEntry(h, index, buf.data(), static_cast<std::uint32_t>(buf.size()), kZipMemory)) ==
           kZipMore) {
      // Each chunk is trimmed to the bytes still owed: with unc 70000 the first chunk appends
      // 65536 and the second min(65536, 4464) = 4464.
      const std::size_t got = std::min<std::size_t>(buf.size(), unc - out.size());
      out.append(buf.data(), got);
    }
    *code = r;
    return out;
  }

  static inline bool ready_ = false;
  static inline std::unique_ptr<ScratchFolder> fixtures_;
};

// Archives that every listing, byte and tree test expects to open and read in full.
const char* const kReadable[] = {"info.zip", "info0.zip", "stream.zip", "sfx_raw.zip", "sfx_adj.zip", "py.zip"};

}  // namespace

TEST_F(ZipPeers, ListingsEqualZipinfoAndZipfile) {
  YZ_REQUIRE_PEER(ready_, "python3 with zipfile, zip, unzip and zipinfo");
  for (const char* archive : kReadable) {
    SCOPED_TRACE(archive);
    const auto listed = Listing(archive);
    ASSERT_FALSE(listed.empty());
    std::string names;
    // "; true" makes the command succeed whatever zipinfo's exit status, so only its output, one
    // name per line, is compared with ours.
    ASSERT_TRUE(RunCommand("zipinfo -1 '" + Path(archive) + "' 2>/dev/null; true", &names));
    Owned owned = Open(archive);
    ZipHandle h = owned.get();
    ASSERT_NE(h, nullptr) << ZipLastResult();
    ZipEntry count;
    // Index -1 asks for the entry count, returned in count.index.
    ASSERT_EQ(GetZipEntry(h, -1, &count), 0);
    ASSERT_EQ(count.index, static_cast<int>(listed.size()));
    std::string ours;
    for (int i = 0; i < count.index; ++i) {
      ZipEntryA e;
      ASSERT_EQ(GetZipEntryA(h, i, &e), 0) << i;
      ZipEntryInfo info;
      // This reports on the entry GetZipEntryA just selected, so it has to follow that call.
      ASSERT_EQ(GetZipCurrentEntryInfo(h, &info), 0);
      EXPECT_EQ(std::string(e.name), listed[i].name);
      EXPECT_EQ(static_cast<std::uint32_t>(e.comp_size), listed[i].comp) << e.name;
      EXPECT_EQ(static_cast<std::uint32_t>(e.unc_size), listed[i].unc) << e.name;
      EXPECT_EQ(info.crc, listed[i].crc) << e.name;
      EXPECT_EQ(info.flag, listed[i].flags) << e.name;
      // Attribute bit 0x10 marks a folder; it must be set exactly when the listed name ends in
      // '/'.
      EXPECT_EQ((e.attr & 0x10) != 0, listed[i].name.back() == '/') << e.name;
      ours += std::string(e.name) + "\n";
    }
    EXPECT_EQ(ours, names);
    EXPECT_EQ(CloseZipReader(owned.release()), 0);
  }
  // The data descriptors are there: the stream was written to a pipe.
  for (const Listed& l : Listing("stream.zip")) {
    if (l.unc > 0) {
      // Flag bit 3 (value 8) is the data-descriptor bit: entries with data must carry it.
      EXPECT_EQ(l.flags & 8, 8u) << l.name;
    }
  }
}

TEST_F(ZipPeers, BytesEqualUnzipP) {
  YZ_REQUIRE_PEER(ready_, "python3 with zipfile, zip, unzip and zipinfo");
  for (const char* archive : kReadable) {
    SCOPED_TRACE(archive);
    std::string expected;
    // unzip -p concatenates the bytes of every file entry in archive order, so ours is built in
    // the same order, skipping folder entries.
    ASSERT_TRUE(RunCommand("unzip -p '" + Path(archive) + "' 2>/dev/null; true", &expected));
    Owned owned = Open(archive);
    ZipHandle h = owned.get();
    ASSERT_NE(h, nullptr);
    std::string ours;
    const auto listed = Listing(archive);
    for (int i = 0; i < static_cast<int>(listed.size()); ++i) {
      if (listed[i].name.back() == '/') continue;
      int code = -1;
      ours += ReadEntry(h, i, listed[i].unc, &code);
      EXPECT_EQ(code, 0) << listed[i].name;
    }
    EXPECT_EQ(ours.size(), expected.size());
    // Comparing with EXPECT_TRUE keeps gtest from printing both byte strings on a mismatch; the
    // size check above still shows the lengths.
    EXPECT_TRUE(ours == expected);
  }
}

TEST_F(ZipPeers, TreesEqualUnzipD) {
  YZ_REQUIRE_PEER(ready_, "python3 with zipfile, zip, unzip and zipinfo");
  for (const char* archive : kReadable) {
    SCOPED_TRACE(archive);
    ScratchFolder work;
    const std::u16string ours = work / u"ours";
    ASSERT_TRUE(yz::plat::create_dirs(ours));
    Owned owned = Open(archive);
    ZipHandle h = owned.get();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ExtractAllZipEntries(h, ours.c_str()), 0);
    EXPECT_EQ(CloseZipReader(owned.release()), 0);
    // times.txt holds whole seconds since 1970; a file time counts 100 ns ticks from its own
    // epoch, so 1 second becomes kFileTimeOf1970 + 10000000.
    if (std::string(archive) != "py.zip") {
      // The "UT" times Info-ZIP stored, against what os.stat gave before zipping.
      std::istringstream in(ReadBytes(Path16("times.txt")));
      std::int64_t mtime = 0, atime = 0;
      in >> mtime >> atime;
      yz::plat::FileTime c = 0, a = 0, m = 0;
      ASSERT_TRUE(yz::plat::get_file_times(ours + u"/tree/a.txt", &c, &a, &m));
      EXPECT_EQ(m, yz::plat::kFileTimeOf1970 + static_cast<yz::plat::FileTime>(mtime) * 10000000);
      EXPECT_EQ(a, yz::plat::kFileTimeOf1970 + static_cast<yz::plat::FileTime>(atime) * 10000000);
      // Mode 0444 extracts read-only, 0644 does not.
      EXPECT_EQ(yz::plat::get_file_attributes(ours + u"/tree/sub/dir/n.txt") & 1u, 1u);
      EXPECT_EQ(yz::plat::get_file_attributes(ours + u"/tree/a.txt") & 1u, 0u);
    }
    const std::string ref = work.u8() + "/ref";
    std::string out;
    // Only a failing mkdir or cd fails this command; unzip's own exit status is ignored by ";
    // true".
    ASSERT_TRUE(RunCommand("mkdir '" + ref + "' && cd '" + ref + "' && { unzip -qq -o '" + Path(archive) +
                               "' 2>/dev/null; true; }",
                           &out))
        << out;
    // unzip keeps stored names as bytes; the reader decodes them from GBK.
    ASSERT_TRUE(RunCommand("python3 -c \"import os,sys\nfor d,ds,fs in os.walk(sys.argv[1].encode(), topdown=False):\n"
                           " for n in ds+fs:\n  os.rename(os.path.join(d,n), os.path.join(d,n.decode('gbk').encode()))\" '" +
                               ref + "'",
                           &out))
        << out;
    // diff -r exits non-zero on any difference in names or contents, and its report is printed
    // with the failure.
    EXPECT_TRUE(RunCommand("diff -r '" + U8(ours) + "' '" + ref + "' 2>&1", &out)) << out;
  }
}

TEST_F(ZipPeers, WhatMustNotOpenDoesNot) {
  YZ_REQUIRE_PEER(ready_, "python3 with zipfile, zip, unzip and zipinfo");
  // An empty archive, a 65514-byte comment, a truncated end, a file that is no archive and a
  // missing path: each must be refused with a non-zero last result.
  for (const char* archive : {"empty.zip", "c65514.zip", "trunc_end.zip", "tree/a.txt", "missing.zip"}) {
    EXPECT_EQ(Open(archive), nullptr) << archive;
    EXPECT_NE(ZipLastResult(), 0) << archive;
  }
  // With a 65513-byte comment the archive still opens, and its single entry reads back as "x".
  Owned owned = Open("c65513.zip");
  ZipHandle h = owned.get();
  ASSERT_NE(h, nullptr);
  int code = -1;
  EXPECT_EQ(ReadEntry(h, 0, 1, &code), "x");
  EXPECT_EQ(code, 0);
  char comment[8];
  // An 8-byte buffer yields 7 comment bytes plus the terminator, and the call returns 7.
  EXPECT_EQ(GetZipGlobalComment(h, comment, sizeof comment), 7);
  EXPECT_EQ(std::string(comment), "ccccccc");
}

TEST_F(ZipPeers, WhatMustFailFails) {
  YZ_REQUIRE_PEER(ready_, "python3 with zipfile, zip, unzip and zipinfo");
  ScratchFolder work;
  struct Case {
    const char* archive;
    const char* entry;  // to fail; null: every file entry
  };
  for (const Case& c : {Case{"enc.zip", nullptr}, Case{"enc0.zip", nullptr}, Case{"flipped.zip", "deflated.txt"},
                        Case{"z64.zip", nullptr}}) {
    SCOPED_TRACE(c.archive);
    Owned owned = Open(c.archive);
    ZipHandle h = owned.get();
    // An archive refused at open already counts as failing, so the entry loop and the failed > 0
    // check are skipped for it.
    if (!h) {
      EXPECT_NE(ZipLastResult(), 0);
      continue;
    }
    ZipEntry count;
    ASSERT_EQ(GetZipEntry(h, -1, &count), 0);
    int failed = 0;
    for (int i = 0; i < count.index; ++i) {
      ZipEntry e;
      const int got = GetZipEntry(h, i, &e);
      if (got != 0) {
        // A local header the reader does not accept: no extraction succeeds.
        char16_t target[260];
        const std::u16string t = work / u"never.bin";
        // The target path is copied into a 260-unit buffer and terminated; with kZipFileName the
        // buffer names the output file.
        std::copy(t.begin(), t.end(), target);
        target[t.size()] = 0;
        EXPECT_EQ(ExtractZipEntry(h, i, target, 0, kZipFileName), got);
        EXPECT_FALSE(yz::plat::exists(t));
        ++failed;
        continue;
      }
      if (e.attr & 0x10) continue;
      if (c.entry && U8(e.name) != c.entry) continue;
      int code = 0;
      ReadEntry(h, i, static_cast<std::uint32_t>(e.unc_size), &code);
      // Memory extraction of an encrypted, flipped or zip64 entry must end in kZipFlate, and file
      // extraction in kZipWrite, with no output file left behind.
      EXPECT_EQ(code, kZipFlate) << U8(e.name);
      std::u16string target = work / u"out.bin";
      EXPECT_EQ(ExtractZipEntry(h, i, target.data(), 0, kZipFileName), kZipWrite) << U8(e.name);
      EXPECT_FALSE(yz::plat::exists(work / u"out.bin"));
      ++failed;
    }
    // Each archive that opens must have at least one entry that fails.
    EXPECT_GT(failed, 0);
  }
}

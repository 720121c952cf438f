// The data-package reader against archives built field by field (natively
// and under wine64): opening, the end-record search, listing, attributes and
// times, memory extraction, lookup, hostile names, failed extractions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/file_handle.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/time.h"
#include "yz/upd/zip_reader.h"
#include "yz_test.h"
#include "zip_builder.h"

namespace YZ_TEST_UNIT {

// Entries are written with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace yz::upd;
using yz::plat::FileTime;
using yz::test::BuildZip;
using yz::test::ReadBytes;
using yz::test::ScratchFolder;
using yz::test::TestArchive;
using yz::test::TestEntry;
using yz::test::U16;
using yz::test::U8;
using yz::test::UtBlock;

// "hello hello hello deflate" as raw deflate (zlib level 9, window 15).
const std::string kDeflated = yz::test::Unhex("cb48cdc9c957c840225352d372124b5201");
const std::string kPlain = "hello hello hello deflate";

// Converts Unix seconds to a FileTime by scaling to 100-nanosecond ticks (10,000,000 per second)
// and adding the 1970 offset. For example, Ft(1) is kFileTimeOf1970 + 10000000. The expected times
// below are built this way, so they compare directly with what the reader reports.
FileTime Ft(std::int64_t unix_seconds) {
  return yz::plat::kFileTimeOf1970 + static_cast<FileTime>(unix_seconds) * 10000000ull;
}
// Seconds are the day count times 86400 plus the time of day. For 18:30:58 the time of day adds
// 18*3600 + 30*60 + 58 = 66658. Ft turns the sum into the FileTime that the DOS and UT cases
// expect.
std::int64_t CivilSeconds(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return yz::plat::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// An open memory archive, closed at the end of the test.
class Zip {
 public:
  // The reader is opened on the member's own bytes, so the buffer handed to OpenZipReader lives
  // exactly as long as this object. A failed open leaves h_ null: get() reports it and the
  // destructor skips the close.
  explicit Zip(std::string bytes) : bytes_(std::move(bytes)) {
    h_ = OpenZipReader(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()), kZipMemory);
  }
  // Builds the archive bytes first and then opens them through the other constructor.
  explicit Zip(const TestArchive& a) : Zip(BuildZip(a)) {}
  // Only a handle that actually opened is closed, so a case that expects the open to fail can
  // still let the object go out of scope.
  ~Zip() {
    if (h_) CloseZipReader(h_);
  }
  // Copying is deleted so two objects can never close the same handle.
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  ZipHandle get() const { return h_; }
  // The implicit conversion lets a Zip be passed straight to any reader call that takes a
  // ZipHandle.
  operator ZipHandle() const { return h_; }

 private:
  // Declared before h_, so it is initialized before the constructor body opens the reader on its
  // data.
  std::string bytes_;
  // Stays null until the constructor's open succeeds.
  ZipHandle h_ = nullptr;
};

// Every file and folder below root, as paths relative to it with '/'.
void Walk(const std::u16string& root, const std::u16string& rel, std::set<std::string>& out) {
  std::vector<yz::plat::DirEntry16> list;
  // An empty rel lists the root itself; otherwise the subfolder joined to the root. The result of
  // list_dir is not checked, so a folder that cannot be listed adds only whatever lands in the
  // fresh vector.
  yz::plat::list_dir(rel.empty() ? root : yz::plat::join(root, rel), list);
  for (const auto& e : list) {
    const std::u16string r = rel.empty() ? e.name : rel + u"/" + e.name;
    // Folders get a trailing '/', so the expected sets can tell a folder from a file of the same
    // name, for example "target/" against "target/first.txt".
    out.insert(U8(r) + (e.is_dir ? "/" : ""));
    if (e.is_dir) Walk(root, r, out);
  }
}

// The code 1 is used after an operation, and the expected text follows that operation's outcome:
// "Success" after a good GetZipEntry, the not-found text after a failed search.
std::string Text(int code, std::uint32_t capacity, int* length) {
  char16_t buf[64];
  // The '#' fill makes any character that ZipResultText did not write show up in the returned
  // string, instead of leftover stack contents.
  std::fill(std::begin(buf), std::end(buf), u'#');
  *length = ZipResultText(code, buf, capacity);
  return U8(buf);
}

TEST(ZipOpen, SourcesAndTheirFailures) {
  TestArchive a;
  a.entries.push_back({.name = "a.txt", .data = "alpha"});
  const std::string bytes = BuildZip(a);

  Zip memory(bytes);
  ASSERT_NE(memory.get(), nullptr);
  // A successful open sets the last result to 0.
  EXPECT_EQ(ZipLastResult(), 0);
  EXPECT_TRUE(IsZipReader(memory));

  ScratchFolder dir;
  const std::u16string path = dir.Write(u"a.yzz", bytes);
  // With kZipFileName the first argument is a char16_t path and the size passed is 0.
  ZipHandle named = OpenZipReader(path.c_str(), 0, kZipFileName);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(CloseZipReader(named), 0);

  EXPECT_EQ(OpenZipReader((dir / u"missing.yzz").c_str(), 0, kZipFileName), nullptr);
  EXPECT_EQ(ZipLastResult(), kZipNoFile);
  // Source kinds 4 and 0 are both refused with kZipArgs; the kinds that open are kZipFileName,
  // kZipHandle and kZipMemory.
  EXPECT_EQ(OpenZipReader(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 4), nullptr);
  EXPECT_EQ(ZipLastResult(), kZipArgs);
  EXPECT_EQ(OpenZipReader(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0), nullptr);
  EXPECT_EQ(ZipLastResult(), kZipArgs);

  // A caller's handle: duplicated, read from its position on; the caller's
  // handle stays usable after the reader is closed.
  const std::u16string with_head = dir.Write(u"head.bin", "HEADER--" + bytes);
  const auto fh = yz::plat::open_file_handle(with_head, yz::plat::kHandleRead, yz::plat::kHandleShareRead,
                                             yz::plat::HandleDisposition::open_existing);
  ASSERT_NE(fh, yz::plat::kInvalidFileHandle);
  char head[8];
  // The eight bytes in front act like the stubs in the end-record test: the reader still finds the
  // archive behind them and reads entry 0.
  ZipHandle from_handle = OpenZipReader(ZipHandleSource(fh), 0, kZipHandle);
  ASSERT_NE(from_handle, nullptr);
  // The zero fill ends the string right after "alpha", since the reader writes only 5 of the 16
  // bytes.
  char buf[16] = {};
  // Even when the whole entry fits, the first call returns kZipMore. Only the next call, with
  // nothing left to deliver, returns 0. The tests below use this two-call pattern throughout.
  EXPECT_EQ(ExtractZipEntry(from_handle, 0, buf, sizeof buf, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(buf), "alpha");
  EXPECT_EQ(ExtractZipEntry(from_handle, 0, buf, sizeof buf, kZipMemory), 0);
  EXPECT_EQ(CloseZipReader(from_handle), 0);
  // Reading 8 bytes at offset 0 after CloseZipReader shows that the caller's handle is still open.
  EXPECT_EQ(yz::plat::read_handle_at(fh, 0, head, 8), 8);
  yz::plat::close_file_handle(fh);

  // A null device opens as a handle but has no archive to seek in, so the open through kZipHandle
  // fails with kZipSeek.
  const std::u16string device = yz::plat::kWindows ? u"NUL" : u"/dev/null";
  const auto dev = yz::plat::open_file_handle(device, yz::plat::kHandleRead, yz::plat::kHandleShareRead,
                                              yz::plat::HandleDisposition::open_existing);
  ASSERT_NE(dev, yz::plat::kInvalidFileHandle);
  EXPECT_EQ(OpenZipReader(ZipHandleSource(dev), 0, kZipHandle), nullptr);
  EXPECT_EQ(ZipLastResult(), kZipSeek);
  yz::plat::close_file_handle(dev);
}

TEST(ZipOpen, EndRecordSearchAndChecks) {
  struct Case {
    const char* what;
    TestArchive archive;
    bool opens;
    int status;  // the last result when it does not open
  };
  TestArchive one;
  one.entries.push_back({.name = "x", .data = "x"});
  // Copies the one-entry archive and applies a single change, so each case differs from "plain" in
  // exactly one field.
  auto with = [&](auto change) {
    TestArchive a = one;
    change(a);
    return a;
  };
  // For the two comment cases, 65513 plus the fixed 22-byte end record is 65535 bytes. One byte
  // more of comment and the archive no longer opens (-1). The empty archive without a prefix
  // fails, while the same empty archive with a two-byte prefix opens with zero entries.
  const std::vector<Case> cases = {
      {"plain", one, true, 0},
      {"empty archive: an end record at 0", TestArchive{}, false, -1},
      {"comment of 65513 bytes", with([](TestArchive& a) { a.comment.assign(65513, 'c'); }), true, 0},
      {"comment of 65514 bytes", with([](TestArchive& a) { a.comment.assign(65514, 'c'); }), false, -1},
      {"entries on disk differ from total", with([](TestArchive& a) { a.total = 2; }), false, -103},
      {"disk number 1", with([](TestArchive& a) { a.disk = 1; }), false, -103},
      {"stub in front, offsets from the archive",
       with([](TestArchive& a) { a.prefix.assign(3000, 'M'); }), true, 0},
      {"stub in front, offsets adjusted",
       with([](TestArchive& a) {
         a.prefix.assign(3000, 'M');
         // This case and the previous stub case must both open and extract every entry, whichever
         // way the builder counts the stored offsets.
         a.offsets_include_prefix = true;
       }),
       true, 0},
      {"empty archive after a stub", with([](TestArchive& a) {
         a.entries.clear();
         a.prefix = "MZ";
       }),
       true, 0},
  };
  for (const Case& c : cases) {
    // Each case builds and opens its own archive, so the last result checked below belongs to that
    // case alone.
    Zip z(c.archive);
    EXPECT_EQ(z.get() != nullptr, c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(ZipLastResult(), c.status) << c.what;
      int len = 0;
      // After a failed open, code 1 yields the unknown-code text for both -1 and -103.
      EXPECT_EQ(Text(1, 64, &len), "unknown zip result code") << c.what;
      continue;
    }
    ZipEntry e;
    // Index -1 fills in the archive-wide record: e.index holds the entry count, which bounds the
    // loop below.
    ASSERT_EQ(GetZipEntry(z, -1, &e), 0) << c.what;
    EXPECT_EQ(e.index, static_cast<int>(c.archive.entries.size())) << c.what;
    for (int i = 0; i < e.index; ++i) {
      char buf[8] = {};
      // An 8-byte buffer holds the one-byte data "x", so the first call returns kZipMore and the
      // second returns 0.
      EXPECT_EQ(ExtractZipEntry(z, i, buf, sizeof buf, kZipMemory), kZipMore) << c.what;
      EXPECT_EQ(std::string(buf), c.archive.entries[i].data) << c.what;
      EXPECT_EQ(ExtractZipEntry(z, i, buf, sizeof buf, kZipMemory), 0) << c.what;
    }
  }

  // Not an archive, a cut end record, an empty input.
  for (const std::string& junk : {std::string("not a zip at all, just some text"), BuildZip(one).substr(0, 40),
                                  std::string()}) {
    // All three inputs are refused with -1: text with no end record, a one-entry archive cut to 40
    // bytes, and an empty input.
    EXPECT_EQ(OpenZipReader(junk.data(), static_cast<std::uint32_t>(junk.size()), kZipMemory), nullptr);
    EXPECT_EQ(ZipLastResult(), -1);
  }
  // The central directory claimed past the end record.
  std::string bad = BuildZip(one);
  // With no comment, the end record's central directory offset sits 6 bytes from the end, just
  // before the 2-byte comment length. Writing 0x100000 there (1,048,576) points far past this
  // small archive, and the open fails with -103.
  yz::plat::store_le32(&bad[bad.size() - 6], 0x100000);
  EXPECT_EQ(OpenZipReader(bad.data(), static_cast<std::uint32_t>(bad.size()), kZipMemory), nullptr);
  EXPECT_EQ(ZipLastResult(), -103);
}

TEST(ZipEntryRecord, AttributesFromExternalAttributes) {
  struct Case {
    std::uint32_t external;
    std::uint32_t attr;
  };
  // The expected values follow one pattern. The low DOS bits are ORed onto 0x80 (0x90 for
  // folders), and 0x01 is added whenever the Unix mode lacks owner write (0200). So 0100644 gives
  // 0x80 and 0100444 gives 0x81. 0x20 alone has no mode, so it gives 0xA1. 0x00800000 is 0200
  // shifted up 16 bits: with it, 0x27 passes through as 0xA7.
  const Case cases[] = {
      {0x20, 0xA1},                    // made on Windows: archive, and read-only (no owner write)
      {0100644u << 16, 0x80},          // rw-r--r--
      {0100444u << 16, 0x81},          // r--r--r--
      {(040755u << 16) | 0x10, 0x90},  // a folder, as Info-ZIP writes it
      {0x10, 0x91},                    // a folder made on Windows
      {0x40000000, 0x91},              // S_IFDIR alone
      {0x00800000 | 0x01, 0x81},       // the DOS read-only bit wins
      {0x00800000 | 0x02, 0x82},
      {0x00800000 | 0x04, 0x84},
      {0x00800000 | 0x27, 0xA7},
      {0, 0x81},
  };
  TestArchive a;
  // Every entry is named "e"; the lookup below is by index, so the names never matter.
  for (const Case& c : cases) a.entries.push_back({.name = "e", .data = "d", .external = c.external});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    ZipEntry e;
    ASSERT_EQ(GetZipEntry(z, i, &e), 0);
    // On a mismatch, the hex external value in the message identifies the case.
    EXPECT_EQ(e.attr, cases[i].attr) << std::hex << cases[i].external;
    EXPECT_EQ(e.index, i);
  }
}

TEST(ZipEntryRecord, DosAndUtTimes) {
  // Packs a DOS date and time. The year minus 1980 goes in bits 25 and up, the month at bit 21,
  // the day at 16, the hour at 11 and the minute at 5, with seconds halved in the low bits. Odd
  // seconds cannot be stored, hence the 58s below. For example, 1980-01-01 00:00:00 packs to
  // (1<<21)|(1<<16) = 0x210000.
  const auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
  };
  // The time every case expects for any time that no UT block supplies.
  const FileTime t_dos = Ft(CivilSeconds(2026, 12, 15, 18, 30, 58));
  // The time that an impossible DOS date turns into.
  const FileTime t_1980 = Ft(CivilSeconds(1980, 1, 1, 0, 0, 0));
  std::string big_block;  // an extra block of 200 data bytes before "UT"
  // A block tag and length that the reader must step over by the length it states before it
  // reaches the UT block.
  yz::test::Put16(big_block, 0xCAFE);
  yz::test::Put16(big_block, 200);
  big_block.append(200, '\x54');
  std::string cut_ut = UtBlock(3, {1700000000});  // flags promise two times, the field holds one

  struct Case {
    const char* what;
    std::uint32_t dos;
    std::string local_extra;
    FileTime mtime, atime, ctime;
  };
  // Impossible DOS dates (month 13, 30 February) fall back to 1980-01-01, while 29 February of a
  // leap year is kept. UT flag bits choose the times it carries: 1 gives mtime, 3 adds atime, 7
  // adds ctime. Times the flags leave out, and a negative time, keep the DOS value. Only the first
  // of two UT blocks is used.
  const std::vector<Case> cases = {
      {"DOS time as it stands", dos(2026, 12, 15, 18, 30, 58), "", t_dos, t_dos, t_dos},
      {"impossible DOS date", dos(2026, 13, 15, 18, 30, 58), "", t_1980, t_1980, t_1980},
      {"30 February", dos(2025, 2, 30, 1, 0, 0), "", t_1980, t_1980, t_1980},
      {"29 February of a leap year", dos(2024, 2, 29, 23, 59, 58), "",
       Ft(CivilSeconds(2024, 2, 29, 23, 59, 58)), Ft(CivilSeconds(2024, 2, 29, 23, 59, 58)),
       Ft(CivilSeconds(2024, 2, 29, 23, 59, 58))},
      {"UT flags 1", dos(2026, 12, 15, 18, 30, 58), UtBlock(1, {1600000000}), Ft(1600000000), t_dos, t_dos},
      {"UT flags 3", dos(2026, 12, 15, 18, 30, 58), UtBlock(3, {1600000000, 1650000000}), Ft(1600000000),
       Ft(1650000000), t_dos},
      {"UT flags 7", dos(2026, 12, 15, 18, 30, 58), UtBlock(7, {1, 2, 3}), Ft(1), Ft(2), Ft(3)},
      {"UT after a long block", dos(2026, 12, 15, 18, 30, 58), big_block + UtBlock(1, {1234567890}),
       Ft(1234567890), t_dos, t_dos},
      {"UT times past the field", dos(2026, 12, 15, 18, 30, 58), cut_ut, Ft(1700000000), t_dos, t_dos},
      {"a time before 1970 keeps the DOS time", dos(2026, 12, 15, 18, 30, 58), UtBlock(1, {-5}), t_dos, t_dos,
       t_dos},
      {"only the first UT counts", dos(2026, 12, 15, 18, 30, 58), UtBlock(1, {10}) + UtBlock(1, {20}), Ft(10),
       t_dos, t_dos},
  };
  TestArchive a;
  // All entries go into one archive and are read back by index, so each case's entry sits at the
  // same index as the case.
  for (const Case& c : cases) a.entries.push_back({.name = "t", .data = "t", .dos = c.dos, .local_extra = c.local_extra});
  // In front of a stub, so the local extra field is found through the bytes before the archive.
  a.prefix.assign(777, 'S');
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
    ZipEntry e;
    ASSERT_EQ(GetZipEntry(z, i, &e), 0) << cases[i].what;
    EXPECT_EQ(e.mtime, cases[i].mtime) << cases[i].what;
    EXPECT_EQ(e.atime, cases[i].atime) << cases[i].what;
    EXPECT_EQ(e.ctime, cases[i].ctime) << cases[i].what;
  }
}

TEST(ZipEntryRecord, ListingIndexesAndHandles) {
  TestArchive a;
  a.entries.push_back({.name = "dir/", .data = "", .external = (040755u << 16) | 0x10});
  a.entries.push_back({.name = "dir/deflated.txt", .data = kPlain, .comp = kDeflated, .method = 8});
  a.entries.push_back({.name = "\xca\xfd\xbe\xdd/\xce\xc4\xbc\xfe.txt", .data = "gbk"});  // 数据/文件.txt
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  ZipEntry e;
  // The archive-wide record has the entry count in index, an empty name and attr 0.
  ASSERT_EQ(GetZipEntry(z, -1, &e), 0);
  EXPECT_EQ(e.index, 3);
  EXPECT_EQ(e.name[0], 0);
  EXPECT_EQ(e.attr, 0u);
  ASSERT_EQ(GetZipEntry(z, 1, &e), 0);
  EXPECT_EQ(U8(e.name), "dir/deflated.txt");
  // Both sizes come from the entry record: the compressed size is the deflate stream's length, the
  // uncompressed size is the plain text's.
  EXPECT_EQ(e.comp_size, static_cast<int>(kDeflated.size()));
  EXPECT_EQ(e.unc_size, static_cast<int>(kPlain.size()));
  ASSERT_EQ(GetZipEntry(z, 2, &e), 0);
  // The wide record gives the name's bytes as the characters written beside them above, while
  // GetZipEntryA returns the stored bytes unchanged.
  EXPECT_EQ(std::u16string(e.name), u"数据/文件.txt");
  ZipEntryA ea;
  ASSERT_EQ(GetZipEntryA(z, 2, &ea), 0);
  EXPECT_EQ(std::string(ea.name), a.entries[2].name);
  ASSERT_EQ(GetZipEntry(z, 0, &e), 0);  // backwards: from the first entry again
  EXPECT_EQ(U8(e.name), "dir/");
  EXPECT_EQ(e.attr, 0x90u);

  // An index equal to the count, any index below -1, and a null handle are all refused with
  // kZipArgs.
  EXPECT_EQ(GetZipEntry(z, 3, &e), kZipArgs);
  EXPECT_EQ(GetZipEntry(z, -2, &e), kZipArgs);
  EXPECT_EQ(GetZipEntry(nullptr, 0, &e), kZipArgs);
  // A record of the writer kind is told apart by its kind field alone: reader calls answer
  // kZipZipMode, and IsZipReader is false.
  ZipHandleRecord writer{kZipWriterKind, nullptr};
  EXPECT_EQ(GetZipEntry(&writer, 0, &e), kZipZipMode);
  EXPECT_FALSE(IsZipReader(&writer));
  EXPECT_FALSE(IsZipReader(nullptr));
  EXPECT_EQ(CloseZipReader(&writer), kZipZipMode);
  EXPECT_EQ(CloseZipReader(nullptr), kZipArgs);
  char buf[4];
  // Extraction kind 7 and an index past the last entry are both caller errors.
  EXPECT_EQ(ExtractZipEntry(z, 0, buf, sizeof buf, 7), kZipArgs);
  EXPECT_EQ(ExtractZipEntry(z, 3, buf, sizeof buf, kZipMemory), kZipArgs);

  // The lower layer's answers.
  ZipGlobalInfo gi;
  ASSERT_EQ(GetZipGlobalInfo(z, &gi), 0);
  EXPECT_EQ(gi.entry_count, 3u);
  EXPECT_EQ(gi.comment_length, 0u);
  ZipEntryInfo info;
  ASSERT_EQ(GetZipEntry(z, 1, &e), 0);
  // GetZipCurrentEntryInfo describes the entry selected by the last GetZipEntry, here entry 1. Its
  // name "dir/deflated.txt" is 16 bytes long.
  ASSERT_EQ(GetZipCurrentEntryInfo(z, &info), 0);
  EXPECT_EQ(info.method, 8u);
  EXPECT_EQ(info.crc, yz::test::Crc32(kPlain));
  EXPECT_EQ(info.size_filename, 16u);
}

TEST(ZipEntryRecord, CommentAndOpenEntryAnswers) {
  TestArchive a;
  a.prefix = "stub";
  a.comment = "package comment";
  a.entries.push_back({.name = "u", .data = std::string(100, 'u'), .local_extra = UtBlock(1, {99})});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  char comment[64];
  // Returns 15, the length of "package comment".
  EXPECT_EQ(GetZipGlobalComment(z, comment, sizeof comment), 15);
  EXPECT_EQ(std::string(comment), "package comment");
  // With capacity 5 the comment is cut to 4 characters plus a terminator, and the return counts
  // what was written. ZipResultText instead returns the full length.
  EXPECT_EQ(GetZipGlobalComment(z, comment, 5), 4);
  EXPECT_EQ(std::string(comment), "pack");

  // With no entry open, this returns -102.
  EXPECT_EQ(GetZipEntryDelivered(z), -102);  // nothing open
  char buf[40];
  // The first 40 of the entry's 100 bytes; GetZipEntryDelivered then reports those 40.
  ASSERT_EQ(ExtractZipEntry(z, 0, buf, sizeof buf, kZipMemory), kZipMore);
  EXPECT_EQ(GetZipEntryDelivered(z), 40);
  EXPECT_EQ(IsZipEntryAtEnd(z), 0);
  std::string extra(9, '\0');
  // The whole 9-byte UT block comes back in one call; a second call returns 0.
  EXPECT_EQ(GetZipLocalExtraField(z, extra.data(), 9), 9);
  EXPECT_EQ(extra, UtBlock(1, {99}));
  EXPECT_EQ(GetZipLocalExtraField(z, extra.data(), 9), 0);
  ASSERT_EQ(ExtractZipEntry(z, 0, buf, sizeof buf, kZipMemory), kZipMore);
  // Three reads of up to 40 bytes reach byte 100, so the entry is at its end, and the call after
  // that returns 0.
  ASSERT_EQ(ExtractZipEntry(z, 0, buf, sizeof buf, kZipMemory), kZipMore);
  EXPECT_EQ(IsZipEntryAtEnd(z), 1);
  EXPECT_EQ(ExtractZipEntry(z, 0, buf, sizeof buf, kZipMemory), 0);
}

TEST(ZipMemory, PiecesZeroLengthAndRestart) {
  TestArchive a;
  a.entries.push_back({.name = "stored", .data = "0123456789"});
  a.entries.push_back({.name = "empty", .data = ""});
  a.entries.push_back({.name = "deflated", .data = kPlain, .comp = kDeflated, .method = 8});
  a.entries.push_back({.name = "descriptor", .data = kPlain, .comp = kDeflated, .method = 8, .descriptor = true});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);

  // The zero fill ends the string after the 10 bytes written.
  char big[64] = {};
  EXPECT_EQ(ExtractZipEntry(z, 0, big, sizeof big, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(big), "0123456789");
  EXPECT_EQ(ExtractZipEntry(z, 0, big, sizeof big, kZipMemory), 0);

  char exact[10];
  // A buffer filled exactly has no terminator, so the string is built with an explicit length.
  EXPECT_EQ(ExtractZipEntry(z, 0, exact, sizeof exact, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(exact, 10), "0123456789");
  EXPECT_EQ(ExtractZipEntry(z, 0, exact, sizeof exact, kZipMemory), 0);

  // An empty entry returns 0 on its very first call, not kZipMore.
  EXPECT_EQ(ExtractZipEntry(z, 1, big, sizeof big, kZipMemory), 0);  // zero length: done at once

  // Entry 2 stores its sizes in the headers and entry 3 uses a data descriptor; both must inflate
  // the same text in 4-byte pieces.
  for (int index : {2, 3}) {
    std::string got;
    char piece[4];
    int r;
    while ((r = ExtractZipEntry(z, index, piece, sizeof piece, kZipMemory)) == kZipMore) {
      // The last piece may be partly filled, so only the bytes still missing are appended. The 25
      // bytes of kPlain come as six full pieces and then 1 byte.
      got.append(piece, std::min<std::size_t>(4, kPlain.size() - got.size()));
    }
    EXPECT_EQ(r, 0) << index;
    EXPECT_EQ(got, kPlain) << index;
  }

  // Another operation in between closes the entry: the next call starts over.
  char three[3];
  EXPECT_EQ(ExtractZipEntry(z, 0, three, 3, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(three, 3), "012");
  ZipEntry e;
  // GetZipEntry in between is the other operation; the next extraction of entry 0 begins again at
  // "012".
  EXPECT_EQ(GetZipEntry(z, 2, &e), 0);
  EXPECT_EQ(ExtractZipEntry(z, 0, three, 3, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(three, 3), "012");
  // Without anything in between, the same index continues where the last call stopped.
  EXPECT_EQ(ExtractZipEntry(z, 0, three, 3, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(three, 3), "345");
  // Switching the index starts the other entry.
  EXPECT_EQ(ExtractZipEntry(z, 2, three, 3, kZipMemory), kZipMore);
  EXPECT_EQ(std::string(three, 3), "hel");
}

TEST(ZipMemory, BrokenEntriesNeverSucceed) {
  std::string flipped = kDeflated;
  // Flips one bit of the deflate stream so that inflating it fails.
  flipped[5] = static_cast<char>(flipped[5] ^ 0x40);
  struct Case {
    const char* what;
    TestEntry entry;
    int get_code;  // GetZipEntry
  };
  // GetZipEntry is expected to return 0x700 for four cases and 0 for the rest. Every case,
  // including those GetZipEntry accepts, must end its extraction in kZipFlate.
  const std::vector<Case> cases = {
      {"CRC-32 of the central directory differs", {.name = "c", .data = "data", .crc = 0x12345678u}, 0x700},
      {"CRC differs, data descriptor", {.name = "c", .data = "data", .descriptor = true, .crc = 0x1u}, 0},
      {"flipped deflate byte", {.name = "f", .data = kPlain, .comp = flipped, .method = 8}, 0},
      {"deflate stream cut short", {.name = "s", .data = kPlain, .comp = kDeflated.substr(0, 8), .method = 8}, 0},
      {"stored data shorter than promised", {.name = "s", .data = "abc", .descriptor = true, .unc_size = 10u}, 0},
      {"deflated data shorter than promised",
       {.name = "s", .data = kPlain, .comp = kDeflated, .method = 8, .descriptor = true, .unc_size = 4000u},
       0},
      {"a bomb claims less than it holds",
       {.name = "b", .data = kPlain, .comp = kDeflated, .method = 8, .descriptor = true, .unc_size = 5u},
       0},
      {"method 12", {.name = "m", .data = "x", .method = 12}, 0x700},
      {"local method differs", {.name = "m", .data = "x", .local_method = 8}, 0x700},
      {"local signature damaged", {.name = "m", .data = "x", .local_signature = 0x04034b51u}, 0x700},
  };
  for (const Case& c : cases) {
    TestArchive a;
    a.entries.push_back(c.entry);
    Zip z(a);
    ASSERT_NE(z.get(), nullptr) << c.what;
    ZipEntry e;
    EXPECT_EQ(GetZipEntry(z, 0, &e), c.get_code) << c.what;
    std::string buf(64, '\0');
    int r, calls = 0;
    // Stopping after 1000 calls means an extraction that kept returning kZipMore ends the test
    // instead of hanging it.
    while ((r = ExtractZipEntry(z, 0, buf.data(), 64, kZipMemory)) == kZipMore && ++calls < 1000) {
    }
    EXPECT_EQ(r, kZipFlate) << c.what;
    int len = 0;
    // Code 1 after the failure gives the flation text.
    EXPECT_EQ(Text(1, 64, &len), "Zip-bug: an internal error during flation") << c.what;
  }
}

TEST(ZipMemory, HeadersThatCannotBeReachedFail) {
  // The end record names three entries, the directory holds one: the second
  // and third cannot be read, and asking for them fails at once.
  TestArchive a;
  a.entries.push_back({.name = "only", .data = "1"});
  a.count = 3;
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  ZipEntry e;
  // Both unreachable indexes fail with kZipCorrupt, and entry 0 stays readable afterwards.
  EXPECT_EQ(GetZipEntry(z, 2, &e), kZipCorrupt);
  EXPECT_EQ(GetZipEntry(z, 1, &e), kZipCorrupt);
  EXPECT_EQ(GetZipEntry(z, 0, &e), 0);
  char buf[4];
  // Extracting an unreachable entry fails with kZipFlate rather than GetZipEntry's kZipCorrupt.
  EXPECT_EQ(ExtractZipEntry(z, 2, buf, 4, kZipMemory), kZipFlate);
  ScratchFolder out;
  // Extract-all stops with kZipCorrupt, but the entry before the failure is already on disk.
  EXPECT_EQ(ExtractAllZipEntries(z, out.path().c_str()), kZipCorrupt);
  EXPECT_EQ(ReadBytes(out / u"only"), "1");

  // A local extra field past the end of the input.
  TestArchive b;
  b.entries.push_back({.name = "x", .data = ""});
  std::string bytes = BuildZip(b);
  // In a local header the extra-field length sits at byte 28. With no prefix, entry 0's header
  // starts at 0. Setting that length to 0xFFFF (65535) reaches far past the input, and GetZipEntry
  // fails with kZipRead.
  yz::plat::store_le16(&bytes[28], 0xFFFF);
  Zip zb(bytes);
  ASSERT_NE(zb.get(), nullptr);
  EXPECT_EQ(GetZipEntry(zb, 0, &e), kZipRead);

  // A name of 260 bytes or more is refused, never cut.
  TestArchive c;
  c.entries.push_back({.name = std::string(260, 'n'), .data = "x"});
  c.entries.push_back({.name = std::string(259, 'n'), .data = "x"});
  Zip zc(c);
  ASSERT_NE(zc.get(), nullptr);
  // The 260-byte name is refused with kZipArgs, and the next entry is still readable with its full
  // 259-character name.
  EXPECT_EQ(GetZipEntry(zc, 0, &e), kZipArgs);
  EXPECT_EQ(GetZipEntry(zc, 1, &e), 0);
  EXPECT_EQ(std::u16string(e.name).size(), 259u);
}

TEST(ZipFind, CaseAndPosition) {
  TestArchive a;
  for (const char* n : {"one.txt", "Two.TXT", "two.txt", "\xca\xfd\xbe\xdd.dat"}) a.entries.push_back({.name = n, .data = n});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  int index = 99;
  ZipEntry e;
  // With false the match is exact, so only index 2 fits. With true (next call) case is ignored,
  // and the first match in order, index 1, wins.
  EXPECT_EQ(FindZipEntry(z, u"two.txt", false, &index, &e), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(U8(e.name), "two.txt");
  EXPECT_EQ(FindZipEntry(z, u"TWO.txt", true, &index, &e), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(U8(e.name), "Two.TXT");
  // Not finding the name returns kZipNotFound and sets index to -1.
  EXPECT_EQ(FindZipEntry(z, u"TWO.txt", false, &index, nullptr), kZipNotFound);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(FindZipEntry(z, u"数据.dat", false, &index, nullptr), 0);
  EXPECT_EQ(index, 3);
  ZipEntryA ea;
  EXPECT_EQ(FindZipEntryA(z, u"ONE.TXT", true, &index, &ea), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(std::string(ea.name), "one.txt");
  // A name of 256 characters simply finds nothing; it is not refused as an argument error.
  EXPECT_EQ(FindZipEntry(z, std::u16string(256, u'a').c_str(), true, &index, nullptr), kZipNotFound);

  // A search that finds nothing puts the current entry back.
  ZipEntryInfo before, after;
  ASSERT_EQ(GetZipEntry(z, 2, &e), 0);
  ASSERT_EQ(GetZipCurrentEntryInfo(z, &before), 0);
  EXPECT_EQ(FindZipEntry(z, u"nothing", true, &index, &e), kZipNotFound);
  ASSERT_EQ(GetZipCurrentEntryInfo(z, &after), 0);
  // The local header offset of entry 2 is unchanged, so the failed search left entry 2 current.
  EXPECT_EQ(before.offset_local_header, after.offset_local_header);
  int len = 0;
  EXPECT_EQ(Text(1, 64, &len), "File not found in the zipfile");
}

TEST(ZipResult, TextsAndCapacity) {
  TestArchive a;
  a.entries.push_back({.name = "x", .data = "x"});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  ZipEntry e;
  ASSERT_EQ(GetZipEntry(z, 0, &e), 0);
  int len = 0;
  // Capacity 8 fits the 7 characters plus a terminator.
  EXPECT_EQ(Text(1, 8, &len), "Success");
  EXPECT_EQ(len, 7);
  EXPECT_EQ(Text(1, 4, &len), "Suc");
  EXPECT_EQ(len, 7);
  // A null buffer with capacity 0 asks only for the length.
  EXPECT_EQ(ZipResultText(1, nullptr, 0), 7);
  EXPECT_EQ(Text(0x100, 64, &len), "Culdn't duplicate handle");
  EXPECT_EQ(Text(0x2000000, 64, &len), "Zip-bug: trying to seek the unseekable");
  EXPECT_EQ(Text(0x10000, 64, &len), "Caller: faulty arguments");
  EXPECT_EQ(Text(0x12345, 64, &len), "unknown zip result code");
  char16_t keep[2] = {u'k', u'k'};
  // Capacity 0 writes nothing at all, not even a terminator, yet the length is still returned.
  EXPECT_EQ(ZipResultText(0, keep, 0), 7);
  EXPECT_EQ(keep[0], u'k');
}

TEST(ZipNames, TheRuleForNamesUsedAsPaths) {
  // Names that only begin like a device name, such as "console.txt", "com10" and "nully", pass, as
  // do inner dots and '\' between parts.
  for (const char16_t* good : {u"a.txt", u"dir/", u"dir/sub/file.bin", u"数据\\文件.txt", u"a..b", u".hidden",
                               u"console.txt", u"com10", u"nully"}) {
    EXPECT_TRUE(IsSafeZipEntryName(good)) << U8(good);
  }
  // Refused: empty, parent steps, absolute and drive paths, any ':', a trailing dot or space on
  // any part, device names in any case with or without an extension, U+FFFD, and ".".
  for (const char16_t* bad : {u"", u"../x", u"/x", u"\\x", u"C:/x", u"C:x", u"ab:c", u"a/../../x", u"a\\..\\x",
                              u"..", u"x.", u"x ", u"dir./x", u"nul", u"NUL.txt", u"a/con", u"Com1", u"lpt9.log",
                              u"CONOUT$", u"aux .txt", u"bad\uFFFDname", u"."}) {
    EXPECT_FALSE(IsSafeZipEntryName(bad)) << U8(bad);
  }
  // The limit is under 260 bytes. In 'a' characters that means 259 pass and 260 do not.
  EXPECT_TRUE(IsSafeZipEntryName(std::u16string(259, u'a')));
  EXPECT_FALSE(IsSafeZipEntryName(std::u16string(260, u'a')));
  EXPECT_TRUE(IsSafeZipEntryName(std::u16string(129, u'数')));   // 258 bytes
  EXPECT_FALSE(IsSafeZipEntryName(std::u16string(130, u'数')));  // 260 bytes
}

TEST(ZipExtract, HostileNamesWriteNothing) {
  const char* hostile[] = {"../x", "/x", "\\x", "C:/x", "a/../../x", "ab:c", "x.", "nul", "dir/../../x/"};
  for (const char* name : hostile) {
    ScratchFolder root;
    const std::u16string target = root / u"target";
    ASSERT_TRUE(yz::plat::create_dirs(target));
    TestArchive a;
    a.entries.push_back({.name = "first.txt", .data = "first"});
    const bool folder = std::string(name).back() == '/';
    // 0x81A40000 is mode 0100644 shifted up 16 bits; folder names get a folder mode plus 0x10.
    a.entries.push_back({.name = name, .data = folder ? "" : "evil",
                         .external = folder ? ((040755u << 16) | 0x10) : 0x81A40000u});
    a.entries.push_back({.name = "after.txt", .data = "after"});
    Zip z(a);
    ASSERT_NE(z.get(), nullptr) << name;
    // The whole extraction fails with kZipArgs at the hostile entry.
    EXPECT_EQ(ExtractAllZipEntries(z, target.c_str()), kZipArgs) << name;
    std::set<std::string> tree;
    Walk(root.path(), u"", tree);
    // Only the entry before it was written: neither the hostile entry nor "after.txt" lands
    // anywhere below the root.
    EXPECT_EQ(tree, (std::set<std::string>{"target/", "target/first.txt"})) << name;
  }
  // The same names as folder entries extracted one by one.
  for (const char* name : {"../up/", "/abs/", "C:/drive/", "a/../../b/"}) {
    TestArchive a;
    a.entries.push_back({.name = name, .data = "", .external = (040755u << 16) | 0x10});
    Zip z(a);
    char16_t unused[] = u"unused";
    // Folder entries with the same names are refused one by one as well, before the target buffer
    // is used.
    EXPECT_EQ(ExtractZipEntry(z, 0, unused, 0, kZipFileName), kZipArgs) << name;
  }
}

TEST(ZipExtract, TreeToFolderWithAttributesAndTimes) {
  ScratchFolder root;
  TestArchive a;
  a.entries.push_back({.name = "sub/", .data = "", .external = (040755u << 16) | 0x10});
  a.entries.push_back({.name = "sub/deep/file.txt", .data = kPlain, .comp = kDeflated, .method = 8,
                       .local_extra = UtBlock(7, {1500000000, 1500000100, 1500000200})});
  // This entry has owner write, yet its DOS read-only bit makes the extracted file read-only.
  a.entries.push_back({.name = "ro.txt", .data = "read only", .external = 0x00800000 | 0x01,
                       .local_extra = UtBlock(3, {1400000000, 1400000500})});
  a.entries.push_back({.name = "hidden.txt", .data = "hidden", .external = 0x00800000 | 0x02});
  a.entries.push_back({.name = "archive.txt", .data = "archive", .external = 0x00800000 | 0x20});
  a.entries.push_back({.name = "\xca\xfd\xbe\xdd.txt", .data = "gbk"});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  const std::u16string target = root / u"out";
  ASSERT_TRUE(yz::plat::create_dirs(target));
  ASSERT_EQ(ExtractAllZipEntries(z, target.c_str()), 0);

  // Times first: a read may move the access time.
  FileTime c = 0, at = 0, m = 0;
  ASSERT_TRUE(yz::plat::get_file_times(target + u"/sub/deep/file.txt", &c, &at, &m));
  EXPECT_EQ(m, Ft(1500000000));
  EXPECT_EQ(at, Ft(1500000100));
  ASSERT_TRUE(yz::plat::get_file_times(target + u"/ro.txt", &c, &at, &m));
  EXPECT_EQ(m, Ft(1400000000));
  EXPECT_EQ(at, Ft(1400000500));
  const std::uint32_t ro = yz::plat::get_file_attributes(target + u"/ro.txt");
  EXPECT_EQ(ro & yz::plat::kFileAttrReadOnly, yz::plat::kFileAttrReadOnly);
  if (yz::plat::kWindows) {
#if !defined(YZ_TEST_UNDER_WINE)
    // wine keeps no creation time on a Linux file system: it reports another.
    ASSERT_TRUE(yz::plat::get_file_times(target + u"/sub/deep/file.txt", &c, &at, &m));
    EXPECT_EQ(c, Ft(1500000200));
#endif
    // Masking with 0x07 compares only those three low bits, so the hidden file must have exactly
    // 0x02 among them.
    EXPECT_EQ(yz::plat::get_file_attributes(target + u"/hidden.txt") & 0x07u, 0x02u);
    EXPECT_EQ(yz::plat::get_file_attributes(target + u"/archive.txt") & 0x27u, 0x20u);
    EXPECT_EQ(ro & 0x07u, 0x01u);
  }
  EXPECT_EQ(ReadBytes(target + u"/sub/deep/file.txt"), kPlain);
  EXPECT_EQ(ReadBytes(target + u"/ro.txt"), "read only");
  EXPECT_EQ(ReadBytes(target + u"/数据.txt"), "gbk");
  std::set<std::string> tree;
  Walk(target, u"", tree);
  // "sub/deep/" has no entry of its own; it exists only because it is the parent of a file entry.
  EXPECT_EQ(tree, (std::set<std::string>{"sub/", "sub/deep/", "sub/deep/file.txt", "ro.txt", "hidden.txt",
                                         "archive.txt", U8(u"数据.txt")}));
  // Extracting again replaces the read-only file.
  ASSERT_EQ(ExtractAllZipEntries(z, target.c_str()), 0);
  EXPECT_EQ(ReadBytes(target + u"/ro.txt"), "read only");
}

TEST(ZipExtract, AFailedEntryLeavesTheEarlierFile) {
  std::string flipped = kDeflated;
  flipped[3] = static_cast<char>(flipped[3] ^ 0x01);
  ScratchFolder root;
  TestArchive a;
  a.entries.push_back({.name = "bad-crc", .data = "new data", .descriptor = true, .crc = 0xDEADBEEFu});
  a.entries.push_back({.name = "flipped", .data = kPlain, .comp = flipped, .method = 8});
  a.entries.push_back({.name = "cut", .data = kPlain, .comp = kDeflated.substr(0, 6), .method = 8});
  a.entries.push_back({.name = "corrupt-local", .data = "x", .local_method = 8});
  a.entries.push_back({.name = "good", .data = "good data"});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  // 18 bytes with an embedded NUL, built with an explicit length so the NUL and the bytes after it
  // are kept.
  const std::string old = std::string("earlier file\0bytes", 18);
  for (int i = 0; i < 4; ++i) {
    // Each round first writes the earlier content again, so every failure is checked against an
    // untouched file.
    std::u16string path = root.Write(u"target.bin", old);
    // The three bad-data entries fail with kZipWrite; the bad local header fails with kZipCorrupt.
    const int expect = i == 3 ? kZipCorrupt : kZipWrite;
    EXPECT_EQ(ExtractZipEntry(z, i, path.data(), 0, kZipFileName), expect) << i;
    EXPECT_EQ(ReadBytes(root / u"target.bin"), old) << i;
    std::set<std::string> tree;
    Walk(root.path(), u"", tree);
    EXPECT_EQ(tree, (std::set<std::string>{"target.bin"})) << i;  // no temporary left behind
  }
  // The caller's path gets '\' separators; the file lands where it names.
  std::u16string path = root.path() + u"/x/y/good.bin";
  // The folders x and y do not exist beforehand; the extraction creates them.
  EXPECT_EQ(ExtractZipEntry(z, 4, path.data(), 0, kZipFileName), 0);
  // The path is passed as a mutable buffer because the call rewrites its separators in place.
  EXPECT_EQ(path.find(u'/'), std::u16string::npos);
  EXPECT_EQ(ReadBytes(root / u"x/y/good.bin"), "good data");
  // Too long a path is refused, not cut.
  std::u16string long_path = root.path() + u"/" + std::u16string(300, u'l');
  // 300 'l' characters after the root make a path that is too long, and it is refused with
  // kZipArgs.
  EXPECT_EQ(ExtractZipEntry(z, 4, long_path.data(), 0, kZipFileName), kZipArgs);
}

TEST(ZipExtract, ToACallersHandle) {
  ScratchFolder root;
  TestArchive a;
  a.entries.push_back({.name = "d", .data = kPlain, .comp = kDeflated, .method = 8,
                       .local_extra = UtBlock(1, {1300000000})});
  a.entries.push_back({.name = "bad", .data = "zz", .descriptor = true, .crc = 1u});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  const std::u16string path = root / u"out.bin";
  const auto h = yz::plat::open_file_handle(path, yz::plat::kHandleWrite, 0, yz::plat::HandleDisposition::create_always);
  ASSERT_NE(h, yz::plat::kInvalidFileHandle);
  // Data written before the extraction stays in front of it: extraction writes at the handle's
  // current position.
  ASSERT_TRUE(yz::plat::write_handle(h, "<<", 2));
  EXPECT_EQ(ExtractZipEntry(z, 0, reinterpret_cast<void*>(h), 0, kZipHandle), 0);
  ASSERT_TRUE(yz::plat::write_handle(h, ">>", 2));  // still open, at the end of what was written
  // The CRC failure returns kZipWrite, yet the entry's two bytes are already in the file.
  EXPECT_EQ(ExtractZipEntry(z, 1, reinterpret_cast<void*>(h), 0, kZipHandle), kZipWrite);
  yz::plat::close_file_handle(h);
  EXPECT_EQ(ReadBytes(path), "<<" + kPlain + ">>zz");
  std::int64_t seconds = 0;
  ASSERT_TRUE(yz::plat::get_mod_time(path, seconds));
  EXPECT_NE(seconds, 1300000000);  // the failed second extraction set no times
  // An invalid handle for a file entry fails with kZipNoFile.
  EXPECT_EQ(ExtractZipEntry(z, 0, reinterpret_cast<void*>(yz::plat::kInvalidFileHandle), 0, kZipHandle),
            kZipNoFile);
}

TEST(ZipExtract, FolderEntriesGoBelowTheDirectoryCurrentAtOpen) {
  // The process id keeps the folder name apart from that of any other test process sharing the
  // current directory.
  const std::string top = "zip-cwd-" + std::to_string(yz::plat::current_process_id());
  TestArchive a;
  a.entries.push_back({.name = top + "/sub/", .data = "", .external = (040755u << 16) | 0x10});
  Zip z(a);
  ASSERT_NE(z.get(), nullptr);
  ScratchFolder elsewhere;
  std::u16string target = elsewhere / u"ignored.bin";
  // The target path is ignored for a folder entry; the folder tree is made below the current
  // directory.
  EXPECT_EQ(ExtractZipEntry(z, 0, target.data(), 0, kZipFileName), 0);
  const std::u16string made = yz::plat::join(yz::plat::current_dir_u16(), U16(top));
  EXPECT_TRUE(yz::plat::is_directory(yz::plat::join(made, u"sub")));
  std::set<std::string> tree;
  Walk(elsewhere.path(), u"", tree);
  EXPECT_TRUE(tree.empty());
  yz::plat::remove_tree(made);
  // Kind 1 leaves folder entries alone.
  EXPECT_EQ(ExtractZipEntry(z, 0, reinterpret_cast<void*>(yz::plat::kInvalidFileHandle), 0, kZipHandle), 0);
  EXPECT_FALSE(yz::plat::exists(made));
}

}  // namespace

// The download flow and its requests over a scripted link: request bodies
// against Python's struct, the page rule as a table, every reply fault, the
// local checks, the keep-alive under the fake clock, Replace.lst, the status
// texts, and the signature check of a file run after its download.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_link.h"
#include "upd_test.h"
#include "yz/platform/file.h"
#include "yz/platform/file_handle.h"
#include "yz/platform/path.h"
#include "yz/platform/signature.h"
#include "yz/platform/time.h"
#include "yz/platform/utc.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/status.h"
#include "yz/upd/thread.h"
#include "yz_test.h"

using namespace yz::upd;
using yz::test::FakeLink;
using yz::test::ListItem;
using yz::test::RecordingReporter;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

// Every date and time of these tests is China standard time.
const bool kZone = [] {
  // putenv keeps the pointer it is given instead of copying the text, so the buffer is a static
  // array that lives as long as the process. In the POSIX form CST-8 the sign is inverted: local
  // time is UTC plus 8 hours. The lambda runs at static initialisation, before any test reads a
  // date.
  static char tz[] = "TZ=CST-8";
  putenv(tz);
  return true;
}();

// Converts a UTF-16 name to GBK bytes. This is the form a server name takes in a file-list entry
// and in the 80-byte name field of a 901 request body.
std::string Gbk(std::u16string_view text) {
  std::string out;
  yz::plat::utf16_to_gbk(text, out);
  return out;
}

// Seconds since 1970 of a China standard time.
std::int64_t Cst(int y, int mo, int d, int h, int mi, int s) {
  // Days since 1970-01-01 are multiplied by 86400, then 8 hours are taken off to turn China
  // standard time into UTC. Example: 2024-03-05 is day 19787, and 19787 × 86400 = 1709596800;
  // adding (12 − 8) × 3600 = 14400 gives 1709611200 for noon, the value ListSecondsFromDateTime
  // yields in PathRule. An hour below 8 gives a negative term, which the int64 sum carries into
  // the previous UTC day.
  return yz::plat::days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
         (h - 8) * 3600 + mi * 60 + s;
}

// s starts at -1 and the helper's return value is not looked at, so callers compare whatever value
// s holds afterwards.
std::int64_t ModTime(const std::u16string& path) {
  std::int64_t s = -1;
  yz::plat::get_mod_time(path, s);
  return s;
}

// Keeps every status line and progress snapshot in arrival order, so a test can compare a whole
// sequence. onProgress, when set, runs after each snapshot is stored; KeepAliveDuringLongCheck
// uses it to move the fake clock at each step of the local check.
class Recorder : public StatusObserver {
 public:
  void OnStatusLine(const std::u16string& line) override { lines.push_back(line); }
  void OnProgress(const ProgressSnapshot& p) override {
    progress.push_back(p);
    if (onProgress) onProgress();
  }
  // Matches a whole line exactly, not a substring, so the expected text must carry every
  // punctuation mark.
  bool HasLine(std::u16string_view text) const {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
  std::vector<std::u16string> lines;
  std::vector<ProgressSnapshot> progress;
  std::function<void()> onProgress;
};

class DownloadFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kZone);
    config.updateFolder = dir / u"Update";
    config.mainProgramPath = dir / u"Main\\main.exe";
    yz::plat::create_dirs(config.updateFolder + u"\\Download");
    yz::plat::create_dirs(dir / u"Main");
    config.qsid = 123;
    config.clientType = 2;
    // The recheck timer in InitialisingServer is derived from this: 30 × 60000 = 1800000 ms, and
    // its status line says 30 minutes.
    config.intervalMinutes = 30;
    UpdateServerEntry server;
    std::u16string host = u"127.0.0.1";
    std::copy(host.begin(), host.end(), server.host);
    server.port = 7711;
    config.servers.push_back(server);
    // The status observer is process-wide. SetUp installs this test's recorder and TearDown
    // removes it, so no later line reaches a recorder that has been destroyed.
    SetStatusObserver(&recorder);
    // The downloader holds references to config, link and reporter, and the tests rely on it
    // reading config afresh. EveryServerUnreachable adds a server after construction and the flow
    // tries it. Declared last, the downloader is destroyed first, before the members it refers to.
    downloader = std::make_unique<UpdateDownloader>(config, link, reporter);
  }
  void TearDown() override { SetStatusObserver(nullptr); }

  std::u16string Staged(std::u16string_view rel) const { return config.updateFolder + u"\\Download\\" + std::u16string(rel); }
  std::u16string Installed(std::u16string_view rel) const { return dir / (u"Main\\" + std::u16string(rel)); }

  // The version list 123:7 and a file list of one page.
  void PushLists(const std::vector<ListItem>& items) {
    // The version list pairs qsid 123 with version 7, matching config.qsid. Page code 100 marks a
    // single last page, so each call scripts exactly one reply to each list request.
    link.Push(kVersionListId, 100, yz::test::VersionBody({{123, 7}}));
    link.Push(kFileListId, 100, yz::test::FileListBody(items));
  }

  ScratchFolder dir;
  UpdateConfig config;
  // Push queues a reply by id and page code; sent records the class, function, id and body of each
  // request the downloader makes.
  FakeLink link;
  // events holds strings such as "result 4", "timer 1800000" and "state 4", in the order the
  // downloader reported them.
  RecordingReporter reporter;
  Recorder recorder;
  std::unique_ptr<UpdateDownloader> downloader;
};

// ---------------------------------------------------------------------------
// Request bodies

TEST_F(DownloadFlow, RequestBodiesEqualPythonStruct) {
  // The name is 13 GBK bytes (two two-byte characters, a backslash, two more, and ".dll"). In the
  // expected bodies below, the 80-byte name field is those bytes followed by 67 zero bytes.
  const std::u16string server_name = u"数据\\文件.dll";
  PushLists({{Gbk(server_name), "$\\a.dll", 20240305, 120000, 1, 0}});
  // Two pages and a batch end, then the rest after the repeat at offset 4.
  link.Push(kFileDataId, 200, yz::test::FileDataBody(6, 0, "ab"));
  link.Push(kFileDataId, 202, yz::test::FileDataBody(6, 2, "cd"));
  link.Push(kFileDataId, 100, yz::test::FileDataBody(6, 4, "ef"));
  // The description reply is a 20-byte block followed by the notes text. Only the text after the
  // block reaches Descript.txt, as the last check of this test shows.
  link.Push(kDescriptionId, 100, std::string("\x02" "dcsq" "\x7b\x00", 7) + std::string(13, '\0') + "notes");
  EXPECT_EQ(downloader->Run(), 1);
  // Five requests: version list, file list, the first data request, its repeat from offset 4, and
  // the description.
  ASSERT_EQ(link.sent.size(), 5u);
  // Hex separates bytes with blanks; removing them gives the same form as Python's bytes.hex(), so
  // both outputs compare line for line.
  auto hex = [](const std::string& b) {
    std::string h = yz::test::Hex(b);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
  };
  const std::string got = hex(link.sent[0].body) + "\n" + hex(link.sent[1].body) + "\n" + hex(link.sent[2].body) +
                          "\n" + hex(link.sent[3].body) + "\n" + hex(link.sent[4].body) + "\n";
  // Worked out from the layouts: qsid 123, version 7, client type 2, the
  // GBK name, date 20240305 (0x0134D7B1), time 120000 (0x1D4C0).
  const std::string name = "cafdbedd5ccec4bcfe2e646c6c" + std::string(2 * (80 - 13), '0');
  // The two 901 bodies differ only in the fourth 32-bit field after the 80-byte name, which is the
  // request offset: 0 at first and 4 for the repeat. It starts at byte 80 + 3 × 4 = 92, where
  // FileDataReplies and DropMidFile read it back.
  const std::string fixed = "7b000000000000000000000000000000\n017b0007000000020000000000\n" + name +
                            "b1d73401c0d40100000000000000000" "0ffffffff7b0000000000\n" + name +
                            "b1d73401c0d40100000000000400000" "0ffffffff7b0000000000\n"
                            "02646373717b0000000000000000000000000000\n";
  EXPECT_EQ(got, fixed);
#if !defined(YZ_TEST_UNDER_WINE)
  // The same five bodies are packed independently with struct.pack in little-endian order; x is a
  // zero pad byte, and 80s pads the GBK name with zeros to 80 bytes. This part needs python3 and
  // is compiled out under Wine.
  YZ_REQUIRE_PEER(yz::test::HavePython(), "python3");
  std::string py;
  ASSERT_TRUE(yz::test::RunCommand(
      "python3 -c \"import struct\n"
      "n='数据\\\\文件.dll'.encode('gbk')\n"
      "print(struct.pack('<H14x',123).hex())\n"
      "print(struct.pack('<BHIBBH2x',1,123,7,2,0,0).hex())\n"
      "print(struct.pack('<80sIIIIIHI',n,20240305,120000,0,0,0xFFFFFFFF,123,0).hex())\n"
      "print(struct.pack('<80sIIIIIHI',n,20240305,120000,0,4,0xFFFFFFFF,123,0).hex())\n"
      "print(struct.pack('<B4sH13x',2,b'dcsq',123).hex())\"",
      &py));
  EXPECT_EQ(got, py);
#endif
  // Function codes, ids and the class byte of each request.
  const std::pair<std::uint16_t, std::uint8_t> want[] = {{902, 2}, {900, 0}, {901, 1}, {901, 1}, {905, 5}};
  // Every request has class 9. The function codes are 902 for the version list, 900 for the file
  // list, 901 for each data request and 905 for the description.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(link.sent[i].cls, 9);
    EXPECT_EQ(link.sent[i].function, want[i].first) << i;
    EXPECT_EQ(link.sent[i].id, want[i].second) << i;
  }
  EXPECT_EQ(yz::test::ReadBytes(Staged(u"a.dll")), "abcdef");
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Descript.txt"), "notes");
}

// ---------------------------------------------------------------------------
// The page rule

TEST(PageRule, Table) {
  // batched is the argument PageSequence is built with, pages are the codes fed to Take in turn,
  // and steps are the expected answers. Each row ends at its first bad step, since nothing is fed
  // after it.
  struct Row {
    bool batched;
    std::vector<int> pages;
    std::vector<PageSequence::Step> steps;  // the last one may be bad
  };
  using S = PageSequence::Step;
  // Unbatched, a lone 100 is a last page, and 300, 301, 302 is a run of three. Batched adds batch
  // ends: 202 after 200, a lone 101, or 0. Each bad step marks a gap, a repeat or a wrong first
  // code.
  const Row rows[] = {
      {false, {100}, {S::last}},
      {false, {300, 301, 302}, {S::next, S::next, S::last}},
      {false, {300, 302}, {S::next, S::bad}},
      {false, {201}, {S::bad}},
      {false, {101}, {S::bad}},          // no batches in the version list
      {false, {200, 202}, {S::next, S::bad}},
      {true, {300, 301, 302}, {S::next, S::next, S::last}},
      {true, {200, 202}, {S::next, S::batchEnd}},
      {true, {200, 201}, {S::next, S::last}},
      {true, {101}, {S::batchEnd}},
      {true, {0}, {S::batchEnd}},        // 901's 0: a first page that ends a batch
      {true, {201}, {S::bad}},
      {true, {300, 302}, {S::next, S::bad}},
      {true, {300, 300}, {S::next, S::bad}},
      {true, {200, 203}, {S::next, S::bad}},
  };
  for (const Row& r : rows) {
    PageSequence seq(r.batched);
    for (std::size_t i = 0; i < r.pages.size(); ++i)
      EXPECT_EQ(seq.Take(r.pages[i]), r.steps[i]) << "batched " << r.batched << " page " << r.pages[i];
  }
  // After a repeated request the first-page rule holds again.
  PageSequence seq(true);
  EXPECT_EQ(seq.Take(200), S::next);
  EXPECT_EQ(seq.Take(202), S::batchEnd);
  seq.Restart();
  EXPECT_EQ(seq.Take(100), S::last);
}

// Each inner vector holds the page codes answered to one 900 request, and each page carries one
// entry. result is what RequestFileList returns; -2681 is the frame-number error of the status
// table. requests is the number of 900 requests sent.
TEST_F(DownloadFlow, FileListPageCodesAsATable) {
  struct Row {
    const char* name;
    std::vector<std::vector<int>> batches;  // page codes per request
    int result;
    std::size_t requests;
  };
  const Row rows[] = {
      {"one batch of three", {{300, 301, 302}}, 1, 1},
      {"two batches", {{200, 202}, {100}}, 1, 2},
      {"first page 101", {{101}, {100}}, 1, 2},
      {"300 then 302", {{300, 302}}, -2681, 1},
      {"first page 201", {{201}}, -2681, 1},
      {"repeated page", {{200, 200}}, -2681, 1},
  };
  for (const Row& r : rows) {
    // The downloader is reused across rows, so both queues are emptied and the version list is
    // fetched again for each row.
    link.replies.clear();
    link.sent.clear();
    link.Push(kVersionListId, 100, yz::test::VersionBody({{123, 7}}));
    int n = 0;
    for (const auto& batch : r.batches) {
      for (int code : batch) {
        // Names f0, f1, … are unique across all pages. Otherwise the duplicate-path rule would
        // give -2679 in place of the page-code result under test.
        const std::string name = "f" + std::to_string(n++);
        link.Push(kFileListId, static_cast<std::int16_t>(code),
                  yz::test::FileListBody({{name, "$\\" + name}}));
      }
    }
    ASSERT_EQ(downloader->RequestVersionList(), 1) << r.name;
    EXPECT_EQ(downloader->RequestFileList(), r.result) << r.name;
    std::size_t list_requests = 0;
    for (const auto& s : link.sent) list_requests += s.function == 900;
    EXPECT_EQ(list_requests, r.requests) << r.name;
    if (r.result == 1) {
      EXPECT_EQ(downloader->FileList().size(), static_cast<std::size_t>(n)) << r.name;
      // A repeat names the entries received so far.
      if (r.requests == 2) {
        // Bytes 9 and 10 of the 900 body are its last 16-bit field, which is 0 in the first
        // request. In the repeat they hold the number of entries received so far: 2 after {200,
        // 202}, and 1 after a lone 101.
        EXPECT_EQ(yz::plat::load_le16(&link.sent.back().body[9]), r.batches[0].size()) << r.name;
      }
    }
  }
}

TEST_F(DownloadFlow, VersionListRules) {
  // A qsid missing from the version list stops the flow after it.
  link.Push(kVersionListId, 100, yz::test::VersionBody({{124, 7}, {0, 9}}));
  // With qsid 123 missing, Run stops after the one version-list request and still returns 1,
  // reporting result 4. The status line names qsid 123, client type 2 and version 0.
  EXPECT_EQ(downloader->Run(), 1);
  ASSERT_EQ(link.sent.size(), 1u);
  // Both entries are kept, including the one with qsid 0.
  EXPECT_EQ(downloader->VersionList().size(), 2u);
  EXPECT_TRUE(recorder.HasLine(u"没有找到对应的版本列表!(券商123，类型2，版本0)"));
  EXPECT_EQ(reporter.events, std::vector<std::string>{"result 4"});
  EXPECT_FALSE(HasReplaceList(config));

  struct Row {
    std::vector<std::pair<int, std::string>> pages;
    int result;
  };
  const std::string one = yz::test::VersionBody({{123, 7}});
  // Bodies must be whole 6-byte entries; one extra byte gives -2679. Page codes -1 and 0 give
  // -2679, and -400 gives -2680 as in InitialisingServer. A 101, or a 202 after 200, gives -2681,
  // since a version list has no batches. Sixteen zero bytes count as no list and return 1.
  const Row rows[] = {
      {{{100, one}}, 1},
      {{{200, one}, {201, one}}, 1},
      {{{100, std::string(16, '\0')}}, 1},           // no version list
      {{{100, one + "x"}}, -2679},                   // not a multiple of 6
      {{{-1, one}}, -2679},
      {{{0, one}}, -2679},
      {{{-400, one}}, -2680},
      {{{101, one}}, -2681},
      {{{200, one}, {202, one}}, -2681},
  };
  for (const Row& r : rows) {
    link.replies.clear();
    // A reply to another request is dropped on the way.
    link.Push(kFileListId, 100, one);
    for (const auto& [code, body] : r.pages) link.Push(kVersionListId, static_cast<std::int16_t>(code), body);
    EXPECT_EQ(downloader->RequestVersionList(), r.result) << r.pages.front().first;
  }
}

// -400 anywhere: no percentage, state 4, the recheck timer re-armed.
TEST_F(DownloadFlow, InitialisingServer) {
  PushLists({{"a", "$\\a.dll"}});
  // The -400 page comes as a data reply, after both lists were accepted, so the
  // server-initialising path also applies in the middle of a flow.
  link.Push(kFileDataId, -400, yz::test::FileDataBody(0, 0, ""));
  EXPECT_EQ(downloader->Run(), -2680);
  // 1800000 ms is intervalMinutes 30 × 60000. The timer is armed before state 4 is posted, and no
  // result event follows.
  EXPECT_EQ(reporter.events, (std::vector<std::string>{"timer 1800000", "state 4"}));
  const ProgressSnapshot p = GetProgress();
  // -1 for both total and current means no percentage is shown.
  EXPECT_EQ(p.total, -1);
  EXPECT_EQ(p.current, -1);
  EXPECT_EQ(p.title, u"下载文件");
  EXPECT_EQ(p.text, u"服务器正在初始化");
  EXPECT_EQ(GetStatusLine(), u"服务器正在初始化！过30分钟后重连...");
}

// -388: an empty staged file with the server's time, listed, never run.
TEST_F(DownloadFlow, EmptyServerFile) {
  PushLists({{"empty.bat", "$\\sub\\empty.bat", 20240305, 120000, 1, 1}});
  // Page code -388 carries no bytes, yet the staged file is still created, here in a subfolder,
  // with the server's date and time.
  link.Push(kFileDataId, -388, yz::test::FileDataBody(0, 0, ""));
  link.Push(kDescriptionId, 100, std::string(20, '\0'));  // exactly 20 bytes: no notes file
  EXPECT_EQ(downloader->Run(), 1);
  const std::u16string staged = Staged(u"sub\\empty.bat");
  ASSERT_TRUE(yz::plat::exists(staged));
  EXPECT_EQ(yz::plat::file_size(staged), 0);
  // Cst gives the seconds of the server's 20240305 120000, and the staged file's time must equal
  // them exactly.
  EXPECT_EQ(ModTime(staged), Cst(2024, 3, 5, 12, 0, 0));
  EXPECT_FALSE(yz::plat::exists(config.updateFolder + u"\\Descript.txt"));
  std::vector<ReplaceEntry> list;
  ASSERT_EQ(ReadReplaceList(config, list), 1);
  EXPECT_EQ(list[0].path, u"sub\\empty.bat");
  // askUpdate is set once Replace.lst lists a file. When the only file is refused, as in
  // RunAfterDownloadNeedsTrustedSignature, it stays false.
  EXPECT_TRUE(config.askUpdate);
}

// 901's answers: page codes and the checks of each reply.
TEST_F(DownloadFlow, FileDataReplies) {
  // size is the whole file size the page announces, offset is where its bytes start in the file,
  // and data is what it carries.
  struct Page {
    int code;
    std::uint32_t size, offset;
    std::string data;
  };
  struct Row {
    const char* name;
    std::vector<Page> pages;
    int result;
    std::size_t requests;
    const char* staged;  // expected content when complete
  };
  // A last page short of the size leads to one repeat from the bytes so far, and so does page 0.
  // An inconsistent size, offset or length gives -2679. A bad page order gives -2681, as does a
  // batch end or repeat that adds no bytes.
  const Row rows[] = {
      {"one page", {{100, 3, 0, "abc"}}, 1, 1, "abc"},
      {"complete before the last page", {{200, 3, 0, "abc"}, {201, 3, 3, ""}}, 1, 1, "abc"},
      {"last page short: repeat", {{100, 4, 0, "ab"}, {100, 4, 2, "cd"}}, 1, 2, "abcd"},
      {"page 0 ends a batch", {{0, 4, 0, "ab"}, {100, 4, 2, "cd"}}, 1, 2, "abcd"},
      {"first offset not 0", {{100, 3, 1, "abc"}}, -2679, 1, nullptr},
      {"size changes", {{200, 4, 0, "ab"}, {201, 5, 2, "cd"}}, -2679, 1, nullptr},
      {"more than the size", {{100, 2, 0, "abc"}}, -2679, 1, nullptr},
      {"error page", {{-5, 0, 0, ""}}, -2679, 1, nullptr},
      {"300 then 302", {{300, 9, 0, "a"}, {302, 9, 1, "b"}}, -2681, 1, nullptr},
      {"first page 201", {{201, 1, 0, "a"}}, -2681, 1, nullptr},
      {"batch end without bytes", {{0, 4, 0, ""}}, -2681, 1, nullptr},
      {"repeat without bytes", {{100, 4, 0, "ab"}, {100, 4, 2, ""}}, -2681, 2, nullptr},
      // A page at another offset than the bytes so far, or past the size.
      {"offset past the running one", {{300, 6, 0, "ab"}, {301, 6, 66, "cd"}, {302, 6, 4, "ef"}}, -2679, 1, nullptr},
      {"offset before the running one", {{300, 6, 0, "ab"}, {301, 6, 0, "cd"}, {302, 6, 4, "ef"}}, -2679, 1, nullptr},
      {"offset wrong after a repeat", {{100, 4, 0, "ab"}, {100, 4, 3, "cd"}}, -2679, 2, nullptr},
      {"past the size on a later page", {{200, 4, 0, "ab"}, {201, 4, 2, "cde"}}, -2679, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A failed row may leave files behind, so the staging tree is deleted and Download recreated
    // before each row.
    yz::upd::DeleteFolderTree(config.updateFolder);
    yz::plat::create_dirs(config.updateFolder + u"\\Download");
    link.replies.clear();
    link.sent.clear();
    PushLists({{"x.dll", "$\\x.dll"}});
    for (const Page& p : r.pages)
      link.Push(kFileDataId, static_cast<std::int16_t>(p.code), yz::test::FileDataBody(p.size, p.offset, p.data));
    ASSERT_EQ(downloader->RequestVersionList(), 1);
    ASSERT_EQ(downloader->RequestFileList(), 1);
    ASSERT_EQ(downloader->CheckLocalFiles(), 1);
    EXPECT_EQ(downloader->DownloadFiles(), r.result);
    std::size_t data_requests = 0;
    for (const auto& s : link.sent) data_requests += s.function == 901;
    EXPECT_EQ(data_requests, r.requests);
    // Bad reply data leaves nothing of the file staged.
    if (r.result == -2679) {
      EXPECT_FALSE(yz::plat::exists(Staged(u"x.dll")));
    }
    if (r.staged) {
      EXPECT_EQ(yz::test::ReadBytes(Staged(u"x.dll")), r.staged);
      EXPECT_EQ(ModTime(Staged(u"x.dll")), Cst(2024, 3, 5, 12, 0, 0));
      // A repeat asks from the bytes received so far.
      if (r.requests == 2) {
        // The repeat's offset field at byte 92 of the 901 body is 2: both repeating rows received
        // two bytes before the short or batch-ending page.
        EXPECT_EQ(yz::plat::load_le32(&link.sent.back().body[92]), 2u);
      }
    }
  }
  // A body shorter than its 106-byte block.
  link.replies.clear();
  PushLists({{"x.dll", "$\\x.dll"}});
  // 105 bytes is one short of the fixed 106-byte block a data reply starts with, so the reply is
  // refused with -2679.
  link.Push(kFileDataId, 100, std::string(105, '\0'));
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  ASSERT_EQ(downloader->RequestFileList(), 1);
  ASSERT_EQ(downloader->CheckLocalFiles(), 1);
  EXPECT_EQ(downloader->DownloadFiles(), -2679);
}

// A file whose announced size with the margin (5 % of it) is more than
// the staging folder's file system has free is refused at its first reply,
// before any of its bytes are written.
TEST_F(DownloadFlow, AFileAnnouncedLargerThanTheFreeSpaceIsRefused) {
  // Need is size plus size / 20 in integer division. For 4000000 the need is 4000000 + 200000 =
  // 4200000, so 4200000 free fits and 4199999 does not; for 2 the need is 2 + 0. For 0xFFFFFFFF
  // the margin is 214748364 and the need 4509715659, beyond any 32-bit sum, so those rows pin the
  // boundary in 64-bit terms. A free space of -1 means unknown.
  constexpr std::int64_t kMb = 1024 * 1024;
  const struct {
    std::uint32_t size;
    std::int64_t free;
    bool fits;
  } rows[] = {
      {0xFFFFFFFFu, 64 * kMb, false}, {2, 2, true}, {2, 1, false},
      // 3.7 MB with 60 MB free fits; so does a file with exactly its margin free.
      {3700000, 60000000, true}, {4000000, 4200000, true}, {4000000, 4199999, false},
      {0xFFFFFFFFu, 0xFFFFFFFFll + 0xFFFFFFFFll / 20, true}, {0xFFFFFFFFu, 0xFFFFFFFFll + 0xFFFFFFFFll / 20 - 1, false},
      {5, -1, true},  // not known: not refused
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + " in " + std::to_string(row.free));
    yz::upd::DeleteFolderTree(config.updateFolder);
    yz::plat::create_dirs(config.updateFolder + u"\\Download");
    link.replies.clear();
    link.sent.clear();
    recorder.lines.clear();
    std::vector<std::u16string> asked;
    // a has room; b is asked about after a is on the disk.
    downloader->SetFreeSpaceQuery([&](std::u16string_view folder) {
      asked.emplace_back(folder);
      // The first query, for a, reports 2^40 bytes free, so a downloads whatever the row says. The
      // second, for b, reports the row's value. Each records the folder asked about.
      return asked.size() == 1 ? std::int64_t{1} << 40 : row.free;
    });
    PushLists({{"a", "$\\a.dll"}, {"b", "$\\b.dll"}});
    link.Push(kFileDataId, 100, yz::test::FileDataBody(1, 0, "A"));
    link.Push(kFileDataId, 200, yz::test::FileDataBody(row.size, 0, "BB"));
    // b's second page completes the file only when the size is below 8: size 5 gets 3 more bytes,
    // and size 2 gets none. Larger files stay incomplete and end with some other result, which is
    // why rows that fit check only that the result is not -1.
    link.Push(kFileDataId, 201, yz::test::FileDataBody(row.size, 2, std::string(row.size < 8 ? row.size - 2 : 3, 'B')));
    ASSERT_EQ(downloader->RequestVersionList(), 1);
    ASSERT_EQ(downloader->RequestFileList(), 1);
    ASSERT_EQ(downloader->CheckLocalFiles(), 1);
    const int r = downloader->DownloadFiles();
    // There is exactly one query per file, and the one for b comes before any of b's bytes are
    // written, so a refused b leaves no staged file.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], config.updateFolder);
    EXPECT_EQ(yz::test::ReadBytes(Staged(u"a.dll")), "A");
    if (row.fits) {
      EXPECT_NE(r, -1);
      continue;
    }
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(yz::plat::exists(Staged(u"b.dll")));
    const std::int64_t margin = row.size / 20;
    // The margin in the line follows the table's integer rule. For size 2 and free 1 the line ends
    // "文件大小:2, 可用空间:1, 需保留:0)". On a mismatch, the failure message lists every recorded line.
    EXPECT_TRUE(recorder.HasLine(u"下载文件\"b\"失败！磁盘空间不足！(文件大小:" + U16(std::to_string(row.size)) + u", 可用空间:" +
                                 U16(std::to_string(row.free)) + u", 需保留:" + U16(std::to_string(margin)) + u")"))
        << [&] { std::string all; for (const auto& l : recorder.lines) all += U8(l) + "\n"; return all; }();
  }
}

// A drop mid-file fails the flow; the partial file is not listed, and the
// next flow asks from offset 0 again.
TEST_F(DownloadFlow, DropMidFile) {
  // a completes with one page. b gets a first page holding two of its four bytes, then the link's
  // next result is -2682, the closed-connection code.
  PushLists({{"a", "$\\a.dll"}, {"b", "$\\b.dll"}});
  link.Push(kFileDataId, 100, yz::test::FileDataBody(2, 0, "AA"));
  link.Push(kFileDataId, 200, yz::test::FileDataBody(4, 0, "BB"));
  link.PushResult(-2682);
  EXPECT_EQ(downloader->Run(), -2682);
  EXPECT_EQ(reporter.events, std::vector<std::string>{"result 3"});
  EXPECT_EQ(GetStatusLine(), u"服务器已关闭连接！");
  // A failed flow writes no Replace.lst, so neither the complete a nor the partial b is offered,
  // though b.dll keeps its two bytes on disk.
  EXPECT_FALSE(HasReplaceList(config));
  EXPECT_EQ(yz::test::ReadBytes(Staged(u"b.dll")), "BB");

  // The second flow sends version list, file list, a, b and description. sent[3] is b's request,
  // and its offset field is 0, so the two bytes left by the drop are not resumed; the new
  // four-byte reply replaces them.
  link.sent.clear();
  PushLists({{"a", "$\\a.dll"}, {"b", "$\\b.dll"}});
  link.Push(kFileDataId, 100, yz::test::FileDataBody(2, 0, "AA"));
  link.Push(kFileDataId, 100, yz::test::FileDataBody(4, 0, "BBBB"));
  link.Push(kDescriptionId, 100, std::string(20, '\0'));
  EXPECT_EQ(downloader->Run(), 1);
  ASSERT_EQ(link.sent.size(), 5u);
  EXPECT_EQ(yz::plat::load_le32(&link.sent[3].body[92]), 0u);
  EXPECT_EQ(yz::test::ReadBytes(Staged(u"b.dll")), "BBBB");
  std::vector<ReplaceEntry> list;
  EXPECT_EQ(ReadReplaceList(config, list), 2);
}

// A download thread asked to stop: no request after the connect, and the
// flow reports a normal end.
TEST_F(DownloadFlow, StoppedThreadEndsEveryStep) {
  YZThread stopped;  // never started: its stop flag is set
  downloader->SetDownloadThread(&stopped);
  PushLists({{"a", "$\\a.dll"}});
  EXPECT_EQ(downloader->Run(), 1);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(reporter.events, std::vector<std::string>{"result 4"});
  // Each step on its own also returns 1 at once without sending, and the replies queued above stay
  // unused.
  EXPECT_EQ(downloader->RequestVersionList(), 1);
  EXPECT_EQ(downloader->RequestFileList(), 1);
  EXPECT_EQ(downloader->DownloadFiles(), 1);
  EXPECT_EQ(downloader->RequestDescription(), 1);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(DownloadFlow, SendFailuresAreReturned) {
  link.sendResult = -2700;
  // Every send fails with -2700, so the flow stops at its first request. The status line then
  // names the host and port of config.servers[0]. ReportFlowErrorTable, which never connects,
  // shows 无 in that place.
  EXPECT_EQ(downloader->Run(), -2700);
  // The server the flow was talking to; the fake link gives no cause.
  EXPECT_EQ(GetStatusLine(), u"网络错误！(升级服务器" + std::u16string(config.servers[0].host) + u":" +
                                 U16(std::to_string(config.servers[0].port)) + u"，原因不明)");
  EXPECT_EQ(reporter.events, std::vector<std::string>{"result 3"});
}

// connectResults are used in order, one per connect: 7711 fails with -2700 and 7712 with -2698.
// Run returns the last server's code and shows the timeout text for -2698.
TEST_F(DownloadFlow, EveryServerUnreachable) {
  UpdateServerEntry second = config.servers[0];
  second.port = 7712;
  config.servers.push_back(second);
  link.connectResults = {-2700, -2698};
  EXPECT_EQ(downloader->Run(), -2698);
  EXPECT_EQ(link.hosts, (std::vector<std::string>{"127.0.0.1:7711", "127.0.0.1:7712"}));
  EXPECT_EQ(GetStatusLine(), u"连接服务器超时！");
  EXPECT_EQ(reporter.events, std::vector<std::string>{"result 3"});
}

// Entries that would name a file outside staging, or one file twice.
TEST_F(DownloadFlow, HostileFileListEntries) {
  const std::string long_name(81, 'n');
  // The list covers parent parts, drive and UNC prefixes, a colon, device names with and without
  // an extension, doubled separators, a current-folder part, a trailing dot or blank, nothing
  // after the prefix, a missing prefix, an empty template, an over-long name and a forward-slash
  // escape.
  const std::vector<std::string> hostile = {
      "$\\..\\..\\x", "..\\\\x", "C:\\x", "\\\\host\\x", "$\\a:b", "$\\nul", "$\\NUL.txt", "$\\a\\\\b",
      "$\\.\\a", "$\\a.", "$\\a ", "$\\", "$x", "", "$\\" + long_name, "$/../x"};
  for (const std::string& bad : hostile) {
    link.replies.clear();
    PushLists({{"ok", "$\\ok.dll"}, {"bad", bad}});
    ASSERT_EQ(downloader->RequestVersionList(), 1);
    // The whole list is refused: even the good entry placed before the bad one is not kept.
    EXPECT_EQ(downloader->RequestFileList(), -2679) << bad;
    EXPECT_TRUE(downloader->FileList().empty()) << bad;
  }
  // Two names alike ignoring case, and an over-long server name.
  link.replies.clear();
  PushLists({{"a", "$\\Sub\\A.dll"}, {"b", "$\\sub\\a.DLL"}});
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  EXPECT_EQ(downloader->RequestFileList(), -2679);
  link.replies.clear();
  // A server name of 79 bytes is refused with the same -2679 as the bad local paths.
  PushLists({{std::string(79, 's'), "$\\a.dll"}});
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  EXPECT_EQ(downloader->RequestFileList(), -2679);
  // A whole flow fetches nothing.
  link.replies.clear();
  link.sent.clear();
  PushLists({{"ok", "$\\ok.dll"}, {"bad", "$\\..\\x"}});
  EXPECT_EQ(downloader->Run(), -2679);
  // Only the version-list and file-list requests go out; no data request follows a refused list.
  EXPECT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(GetStatusLine(), u"升级服务器返回错误！");

  // The same entries over two batches, and a batch end whose repeat is
  // answered by an empty page: the whole flow fetches and writes nothing.
  struct Kind {
    ListItem good, bad;
    bool badAlone;  // the bad entry is bad without the good one
  };
  std::vector<Kind> kinds;
  for (const std::string& bad : hostile) kinds.push_back({{"ok", "$\\ok.dll"}, {"bad", bad}, true});
  kinds.push_back({{"a", "$\\Sub\\A.dll"}, {"b", "$\\sub\\a.DLL"}, false});
  kinds.push_back({{"ok", "$\\ok.dll"}, {std::string(79, 's'), "$\\a.dll"}, true});
  using Pages = std::vector<std::pair<int, std::vector<ListItem>>>;
  for (const Kind& k : kinds) {
    // 101 is a first page that ends a batch and 100 is a last page, as in the page table. A bad
    // entry arriving after a good batch was accepted must still empty the whole list.
    std::vector<std::pair<std::string, Pages>> forms = {
        {"good, then bad", {{101, {k.good}}, {100, {k.bad}}}},
        {"bad, then good", {{101, {k.bad}}, {100, {k.good}}}},
        {"both, then an empty page", {{101, {k.good, k.bad}}, {100, {}}}},
        {"two batches, then an empty page", {{101, {k.good}}, {101, {k.bad}}, {100, {}}}},
        {"two pages, then an empty page", {{200, {k.good}}, {202, {k.bad}}, {100, {}}}},
    };
    // The case pair is bad only together, so a form holding the bad entry alone applies only to
    // entries that are bad by themselves.
    if (k.badAlone) forms.push_back({"bad, then an empty page", {{101, {k.bad}}, {100, {}}}});
    for (const auto& [form, pages] : forms) {
      SCOPED_TRACE(form + ": " + k.bad.serverName + " " + k.bad.localPath);
      link.replies.clear();
      link.sent.clear();
      link.Push(kVersionListId, 100, yz::test::VersionBody({{123, 7}}));
      for (const auto& [code, items] : pages)
        link.Push(kFileListId, static_cast<std::int16_t>(code), yz::test::FileListBody(items));
      // What a flow that took the list would fetch for its entries.
      for (int i = 0; i < 2; ++i) link.Push(kFileDataId, 100, yz::test::FileDataBody(4, 0, "evil"));
      // The two queued data replies give a wrongly kept entry bytes to stage. The snapshot covers
      // the whole scratch folder, so any staged file or Replace.lst would show up in the diff.
      const yz::test::Snapshot before = yz::test::Take(dir.path());
      EXPECT_EQ(downloader->Run(), -2679);
      EXPECT_TRUE(downloader->FileList().empty());
      for (const auto& sent : link.sent) EXPECT_NE(sent.function, 901);
      EXPECT_EQ(yz::test::Diff(before, yz::test::Take(dir.path())), "");
    }
  }
}

// ---------------------------------------------------------------------------
// Local checks

TEST_F(DownloadFlow, NeedsUpdateTable) {
  // NeedsUpdate compares a file's time with the server's date and time, read as China standard
  // time.
  const std::u16string file = dir / u"f.dll";
  dir.Write(u"f.dll", "x");
  struct Row {
    std::int64_t local;  // the file's time
    std::uint32_t date, time;
    bool needs;
  };
  const std::int64_t noon = Cst(2024, 3, 5, 12, 0, 0);
  // With the same date, the rows compare hhmmss numbers rather than seconds. 120001 against a file
  // at 12:00:00 differs by 1 and counts as the same. 120000 against 11:59:59 differs by 4041 and
  // needs an update, though both are one second apart. The next day needs one; the day before does
  // not.
  const Row rows[] = {
      {noon, 20240305, 120000, false},
      {noon, 20240305, 120001, false},       // 1 s newer: the same
      {noon, 20240305, 120002, true},        // 2 s newer
      {noon - 1, 20240305, 120000, true},    // 12:00:00 against 11:59:59: 4041
      {noon, 20240305, 115959, false},
      {noon, 20240306, 0, true},
      {noon, 20240304, 235959, false},
      {Cst(2024, 3, 5, 0, 0, 30), 20240305, 31, false},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(yz::plat::set_mod_time(file, r.local));
    EXPECT_EQ(NeedsUpdate(file, r.date, r.time), r.needs) << r.date << " " << r.time;
  }
  // A missing file needs an update; an empty path does not, even against a date in 2099.
  EXPECT_TRUE(NeedsUpdate(dir / u"missing.dll", 20000101, 0));
  EXPECT_FALSE(NeedsUpdate(u"", 20990101, 0));
}

TEST_F(DownloadFlow, CheckDownloadedFiles) {
  // No Replace.lst: go on.
  EXPECT_EQ(downloader->CheckDownloadedFiles(), 1);
  // Staged and listed with the server's time: nothing new.
  dir.Write(u"Update\\Download\\a.dll", "new");
  ASSERT_TRUE(yz::plat::set_mod_time(Staged(u"a.dll"), Cst(2024, 3, 5, 12, 0, 0)));
  // 1709611200 is Cst(2024, 3, 5, 12, 0, 0), the seconds of the server time 20240305 120000, so
  // the listed entry already matches the file list.
  ASSERT_EQ(RewriteReplaceList(config, {{u"a.dll", 1709611200u, 1}}), 1);
  dir.Write(u"Update\\Backup\\old.dll", "original");
  PushLists({{"a", "$\\a.dll", 20240305, 120000}});
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  ASSERT_EQ(downloader->RequestFileList(), 1);
  // -2677 means the newest files are already staged, and ReportFlowError turns it into its
  // status-table line.
  EXPECT_EQ(downloader->CheckDownloadedFiles(), -2677);
  downloader->ReportFlowError(-2677);
  EXPECT_EQ(GetStatusLine(), u"不需要下载升级文件！(最新的升级文件已经下载到本地)");
  // Installed with a later time: nothing new either.
  link.replies.clear();
  PushLists({{"a", "$\\a.dll", 20240305, 120005}});
  dir.Write(u"Main\\a.dll", "installed");
  // The installed copy is 4 seconds newer than the server's 12:00:05, so again nothing is new.
  ASSERT_TRUE(yz::plat::set_mod_time(Installed(u"a.dll"), Cst(2024, 3, 5, 12, 0, 9)));
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  ASSERT_EQ(downloader->RequestFileList(), 1);
  EXPECT_EQ(downloader->CheckDownloadedFiles(), -2677);
  // Newer than both: staging is reset, Backup kept.
  dir.Write(u"Update\\Descript.txt", "notes");
  link.replies.clear();
  PushLists({{"a", "$\\a.dll", 20240306, 0}});
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  ASSERT_EQ(downloader->RequestFileList(), 1);
  // A server date a day later than both resets staging. The staged file, Replace.lst and
  // Descript.txt go, Download remains a folder, and Backup is left as it was.
  EXPECT_EQ(downloader->CheckDownloadedFiles(), 1);
  EXPECT_FALSE(yz::plat::exists(Staged(u"a.dll")));
  EXPECT_FALSE(HasReplaceList(config));
  EXPECT_FALSE(yz::plat::exists(config.updateFolder + u"\\Descript.txt"));
  EXPECT_TRUE(yz::plat::is_directory(config.updateFolder + u"\\Download"));
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Backup\\old.dll"), "original");
}

// A heartbeat at least every 30000 ms during a long check, by the fake clock.
TEST_F(DownloadFlow, KeepAliveDuringLongCheck) {
  yz::plat::ScopedFakeTime clock;
  std::vector<ListItem> items;
  for (int i = 0; i < 20; ++i) items.push_back({"f" + std::to_string(i), "$\\f" + std::to_string(i)});
  PushLists(items);
  ASSERT_EQ(downloader->RequestVersionList(), 1);
  ASSERT_EQ(downloader->RequestFileList(), 1);
  // The clock is fake, so it moves only when the test advances it, 7000 ms per progress step.
  // 30000 ms have passed after the fifth step, which is why the heartbeats fall at 35, 70, 105 and
  // 140 s.
  recorder.onProgress = [&] { clock.advance(7000); };
  // Each heartbeat answer comes after an unrelated reply, which is dropped.
  link.answerKeepAlive = false;
  int answered = 0;
  // Each new heartbeat is answered once, and only when the queue is empty. A stray file-list reply
  // comes first, which the keep-alive wait must drop, then the keep-alive answer.
  link.onReceive = [&] {
    if (link.keepAlives > answered && link.replies.empty()) {
      ++answered;
      link.Push(kFileListId, 100, "stray");
      link.Push(0, 0, 0, 0, std::string(), false);
    }
  };
  EXPECT_EQ(downloader->CheckLocalFiles(), 1);
  EXPECT_EQ(link.keepAlives, 4);  // at 35, 70, 105 and 140 s
  EXPECT_EQ(downloader->DownloadList().size(), 20u);
  recorder.onProgress = nullptr;

  // No answer within 15000 ms after the heartbeat: -2696.
  link.onReceive = [&] {
    // Each receive now moves the clock 4000 ms and delivers only a stray reply. After four
    // receives the wait has run 16000 ms, past the 15000 ms limit, and KeepAlive returns -2696,
    // the receive-timeout code.
    clock.advance(4000);
    link.Push(kFileListId, 100, "stray");
  };
  EXPECT_EQ(downloader->KeepAlive(), -2696);
  link.onReceive = nullptr;
  link.replies.clear();
  // With no callback and nothing queued, KeepAlive returns -2682, the closed-connection code.
  EXPECT_EQ(downloader->KeepAlive(), -2682);
  // Neither KeepAlive failure is passed to the reporter.
  EXPECT_EQ(reporter.events.size(), 0u);
}

// ---------------------------------------------------------------------------
// Reporting

TEST_F(DownloadFlow, ReportFlowErrorTable) {
  // Codes without their own text, here -2699, -2690 and -1, get the internal-error line with the
  // code. The -2700 line shows 无 in place of a server, since this test never connected.
  const std::pair<int, std::u16string_view> rows[] = {
      {-2700, u"网络错误！(升级服务器无，原因不明)"},
      {-2698, u"连接服务器超时！"},
      {-2697, u"发送数据超时！"},
      {-2696, u"接收数据超时！"},
      {-2695, u"请求超时！"},
      {-2694, u"套接字已被关闭！"},
      {-2693, u"网络数据包错误！"},
      {-2692, u"压缩网络数据失败！"},
      {-2691, u"解压网络数据失败！"},
      {-2689, u"向代理服务器发送请求失败！"},
      {-2688, u"向代理服务器发送认证信息失败！(用户名或密码为空)"},
      {-2687, u"代理服务器认证失败！(未知认证类型)"},
      {-2686, u"代理服务器认证失败！"},
      {-2685, u"无法登录代理服务器！"},
      {-2684, u"等待代理服务器回应出错！"},
      {-2683, u"代理服务器超时！"},
      {-2682, u"服务器已关闭连接！"},
      {-2681, u"服务器返回数据帧号错误！"},
      {-2679, u"升级服务器返回错误！"},
      {-2678, u"连接代理服务器失败！(请检查代理设置是否正确，网络是否正常)"},
      {-2677, u"不需要下载升级文件！(最新的升级文件已经下载到本地)"},
      {-2699, u"升级程序内部错误！(ErrorCode: -2699)"},
      {-2690, u"升级程序内部错误！(ErrorCode: -2690)"},
      {-1, u"升级程序内部错误！(ErrorCode: -1)"},
  };
  for (const auto& [code, text] : rows) {
    downloader->ReportFlowError(code);
    EXPECT_EQ(GetStatusLine(), text) << code;
  }
  // Reporting a flow error sets only the status line; the reporter records nothing.
  EXPECT_TRUE(reporter.events.empty());
}

TEST(DownloadStatus, LinesAndProgress) {
  // The 2000-unit %s argument pushes the formatted line past kStatusTextUnits, so only that many x
  // remain and the ":5" is cut off.
  SetStatusLine(u"%s:%d", std::u16string(2000, u'x'), 5);
  EXPECT_EQ(GetStatusLine(), std::u16string(kStatusTextUnits, u'x'));
  SetStatusLine(u"连接升级服务器(%s:%d)...", u"h", 7711);
  EXPECT_EQ(GetStatusLine(), u"连接升级服务器(h:7711)...");
  // SetProgress takes total, current, title, a format and its arguments; the text field holds the
  // formatted result.
  SetProgress(10, 3, u"校验文件", u"正在校验%s", u"本地文件");
  const ProgressSnapshot p = GetProgress();
  EXPECT_EQ(p.total, 10);
  EXPECT_EQ(p.current, 3);
  EXPECT_EQ(p.title, u"校验文件");
  EXPECT_EQ(p.text, u"正在校验本地文件");
}

// The texts a whole flow shows, in order.
TEST_F(DownloadFlow, StatusAndProgressTexts) {
  PushLists({{"a", "$\\a.dll"}});
  link.Push(kFileDataId, 100, yz::test::FileDataBody(1, 0, "A"));
  link.Push(kDescriptionId, 100, std::string(20, '\0'));
  EXPECT_EQ(downloader->Run(), 1);
  const std::u16string want[] = {
      u"从升级服务器上获取版本列表...",
      u"从升级服务器上获取到券商123的1个版本信息！",
      u"从升级服务器上获取文件列表...",
      u"检查本地需要更新的文件...",
      u"从升级服务器下载更新文件...",
      u"设置文件\"" + Staged(u"a.dll") + u"\"属性成功！",
      u"保存已下载的文件列表...",
      u"从升级服务器下载升级描述文件...",
  };
  EXPECT_EQ(recorder.lines, std::vector<std::u16string>(std::begin(want), std::end(want)));
  std::vector<std::u16string> progress;
  for (const auto& p : recorder.progress)
    progress.push_back(U16(std::to_string(p.current) + "/" + std::to_string(p.total) + " ") + p.title + u" " + p.text);
  // Progress comes in two phases, each with a total of 1: the local check, then the download. Each
  // phase is reported before and after its one file.
  EXPECT_EQ(progress, (std::vector<std::u16string>{u"0/1 校验文件 正在校验本地文件", u"1/1 校验文件 正在校验本地文件",
                                                   u"0/1 云舟升级 正在下载更新文件", u"1/1 云舟升级 正在下载更新文件"}));
}

// ---------------------------------------------------------------------------
// Run after download

TEST_F(DownloadFlow, RunAfterDownloadNeedsTrustedSignature) {
  // The script writes ran.txt into its working folder, so finding that file in Main shows where a
  // trusted script ran.
  const std::string script = "echo ran > ran.txt\n";
  // Untrusted: deleted, not run, not listed.
  dir.Write(u"trusted.txt", std::string(64, '0') + "  other\n");
  // The trust list names only another file, so no digest is trusted for run.bat.
  yz::plat::SignaturePolicy policy;
  policy.trusted_digests = dir / u"trusted.txt";
  downloader->SetSignaturePolicy(policy);
  PushLists({{"run.bat", "$\\run.bat", 20240305, 120000, 1, 1}, {"b", "$\\b.dll"}});
  link.Push(kFileDataId, 100, yz::test::FileDataBody(static_cast<std::uint32_t>(script.size()), 0, script));
  link.Push(kFileDataId, 100, yz::test::FileDataBody(1, 0, "B"));
  link.Push(kDescriptionId, 100, std::string(20, '\0'));
  EXPECT_EQ(downloader->Run(), 1);
  // The untrusted script is deleted after its download, and Replace.lst lists only b.dll.
  EXPECT_FALSE(yz::plat::exists(Staged(u"run.bat")));
  EXPECT_FALSE(yz::plat::exists(Installed(u"ran.txt")));
  std::vector<ReplaceEntry> list;
  ASSERT_EQ(ReadReplaceList(config, list), 1);
  EXPECT_EQ(list[0].path, u"b.dll");
  // Alone and refused: no Replace.lst at all, nothing offered.
  yz::upd::DeleteFolderTree(config.updateFolder);
  yz::plat::create_dirs(config.updateFolder + u"\\Download");
  // askUpdate is reset first, so the check below shows that a flow whose only file was refused
  // leaves it false.
  config.askUpdate = false;
  PushLists({{"run.bat", "$\\run.bat", 20240305, 120000, 1, 1}});
  link.Push(kFileDataId, 100, yz::test::FileDataBody(static_cast<std::uint32_t>(script.size()), 0, script));
  link.Push(kDescriptionId, 100, std::string(20, '\0'));
  EXPECT_EQ(downloader->Run(), 1);
  EXPECT_FALSE(HasReplaceList(config));
  EXPECT_FALSE(config.askUpdate);

#if !defined(YZ_TEST_UNDER_WINE)
  // Trusted: run in the main program's folder, and listed.
  yz::upd::DeleteFolderTree(config.updateFolder);
  yz::plat::create_dirs(config.updateFolder + u"\\Download");
  // The digest covers exactly the bytes the server sends. The trust line pairs its hex form with
  // the name run.bat, with two blanks between them.
  const auto digest = yz::plat::sha256(script.data(), script.size());
  dir.Write(u"trusted.txt", yz::plat::digest_hex(digest) + "  run.bat\n");
  PushLists({{"run.bat", "$\\run.bat", 20240305, 120000, 1, 1}});
  link.Push(kFileDataId, 100, yz::test::FileDataBody(static_cast<std::uint32_t>(script.size()), 0, script));
  link.Push(kDescriptionId, 100, std::string(20, '\0'));
  EXPECT_EQ(downloader->Run(), 1);
  EXPECT_TRUE(yz::plat::exists(Installed(u"ran.txt")));
  ASSERT_EQ(ReadReplaceList(config, list), 1);
  EXPECT_EQ(list[0].path, u"run.bat");
#endif
}

// ---------------------------------------------------------------------------
// Replace.lst

TEST_F(DownloadFlow, ReplaceListBytesByHand) {
  // Both staged files are written first, since BrokenReplaceListsAreDeleted shows that a list
  // naming a missing staged file is thrown away.
  dir.Write(u"Update\\Download\\a.dll", "a");
  dir.Write(u"Update\\Download\\子\\b.yzz", "b");
  // The return value is the number of entries written. 0xFFFFFFFF is written as -1 and read back
  // as 0xFFFFFFFF.
  ASSERT_EQ(RewriteReplaceList(config, {{u"a.dll", 1709611200u, 1}, {u"子\\b.yzz", 0xFFFFFFFFu, 0}}), 2);
  // "a.dll|1709611200|1\n子\b.yzz|-1|0\n" as UTF-16LE after FF FE.
  const std::string want = yz::test::Unhex(
      "ff fe 61 00 2e 00 64 00 6c 00 6c 00 7c 00 31 00 37 00 30 00 39 00 36 00 31 00 31 00 32 00 30 00 30 00"
      " 7c 00 31 00 0a 00 50 5b 5c 00 62 00 2e 00 79 00 7a 00 7a 00 7c 00 2d 00 31 00 7c 00 30 00 0a 00");
  EXPECT_EQ(yz::test::Hex(yz::test::ReadBytes(config.updateFolder + u"\\Replace.lst")), yz::test::Hex(want));
  std::vector<ReplaceEntry> list;
  ASSERT_EQ(ReadReplaceList(config, list), 2);
  EXPECT_EQ(list[0].path, u"a.dll");
  EXPECT_EQ(list[0].seconds, 1709611200u);
  EXPECT_EQ(list[0].flag, 1);
  EXPECT_EQ(list[1].path, u"子\\b.yzz");
  EXPECT_EQ(list[1].seconds, 0xFFFFFFFFu);
  // Rewriting keeps the old list in Backup; an empty list leaves none.
  ASSERT_EQ(RewriteReplaceList(config, {list[1]}), 1);
  EXPECT_EQ(yz::test::ReadBytes(config.updateFolder + u"\\Backup\\Replace.lst"), want);
  EXPECT_EQ(RewriteReplaceList(config, {}), 0);
  EXPECT_FALSE(HasReplaceList(config));
}

// Each row writes Replace.lst, then checks the count ReadReplaceList returns and whether the file
// survives. A bad entry yields 0 and deletes the list, while a list of only the byte-order mark is
// kept with 0 entries.
TEST_F(DownloadFlow, BrokenReplaceListsAreDeleted) {
  dir.Write(u"Update\\Download\\a.dll", "a");
  // Each name of the rows below exists, also where names keep their case.
  dir.Write(u"Update\\Download\\A.DLL", "a");
  dir.Write(u"Update\\Download\\sub\\a.dll", "a");
  // Builds the bytes FF FE, then each UTF-16 unit low byte first; every character used here fits
  // in one unit.
  auto utf16 = [](std::u16string_view text) {
    std::string b("\xFF\xFE", 2);
    for (char16_t c : text) {
      b += static_cast<char>(c & 0xFF);
      b += static_cast<char>(c >> 8);
    }
    return b;
  };
  struct Row {
    const char* name;
    std::string bytes;
    int count;
    bool kept;
  };
  // Lines are path|seconds|flag. seconds may be hex after blanks, short or empty lines are
  // skipped, and a last line without a line end still counts. The duplicate rows treat case and
  // the two separators as equal.
  const Row rows[] = {
      {"no byte-order mark", "a.dll|1|1\n", 0, false},
      {"one byte", "\xFF", 0, false},
      {"only the mark", "\xFF\xFE", 0, true},
      {"good", utf16(u"a.dll|5|1\n"), 1, true},
      {"no line end, hex and blanks", utf16(u"a.dll| 0x10|0"), 1, true},
      {"short and empty lines skipped", utf16(u"a.dll|5\n|1|1\n\na.dll|6|1\n"), 1, true},
      {"missing staged file", utf16(u"a.dll|5|1\nb.dll|5|1\n"), 0, false},
      {"parent component", utf16(u"..\\a.dll|5|1\n"), 0, false},
      {"absolute", utf16(u"\\a.dll|5|1\n"), 0, false},
      {"drive", utf16(u"C:\\a.dll|5|1\n"), 0, false},
      {"device", utf16(u"con|5|1\n"), 0, false},
      {"over-long", utf16(std::u16string(192, u'a') + u"|5|1\n"), 0, false},
      {"one file twice", utf16(u"a.dll|5|1\na.dll|6|1\n"), 0, false},
      {"two alike but for case", utf16(u"a.dll|5|1\nA.DLL|6|1\n"), 0, false},
      {"two alike but for the separator", utf16(u"sub\\a.dll|5|1\nsub/a.dll|6|1\n"), 0, false},
      {"a line of 2047 units is cut", utf16(u"a.dll|5|1" + std::u16string(2040, u' ') + u"|x\n"), 1, true},
  };
  for (const Row& r : rows) {
    dir.Write(u"Update\\Replace.lst", r.bytes);
    std::vector<ReplaceEntry> list;
    EXPECT_EQ(ReadReplaceList(config, list), r.count) << r.name;
    EXPECT_EQ(HasReplaceList(config), r.kept) << r.name;
  }
}

TEST(PathRule, Table) {
  const std::pair<std::u16string_view, bool> rows[] = {
      {u"a.dll", true},        {u"sub\\a.dll", true}, {u"sub/a.dll", true},  {u"数据\\文件.yzz", true},
      {u"", false},            {u"..\\a", false},     {u"a\\..\\b", false},  {u".\\a", false},
      {u"a\\\\b", false},      {u"\\a", false},       {u"a\\", false},       {u"C:a", false},
      {u"a:b", false},         {u"nul", false},       {u"sub\\LPT1.txt", false}, {u"a.", false},
      {u"a ", false},          {u"a\tb", false},
  };
  for (const auto& [path, ok] : rows) EXPECT_EQ(IsSafeRelativePath(path, 191), ok) << U8(path);
  // A local template must begin with $ and a backslash; a bare $ or a plain name is refused.
  EXPECT_TRUE(IsSafeLocalTemplate(u"$\\a.dll"));
  EXPECT_FALSE(IsSafeLocalTemplate(u"$a.dll"));
  EXPECT_FALSE(IsSafeLocalTemplate(u"a.dll"));
  EXPECT_TRUE(SamePathIgnoringCase(u"$\\Sub/A.dll", u"$\\sub\\a.DLL"));
  // Date and time as China standard time, and back.
  std::int64_t s = 0;
  // 1709611200 is the value Cst(2024, 3, 5, 12, 0, 0) gives, and LocalStandardFromSeconds turns it
  // back into 20240305 and 120000.
  ASSERT_TRUE(ListSecondsFromDateTime(20240305, 120000, s));
  EXPECT_EQ(s, 1709611200);
  yz::plat::LocalTime t;
  ASSERT_TRUE(LocalStandardFromSeconds(s, t));
  EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20240305);
  EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 120000);
  // Month 13 and minute 60 are refused rather than carried into the next year or hour.
  EXPECT_FALSE(ListSecondsFromDateTime(20241305, 0, s));
  EXPECT_FALSE(ListSecondsFromDateTime(20240305, 126000, s));
}

}  // namespace

/*
 * Drives the updater's process-wide log through CYzLog::Instance().Init, each time with a
 * MapReader supplying the [RUNLOG] settings Level, Name, Flag, Run and Range, then reads back the
 * UTF-16 file it writes in a scratch folder. Until an Init succeeds, every write returns -1. Each
 * later Init switches the one shared logger to the new folder and settings, so these tests depend
 * on running in order. LogLines and ReadBytes give back the lines and the raw bytes. Natively,
 * where python3 is present, check_log.py reads the same file to confirm its line format and the
 * process id.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "upd_test.h"
#include "yz/platform/time.h"
#include "yz/upd/log.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace YZ_TEST_UNIT {

using namespace yz::upd;
using yz::test::HasLine;
using yz::test::LogLines;
using yz::test::ReadBytes;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

// [RUNLOG] values from a map; the other keys take their defaults.
class MapReader : public RunLogReader {
 public:
  MapReader(std::initializer_list<std::pair<const std::u16string, std::u16string>> values) : values_(values) {}
  // Each integer the logger asks for must be in [RUNLOG]. A missing key returns the caller's
  // default, and a present one goes through ParseInteger, so Level "3" reads as 3.
  int GetInt(std::u16string_view, std::u16string_view section, std::u16string_view key, int def) override {
    EXPECT_EQ(section, u"RUNLOG");
    auto it = values_.find(std::u16string(key));
    return it == values_.end() ? def : ParseInteger(it->second);
  }
  // String reads check only the key, not the section.
  std::u16string GetString(std::u16string_view, std::u16string_view, std::u16string_view key,
                           std::u16string_view def) override {
    auto it = values_.find(std::u16string(key));
    return it == values_.end() ? std::u16string(def) : it->second;
  }

 private:
  std::map<std::u16string, std::u16string> values_;
};

// Gives Unix seconds at 12:00 UTC on the given civil date. Noon keeps the local calendar date
// equal to the UTC date for any zone offset under 12 hours, so each file's modification time falls
// on its intended day.
std::int64_t NoonUtc(int year, int month, int day) {
  return yz::plat::days_from_civil(year, month, day) * 86400 + 12 * 3600;
}

// Runs check_log.py on the file with this process's id and the expected line count, with standard
// error merged into the output. A failed run returns the output behind "FAILED: ", so the
// comparison that follows prints why.
[[maybe_unused]] std::string PyCheck(const std::u16string& file, int lines) {
  std::string out;
  const std::string cmd = std::string("python3 '") + yz::test::SourceDir() + "/updater/check_log.py' '" +
                          U8(file) + "' " + std::to_string(yz::plat::current_process_id()) + " " +
                          std::to_string(lines) + " 2>&1";
  if (!yz::test::RunCommand(cmd, &out)) return "FAILED: " + out;
  return out;
}

// Declared first: under wine the whole program is one process, and this must
// run before any Init.
TEST(UpdLog, WritesBeforeInitReturnMinusOne) {
  // Every write entry point returns -1 before the first Init, whatever the format and level.
  EXPECT_EQ(WriteLogInfo(u"早 %d", 1), -1);
  EXPECT_EQ(WriteLogError(u"早"), -1);
  // A CYzLog of its own, never initialised, also refuses writes and reports level 0.
  CYzLog local;
  EXPECT_EQ(local.Write(u"x\r\n"), -1);
  EXPECT_EQ(local.GetLevel(), 0);
}

TEST(UpdLog, EveryLineHasTheHeaderAndThePidPythonReadsIt) {
  ScratchFolder dir;
  // Level 0 lets every level through. Name "main" gives YzUpdate_main.log in the given folder.
  MapReader reader({{u"Level", u"0"}, {u"Name", u"main"}});
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &reader));
  const std::u16string file = dir / u"YzUpdate_main.log";
  // MainPath joins the folder and file with a backslash on every platform, not only on Windows.
  ASSERT_EQ(CYzLog::Instance().MainPath(), dir.path() + u"\\YzUpdate_main.log");

  // Arguments follow the format as printf would, with %s taking UTF-16 text here and %lu keeping
  // 4000000000 whole.
  EXPECT_EQ(WriteLogDebug(u"调试 %s %d", u"文本", -5), 1);
  EXPECT_EQ(WriteLogInfo(u"信息 %lu %x", 4000000000u, 255), 1);
  EXPECT_EQ(WriteLogWarning(u"%.2f%%", 12.345), 1);
  EXPECT_EQ(WriteLogError(u"错误 %08X", 0xBEEFu), 1);
  // Levels past the four named ones still write, with a numbered level name at the start of the
  // header, for 7 and 255 alike.
  EXPECT_EQ(WriteLog(7, u"七"), 1);
  EXPECT_EQ(WriteLog(255, u"上限"), 1);
  // A message longer than the line: cut, the header and CRLF kept.
  EXPECT_EQ(WriteLogInfo(u"%s", std::u16string(5000, u'长')), 1);

  // Seven writes must give seven lines, so the 5000-unit message is cut rather than spilling onto
  // another line.
  const auto lines = LogLines(file);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find(u"]: 调试 文本 -5"), std::u16string::npos) << U8(lines[0]);
  EXPECT_NE(lines[1].find(u"]: 信息 4000000000 ff"), std::u16string::npos) << U8(lines[1]);
  // 12.345 under %.2f prints 12.35, and %% prints one percent sign.
  EXPECT_NE(lines[2].find(u"]: 12.35%"), std::u16string::npos) << U8(lines[2]);
  EXPECT_NE(lines[3].find(u"]: 错误 0000BEEF"), std::u16string::npos) << U8(lines[3]);
  EXPECT_EQ(lines[4].substr(0, 6), u"[级别(7)");
  EXPECT_EQ(lines[5].substr(0, 8), u"[级别(255)");
  // The cut line's length is fixed by kLineUnits: as LogLines returns it, it is three units below
  // that constant.
  EXPECT_EQ(lines[6].size(), CYzLog::kLineUnits - 3);

  // Python reads the file in the native run.
#if !defined(YZ_TEST_UNDER_WINE)
  YZ_REQUIRE_PEER(yz::test::HavePython(), "python3");
  // The script prints each line's level name in file order, separated by spaces.
  EXPECT_EQ(U16(PyCheck(file, 7)), u"调试 信息 警告 错误 级别(7) 级别(255) 信息\n");
#endif
}

TEST(UpdLog, AppendingKeepsOneMarkAndFlagOneEmpties) {
  ScratchFolder dir;
  MapReader append({{u"Name", u"a"}});
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &append));
  EXPECT_EQ(WriteLogInfo(u"first"), 1);
  // A second Init with the same name and folder reopens the same file and appends to it.
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &append));
  EXPECT_EQ(WriteLogInfo(u"second"), 1);
  const std::u16string file = dir / u"YzUpdate_a.log";
  const std::string bytes = ReadBytes(file);
  // The file starts with the UTF-16LE byte order mark FF FE. Searching from offset 2 shows the
  // reopen wrote no second mark.
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe");
  EXPECT_EQ(bytes.find("\xff\xfe", 2), std::string::npos);
  auto lines = LogLines(file);
  ASSERT_EQ(lines.size(), 2u);
#if !defined(YZ_TEST_UNDER_WINE)
  YZ_REQUIRE_PEER(yz::test::HavePython(), "python3");
  EXPECT_EQ(U16(PyCheck(file, 2)), u"信息 信息\n");
#endif

  // Flag 1 empties the existing file on Init, so only "third" remains, behind a fresh mark.
  MapReader empties({{u"Name", u"a"}, {u"Flag", u"1"}});
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &empties));
  EXPECT_EQ(WriteLogInfo(u"third"), 1);
  lines = LogLines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"]: third"), std::u16string::npos);
  EXPECT_EQ(ReadBytes(file).substr(0, 2), "\xff\xfe");
}

// Level N lets through each message of level N or above (debug 0, info 1, warning 2, error 3).
// Levels 4 and 9 therefore silence all four. A silenced write still returns 1.
TEST(UpdLog, LevelsSilenceOrLetThrough) {
  struct Case {
    const char16_t* level;
    std::vector<std::u16string> written;  // which of d, i, w, e reach the file
  };
  const Case cases[] = {
      {u"0", {u"d", u"i", u"w", u"e"}}, {u"1", {u"i", u"w", u"e"}}, {u"3", {u"e"}}, {u"4", {}}, {u"9", {}},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    MapReader reader({{u"Level", c.level}, {u"Name", u"lv"}});
    ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &reader));
    EXPECT_EQ(WriteLogDebug(u"d"), 1);
    EXPECT_EQ(WriteLogInfo(u"i"), 1);
    EXPECT_EQ(WriteLogWarning(u"w"), 1);
    EXPECT_EQ(WriteLogError(u"e"), 1);
    std::vector<std::u16string> got;
    // Keeps only the text after the header's "]: ", so each line compares as its bare message.
    for (const auto& line : LogLines(dir / u"YzUpdate_lv.log")) got.push_back(line.substr(line.find(u"]: ") + 3));
    EXPECT_EQ(got, c.written) << "Level " << U8(c.level);
  }
}

TEST(UpdLog, NameLosesItsExtensionAndRunZeroOpensOnlyAnExistingFile) {
  ScratchFolder dir;
  MapReader named({{u"Name", u"abc.txt"}});
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &named));
  // The ".txt" of Name is dropped before ".log" is added, giving YzUpdate_abc.log.
  EXPECT_TRUE(yz::plat::is_regular_file(dir / u"YzUpdate_abc.log"));
  EXPECT_FALSE(yz::plat::exists(dir / u"YzUpdate_abc.txt.log"));

  // Run 0 opens the main file only if it already exists. Here Init fails, nothing is created, and
  // writes return -1.
  MapReader no_run({{u"Name", u"none"}, {u"Run", u"0"}});
  EXPECT_FALSE(CYzLog::Instance().Init(dir.path(), &no_run));
  EXPECT_FALSE(yz::plat::exists(dir / u"YzUpdate_none.log"));
  EXPECT_EQ(WriteLogInfo(u"lost"), -1);

  // Flag 2 retries the missing main file on each write.
  MapReader retry({{u"Name", u"later"}, {u"Run", u"0"}, {u"Flag", u"2"}});
  EXPECT_FALSE(CYzLog::Instance().Init(dir.path(), &retry));
  EXPECT_EQ(WriteLogInfo(u"lost"), -1);
  // Once the file exists, the next write opens it and its line lands.
  dir.Write(u"YzUpdate_later.log", "");
  EXPECT_EQ(WriteLogInfo(u"kept"), 1);
  const auto lines = LogLines(dir / u"YzUpdate_later.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"]: kept"), std::u16string::npos);
}

// The log folder cannot take the file: one line on standard error says
// where and why (nowhere else is left to say it).
TEST(UpdLog, AMainFileThatCannotBeOpenedIsReportedOnStandardError) {
  ScratchFolder dir;
  // A folder with the log file's name makes the open fail. Natively the reported error is EISDIR.
  ASSERT_TRUE(yz::plat::create_dirs(dir / u"YzUpdate_blocked.log"));
  MapReader blocked({{u"Name", u"blocked"}});
  // Windows reports its own error for the folder: the line is checked natively.
  const bool check_line = !yz::plat::kWindows;
  if (check_line) testing::internal::CaptureStderr();
  // Init fails on the blocked name and writes one line to standard error.
  EXPECT_FALSE(CYzLog::Instance().Init(dir.path(), &blocked));
  // Not created on purpose (Run 0): nothing to report.
  MapReader no_run({{u"Name", u"none"}, {u"Run", u"0"}});
  EXPECT_FALSE(CYzLog::Instance().Init(dir.path(), &no_run));
  if (check_line) {
    const std::string text = testing::internal::GetCapturedStderr();
    // The expected line names the folder, the file, and the errno number with its strerror text,
    // ending in one newline. So the Run 0 Init must add nothing to the capture.
    const std::u16string line = u"YzUpdate: 无法在目录\"" + dir.path() + u"\"中打开日志文件\"YzUpdate_blocked.log\"！(ErrorCode: " +
                                U16(std::to_string(EISDIR) + ", " + std::strerror(EISDIR)) + u")";
    const std::string expected = U8(line) + "\n";
    EXPECT_EQ(text, expected);
  }
  // A failed Init leaves no main file open, so the write returns -1.
  EXPECT_EQ(WriteLogInfo(u"lost"), -1);
}

// Each old log is given a dated name and a modification time of noon on that same date. The
// cleanup run by Init then decides which to keep.
TEST(UpdLog, CleanUpKeepsRangeDaysByEachDateField) {
  struct Case {
    yz::plat::LocalTime today;  // fake local noon
    int range;
    std::vector<std::array<int, 3>> kept, deleted;
  };
  // On the 10th with Range 3, days 8 through 10 stay (10 - 3 + 1 = 8). On the 2nd, March 30 and 31
  // still go although fewer than three days back, so only days of the current month and year can
  // be kept.
  const Case cases[] = {
      // The 10th with Range 3: the 1st to the 7th go, the 8th to the 10th stay,
      // and every log of an earlier month or year goes.
      {{2026, 3, 2, 10, 12, 0, 0, 0},
       3,
       {{2026, 3, 8}, {2026, 3, 9}, {2026, 3, 10}},
       {{2026, 3, 1}, {2026, 3, 4}, {2026, 3, 7}, {2026, 2, 28}, {2025, 12, 31}, {2025, 3, 9}}},
      // The 2nd: every log of the previous month goes.
      {{2026, 4, 4, 2, 12, 0, 0, 0}, 3, {{2026, 4, 1}, {2026, 4, 2}}, {{2026, 3, 31}, {2026, 3, 30}, {2026, 3, 2}}},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    auto name = [](const std::array<int, 3>& d) {
      return U16("YzUpdate_old-" + std::to_string(d[0]) + "-" + std::to_string(d[1]) + "-" +
                 std::to_string(d[2]) + ".log");
    };
    for (const auto* list : {&c.kept, &c.deleted}) {
      for (const auto& d : *list) {
        // Each fake log holds only the byte order mark.
        const auto path = dir.Write(name(d), "\xff\xfe");
        ASSERT_TRUE(yz::plat::set_mod_time(path, NoonUtc(d[0], d[1], d[2])));
      }
    }
    // Not a log by its name: stays whatever its age.
    const auto other = dir.Write(u"Other.log", "x");
    ASSERT_TRUE(yz::plat::set_mod_time(other, NoonUtc(2020, 1, 1)));

    // Fakes the local clock at today's noon before Init, which runs the cleanup.
    yz::plat::ScopedFakeTime fake(yz::plat::FakeTime::kDefaultStartTicks, c.today);
    // Range is written as one digit, so c.range must stay within 0..9.
    MapReader reader({{u"Range", std::u16string(1, static_cast<char16_t>(u'0' + c.range))}});
    ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &reader));
    for (const auto& d : c.kept) EXPECT_TRUE(yz::plat::exists(dir / name(d))) << U8(name(d));
    for (const auto& d : c.deleted) EXPECT_FALSE(yz::plat::exists(dir / name(d))) << U8(name(d));
    EXPECT_TRUE(yz::plat::exists(other));
    // The main file is named after today's UTC date, without leading zeros.
    const std::u16string main = U16("YzUpdate_" + std::to_string(c.today.year) + "-" +
                                    std::to_string(c.today.month) + "-" + std::to_string(c.today.day) + ".log");
    // Without Name, the main file takes the date, e.g. YzUpdate_2026-3-10.log for the first row.
    EXPECT_TRUE(yz::plat::is_regular_file(dir / main)) << U8(main);
  }
}

TEST(UpdLog, ChannelAndNamedFiles) {
  ScratchFolder dir;
  MapReader reader({{u"Name", u"ch"}});
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &reader));
  CYzLog& log = CYzLog::Instance();
  // Channel 5 appends to YzUpdate_ch_5.log. The text carries its own CRLF, and the lines read back
  // hold just that text.
  EXPECT_EQ(log.WriteChannel(5, u"five\r\n"), 1);
  EXPECT_EQ(log.WriteChannel(5, u"again\r\n"), 1);
  EXPECT_EQ(LogLines(dir / u"YzUpdate_ch_5.log"), (std::vector<std::u16string>{u"five", u"again"}));

  const std::u16string named = dir / u"Named.log";
  EXPECT_EQ(log.WriteNamed(named, u"one\r\n"), 1);
  // Closing by an upper-case spelling of the same path still returns 1.
  EXPECT_EQ(log.CloseNamed(dir / u"NAMED.LOG"), 1);
  // Writing after the close opens the file again and appends. The byte search below shows this
  // open added no second mark.
  EXPECT_EQ(log.WriteNamed(named, u"two\r\n"), 1);
  EXPECT_EQ(log.CloseNamed(named), 1);
  const std::string bytes = ReadBytes(named);
  EXPECT_EQ(bytes.find("\xff\xfe", 2), std::string::npos);
  EXPECT_EQ(LogLines(named), (std::vector<std::u16string>{u"one", u"two"}));
  // A path whose folder does not exist can't be opened, so the write returns -1.
  EXPECT_EQ(log.WriteNamed(dir / u"missing-folder/x.log", u"z"), -1);
}

// Levels 0 to 3 have fixed names. Any other level gets a numbered name built in the caller's
// LevelNameBuffer.
TEST(UpdLog, LevelNamesGoToTheCallersBuffer) {
  const std::pair<unsigned char, std::u16string_view> table[] = {
      {0, u"调试"}, {1, u"信息"}, {2, u"警告"}, {3, u"错误"}, {4, u"级别(4)"}, {200, u"级别(200)"}};
  for (const auto& [level, text] : table) {
    LevelNameBuffer buffer;
    EXPECT_EQ(std::u16string_view(LogLevelName(level, buffer)), text);
  }
  // Two threads naming different levels never see each other's text.
  std::atomic<int> wrong{0};
  // Each thread names its own level 20000 times, each time into a fresh buffer. One thread's text
  // turning up in the other's result counts as wrong.
  auto worker = [&wrong](unsigned char level, std::u16string expected) {
    for (int i = 0; i < 20000; ++i) {
      LevelNameBuffer buffer;
      if (LogLevelName(level, buffer) != expected) ++wrong;
    }
  };
  std::thread a(worker, 10, u"级别(10)"), b(worker, 99, u"级别(99)");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Four threads each write 200 info lines tagged with their number, ending in 50 copies of a letter
// tied to that number. 800 lines, each with a tail matching its own tag, show that no two writes
// mixed.
TEST(UpdLog, LinesFromManyThreadsNeverInterleave) {
  ScratchFolder dir;
  MapReader reader({{u"Name", u"mt"}});
  ASSERT_TRUE(CYzLog::Instance().Init(dir.path(), &reader));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) WriteLogInfo(u"t%d i%03d %s", t, i, std::u16string(50, u'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = LogLines(dir / u"YzUpdate_mt.log");
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    const auto at = line.find(u"]: t");
    ASSERT_NE(at, std::u16string::npos);
    // The digit after "]: t" is the writing thread's number. For example, a t2 line must end in 50
    // 'c'.
    const char16_t t = line[at + 4];
    EXPECT_EQ(line.substr(line.size() - 50), std::u16string(50, static_cast<char16_t>(u'a' + (t - u'0'))));
  }
}

}  // namespace

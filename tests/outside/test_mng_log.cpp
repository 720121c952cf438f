// The log contract of YZTradeMng, read back through the capture file and the
// log file: levels, the level filter, line form, cuts, threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <yz/platform/process.h>
#include <yz/platform/thread.h>

#include "YZTradeMng.h"
#include "log_capture.h"

namespace {

using yz::test::LogCapture;
using yz::test::ReadLines;
using yz::test::ScopedEnv;
using yz::test::TempDir;
using Lines = std::vector<std::string>;

// Every test starts without a log folder or level from the caller's shell.
class MngLog : public ::testing::Test {
protected:
  ScopedEnv dir_{"YZ_LOG_DIR", ""};
  ScopedEnv level_{"YZ_LOG_LEVEL", ""};
  // Members are built in declaration order, so the capture begins only after both variables are
  // emptied, and it is torn down before they are restored.
  LogCapture capture_;
};

// 'd' stands for a digit, any other character for itself.
bool MatchesShape(const std::string& text, const std::string& shape) {
  // A text shorter than the shape fails at once, so the loop may read text[i] for each i below
  // shape.size(); a longer text passes on its prefix alone, so a shape ending in 'd' checks only
  // the first digit of the process id.
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// The result is "YYYY-MM-DD HH:MM:SS", 19 fixed-width, zero-padded characters, so plain string
// comparison with line.substr(0, 19) orders the seconds in time.
std::string UtcStamp(std::time_t t) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
  return buf;
}

// The text after "<time> <LEVEL> <pid>:<tid> " of a log-file line.
std::string FileLineText(const std::string& line) {
  // 24 is the width of "dddd-dd-dd dd:dd:dd.ddd " (23 characters and a blank); the loop then skips
  // the level and the "<pid>:<tid>" field, so "... INFO 12:34 text" yields "text".
  std::size_t pos = 24;  // past the stamp and its blank
  for (int fields = 0; fields < 2 && pos != std::string::npos; ++fields) {
    pos = line.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  // A line missing either blank gives an empty text rather than a throw from substr.
  return pos == std::string::npos ? std::string() : line.substr(pos);
}

// Captured lines are "YZTradeMng <LEVEL> <text>", with no time or ids; an empty expansion still
// leaves the blank after the level.
TEST_F(MngLog, EachCallIsOneCapturedLineOfItsLevel) {
  LogDebug("CYZTradeComm::Connect step=%d", 1);
  LogInfo("CYZTradeComm::SendSync 发送数据 hCom=%d, lFuncID=%d, socket=%x, size=%d", 3, 256, 0x1f4,
          40);
  // 4000000000 is above the largest signed 32-bit value, so a signed or truncated conversion would
  // show a different number.
  LogWarning("[CYZSocket::Recv] %lu %s", 4000000000UL, "超时");
  LogError("%s", "");
  const Lines expected = {
      "YZTradeMng DEBUG CYZTradeComm::Connect step=1",
      // The GBK bytes of the literal pass unchanged.
      "YZTradeMng INFO CYZTradeComm::SendSync \xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD hCom=3, "
      "lFuncID=256, socket=1f4, size=40",
      "YZTradeMng WARNING [CYZSocket::Recv] 4000000000 \xB3\xAC\xCA\xB1",
      "YZTradeMng ERROR ",
  };
  EXPECT_EQ(capture_.Lines(), expected);
}

TEST_F(MngLog, FormatsTheStandardConversions) {
  // The header declares gnu_printf, so the Windows build must format the C99
  // conversions too, not only those of the Microsoft runtime.
  LogInfo("%d|%i|%u|%x|%X|%o|%c|%%|%5s|%-4d|%05d|%.3s", -7, 8, 4294967295U, 0xbeef, 0xbeef, 8,
          'Z', "ab", 12, 42, "abcdef");
  // The values sit at the edges of their types: 18446744073709551615 is the largest unsigned long
  // long, and (signed char)-1 through %hhd must print -1, not 255.
  LogInfo("%lld|%llu|%zu|%hhd|%hd|%lu", -9000000000LL, 18446744073709551615ULL,
          static_cast<std::size_t>(123), static_cast<signed char>(-1), static_cast<short>(-300),
          1UL);
  LogInfo("%.2f|%g|%e", 3.14159, 0.5, 1.0);
  EXPECT_EQ(capture_.Texts("YZTradeMng", "INFO"),
            (Lines{"-7|8|4294967295|beef|BEEF|10|Z|%|   ab|12  |00042|abc",
                   "-9000000000|18446744073709551615|123|-1|-300|1", "3.14|0.5|1.000000e+00"}));
}

// The capture receives every level whatever the setting; the file keeps the set level and above,
// with names taken in any case, "warn" equal to "warning", and an empty or unknown name such as
// "verbose" acting as info.
TEST_F(MngLog, LevelSettingFiltersTheFileButNotTheCapture) {
  struct Case {
    const char* setting;
    bool debug, info, warning, error;
  };
  const Case cases[] = {
      {"", false, true, true, true},        {"debug", true, true, true, true},
      {"DEBUG", true, true, true, true},    {"info", false, true, true, true},
      {"warning", false, false, true, true}, {"Warning", false, false, true, true},
      {"warn", false, false, true, true},   {"error", false, false, false, true},
      {"ERROR", false, false, false, true}, {"verbose", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("YZ_LOG_LEVEL=") + c.setting);
    // A fresh folder per case leaves the file holding only this case's lines.
    TempDir dir;
    ScopedEnv logDir("YZ_LOG_DIR", dir.path().string());
    ScopedEnv level("YZ_LOG_LEVEL", c.setting);
    capture_.Clear();
    LogDebug("d");
    LogInfo("i");
    LogWarning("w");
    LogError("e");
    Lines expected;
    if (c.debug) expected.push_back("DEBUG d");
    if (c.info) expected.push_back("INFO i");
    if (c.warning) expected.push_back("WARNING w");
    if (c.error) expected.push_back("ERROR e");
    Lines got;
    for (const std::string& line : ReadLines(dir.path() / "YZTradeMng.log")) {
      // Index 10 is the blank between date and time, so searching from 11 finds the blank after
      // the milliseconds, at 23; the level starts at 24.
      const std::size_t level_at = line.find(' ', 11) + 1;  // past date and time
      const std::size_t level_end = line.find(' ', level_at);
      got.push_back(line.substr(level_at, level_end - level_at) + " " + FileLineText(line));
    }
    EXPECT_EQ(got, expected);
    // The same four captured lines in every case show the level variable never reaches the
    // capture.
    EXPECT_EQ(capture_.Lines(), (Lines{"YZTradeMng DEBUG d", "YZTradeMng INFO i",
                                       "YZTradeMng WARNING w", "YZTradeMng ERROR e"}));
  }
}

TEST_F(MngLog, FileLinesCarryUtcTimeLevelIdsAndAreAppended) {
  TempDir dir;
  // A missing folder is created; a trailing separator names the same folder.
  const std::filesystem::path folder = dir.path() / "sub" / "logs";
  {
    ScopedEnv logDir("YZ_LOG_DIR", folder.string());
    // The fine clock the log reads: time() may lag it by a tick of the
    // coarse clock, a second early when a second begins in between.
    const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    LogWarning("CYzProxySock::Connect 代理 %d", 5);
    const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const Lines lines = ReadLines(folder / "YZTradeMng.log");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // "WARNING d" also fixes the level's place: the ids start at 24 + 8 = 32.
    ASSERT_TRUE(MatchesShape(line, "dddd-dd-dd dd:dd:dd.ddd WARNING d")) << line;
    const std::string stamp = line.substr(0, 19);
    EXPECT_LE(UtcStamp(before), stamp);
    EXPECT_GE(UtcStamp(after), stamp);
    // "<pid>:<tid> " then the text.
    const std::size_t ids = 32;
    // The process id runs from 32 to the colon, the thread id from the colon to the next blank.
    const std::size_t colon = line.find(':', ids);
    const std::size_t blank = line.find(' ', ids);
    ASSERT_NE(colon, std::string::npos);
    ASSERT_LT(colon, blank);
    // Together these two checks require both ids to be digits only, with nothing between them but
    // the colon.
    EXPECT_EQ(line.find_first_not_of("0123456789", ids), colon);
    EXPECT_EQ(line.find_first_not_of("0123456789", colon + 1), blank);
    // The OS ids, as ps and a debugger show them.
    EXPECT_EQ(line.substr(ids, colon - ids), std::to_string(yz::plat::current_process_id()));
    EXPECT_EQ(line.substr(colon + 1, blank - colon - 1), std::to_string(yz::plat::current_thread_id()));
    EXPECT_EQ(line.substr(blank + 1), "CYzProxySock::Connect \xB4\xFA\xC0\xED 5");
  }
  {
    // The trailing separator must still name the same file, and the entry is appended, giving two
    // lines.
    ScopedEnv logDir("YZ_LOG_DIR", folder.string() + "/");
    LogError("second");
  }
  const Lines lines = ReadLines(folder / "YZTradeMng.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(FileLineText(lines[1]), "second");
  EXPECT_TRUE(MatchesShape(lines[1], "dddd-dd-dd dd:dd:dd.ddd ERROR d")) << lines[1];
}

// Texts are cut to at most 4096 bytes; a double-byte character that would cross the bound is
// dropped whole: 4095 'a' plus one character is 4097 bytes, so only the 4095 'a' stay, and "odd
// start" keeps 1 + 2 * 2047 = 4095 bytes.
TEST_F(MngLog, OverLongTextsAreCutOnWholeGbkCharacters) {
  const std::string zhong = "\xD6\xD0";  // one GBK character
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const std::string a4094(4094, 'a'), a4095(4095, 'a'), a4096(4096, 'a');
  const Case cases[] = {
      {"exactly the bound", a4096, a4096},
      {"one byte over", a4096 + "b", a4096},
      {"far over", std::string(20000, 'x'), std::string(4096, 'x')},
      {"character ends at the bound", a4094 + zhong, a4094 + zhong},
      {"character straddles the bound", a4095 + zhong, a4095},
      {"characters after the bound", a4094 + zhong + zhong, a4094 + zhong},
      {"only double-byte characters", repeat(zhong, 3000), repeat(zhong, 2048)},
      {"odd start", "a" + repeat(zhong, 3000), "a" + repeat(zhong, 2047)},
  };
  TempDir dir;
  ScopedEnv logDir("YZ_LOG_DIR", dir.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    // Removing the file makes each case read back exactly one line.
    std::filesystem::remove(dir.path() / "YZTradeMng.log");
    LogInfo("%s", c.text.c_str());
    EXPECT_EQ(capture_.Texts("YZTradeMng", "INFO"), Lines{c.expected});
    const Lines file = ReadLines(dir.path() / "YZTradeMng.log");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(FileLineText(file[0]), c.expected);
  }
  // The cut applies to the expansion, not to the arguments alone.
  capture_.Clear();
  // The expansion is 4999 zeros and a "1"; the cut at 4096 keeps zeros only, dropping the digit.
  LogError("%05000d", 1);
  EXPECT_EQ(capture_.Texts("YZTradeMng", "ERROR"), Lines{std::string(4096, '0')});
}

TEST_F(MngLog, LineBreaksInsideATextStayOnOneLine) {
  // Each CR and each LF becomes one blank, so "\r\n" gives two blanks and the trailing "\n" from
  // %s gives the last.
  LogInfo("a\nb\r\nc%s", "\n");
  EXPECT_EQ(capture_.Lines(), Lines{"YZTradeMng INFO a b  c "});
}

TEST_F(MngLog, NullFormatWritesNothing) {
  // Through a pointer, so that -Wformat does not see the literal null.
  void (*const log)(const char*, ...) = &LogError;
  // The null call must add no line and leave the next call unharmed.
  log(nullptr);
  LogError("after");
  EXPECT_EQ(capture_.Lines(), Lines{"YZTradeMng ERROR after"});
}

// The capture variable is read on each call: while the inner capture lives, "two" goes only there,
// and with it empty "four" goes nowhere.
TEST_F(MngLog, CaptureFollowsTheVariableOnEveryCall) {
  LogInfo("one");
  {
    LogCapture inner;
    LogInfo("two");
    EXPECT_EQ(inner.Lines(), Lines{"YZTradeMng INFO two"});
  }
  LogInfo("three");
  {
    ScopedEnv off("YZ_LOG_CAPTURE", "");
    LogInfo("four");
  }
  EXPECT_EQ(capture_.Lines(), (Lines{"YZTradeMng INFO one", "YZTradeMng INFO three"}));
}

TEST_F(MngLog, ConcurrentEntriesStayWholeAndComplete) {
  TempDir dir;
  ScopedEnv logDir("YZ_LOG_DIR", dir.path().string());
  // 8 threads of 150 entries give 1200 lines, each over 1500 bytes.
  constexpr int kThreads = 8, kEntries = 150;
  // Long entries make a torn write or a missing lock visible.
  const std::string pad(1500, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &pad] {
      for (int i = 0; i < kEntries; ++i) LogInfo("t=%d i=%d %s", t, i, pad.c_str());
    });
  for (auto& th : threads) th.join();

  // Each source must hold every entry once, whole, and in order within its thread; interleaving
  // across threads is allowed.
  auto check = [&](const Lines& texts) {
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEntries));
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
      int t = -1, i = -1, used = 0;
      // %n records how far the two numbers reached, so the remainder must equal pad exactly; a
      // torn or merged line fails here.
      ASSERT_EQ(std::sscanf(text.c_str(), "t=%d i=%d %n", &t, &i, &used), 2) << text;
      ASSERT_TRUE(t >= 0 && t < kThreads) << text;
      EXPECT_EQ(i, next[t]++) << "entries of one thread out of order";
      EXPECT_EQ(text.substr(static_cast<std::size_t>(used)), pad);
    }
  };
  // Both the capture and the log file must pass the same check.
  check(capture_.Texts("YZTradeMng", "INFO"));
  Lines fileTexts;
  for (const std::string& line : ReadLines(dir.path() / "YZTradeMng.log"))
    fileTexts.push_back(FileLineText(line));
  check(fileTexts);
}

}  // namespace

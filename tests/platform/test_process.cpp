// Processes: the test binary starts itself in a helper mode
// ("--helper <mode> ...") and checks what the child saw and how it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/process.h>
#include <yz/platform/socket.h>
#include <yz/platform/temp_dir.h>

#include "peer_echo.h"
#include "peer_process.h"
#include "yz_test.h"

namespace plat = yz::plat;
using yz::test::Hex;
using yz::test::kWaitMs;
using yz::test::Scaled;
using yz::test::TempFolder;

namespace {

// ---- the helper side -------------------------------------------------------

int RunHelper(const std::vector<std::string>& a) {
  const std::string mode = a.empty() ? "" : a[0];
  if (mode == "exit" && a.size() == 2) return std::stoi(a[1]);
  if (mode == "sleep") {
    // Ended by the test; the bound only keeps a lost helper from staying.
    std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(120000)));
    return 0;
  }
  if (mode == "args") {
    for (std::size_t i = 1; i < a.size(); ++i) std::cout << "[" << Hex(a[i]) << "]\n";
    std::cout.flush();
    return 0;
  }
  if (mode == "touch" && a.size() == 2) {
    // A relative name: lands in the current folder.
    return plat::write_file(a[1], "here", 4) ? 0 : 1;
  }
  if (mode == "cat") {
    std::string text;
    for (int c; (c = std::fgetc(stdin)) != EOF;) text += static_cast<char>(c);
    std::cout << Hex(text);
    return 0;
  }
  if (mode == "streams") {
    std::fputs("to stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("to stderr\n", stderr);
    std::fflush(stderr);
    return 0;
  }
  if (mode == "handles" && a.size() == 3) {
    // The parent's listening socket, by its handle value: usable here only
    // when it was inherited.
    yz::test::StartSockets();
    const plat::SOCKET s = static_cast<plat::SOCKET>(std::stoull(a[1]));
    plat::sockaddr_storage addr{};
    int len = sizeof addr;
    if (plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&addr), &len) == 0) return 3;
    // Linux: nothing but stdin, stdout, stderr and the listing's own folder.
    // (Under wine the folder lists wine's own descriptors.)
    std::vector<plat::DirEntry> fds;
    if (a[2] == "count-fds" && plat::list_dir("/proc/self/fd", fds)) {
      std::cout << fds.size() << "\n";
      if (fds.size() > 4) return 4;
    }
    return 0;
  }
  std::cerr << "unknown helper mode\n";
  return 100;
}

// ---- the test side ---------------------------------------------------------

std::string Self() { return plat::executable_path(); }

std::vector<std::string> HelperArgs(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "--helper");
  return rest;
}

// Runs a helper to its end; its exit code, output in *out when given.
uint32_t RunToEnd(const std::vector<std::string>& rest, std::string* out = nullptr,
                  plat::ProcessOptions o = {}) {
  TempFolder folder;
  const std::string log = folder.File("out.txt");
  if (out) o.out = plat::StdStream::File(log);
  plat::Process p;
  std::error_code ec;
  if (!p.start(Self(), HelperArgs(rest), o, &ec)) {
    ADD_FAILURE() << "start: " << ec.message();
    return 0xFFFFFFFFu;
  }
  if (!p.wait(Scaled(kWaitMs))) {
    ADD_FAILURE() << "helper did not end";
    p.kill();
    p.wait(Scaled(kWaitMs));
  }
  if (out) *out = folder.Read("out.txt");
  return p.exit_code().value_or(0xFFFFFFFFu);
}

TEST(CommandLine, BuildsTheLineTheRulesSplitBack) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "prog"
  };
  const Case cases[] = {
      {{}, ""},
      {{"plain"}, " plain"},
      {{""}, " \"\""},
      {{"with space"}, " \"with space\""},
      {{"tab\there"}, " \"tab\there\""},
      {{"a\"b"}, " \"a\\\"b\""},
      {{"trailing\\"}, " trailing\\"},
      {{"trailing space\\"}, " \"trailing space\\\\\""},
      {{"C:\\Program Files\\x\\"}, " \"C:\\Program Files\\x\\\\\""},
      {{"\\\\server\\share"}, " \\\\server\\share"},
      {{"a\\\\\"b"}, " \"a\\\\\\\\\\\"b\""},
      {{"\""}, " \"\\\"\""},
      {{"x", "", "y z"}, " x \"\" \"y z\""},
  };
  for (const auto& c : cases) {
    auto line = plat::build_command_line("prog", c.args);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "prog" + c.line);
    auto back = plat::split_command_line(*line);
    ASSERT_TRUE(back);
    std::vector<std::string> want{"prog"};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(*back, want) << *line;
  }
  // The program is quoted only when it holds a blank, and is taken to the
  // next quote without escapes.
  EXPECT_EQ(*plat::build_command_line("C:\\Program Files\\a.exe", {}), "\"C:\\Program Files\\a.exe\"");
  EXPECT_EQ(*plat::build_command_line("C:\\dir\\", {"x"}), "C:\\dir\\ x");
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    std::string line;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"p", {"p"}},
      {"\"C:\\a b\\p.exe\" x", {"C:\\a b\\p.exe", "x"}},
      {"C:\\dir\\\"x\" y", {"C:\\dir\\\"x\"", "y"}},  // the program: to the first blank, quotes and all
      {"p a\\\\b", {"p", "a\\\\b"}},                     // backslashes alone stay
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},               // 2n + quote: n and a delimiter
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},                 // 2n+1 + quote: n and a quote
      {"p \"a\"\"b\"", {"p", "a\"b"}},                   // "" inside quotes
      {"p a\"b c\"d e", {"p", "ab cd", "e"}},           // quotes inside an item
      {"p  x\t\ty  ", {"p", "x", "y"}},
      {"p \"\"", {"p", ""}},
      {"p \"open", {"p", "open"}},
  };
  for (const auto& c : cases) {
    auto items = plat::split_command_line(c.line);
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, c.items) << c.line;
  }
}

TEST(CommandLine, GbkTrailBackslashIsNoEscape) {
  // 0x5C as the second byte of a GBK character is not a backslash.
  const std::string name = "\xD5\x5C\" \"";  // a character with trail byte 0x5C, then quotes
  auto line = plat::build_command_line("p", {name});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "p \"\xD5\x5C\\\" \\\"\"");
  EXPECT_EQ(*plat::split_command_line(*line), (std::vector<std::string>{"p", name}));
}

TEST(Process, ReportsTheExitCode) {
  for (int code : {0, 1, 3, 42, 255}) EXPECT_EQ(RunToEnd({"exit", std::to_string(code)}), uint32_t(code));
}

TEST(Process, WaitTimesOutWhileTheChildRunsAndKillEndsIt) {
  plat::Process p;
  ASSERT_TRUE(p.start(Self(), HelperArgs({"sleep"})));
  EXPECT_TRUE(p.valid());
  EXPECT_NE(p.id(), 0u);
  EXPECT_NE(p.id(), plat::current_process_id());
  const auto before = yz::test::Clock::now();
  EXPECT_FALSE(p.wait(100));
  // Windows' wait may end up to one timer tick early.
  EXPECT_GE(yz::test::MsSince(before), 84);
  EXPECT_TRUE(p.running());
  EXPECT_FALSE(p.exit_code());
  ASSERT_TRUE(p.kill());
  ASSERT_TRUE(p.wait(Scaled(kWaitMs)));
  EXPECT_FALSE(p.running());
  EXPECT_EQ(p.exit_code(), plat::kKilledExitCode);
  EXPECT_TRUE(p.kill());  // it has ended: nothing to do
}

TEST(Process, EndsAProcessById) {
  plat::Process p;
  ASSERT_TRUE(p.start(Self(), HelperArgs({"sleep"})));
  ASSERT_TRUE(plat::kill_process(p.id()));
  ASSERT_TRUE(p.wait(Scaled(kWaitMs)));
  EXPECT_EQ(p.exit_code(), plat::kKilledExitCode);
  std::error_code ec;
  EXPECT_FALSE(plat::kill_process(0x7FFFFFF0u, &ec));
  EXPECT_TRUE(ec);
}

TEST(Process, ArgumentsReachTheChildAsGiven) {
  const std::vector<std::string> args{
      "plain", "", "with space", "  lead and trail  ", "quote\"inside", "\"", "trailing\\",
      "trailing space\\", "back\\\\slash\"quote", "\\\\server\\share\\", "tab\there", "a\\\\\"b c\\",
      "%PATH%", "$HOME", "*", "x;y&z|w", "'single'"};
  std::vector<std::string> rest{"args"};
  rest.insert(rest.end(), args.begin(), args.end());
  std::string out;
  ASSERT_EQ(RunToEnd(rest, &out), 0u);
  std::string want;
  for (const auto& a : args) want += "[" + Hex(a) + "]\n";
  // The CRT may write "\r\n" for each line end on Windows.
  std::string got;
  for (char c : out)
    if (c != '\r') got += c;
  EXPECT_EQ(got, want);
}

TEST(Process, ChildRunsInTheWorkingFolder) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  plat::ProcessOptions o;
  o.working_dir = folder.path();
  EXPECT_EQ(RunToEnd({"touch", "made-here.txt"}, nullptr, o), 0u);
  EXPECT_EQ(folder.Read("made-here.txt"), "here");
}

TEST(Process, RedirectsStreamsToFilesOrNull) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  {
    plat::ProcessOptions o;
    o.out = plat::StdStream::File(folder.File("both.txt"));
    o.err = plat::StdStream::File(folder.File("both.txt"));
    EXPECT_EQ(RunToEnd({"streams"}, nullptr, o), 0u);
    std::string both = folder.Read("both.txt");
    EXPECT_NE(both.find("to stdout"), std::string::npos) << both;
    EXPECT_NE(both.find("to stderr"), std::string::npos) << both;
  }
  {
    plat::ProcessOptions o;
    o.out = plat::StdStream::Null();
    o.err = plat::StdStream::File(folder.File("err.txt"));
    EXPECT_EQ(RunToEnd({"streams"}, nullptr, o), 0u);
    EXPECT_EQ(folder.Read("err.txt").substr(0, 9), "to stderr");
  }
}

TEST(Process, ReadsStdinFromAFileOrNothing) {
  TempFolder folder;
  plat::ProcessOptions o;
  o.in = plat::StdStream::File(folder.Write("in.bin", std::string("line 1\nbytes \0\xff", 15)));
  std::string out;
  EXPECT_EQ(RunToEnd({"cat"}, &out, o), 0u);
  EXPECT_EQ(out, Hex(std::string("line 1\nbytes \0\xff", 15)));
  // Redirecting stdout alone leaves stdin empty, not the test's own.
  EXPECT_EQ(RunToEnd({"cat"}, &out), 0u);
  EXPECT_EQ(out, "");
  // A missing input file fails the start.
  o.in = plat::StdStream::File(folder.File("missing.bin"));
  plat::Process p;
  std::error_code ec;
  EXPECT_FALSE(p.start(Self(), HelperArgs({"cat"}), o, &ec));
  EXPECT_TRUE(plat::error_is_not_found(ec)) << ec.message();
}

TEST(Process, ChildInheritsNoHandle) {
  yz::test::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  // A C stream opens its file without close-on-exec.
  TempFolder folder;
  const std::string path = folder.Write("open.txt", "x");
  std::FILE* open_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(open_file, nullptr);
  for (bool redirect : {false, true}) {
    plat::ProcessOptions o;
    std::string out;
    if (redirect) o.err = plat::StdStream::Null();
    const char* fds = plat::kPathSep == '/' ? "count-fds" : "-";
    EXPECT_EQ(RunToEnd({"handles", std::to_string(listener.handle()), fds}, redirect ? &out : nullptr, o), 0u)
        << "redirect " << redirect << ": " << out;
  }
  std::fclose(open_file);
}

TEST(Process, RefusesWhatCannotBePassed) {
  plat::Process p;
  std::error_code ec;
  EXPECT_FALSE(p.start("", {}, {}, &ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(p.start("a\"b", {}, {}, &ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(p.start(Self(), {std::string("nul\0inside", 10)}, {}, &ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(p.start(Self(), {"\x81"}, {}, &ec));  // half a GBK character
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_FALSE(p.valid());

  TempFolder folder;
  EXPECT_FALSE(p.start(folder.File("missing.exe"), {}, {}, &ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(plat::error_is_not_found(ec)) << ec.message();
  EXPECT_FALSE(p.valid());

  // One child at a time per object.
  ASSERT_TRUE(p.start(Self(), HelperArgs({"sleep"})));
  EXPECT_FALSE(p.start(Self(), HelperArgs({"exit", "0"}), {}, &ec));
  EXPECT_TRUE(p.running());
  p.kill();
  EXPECT_TRUE(p.wait(Scaled(kWaitMs)));
  // Once it ended the object may start the next.
  ASSERT_TRUE(p.start(Self(), HelperArgs({"exit", "7"})));
  ASSERT_TRUE(p.wait(Scaled(kWaitMs)));
  EXPECT_EQ(p.exit_code(), 7u);
}

TEST(Process, MovesAndReleases) {
  plat::Process a;
  ASSERT_TRUE(a.start(Self(), HelperArgs({"exit", "5"})));
  const uint32_t id = a.id();
  plat::Process b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.id(), id);
  ASSERT_TRUE(b.wait(plat::kWaitForever));
  EXPECT_EQ(b.exit_code(), 5u);
  b.release();
  EXPECT_FALSE(b.valid());
  EXPECT_FALSE(b.wait(0));
  EXPECT_FALSE(b.exit_code());
}

TEST(ProcessMemory, PeakHoldsTheHighestResidentSet) {
  // Every page of the block written: it is resident while held, and the
  // peak still counts it once the block is given back.  (The peak is
  // compared with the block, not with an earlier resident figure: Linux
  // brings its high-water mark up to date lazily.)
  constexpr std::size_t kBlockKib = 64 * 1024;
  {
    std::vector<unsigned char> block(kBlockKib * 1024, 1);
    EXPECT_GE(plat::resident_memory_kib(), kBlockKib);
    EXPECT_GE(plat::peak_resident_memory_kib(), kBlockKib);
    EXPECT_EQ(block[kBlockKib * 1024 - 1], 1);
  }
  EXPECT_GE(plat::peak_resident_memory_kib(), kBlockKib);
}

TEST(TempDir, GivesAFreshFolderEachTime) {
  std::error_code ec;
  const std::string base = plat::temp_dir(&ec);
  ASSERT_FALSE(base.empty()) << ec.message();
  EXPECT_TRUE(plat::is_directory(base));
  const std::string a = plat::create_temp_dir("yz-proc-", &ec);
  const std::string b = plat::create_temp_dir("yz-proc-", &ec);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.compare(0, base.size(), base), 0);
  std::vector<plat::DirEntry> entries;
  EXPECT_TRUE(plat::list_dir(a, entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(plat::remove_tree(a));
  EXPECT_TRUE(plat::remove_tree(b));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--helper")
    return RunHelper(std::vector<std::string>(argv + 2, argv + argc));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// broker_sim: starts with the default scenario, prints one line per front,
// and ends when its input ends; a bad scenario is named and ends it with
// code 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "yz/platform/process.h"
#include "yz/platform/temp_dir.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace YZ_TEST_UNIT {

// Reads the whole file in binary mode through its stream buffer; a file that cannot be opened
// gives an empty string, so a failed run still prints something after the assertion.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder, removed with what the test left in it.
struct TempFolder {
  // An empty path means the folder could not be made; each test asserts on this before use, and
  // the destructor then removes nothing.
  std::string path = yz::plat::create_temp_dir("yzbroker");
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Runs broker_sim with a null stdin, so its input ends at once and it should exit by itself.
// Stdout and stderr go to the given files. The result is the exit code, -1 if the scaled wait runs
// out and the process is killed, or 999 if no code is reported.
int RunConsole(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  yz::plat::ProcessOptions o;
  o.in = yz::plat::StdStream::Null();
  o.out = yz::plat::StdStream::File(out);
  o.err = yz::plat::StdStream::File(err);
  yz::plat::Process p;
  std::error_code ec;
  EXPECT_TRUE(p.start(yz::test::BinDir() + "/broker_sim", args, o, &ec)) << ec.message();
  if (!p.wait(yz::test::Scaled(20000))) {
    p.kill();
    return -1;
  }
  return static_cast<int>(p.exit_code().value_or(999));
}

TEST(BrokerConsole, PrintsItsFrontsAndEndsWithItsInput) {
  TempFolder tmp;
  const std::string& dir = tmp.path;
  ASSERT_FALSE(dir.empty());
  const std::string out = dir + "/out.txt", err = dir + "/err.txt";
  ASSERT_EQ(RunConsole({}, out, err), 0) << ReadAll(err);
  const std::string text = ReadAll(out);
  // rfind with position 0 only matches at the start, so this asserts that the output begins with
  // front 1.
  EXPECT_EQ(text.rfind("front 1 tcp://127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find("\nfront 2 tcp://127.0.0.1:"), std::string::npos) << text;
}

TEST(BrokerConsole, ABadScenarioIsNamedAndEndsWithCodeTwo) {
  TempFolder tmp;
  const std::string& dir = tmp.path;
  ASSERT_FALSE(dir.empty());
  const std::string scenario = dir + "/bad.txt", out = dir + "/out.txt", err = dir + "/err.txt";
  std::ofstream(scenario) << "day 20261215\nfront udp\n";
  EXPECT_EQ(RunConsole({scenario}, out, err), 2);
  EXPECT_NE(ReadAll(err).find(scenario + ": line 2"), std::string::npos) << ReadAll(err);
}

}  // namespace

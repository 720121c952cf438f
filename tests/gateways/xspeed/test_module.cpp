// The YZTradeXSpeedStock module itself: its dynamic symbol table holds
// exactly the ten exports, and a Python ctypes host drives them, beside the
// fake XSpeed plug-in, against the simulated broker this binary hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "peer_process.h"
#include "xspeed_world.h"
#include "yz/gateway/plugin_api.h"
#include "yz_test_paths.h"

#ifndef YZ_ASAN_RUNTIME
#define YZ_ASAN_RUNTIME ""
#endif

namespace YZ_TEST_UNIT {

std::string ModulePath() { return yz::test::BinDir() + "/YZTradeXSpeedStock.so"; }

TEST(XSpeedModule, DynamicSymbolsAreTheTenExports) {
  const std::string nm = yz::test::FindProgram("nm");
  YZ_REQUIRE_PEER(!nm.empty(), "nm");
  const yz::test::RunResult r = yz::test::RunProgram(nm, {"-D", "--defined-only", ModulePath()});
  ASSERT_TRUE(r.ok()) << r.output;
  std::vector<std::string> names;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string addr, type, name;
    w >> addr >> type >> name;
    if (type == "A") continue;  // the version node
    names.push_back(name.substr(0, name.find('@')));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> want(std::begin(yz::gateway::kGatewayExports), std::end(yz::gateway::kGatewayExports));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want) << r.output;
}

class XSpeedModuleHost : public yz::test::XSpeedWorld {};

TEST_F(XSpeedModuleHost, PythonCtypesHost) {
  const std::string python = yz::test::FindPython("ctypes");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with ctypes");
  yz::test::TempFolder tmp("yz-xsctypes-");
  const std::string account = tmp.Write("account.bin", yz::test::MakePack({{{"Account", "s1"}, {"AccAtt", "0"}}}));
  const std::string servers = tmp.Write("servers.bin", yz::test::MakePack({Server("f1")}));
  // A sanitized module needs its runtime first in a Python process.
  std::unique_ptr<yz::test::ScopedEnv> preload, options;
  if (std::string(YZ_ASAN_RUNTIME).size() > 0) {
    preload = std::make_unique<yz::test::ScopedEnv>("LD_PRELOAD", YZ_ASAN_RUNTIME);
    options = std::make_unique<yz::test::ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0");
  }
  const yz::test::RunResult r = yz::test::RunProgram(
      python, {yz::test::SourceDir() + "/gateways/xspeed/ctypes_host.py", ModulePath(),
               yz::test::BinDir() + "/FakeXSpeed.so", tmp.path(), account, servers,
               std::to_string(yz::test::Scaled(yz::test::kWaitMs) / 1000.0)});
  EXPECT_TRUE(r.ok()) << r.output;
  const std::string find = yz::test::FindProgram("find");
  YZ_REQUIRE_PEER(!find.empty(), "find");
  const yz::test::RunResult dirs = yz::test::RunProgram(find, {tmp.path() + "/XSpeedStock", "-type", "d"});
  ASSERT_TRUE(dirs.ok()) << dirs.output;
  EXPECT_NE(dirs.output.find(tmp.path() + "/XSpeedStock/s1/flow\n"), std::string::npos) << dirs.output;
}

}  // namespace YZ_TEST_UNIT

// The YZThostFtdc module itself: its dynamic symbol table holds exactly the
// ten exports, and a Python ctypes host drives them against the simulated
// broker, which this test binary hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ctp/test_control.h"
#include "ctp_desk.h"
#include "../gateway_host.h"
#include "yz/ctp/app.h"
#include "yz/ctp/gateway.h"
#include "log_capture.h"
#include "peer_process.h"
#include "yz/platform/temp_dir.h"
#include "yz_test_paths.h"

#ifndef YZ_ASAN_RUNTIME
#define YZ_ASAN_RUNTIME ""
#endif

namespace {

std::string ModulePath() { return yz::test::BinDir() + "/YZThostFtdc.so"; }
std::string HostScript() { return yz::test::SourceDir() + "/gateways/ctp/ctypes_host.py"; }

TEST(CtpGatewayModule, DynamicSymbolsAreTheTenExports) {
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

TEST(CtpGatewayModule, PythonCtypesHost) {
  const std::string python = yz::test::FindPython("ctypes");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with ctypes");
  yz::sim::broker::BrokerOptions o;
  o.scenario = yz::test::CtpScenario();
  yz::sim::broker::Broker broker(o);
  std::string error;
  ASSERT_TRUE(broker.start(&error)) << error;
  std::string tcp;
  for (const std::string& a : broker.front_addresses()) {
    if (tcp.empty() && a.rfind("tcp://", 0) == 0) tcp = a;
  }
  ASSERT_FALSE(tcp.empty());
  const std::string host = tcp.substr(6, tcp.rfind(':') - 6);
  const std::string port = tcp.substr(tcp.rfind(':') + 1);
  yz::test::TempFolder tmp("yz-ctypes-");
  const std::string account = tmp.Write("account.bin", yz::test::MakePack({{{"Account", "8001"}, {"AccAtt", "3"}}}));
  const std::string servers = tmp.Write(
      "servers.bin",
      yz::test::MakePack({{{"ServerName", "f"}, {"ServerIP", host}, {"ServerPort", port}, {"CTPConnType", "0"}}}));
  // A sanitized module needs its runtime first in a Python process.
  std::unique_ptr<yz::test::ScopedEnv> preload, options;
  if (std::string(YZ_ASAN_RUNTIME).size() > 0) {
    preload = std::make_unique<yz::test::ScopedEnv>("LD_PRELOAD", YZ_ASAN_RUNTIME);
    options = std::make_unique<yz::test::ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0");
  }
  const yz::test::RunResult r = yz::test::RunProgram(
      python, {HostScript(), ModulePath(), tmp.path(), account, servers,
               std::to_string(yz::test::Scaled(yz::test::kWaitMs) / 1000.0)});
  EXPECT_TRUE(r.ok()) << r.output;
  // The flow folder, as find lists it.
  const std::string find = yz::test::FindProgram("find");
  YZ_REQUIRE_PEER(!find.empty(), "find");
  const yz::test::RunResult dirs = yz::test::RunProgram(find, {tmp.path() + "/VUDER", "-type", "d"});
  ASSERT_TRUE(dirs.ok()) << dirs.output;
  EXPECT_NE(dirs.output.find(tmp.path() + "/VUDER/YZCTP/80013/td\n"), std::string::npos) << dirs.output;
}

}  // namespace

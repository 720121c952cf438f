// The tests every plug-in module shares, as typed suites a plug-in's program
// instantiates with a description of its module:
//  - GatewayModuleExports: the dynamic symbol table holds exactly the ten
//    exports.  Plugin::Module(): the module's file name in the binary folder.
//  - GatewayModuleCtypes: the Python ctypes host (ctypes_host.py) drives the
//    module against the simulated broker of Plugin::World, a fixture giving
//    Server(name) for its front.  Plugin also gives Account(), kServer, the
//    answers where plug-ins differ (kExpect, JSON as the host takes it), the
//    fake plug-in to agree with (Fake(), empty for none) and the flow folder
//    the session leaves (kFlowRoot, kFlow, below the module's folder).  The
//    session disconnects and connects again, kind 1 due within kReconnectMs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gw_pack.h"
#include "log_capture.h"
#include "peer_process.h"
#include "yz/gateway/plugin_api.h"
#include "yz_test.h"
#include "yz_test_paths.h"

#ifndef YZ_ASAN_RUNTIME
#define YZ_ASAN_RUNTIME ""
#endif

namespace yz::test {

template <class Plugin>
class GatewayModuleExports : public ::testing::Test {};
TYPED_TEST_SUITE_P(GatewayModuleExports);

TYPED_TEST_P(GatewayModuleExports, DynamicSymbolsAreTheTenExports) {
  const std::string module = BinDir() + "/" + TypeParam::Module();
  const std::string nm = FindProgram("nm");
  YZ_REQUIRE_PEER(!nm.empty(), "nm");
  const RunResult r = RunProgram(nm, {"-D", "--defined-only", module});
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

REGISTER_TYPED_TEST_SUITE_P(GatewayModuleExports, DynamicSymbolsAreTheTenExports);

// COM_DisConnect then COM_Connect on one instance reports kind 1 again
// within this time.
inline constexpr int kReconnectMs = 3000;

template <class Plugin>
class GatewayModuleCtypes : public Plugin::World {};
TYPED_TEST_SUITE_P(GatewayModuleCtypes);

TYPED_TEST_P(GatewayModuleCtypes, PythonCtypesHost) {
  const std::string python = FindPython("ctypes");
  YZ_REQUIRE_PEER(!python.empty(), "python3 with ctypes");
  TempFolder tmp("yz-ctypes-");
  const std::string account = tmp.Write("account.bin", MakePack({TypeParam::Account()}));
  const std::string servers = tmp.Write("servers.bin", MakePack({this->Server(TypeParam::kServer)}));
  // A sanitized module needs its runtime first in a Python process.
  std::unique_ptr<ScopedEnv> preload, options;
  if (std::string(YZ_ASAN_RUNTIME).size() > 0) {
    preload = std::make_unique<ScopedEnv>("LD_PRELOAD", YZ_ASAN_RUNTIME);
    options = std::make_unique<ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0");
  }
  std::vector<std::string> args = {SourceDir() + "/gateways/ctypes_host.py", BinDir() + "/" + TypeParam::Module(),
                                   tmp.path(), account, servers,
                                   std::to_string(Scaled(kWaitMs) / 1000.0),
                                   std::to_string(Scaled(kReconnectMs) / 1000.0), TypeParam::kExpect};
  if (!TypeParam::Fake().empty()) args.push_back(BinDir() + "/" + TypeParam::Fake());
  const RunResult r = RunProgram(python, args);
  EXPECT_TRUE(r.ok()) << r.output;
  // The flow folder, as find lists it.
  const std::string find = FindProgram("find");
  YZ_REQUIRE_PEER(!find.empty(), "find");
  const RunResult dirs = RunProgram(find, {tmp.path() + TypeParam::kFlowRoot, "-type", "d"});
  ASSERT_TRUE(dirs.ok()) << dirs.output;
  EXPECT_NE(dirs.output.find(tmp.path() + TypeParam::kFlow + "\n"), std::string::npos) << dirs.output;
}

REGISTER_TYPED_TEST_SUITE_P(GatewayModuleCtypes, PythonCtypesHost);

}  // namespace yz::test

// The YZTradeXSpeedStock module itself: its dynamic symbol table holds
// exactly the ten exports, and a Python ctypes host drives them, beside the
// fake XSpeed plug-in, against the simulated broker this binary hosts.
#include <gtest/gtest.h>

#include <string>

#include "../module_test.h"
#include "xspeed_world.h"

namespace YZ_TEST_UNIT {

struct XSpeedModule {
  using World = yz::test::XSpeedWorld;
  static std::string Module() { return "YZTradeXSpeedStock.so"; }
  static std::string Fake() { return "FakeXSpeed.so"; }
  static yz::test::Fields Account() { return {{"Account", "s1"}, {"AccAtt", "0"}}; }
  static constexpr const char* kServer = "f1";
  static constexpr const char* kExpect = R"json({
    "fixed": {"Initialize('')": 1, "Initialize": 1, "SetCallBack": 0, "SetData 4": 1, "SetData 1": 1,
              "DisConnect never connected": 1, "Delete": 1, "Delete again": 0, "Release with three": 0,
              "Connect after Release": -1, "COM_Delete unknown": 0, "COM_Connect unknown": -1},
    "SetCallBack": 0, "SetData 4": 1, "SetData 1": 1, "GetData longer than": 16,
    "DisConnect": 1, "Release": 0})json";
  static constexpr const char* kFlowRoot = "/XSpeedStock";
  static constexpr const char* kFlow = "/XSpeedStock/s1/flow";
};

}  // namespace YZ_TEST_UNIT

namespace yz::test {
INSTANTIATE_TYPED_TEST_SUITE_P(XSpeed, GatewayModuleExports, YZ_TEST_UNIT::XSpeedModule);
INSTANTIATE_TYPED_TEST_SUITE_P(XSpeed, GatewayModuleCtypes, YZ_TEST_UNIT::XSpeedModule);
}  // namespace yz::test

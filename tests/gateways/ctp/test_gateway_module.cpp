// The YZThostFtdc module itself: its dynamic symbol table holds exactly the
// ten exports, and a Python ctypes host drives them against the simulated
// broker, which this test binary hosts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../module_test.h"
#include "ctp/test_control.h"
#include "ctp_desk.h"
#include "yz/ctp/app.h"
#include "yz/ctp/gateway.h"
#include "yz/platform/temp_dir.h"

namespace {

// The simulated broker with the CTP scenario and its TCP front.
class CtpFront : public ::testing::Test {
 protected:
  void SetUp() override {
    yz::sim::broker::BrokerOptions o;
    o.scenario = yz::test::CtpScenario();
    broker_ = std::make_unique<yz::sim::broker::Broker>(o);
    std::string error;
    ASSERT_TRUE(broker_->start(&error)) << error;
    for (const std::string& a : broker_->front_addresses()) {
      if (tcp_.empty() && a.rfind("tcp://", 0) == 0) tcp_ = a;
    }
    ASSERT_FALSE(tcp_.empty());
  }
  yz::test::Fields Server(const std::string& name) const {
    const std::string host = tcp_.substr(6, tcp_.rfind(':') - 6);
    const std::string port = tcp_.substr(tcp_.rfind(':') + 1);
    return {{"ServerName", name}, {"ServerIP", host}, {"ServerPort", port}, {"CTPConnType", "0"}};
  }

  std::unique_ptr<yz::sim::broker::Broker> broker_;
  std::string tcp_;
};

struct CtpModule {
  using World = CtpFront;
  static std::string Module() { return "YZThostFtdc.so"; }
  static std::string Fake() { return {}; }
  static yz::test::Fields Account() { return {{"Account", "8001"}, {"AccAtt", "3"}}; }
  static constexpr const char* kServer = "f";
  static constexpr const char* kExpect = R"json({
    "Initialize('')": -1, "Create before Initialize": -2, "SetCallBack": 1, "second handle": true,
    "unknown": {"COM_SetData": -1, "COM_GetData": -1, "COM_Connect": -1, "COM_Send": -1,
                "COM_DisConnect": -1, "COM_Delete": 0},
    "SetData 4": -1, "SetData 3": -1, "SetData 1": -1, "GetData longer than": 0,
    "DisConnect never connected": -1, "DisConnect": -1, "Release": 1, "Create after Release": -2})json";
  static constexpr const char* kFlowRoot = "/VUDER";
  static constexpr const char* kFlow = "/VUDER/YZCTP/80013/td";
};

}  // namespace

namespace yz::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Ctp, GatewayModuleExports, CtpModule);
INSTANTIATE_TYPED_TEST_SUITE_P(Ctp, GatewayModuleCtypes, CtpModule);
}  // namespace yz::test

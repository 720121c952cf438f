// No freed heap block holds a password of a Kingstar session through the
// hub: login, a password change and a refused one, then COM_Delete.
#include <gtest/gtest.h>

#include "../hub_wipes.h"
#include "kingstar/test_control.h"
#include "yz/sim/broker/core.h"

namespace {

using namespace yz::test::wipes;

TEST(KsftHubWipes, NoFreedBlockHoldsASecret) {
  yz::test::HubRoad road;
  road.plugin = yz::sim::KsftPlugin();
  road.scenario = yz::test::Swapped(
      yz::sim::ScenarioFor(road.plugin, yz::sim::broker::Core::default_scenario()),
      {{"user 00001 broker=9999 password=123456", std::string("user 00001 broker=9999 password=") + kLoginPwd}});
  road.account = "00001";
  road.secrets = {kLoginPwd, kNewLoginPwd, kWrongPwd};
  road.steps = {
      {"login", 256, {{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", kLoginPwd}}, 0},
      {"password change", 272, {{"PwdType", "1"}, {"OldPwd", kLoginPwd}, {"NewPwd", kNewLoginPwd}}, 0},
      {"refused password change", 272, {{"PwdType", "1"}, {"OldPwd", kWrongPwd}, {"NewPwd", kLoginPwd}}, -1},
  };
  road.frontTiming = [] { KSFT_TestSetFrontTiming(50, 100, 400, yz::test::Scaled(1500)); };
  road.recorded = yz::test::RecordOf<KSFT_CallRecord>(&KSFT_TestCallAt);
  yz::test::RunHubWipes(road);
}

}  // namespace

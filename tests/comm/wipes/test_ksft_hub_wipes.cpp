// No freed heap block holds a password of a Kingstar session through the
// hub: login, a password change and a refused one, then COM_Delete.
#include <gtest/gtest.h>

#include "../hub_wipes.h"
#include "kingstar/test_control.h"
#include "yz/sim/broker/core.h"

namespace {

// The session's secrets, each unlike anything else the session carries.
constexpr char kLoginPwd[] = "Lg9wQz41";
constexpr char kNewLoginPwd[] = "Nw6hJc53";
constexpr char kWrongPwd[] = "Wr4gFd90";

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
  road.recorded = [] {
    std::vector<std::string> out;
    KSFT_CallRecord r;
    for (int i = 0; KSFT_TestCallAt(i, &r) == 0; ++i) out.emplace_back(r.data, static_cast<std::size_t>(r.size));
    return out;
  };
  yz::test::RunHubWipes(road);
}

}  // namespace

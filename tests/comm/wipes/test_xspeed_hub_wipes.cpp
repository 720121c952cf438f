// No freed heap block holds a password of an XSpeed stock session through
// the hub: login, a password change and a refused one, a transfer, then
// COM_Delete.
#include <gtest/gtest.h>

#include "../hub_wipes.h"
#include "dfitc/test_control.h"
#include "yz/sim/broker/core.h"

namespace {

using namespace yz::test::wipes;

TEST(XSpeedHubWipes, NoFreedBlockHoldsASecret) {
  yz::test::HubRoad road;
  road.plugin = yz::sim::XSpeedPlugin();
  road.scenario = yz::test::Swapped(yz::sim::broker::Core::default_securities_scenario(),
                                    {{"account 1001 kind=stock password=111111",
                                      std::string("account 1001 kind=stock password=") + kLoginPwd}});
  road.account = "1001";
  road.accAtt = 0;
  road.secrets = {kLoginPwd, kNewLoginPwd, kWrongPwd, kFundPwd};
  road.steps = {
      {"login", 256, {{"Account", "1001"}, {"TradePwd", kLoginPwd}}, 0},
      {"password change", 272, {{"PwdType", "0"}, {"OldPwd", kLoginPwd}, {"NewPwd", kNewLoginPwd}}, 0},
      {"refused password change", 272, {{"PwdType", "0"}, {"OldPwd", kWrongPwd}, {"NewPwd", kLoginPwd}}, -1},
      {"transfer", 2304,
       {{"MoneyType", "1"}, {"FundMoney", "1000.00"}, {"TransferDir", "1"}, {"FundPwd", kFundPwd}},
       0},
  };
  road.frontTiming = [] { YZDFITC_TestSetFrontTiming(50, 100, yz::test::Scaled(1500)); };
  road.recorded = yz::test::RecordOf<YZDFITC_RequestRecord>(&YZDFITC_TestRequestAt);
  yz::test::RunHubWipes(road);
}

}  // namespace

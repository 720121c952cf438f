// No freed heap block holds a password or the authentication code of a CTP
// session through the hub: login, password changes, transfers and a bank
// balance, accepted and refused, then COM_Delete.
#include <gtest/gtest.h>

#include "../hub_wipes.h"
#include "ctp/test_control.h"
#include "yz/sim/broker/core.h"

namespace {

using namespace yz::test::wipes;

TEST(CtpHubWipes, NoFreedBlockHoldsASecret) {
  yz::test::HubRoad road;
  road.plugin = yz::sim::CtpPlugin();
  road.scenario = WithCtpSecrets(yz::sim::broker::Core::default_scenario());
  road.account = "00001";
  road.secrets = {kLoginPwd, kNewLoginPwd, kFundPwd, kWrongPwd, kBankPwd, kAuthCode};
  road.steps = CtpSteps();
  road.frontTiming = [] { YZCTP_TestSetFrontTiming(50, 100, 400, yz::test::Scaled(1500)); };
  road.recorded = yz::test::RecordOf<YZCTP_RequestRecord>(&YZCTP_TestRequestAt);
  yz::test::RunHubWipes(road);
}

}  // namespace

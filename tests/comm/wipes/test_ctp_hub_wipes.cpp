// No freed heap block holds a password or the authentication code of a CTP
// session through the hub: login, password changes, transfers and a bank
// balance, accepted and refused, then COM_Delete.
#include <gtest/gtest.h>

#include "../hub_wipes.h"
#include "ctp/test_control.h"
#include "yz/sim/broker/core.h"

namespace {

// The session's secrets, each unlike anything else the session carries.
constexpr char kLoginPwd[] = "Lg9wQz41";
constexpr char kNewLoginPwd[] = "Nw6hJc53";
constexpr char kFundPwd[] = "Fd3kMv72";
constexpr char kWrongFundPwd[] = "Wr4gFd90";
constexpr char kBankPwd[] = "Bk5tRn68";
constexpr char kAuthCode[] = "AuZ8pY3xQ7mK2sV9";

TEST(CtpHubWipes, NoFreedBlockHoldsASecret) {
  yz::test::HubRoad road;
  road.plugin = yz::sim::CtpPlugin();
  road.scenario = yz::test::Swapped(
      yz::sim::broker::Core::default_scenario(),
      {{"user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000",
        std::string("user 00001 broker=9999 password=") + kLoginPwd + " app=yz_app auth=" + kAuthCode},
       {"name=模拟客户 password=123456", std::string("name=模拟客户 password=") + kFundPwd},
       {"account=6222000000000001 password=654321", std::string("account=6222000000000001 password=") + kBankPwd}});
  road.account = "00001";
  road.secrets = {kLoginPwd, kNewLoginPwd, kFundPwd, kWrongFundPwd, kBankPwd, kAuthCode};
  auto transfer = [](const char* fundPwd) {
    return yz::sim::PluginFields{{"BankID", "1"},   {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd},
                              {"FundPwd", fundPwd}, {"Money", "100"}, {"Method", "1"}, {"MoneyType", "1"}};
  };
  road.steps = {
      {"login", 256,
       {{"BROKER", "9999"},
        {"Account", "00001"},
        {"TradePwd", kLoginPwd},
        {"AppID", "yz_app"},
        {"AuthCode", kAuthCode},
        {"ProductInfo", "YZTEST"}},
       0},
      {"login password change", 12320, {{"PwdType", "1"}, {"OldPwd", kLoginPwd}, {"NewPwd", kNewLoginPwd}}, 0},
      {"refused password change", 12320, {{"PwdType", "1"}, {"OldPwd", kLoginPwd}, {"NewPwd", kLoginPwd}}, -1},
      {"transfer", 12308, transfer(kFundPwd), 0},
      {"refused transfer", 12308, transfer(kWrongFundPwd), -1},
      {"bank balance", 12310,
       {{"BankID", "1"}, {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd}, {"FundPwd", kFundPwd},
        {"MoneyType", "1"}},
       0},
  };
  road.frontTiming = [] { YZCTP_TestSetFrontTiming(50, 100, 400, yz::test::Scaled(1500)); };
  road.recorded = [] {
    std::vector<std::string> out;
    YZCTP_RequestRecord r;
    for (int i = 0; YZCTP_TestRequestAt(i, &r) == 0; ++i) out.emplace_back(r.data, static_cast<std::size_t>(r.size));
    return out;
  };
  yz::test::RunHubWipes(road);
}

}  // namespace

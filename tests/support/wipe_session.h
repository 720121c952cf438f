// What the wipe tests share: the secrets a session carries, each unlike
// anything else it carries, its requests as steps, and the CTP session
// (through the plug-in or through the hub): its scenario with the secrets in
// place and its steps.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "broker_program.h"

namespace yz::test::wipes {

constexpr char kLoginPwd[] = "Lg9wQz41";
constexpr char kNewLoginPwd[] = "Nw6hJc53";
constexpr char kWrongPwd[] = "Wr4gFd90";
constexpr char kFundPwd[] = "Fd3kMv72";
constexpr char kBankPwd[] = "Bk5tRn68";
constexpr char kAuthCode[] = "AuZ8pY3xQ7mK2sV9";

// One request of the session.
struct Step {
  const char* name;
  int func;
  std::vector<std::pair<std::string, std::string>> fields;
  int err;  // the answer's error: 0, or below 0 for a refusal
};

// A CTP scenario with the secrets for user 00001's passwords, auth code and
// bank account's password.
inline std::string WithCtpSecrets(std::string scenario) {
  return Swapped(
      std::move(scenario),
      {{"user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000",
        std::string("user 00001 broker=9999 password=") + kLoginPwd + " app=yz_app auth=" + kAuthCode},
       {"name=模拟客户 password=123456", std::string("name=模拟客户 password=") + kFundPwd},
       {"account=6222000000000001 password=654321",
        std::string("account=6222000000000001 password=") + kBankPwd}});
}

// The CTP session: login, password changes, transfers and a bank balance,
// accepted and refused (the wrong password is the transfer's fund password).
inline std::vector<Step> CtpSteps() {
  auto transfer = [](const char* fundPwd) {
    return std::vector<std::pair<std::string, std::string>>{
        {"BankID", "1"}, {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd}, {"FundPwd", fundPwd},
        {"Money", "100"}, {"Method", "1"},                  {"MoneyType", "1"}};
  };
  return {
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
      {"refused transfer", 12308, transfer(kWrongPwd), -1},
      {"bank balance", 12310,
       {{"BankID", "1"}, {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd}, {"FundPwd", kFundPwd},
        {"MoneyType", "1"}},
       0},
  };
}

}  // namespace yz::test::wipes

// No password outlives its use in the heap: a CTP session through the module
// object's export bodies against the simulated broker in a process of its
// own (whose copies are not this program's), while every heap block freed,
// on any thread, is searched for the session's secrets in clear and as the
// host's packs carry them enciphered.  The program hooks the allocator's
// free, so it runs alone.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "broker_program.h"
#include "freed_blocks.h"
#include "plugin_world.h"
#include "yz_test_paths.h"

namespace {

using yz::test::Fields;
using yz::test::HostLog;
using yz::test::Report;

// The session's secrets, each unlike anything else the session carries.
constexpr char kLoginPwd[] = "Lg9wQz41";
constexpr char kNewLoginPwd[] = "Nw6hJc53";
constexpr char kFundPwd[] = "Fd3kMv72";
constexpr char kWrongFundPwd[] = "Wr4gFd90";
constexpr char kBankPwd[] = "Bk5tRn68";
constexpr char kAuthCode[] = "AuZ8pY3xQ7mK2sV9";

std::string Scenario() {
  return yz::test::Swapped(
      yz::test::CtpScenario(),
      {{"user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000",
        std::string("user 00001 broker=9999 password=") + kLoginPwd + " app=yz_app auth=" + kAuthCode},
       {"name=模拟客户 password=123456", std::string("name=模拟客户 password=") + kFundPwd},
       {"account=6222000000000001 password=654321", std::string("account=6222000000000001 password=") + kBankPwd}});
}

// A secret as a request pack carries it: the field cipher's text.
std::string Enciphered(const char* secret) { return yz::test::EncipheredText<yz::ctp::SendPack>(secret); }

// One request of the session.
struct Step {
  const char* name;
  int func;
  Fields fields;
  int err;  // the reply's ErrCode: 0, or below 0 for a refusal
};

TEST(CtpGatewayWipes, NoFreedBlockHoldsASecret) {
  yz::test::TempFolder tmp("yzctpwipe");
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(yz::test::FreedBlockWatch::Hooked());
  yz::test::BrokerProgram broker;
  ASSERT_TRUE(broker.Start(tmp, Scenario())) << broker.Log();
  const std::string front = broker.Front();
  const std::size_t colon = front.rfind(':');

  // Everything the test itself holds is made before the watch and freed after it.
  const std::vector<std::string> secrets = {kLoginPwd,
                                            kNewLoginPwd,
                                            kFundPwd,
                                            kWrongFundPwd,
                                            kBankPwd,
                                            kAuthCode,
                                            Enciphered(kLoginPwd),
                                            Enciphered(kNewLoginPwd),
                                            Enciphered(kFundPwd),
                                            Enciphered(kWrongFundPwd),
                                            Enciphered(kBankPwd)};
  for (std::size_t i = 6; i < secrets.size(); ++i) {
    EXPECT_FALSE(secrets[i].empty());
    EXPECT_NE(secrets[i], secrets[i - 6]);
  }
  const std::string account = yz::test::MakePack({{{"Account", "00001"}, {"AccAtt", "3"}, {"BROKER", "9999"}}});
  const std::string servers = yz::test::MakePack({{{"ServerName", "front"},
                                                   {"ServerIP", front.substr(0, colon)},
                                                   {"ServerPort", front.substr(colon + 1)},
                                                   {"CTPConnType", "0"}}});
  auto transfer = [](const char* fundPwd) {
    return Fields{{"BankID", "1"},   {"BAccount", "6222000000000001"}, {"BankPwd", kBankPwd}, {"FundPwd", fundPwd},
                  {"Money", "100"}, {"Method", "1"},                   {"MoneyType", "1"}};
  };
  const Step steps[] = {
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
  // Step i goes with host request number 101 + i.
  std::vector<std::string> packs;
  for (const Step& s : steps) packs.push_back(yz::test::MakeRequestPack({s.fields}, 101 + static_cast<int>(packs.size())));
  HostLog::Get().Clear();
  HostLog::Get().SetHook(nullptr);
  YZCTP_TestSetFrontTiming(50, 100, 400, yz::test::Scaled(1500));

  {
    yz::test::FreedBlockWatch watch(secrets);
    CYZThostFtdcApp& app = CYZThostFtdcApp::Instance();
    ASSERT_EQ(app.Initialize(tmp.path().c_str()), 1);
    ASSERT_EQ(app.SetCallBack(&HostLog::Callback), 1);
    const int h = app.Create();
    ASSERT_GT(h, 0);
    app.SetData(h, SetDataAccount, account.data(), static_cast<int>(account.size()));
    app.SetData(h, SetDataServers, servers.data(), static_cast<int>(servers.size()));
    ASSERT_EQ(app.Connect(h), 1);
    ASSERT_TRUE(yz::test::WaitUntil([&] { return HostLog::Get().Count(CallbackConnected) > 0; }));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& s = steps[i];
      const int hostReq = 101 + static_cast<int>(i);
      SCOPED_TRACE(s.name);
      ASSERT_GT(app.Send(h, 1, s.func, packs[i].data(), static_cast<int>(packs[i].size())), 0);
      Report r;
      ASSERT_TRUE(yz::test::WaitUntil([&] {
        for (const Report& seen : HostLog::Get().All()) {
          if (seen.kind == CallbackData && seen.handle == h && seen.req == hostReq) {
            r = seen;
            return true;
          }
        }
        return false;
      }));
      if (s.err == 0) {
        EXPECT_EQ(r.err, 0) << r.msg;
      } else {
        EXPECT_LT(r.err, 0);
      }
    }
    EXPECT_EQ(app.Delete(h), 1);
    app.Release();
    // The stand-in's record of the calls goes too.
    YZCTP_TestClearRequests();
  }

  // Nor does a report to the host carry one.
  for (const Report& r : HostLog::Get().All()) {
    for (const std::string& s : secrets) EXPECT_EQ(r.bytes.find(s), std::string::npos) << r.func << ": " << s;
  }
  HostLog::Get().Clear();
  yz::test::ExpectNoFreedBlockHeld(secrets);
}

}  // namespace

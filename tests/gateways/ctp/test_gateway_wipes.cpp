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
#include "wipe_session.h"
#include "yz_test_paths.h"

namespace {

using yz::test::HostLog;
using yz::test::Report;
using namespace yz::test::wipes;

// A secret as a request pack carries it: the field cipher's text.
std::string Enciphered(const char* secret) { return yz::test::EncipheredText<yz::ctp::SendPack>(secret); }

TEST(CtpGatewayWipes, NoFreedBlockHoldsASecret) {
  yz::test::TempFolder tmp("yzctpwipe");
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(yz::test::FreedBlockWatch::Hooked());
  yz::test::BrokerProgram broker;
  ASSERT_TRUE(broker.Start(tmp, WithCtpSecrets(yz::test::CtpScenario()))) << broker.Log();
  const std::string front = broker.Front();
  const std::size_t colon = front.rfind(':');

  // Everything the test itself holds is made before the watch and freed after it.
  const std::vector<std::string> secrets = {kLoginPwd,
                                            kNewLoginPwd,
                                            kFundPwd,
                                            kWrongPwd,
                                            kBankPwd,
                                            kAuthCode,
                                            Enciphered(kLoginPwd),
                                            Enciphered(kNewLoginPwd),
                                            Enciphered(kFundPwd),
                                            Enciphered(kWrongPwd),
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
  const std::vector<Step> steps = CtpSteps();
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

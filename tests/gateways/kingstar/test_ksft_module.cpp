// The YZTradeKsft module itself: its dynamic symbol table holds exactly the
// ten exports, and, loaded as the hub loads it, its exports run a session
// against the Kingstar stand-in and the simulated broker this test hosts.
#include <gtest/gtest.h>

#include <yz/gateway/plugin_api.h>

#include <string>

#include "../gateway_host.h"
#include "../module_test.h"
#include "ksft_desk.h"
#include "peer_process.h"
#include "yz/platform/dynlib.h"
#include "yz/platform/temp_dir.h"
#include "yz_test_paths.h"

namespace yz::test {
namespace {

std::string ModulePath() { return BinDir() + "/YZTradeKsft.so"; }

struct KsftPlugin {
  static std::string Module() { return "YZTradeKsft.so"; }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Ksft, GatewayModuleExports, KsftPlugin);
// The module is driven here through its exports in this process instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GatewayModuleCtypes);

TEST(KsftModule, LoadedModuleRunsASession) {
  yz::sim::broker::BrokerOptions o;
  o.scenario = KsftScenario();
  yz::sim::broker::Broker broker(o);
  std::string error;
  ASSERT_TRUE(broker.start(&error)) << error;
  TempFolder tmp("yz-ksft-module-");

  // Loaded for the rest of the process, as the hub keeps a plug-in that
  // initialised: the module holds objects made for the process's lifetime
  // (the workers' post signal), which an unload would orphan.
  static yz::plat::DynLib& lib = *new yz::plat::DynLib;
  ASSERT_TRUE(lib.load(ModulePath())) << lib.error_text();
  auto init = lib.function<PFN_COM_Initialize>("COM_Initialize");
  auto create = lib.function<PFN_COM_Create>("COM_Create");
  auto remove = lib.function<PFN_COM_Delete>("COM_Delete");
  auto setData = lib.function<PFN_COM_SetData>("COM_SetData");
  auto getData = lib.function<PFN_COM_GetData>("COM_GetData");
  auto connect = lib.function<PFN_COM_Connect>("COM_Connect");
  auto send = lib.function<PFN_COM_Send>("COM_Send");
  auto disconnect = lib.function<PFN_COM_DisConnect>("COM_DisConnect");
  auto setCallBack = lib.function<PFN_COM_SetCallBack>("COM_SetCallBack");
  auto release = lib.function<PFN_COM_Release>("COM_Release");
  ASSERT_TRUE(init && create && remove && setData && getData && connect && send && disconnect && setCallBack &&
              release);

  HostLog::Get().Clear();
  EXPECT_EQ(init(tmp.path().c_str()), 1);
  EXPECT_EQ(setCallBack(&HostLog::Callback), 0);
  const int h = create();
  ASSERT_GT(h, 0);
  const std::string account = MakePack({{{"BROKER", "9999"}, {"Account", "00001"}, {"AccAtt", "3"}}});
  const std::string servers = MakePack(
      {{{"ServerName", "f"}, {"ServerIP", "127.0.0.1"}, {"ServerPort", std::to_string(broker.port(0))}}});
  EXPECT_EQ(setData(h, SetDataAccount, account.data(), static_cast<int>(account.size())), -1);
  EXPECT_EQ(setData(h, SetDataServers, servers.data(), static_cast<int>(servers.size())), -1);
  char buf[4] = {'k', 'k', 'k', 'k'};
  EXPECT_EQ(getData(h, SetDataServers, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf, sizeof buf), "kkkk");
  ASSERT_EQ(connect(h), 1);
  ASSERT_TRUE(WaitUntil([] { return HostLog::Get().Count(CallbackConnected) == 1; }));
  const std::string query = MakePack({{{"a", "1"}}}, 3);
  EXPECT_EQ(send(h, 0, 4106, query.data(), static_cast<int>(query.size())), 1);
  Report reply;
  ASSERT_TRUE(HostLog::Get().WaitReply(4106, &reply));
  EXPECT_EQ(reply.handle, h);
  EXPECT_EQ(reply.req, 3);
  EXPECT_EQ(send(h, 0, 999, query.data(), static_cast<int>(query.size())), -1);

  const int gone = h + 1;
  EXPECT_EQ(setData(gone, SetDataServers, servers.data(), static_cast<int>(servers.size())), -1);
  EXPECT_EQ(getData(gone, SetDataServers, buf, sizeof buf), -1);
  EXPECT_EQ(connect(gone), -1);
  EXPECT_EQ(send(gone, 0, 4106, query.data(), static_cast<int>(query.size())), -1);
  EXPECT_EQ(disconnect(gone), -1);
  EXPECT_EQ(remove(gone), 0);
  EXPECT_EQ(disconnect(h), 0);
  // The same instance connects again after its disconnect.
  ASSERT_EQ(connect(h), 1);
  EXPECT_TRUE(WaitUntil([] { return HostLog::Get().Count(CallbackConnected) == 2; }, kReconnectMs));
  EXPECT_EQ(disconnect(h), 0);
  EXPECT_EQ(remove(h), 1);
  EXPECT_EQ(remove(h), 0);
  EXPECT_EQ(release(), 0);
}

}  // namespace
}  // namespace yz::test

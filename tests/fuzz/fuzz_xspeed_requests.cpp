// The XSpeed plug-in's COM_Send and COM_SetData given hostile packs and
// field values on connections of a stock and of a stock-option account to
// the simulated broker through the DFITC stand-in (plugin_session.h): every
// function number of both account kinds, so that each request builder meets
// prices, amounts, codes and texts of any length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dfitc/test_control.h"
#include "plugin_session.h"
#include "yz/sim/broker/core.h"
#include "yz/xspeed/app.h"
#include "yz/xspeed/stock.h"

namespace {

using Exports = yz::gateway::PluginExports<CYZTradeXSpeedStockApp, CYZTradeXSpeedStockTraits>;

yz::fuzz::PluginProfile Profile() {
  yz::fuzz::PluginProfile p;
  p.funcs = {256,  257,  272,  304,  768,  769,  1280, 1281, 1282, 1296, 1297, 1314, 1536, 2304, 2305,
             4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103, 4104, 4106, 4107, 4108, 4111, 4112, 4133,
             4144, 4145, 4146, 4153, 4154, 4160, 4209, 4210, 4211, 4212, 4350, 4351, yz::gateway::FuncLocalEcho,
             yz::gateway::FuncCancelQueued};
  p.sessionFuncs = {256, 257, 272, 4133};
  p.goodValues = {"1001",   "2001",     "111111", "222222", "600000", "000001", "510050", "10000001",
                  "10000002", "1",      "2",      "0",      "10.00",  "0.1000", "100",    "1000",
                  "20261215", "A100000001", "0100000001", "A200000001", "40", "41", "1 2 3", "O"};
  p.scenario = yz::sim::broker::Core::default_securities_scenario();
  using yz::fuzz::PackOf;
  p.accounts.emplace_back(PackOf({{{"Account", "1001"}, {"AccAtt", "0"}}}),
                          PackOf({{{"Account", "1001"}, {"TradePwd", "111111"}}}));
  p.accounts.emplace_back(PackOf({{{"Account", "2001"}, {"AccAtt", "6"}}}),
                          PackOf({{{"Account", "2001"}, {"TradePwd", "222222"}}}));
  p.loginAccount = 0;
  p.clearRecords = [] { YZDFITC_TestClearRequests(); };
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto& session = *new yz::fuzz::PluginSession<Exports>(Profile());  // kept for every input
  session.Run(data, size);
  return 0;
}

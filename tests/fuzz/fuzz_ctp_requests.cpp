// The CTP plug-in's COM_Send and COM_SetData given hostile packs and field
// values on connections to the simulated broker through the trader stand-in
// (plugin_session.h): every function number the plug-in knows, so that each
// request fill meets prices, amounts, codes and texts of any length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ctp/test_control.h"
#include "plugin_session.h"
#include "yz/ctp/app.h"
#include "yz/ctp/func_numbers.h"
#include "yz/ctp/gateway.h"
#include "yz/sim/broker/core.h"

namespace {

using Exports = yz::gateway::PluginExports<CYZThostFtdcApp, CYZThostFtdcTraits>;

yz::fuzz::PluginProfile Profile() {
  yz::fuzz::PluginProfile p;
  for (const yz::ctp::FuncNumberInfo& f : yz::ctp::kFuncNumbers) p.funcs.push_back(f.number);
  p.funcs.push_back(yz::gateway::FuncCancelQueued);
  p.sessionFuncs = {256, 257, 272, 12320};
  p.goodValues = {"9999",     "00001", "123456", "cu2601", "IF2601", "m2605",  "m2605-C-3000", "SHFE", "CFFEX",
                  "DCE",      "1",     "2",      "3",      "0",      "74000",  "4000.2",       "100",  "20261214",
                  "yz_app",   "0000000000000000", "YZTEST", "1 2 3", "6222000000000001", "654321", "40", "41"};
  p.scenario = yz::sim::broker::Core::default_scenario();
  using yz::fuzz::PackOf;
  const std::string login = PackOf({{{"BROKER", "9999"},
                                     {"Account", "00001"},
                                     {"TradePwd", "123456"},
                                     {"AppID", "yz_app"},
                                     {"AuthCode", "0000000000000000"},
                                     {"ProductInfo", "YZTEST"}}});
  for (const char* att : {"3", "8", "6"})
    p.accounts.emplace_back(PackOf({{{"Account", "00001"}, {"AccAtt", att}, {"BROKER", "9999"}}}), login);
  p.loginAccount = 1;
  p.clearRecords = [] { YZCTP_TestClearRequests(); };
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto& session = *new yz::fuzz::PluginSession<Exports>(Profile());  // kept for every input
  session.Run(data, size);
  return 0;
}

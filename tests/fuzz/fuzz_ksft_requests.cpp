// The Kingstar plug-in's COM_Send and COM_SetData given hostile packs and
// field values on connections to the simulated broker through the trader
// stand-in (plugin_session.h): every function number it serves, so that
// each request builder meets prices, amounts, codes and texts of any length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kingstar/test_control.h"
#include "plugin_session.h"
#include "yz/ksft/app.h"
#include "yz/ksft/ksft.h"
#include "yz/sim/broker/core.h"

namespace {

using Exports = yz::gateway::PluginExports<Ksft::CYZTradeKsftApp, Ksft::CYZTradeKsftTraits>;

yz::fuzz::PluginProfile Profile() {
  yz::fuzz::PluginProfile p;
  for (const Ksft::ChainRow& r : Ksft::kChains) {
    for (int f : r.funcs) {
      if (f != 0) p.funcs.push_back(f);
    }
  }
  p.funcs.push_back(257);
  p.funcs.push_back(yz::gateway::FuncCancelQueued);
  p.sessionFuncs = {256, 257, 272};
  p.goodValues = {"9999",  "00001", "123456", "cu2601", "m2605", "m2605-C-3000", "SHFE", "DCE", "1", "2",
                  "3",     "0",     "74000",  "3000",   "100",   "20261214",     "40",   "41",  "1001", "12",
                  "1 2 3", "6222000000000001", "654321"};
  std::string scenario = yz::sim::broker::Core::default_scenario();
  const std::string auth = " auth_required=1";
  scenario.erase(scenario.find(auth), auth.size());
  p.scenario = scenario;
  using yz::fuzz::PackOf;
  const std::string login = PackOf({{{"BROKER", "9999"}, {"Account", "00001"}, {"TradePwd", "123456"}}});
  for (const char* att : {"3", "8", "6"}) {
    p.accounts.emplace_back(PackOf({{{"BROKER", "9999"},
                                     {"Account", "00001"},
                                     {"AccountType", "1"},
                                     {"AccAtt", att},
                                     {"TradePwd", "123456"}}}),
                            login);
  }
  p.loginAccount = 0;
  p.clearRecords = [] { KSFT_TestClearCalls(); };
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto& session = *new yz::fuzz::PluginSession<Exports>(Profile());  // kept for every input
  session.Run(data, size);
  return 0;
}

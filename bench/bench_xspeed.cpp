// One stock order to an XSpeed securities broker, two roads, against the
// simulated broker hosted in this process on loopback:
//   (a) the DFITC stand-in called directly: ReqStockOrder to its answer,
//       OnRspStockOrder, at a test receiver;
//   (b) the whole chain: COM_Send of a stock order (768) at YZTradeCOM's
//       export, through the XSpeed plug-in YZTradeXSpeedStock and the same
//       stand-in, to the order's answer at the callback object's OnAnsLast.
// Each road has a broker of its own, on which another account's buys rest
// below the bid (100, 10,000, then 100,000 of them); at each number the
// roads take turns block by block (plugin_bench.h): single orders, then
// orders with 200 outstanding.  Orders alternate between a buy at the ask
// and a sell of yesterday's holding at the bid, both filled by the broker's
// counterparty.  Each answer is checked by its order's number (the local
// order number, the hub's request number).
//
// Then a push storm on a third broker: a second session of the same
// account, on the stand-in directly, holds resting buys that the broker
// fills share by share; their order and trade returns reach the plug-in's
// session as pushes, through stand-in, plug-in and hub, to the callback
// object.  It prints the pushes a second, the resident memory as the storm
// goes on, and the time of orders of the hub session answered during it.
//
// Usage: bench_xspeed [benchmark flags]   (pin it: taskset -c 0,1 bench_xspeed)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <YZTradeCOM.h>

#include "dfitc/test_control.h"
#include "dfitc/trader_api.h"
#include "plugin_bench.h"
#include "yz/platform/temp_dir.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"

namespace {

using yz::bench::Arrivals;
using yz::bench::Counter;
using yz::bench::Set;

constexpr int kOrderFunc = 768;
constexpr int kWaitMs = yz::bench::kPluginWaitMs;

// One security whose counterparty never runs dry, a holding to sell from
// that lasts every run, and money for every buy.
constexpr char kScenario[] = R"(day 20261215
heartbeat 1000
front tcp
exchange SH SH
instrument 600000 exchange=SH name=bench class=spot currency=RMB tick=0.1 upper=11 lower=9 max=1000000 open_money=0.0001 close_money=0.0001 last=10 bid=9.9 ask=10.1 depth=1 level=1000000000000
security 600000 type=A0 lot=100
account s1 kind=stock password=111111 name=bench branch=0101 cash=1000000000000
shareholder s1 SH A000000001 primary=1
holding s1 600000 1000000000 price=9
account s2 kind=stock password=111111 name=rest branch=0101 cash=1000000000000
shareholder s2 SH A000000002 primary=1
)";

// The account whose buys rest on each road's broker.
constexpr char kRestingAccount[] = "s2";

// The plug-in as the trade manager's session code runs it: a stock account
// (attribute 0); its COM_SetData answers 1; no terminal authentication.
yz::sim::PluginSetup XSpeedPlugin() {
  return {"YZTradeXSpeedStock", {"DFITCSECTraderApi", "YZTradePub", "YZTradeUtil", "YZTradeMng"}, 0, 1, false};
}

yz::sim::PluginAccount StockAccount() {
  yz::sim::PluginAccount a;
  a.account = "s1";
  a.password = "111111";
  return a;
}

std::unique_ptr<yz::sim::broker::Broker> StartBroker() { return yz::bench::StartBroker("bench_xspeed", kScenario); }

// (a) ---------------------------------------------------------------------

class DirectSpi : public DFITCSECTraderSpi {
 public:
  void OnFrontConnected() override { connected.Add(); }
  void OnRspStockLogin(DFITCSecLoginRsp*, DFITCSecRspInfo* info) override {
    (info && info->ErrorID != 0 ? failed : logged).Add();
  }
  void OnRspStockOrder(DFITCSecStockOrderRsp* o, DFITCSecRspInfo* info) override {
    if (o == nullptr || (info && info->ErrorID != 0)) {
      std::fprintf(stderr, "bench_xspeed: order refused: %d\n", info ? info->ErrorID : 0);
      failed.Add();
    } else {
      char sys[24];
      std::snprintf(sys, sizeof sys, "%08d", o->EntrustNo);
      sys_ids.Add(sys);
    }
    answered.Arrive(o ? o->LocalOrderID : -1);  // the sender does not wait for a refused one either
  }
  Counter connected, logged, failed;
  Arrivals answered;
  // Exchange numbers of this session's orders.
  yz::bench::SeenIds sys_ids;
};

struct Direct {
  std::unique_ptr<yz::sim::broker::Broker> own_broker;
  yz::sim::broker::Broker* broker = nullptr;
  std::string folder;
  DFITCSECTraderApi* api = nullptr;
  DirectSpi spi;
  int id = 0;
  int local = 0;
  bool ready = false;

  // On a broker of its own, or on the one given; as account.
  bool Open(yz::sim::broker::Broker* shared = nullptr, const char* account = "s1") {
    account_ = account;
    broker = yz::bench::BrokerFor(own_broker, shared, StartBroker);
    if (!broker) return false;
    folder = yz::bench::MakeRoadFolder("yzbenchxspeed");
    api = DFITCSECTraderApi::CreateDFITCSECTraderApi((folder + "/log").c_str(), (folder + "/flow").c_str());
    if (!api) return false;
    if (api->Init(broker->front_addresses().at(0).c_str(), &spi) != 0 || !spi.connected.WaitFor(1)) return false;
    DFITCSecLoginReq l{};
    l.RequestID = ++id;
    Set(l.AccountID, account_);
    Set(l.Password, "111111");
    if (api->ReqStockLogin(&l) != 0) return false;
    ready = spi.logged.WaitFor(1) && spi.failed.Get() == 0;
    return ready;
  }
  // Buys at the ask on even numbers, sells at the bid on odd: the local
  // order number, or -1.
  long long Send(long long n) { return Place(n % 2 == 0, n % 2 == 0 ? 10.1 : 9.9, 100); }
  // A buy of lots shares resting below the bid, at one of eight prices.
  long long Rest(long long n, int lots = 100) { return Place(true, 9.8 - 0.1 * static_cast<double>(n % 8), lots); }
  long long Place(bool buy, double price, int quantity) {
    DFITCSecStockOrderReq o{};
    o.RequestID = ++id;
    const int number = ++local;
    o.LocalOrderID = number;
    Set(o.ExchangeID, "SH");
    Set(o.AccountID, account_);
    Set(o.SecurityID, "600000");
    o.Price = price;
    o.Direction = buy ? 1 : 2;
    o.Quantity = quantity;
    o.OrderType = 0;
    return api->ReqStockOrder(&o) == 0 ? number : -1;
  }
  Arrivals& Answers() { return spi.answered; }
  long long Refused() { return spi.failed.Get(); }
  std::vector<std::string> SysIds() { return spi.sys_ids.Get(); }

 private:
  std::string account_;
};

Direct& NewDirect(yz::sim::broker::Broker* shared = nullptr, const char* account = "s1") {
  return yz::bench::NewRoad<Direct>("bench_xspeed: the direct session did not log in", shared, account);
}

// (b) ---------------------------------------------------------------------

struct Hub : yz::bench::HubRoad {
  Hub() : HubRoad(kOrderFunc) {}
  // On a broker of its own, or on the one given.
  bool Open(yz::sim::broker::Broker* shared = nullptr) {
    broker = yz::bench::BrokerFor(own_broker, shared, StartBroker);
    host = yz::bench::TheHost("bench_xspeed", XSpeedPlugin());
    if (!Connect(StockAccount())) return false;
    auto login = session->Request(256, {{"Account", "s1"}, {"TradePwd", "111111"}}, kWaitMs);
    if (!login || login->err < 0) {
      std::fprintf(stderr, "bench_xspeed: the plug-in session did not log in%s%s\n", login ? ": " : "",
                   login ? login->text.c_str() : "");
      return false;
    }
    Fill(buy, "1", "10.1");
    Fill(sell, "2", "9.9");
    return Listen();
  }
  static void Fill(CYZPack& p, const char* bs, const char* price) {
    p.NewRecord();
    p.SetFieldValue("ExchangeNum", "1");
    p.SetFieldValue("StockCode", "600000");
    p.SetFieldValue("BSType", bs);
    p.SetFieldValue("MarketOrderType", "0");
    p.SetFieldValue("EntrustPrice", price);
    p.SetFieldValue("EntrustAmount", "100");
    p.AddRecord();
  }
};

Hub& NewHub(yz::sim::broker::Broker* shared = nullptr) {
  return yz::bench::NewRoad<Hub>("bench_xspeed: the hub session is not ready", shared);
}

yz::bench::InTurnFigures g_roads;
yz::bench::StormFigures g_storm;

void BM_RoadsInTurn(benchmark::State& state) {
  static Direct& d = NewDirect();
  static Hub& h = NewHub();
  // The resting buys of another account, one seeder on each road's broker.
  static Direct& seed_d = NewDirect(d.broker, kRestingAccount);
  static Direct& seed_h = NewDirect(h.broker, kRestingAccount);
  yz::bench::RoadsInTurnBenchmark(state, d, h, seed_d, seed_h, g_roads);
}

void BM_PushStorm(benchmark::State& state) {
  static std::unique_ptr<yz::sim::broker::Broker> broker = StartBroker();
  static Hub& h = NewHub(broker.get());
  static Direct& d = NewDirect(broker.get());
  yz::bench::PushStormBenchmark(state, broker.get(), h, d, g_storm);
}

BENCHMARK(BM_RoadsInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PushStorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The plug-in's own goals beside the common ones PrintInTurn prints: (b)'s
// median at each number of resting orders.
void PrintOwnGoals() {
  for (const yz::bench::SizeFigures& s : g_roads.sizes) {
    const double ms = yz::bench::Median(s.b.p50) / 1000;
    std::printf("(b) median of %d blocks of %d single orders at %lld resting: %.3f ms %s\n", yz::bench::kBlocks,
                yz::bench::kSingleBlock, s.resting, ms, yz::bench::GoalText(ms, yz::bench::Goal::below, 2).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  YZDFITC_TestSetFrontTiming(50, 100, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  yz::bench::PrintInTurn("stand-in ReqStockOrder -> OnRspStockOrder", "COM_Send 768 -> OnAnsLast", g_roads);
  PrintOwnGoals();
  yz::bench::PrintStorm(g_storm);
  std::fflush(stdout);
  yz::bench::RemoveRoadFolders();
  // The brokers and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

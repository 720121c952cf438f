// One order to a Kingstar broker, two roads, against the simulated broker
// hosted in this process on loopback:
//   (a) the Kingstar stand-in called directly: ReqOrderInsert to the order's
//       first OnRtnOrder at a test receiver;
//   (b) the whole chain: COM_Send of an order (4099) at YZTradeCOM's export,
//       through the Kingstar plug-in YZTradeKsft and the same stand-in, to
//       the order's answer (its first push) at the callback object's
//       OnAnsLast.
// The two roads are taken in turn within one loop, each on a broker of its
// own holding the same orders: single orders (the median of each block of
// 1,000, the median and 99th percentile at 10,000 orders held), then blocks
// of 1,000 orders with 200 outstanding (orders a second).  Orders alternate between a buy that opens at the
// ask and a sell that closes at the bid, both filled by the broker's
// counterparty, so the book stays empty and the position small.  After the
// run it prints the figures, the ratios of (b) to (a) and the aims.
//
// Usage: bench_ksft [benchmark flags]   (pin it: taskset -c 0,1 bench_ksft)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <YZTradeCOM.h>

#include "kingstar/structs.h"
#include "kingstar/test_control.h"
#include "kingstar/trader_api.h"
#include "plugin_bench.h"
#include "yz/platform/temp_dir.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"

namespace {

namespace ks = KingstarAPI;
using yz::bench::Counter;
using yz::bench::Set;

constexpr int kOrderFunc = 4099;
constexpr int kWaitMs = yz::bench::kPluginWaitMs;

std::unique_ptr<yz::sim::broker::Broker> StartBroker() {
  return yz::bench::StartBroker("bench_ksft",
                                yz::sim::ScenarioFor(yz::sim::KsftPlugin(), yz::bench::kPluginScenario));
}

// (a) ---------------------------------------------------------------------

class DirectSpi : public ks::CThostFtdcTraderSpi {
 public:
  void OnFrontConnected() override { connected.Add(); }
  void OnRspUserLogin(ks::CThostFtdcRspUserLoginField*, ks::CThostFtdcRspInfoField* info, int,
                      bool last) override {
    if (last) (info && info->ErrorID != 0 ? failed : logged).Add();
  }
  void OnRtnOrder(ks::CThostFtdcOrderField* o) override {
    // The first push of each order: the one the plug-in answers with.
    if (!o) return;
    const int ref = std::atoi(o->OrderRef);
    {
      std::lock_guard<std::mutex> hold(seen_lock_);
      if (ref <= last_ref_) return;
      last_ref_ = ref;  // one session, so the pushes come in order
    }
    pushed.Add();
  }
  void OnRspOrderInsert(ks::CThostFtdcInputOrderField*, ks::CThostFtdcRspInfoField* info, int, bool) override {
    if (info && info->ErrorID != 0) {
      std::fprintf(stderr, "bench_ksft: order refused: %d\n", info->ErrorID);
      failed.Add();
      pushed.Add();  // the sender does not wait for it
    }
  }
  Counter connected, logged, pushed, failed;

 private:
  std::mutex seen_lock_;
  int last_ref_ = 0;
};

struct Direct {
  std::unique_ptr<yz::sim::broker::Broker> broker;
  std::string folder;
  ks::CThostFtdcTraderApi* api = nullptr;
  DirectSpi spi;
  int id = 0;
  int ref = 0;
  bool ready = false;

  bool Open() {
    broker = StartBroker();
    if (!broker) return false;
    folder = yz::plat::create_temp_dir("yzbenchksft") + "/";
    api = ks::CThostFtdcTraderApi::CreateFtdcTraderApi(folder.c_str());
    if (!api) return false;
    api->RegisterSpi(&spi);
    std::string front = broker->front_addresses().at(0);
    api->RegisterFront(&front[0]);
    api->SubscribePublicTopic(ks::KS_TERT_QUICK);
    api->SubscribePrivateTopic(ks::KS_TERT_QUICK);
    api->Init();
    if (!spi.connected.WaitFor(1)) return false;
    ks::CThostFtdcReqUserLoginField l{};
    Set(l.BrokerID, "9999");
    Set(l.UserID, "00001");
    Set(l.Password, "123456");
    Set(l.UserProductInfo, "YZBENCH");
    api->ReqUserLogin(&l, ++id);
    ready = spi.logged.WaitFor(1);
    return ready;
  }
  // Buys open at the ask on even numbers, sells close at the bid on odd.
  int Send(long long n) {
    const bool buy = n % 2 == 0;
    ks::CThostFtdcInputOrderField o{};
    Set(o.BrokerID, "9999");
    Set(o.InvestorID, "00001");
    Set(o.UserID, "00001");
    Set(o.InstrumentID, "cu2601");
    Set(o.ExchangeID, "SHFE");
    Set(o.OrderRef, std::to_string(++ref));
    o.OrderPriceType = ks::KS_OPT_LimitPrice;
    o.Direction = buy ? ks::KS_D_Buy : ks::KS_D_Sell;
    o.CombOffsetFlag[0] = buy ? ks::KS_OF_Open : ks::KS_OF_Close;
    o.CombHedgeFlag[0] = ks::KS_HF_Speculation;
    o.LimitPrice = buy ? 75010 : 74990;
    o.VolumeTotalOriginal = 1;
    o.TimeCondition = ks::KS_TC_GFD;
    o.VolumeCondition = ks::KS_VC_AV;
    o.MinVolume = 1;
    o.ContingentCondition = ks::KS_CC_Immediately;
    o.ForceCloseReason = ks::KS_FCC_NotForceClose;
    o.RequestID = ++id;
    return api->ReqOrderInsert(&o, o.RequestID);
  }
  Counter& Arrived() { return spi.pushed; }
};

// (b) ---------------------------------------------------------------------

struct Hub : yz::bench::HubRoad {
  Hub() : HubRoad(kOrderFunc) {}
  bool Open() {
    broker = yz::bench::BrokerFor(own_broker, nullptr, StartBroker);
    if (!broker) return false;
    host = yz::bench::TheHost("bench_ksft", yz::sim::KsftPlugin());
    if (!Connect(yz::sim::PluginAccount{})) return false;
    auto login = session->Request(256, session->LoginFields(), kWaitMs);
    if (!login || login->err < 0) {
      std::fprintf(stderr, "bench_ksft: the plug-in session did not log in\n");
      return false;
    }
    // Reference data first, as the terminal asks for it: the order replies
    // read the plug-in's caches.
    for (const int func : {12299, 12300, 12305}) session->Request(func, {}, kWaitMs);
    Fill(buy, "1", "1", "75010");
    Fill(sell, "2", "2", "74990");
    return Listen();
  }
  static void Fill(CYZPack& p, const char* bs, const char* oc, const char* price) {
    p.NewRecord();
    p.SetFieldValue("ContractCode", "cu2601");
    p.SetFieldValue("ExchangeNum", "97");
    p.SetFieldValue("BSType", bs);
    p.SetFieldValue("OCType", oc);
    p.SetFieldValue("HedgeType", "1");
    p.SetFieldValue("MarketOrderType", "0");
    p.SetFieldValue("EntrustPrice", price);
    p.SetFieldValue("EntrustAmount", "1");
    p.AddRecord();
  }
};

Direct& TheDirect() {
  static Direct& d = yz::bench::NewRoad<Direct>("bench_ksft: the direct session did not log in");
  return d;
}
Hub& TheHub() {
  static Hub& h = yz::bench::NewRoad<Hub>("bench_ksft: the hub session is not ready");
  return h;
}

yz::bench::RoadFigures g_direct, g_hub;

void BM_SingleOrdersInTurn(benchmark::State& state) {
  if (!yz::bench::SingleOrdersInTurn(state, TheDirect, TheHub, g_direct, g_hub)) return;
  state.counters["b_refused"] = static_cast<double>(TheHub().callback.failed.Get());
}

void BM_BlocksInTurn(benchmark::State& state) {
  yz::bench::BlocksInTurn(state, TheDirect, TheHub, g_direct, g_hub);
}

BENCHMARK(BM_SingleOrdersInTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(yz::bench::kHeldOrders + yz::bench::kBlockOrders);
BENCHMARK(BM_BlocksInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  KSFT_TestSetFrontTiming(50, 100, 400, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  yz::bench::PrintInTurn("stand-in ReqOrderInsert -> first OnRtnOrder", "COM_Send 4099 -> OnAnsLast", g_direct,
                         g_hub);
  std::fflush(stdout);
  // The brokers and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

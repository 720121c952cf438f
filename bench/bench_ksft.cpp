// One order to a Kingstar broker, two roads, against the simulated broker
// hosted in this process on loopback:
//   (a) the Kingstar stand-in called directly: ReqOrderInsert to the order's
//       first OnRtnOrder at a test receiver;
//   (b) the whole chain: COM_Send of an order (4099) at YZTradeCOM's export,
//       through the Kingstar plug-in YZTradeKsft and the same stand-in, to
//       the order's answer (its first push) at the callback object's
//       OnAnsLast.
// Each road has a broker of its own, on which another investor's orders
// rest far from the market (100, 10,000, then 100,000 of them); at each
// number the roads take turns block by block (plugin_bench.h): single
// orders, then orders with 200 outstanding.  Orders alternate between a buy
// that opens at the ask and a sell that closes at the bid, both filled by
// the broker's counterparty, so the position stays small.  Each answer is
// checked by its order's number (the order reference, the hub's request
// number).  After the run it prints the figures, the ratios of (b) to (a)
// and the goals.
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
using yz::bench::Arrivals;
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
    pushed.Arrive(ref);
  }
  void OnRspOrderInsert(ks::CThostFtdcInputOrderField* o, ks::CThostFtdcRspInfoField* info, int, bool) override {
    if (info && info->ErrorID != 0) {
      std::fprintf(stderr, "bench_ksft: order refused: %d\n", info->ErrorID);
      failed.Add();
      pushed.Arrive(o ? std::atoi(o->OrderRef) : -1);  // the sender does not wait for more
    }
  }
  Counter connected, logged, failed;
  Arrivals pushed;

 private:
  std::mutex seen_lock_;
  int last_ref_ = 0;
};

struct Direct {
  std::unique_ptr<yz::sim::broker::Broker> own_broker;
  yz::sim::broker::Broker* broker = nullptr;
  std::string folder;
  ks::CThostFtdcTraderApi* api = nullptr;
  DirectSpi spi;
  int id = 0;
  int ref = 0;
  bool ready = false;

  // On a broker of its own, or on the one given; as investor.
  bool Open(yz::sim::broker::Broker* shared = nullptr, const char* investor = "00001") {
    investor_ = investor;
    broker = yz::bench::BrokerFor(own_broker, shared, StartBroker);
    if (!broker) return false;
    folder = yz::bench::MakeRoadFolder("yzbenchksft") + "/";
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
    Set(l.UserID, investor_);
    Set(l.Password, "123456");
    Set(l.UserProductInfo, "YZBENCH");
    api->ReqUserLogin(&l, ++id);
    ready = spi.logged.WaitFor(1);
    return ready;
  }
  // Buys open at the ask on even numbers, sells close at the bid on odd: the
  // order's reference, or -1.
  long long Send(long long n) { return Place(n % 2 == 0, n % 2 == 0 ? 75010 : 74990, 1); }
  // A buy of lots resting below the bid, at one of a hundred prices.
  long long Rest(long long n, int lots = 1) { return Place(true, 74000 - 10 * static_cast<double>(n % 100), lots); }
  long long Place(bool buy, double price, int lots) {
    ks::CThostFtdcInputOrderField o{};
    Set(o.BrokerID, "9999");
    Set(o.InvestorID, investor_);
    Set(o.UserID, investor_);
    Set(o.InstrumentID, "cu2601");
    Set(o.ExchangeID, "SHFE");
    const int number = ++ref;
    Set(o.OrderRef, std::to_string(number));
    o.OrderPriceType = ks::KS_OPT_LimitPrice;
    o.Direction = buy ? ks::KS_D_Buy : ks::KS_D_Sell;
    o.CombOffsetFlag[0] = buy ? ks::KS_OF_Open : ks::KS_OF_Close;
    o.CombHedgeFlag[0] = ks::KS_HF_Speculation;
    o.LimitPrice = price;
    o.VolumeTotalOriginal = lots;
    o.TimeCondition = ks::KS_TC_GFD;
    o.VolumeCondition = ks::KS_VC_AV;
    o.MinVolume = 1;
    o.ContingentCondition = ks::KS_CC_Immediately;
    o.ForceCloseReason = ks::KS_FCC_NotForceClose;
    o.RequestID = ++id;
    return api->ReqOrderInsert(&o, o.RequestID) == 0 ? number : -1;
  }
  Arrivals& Answers() { return spi.pushed; }
  long long Refused() { return spi.failed.Get(); }

 private:
  std::string investor_;
};

Direct& NewDirect(yz::sim::broker::Broker* shared = nullptr, const char* investor = "00001") {
  return yz::bench::NewRoad<Direct>("bench_ksft: the direct session did not log in", shared, investor);
}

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

yz::bench::InTurnFigures g_roads;

void BM_RoadsInTurn(benchmark::State& state) {
  static Direct& d = NewDirect();
  static Hub& h = yz::bench::NewRoad<Hub>("bench_ksft: the hub session is not ready");
  // The resting orders of another investor, one seeder on each road's broker.
  static Direct& seed_d = NewDirect(d.broker, yz::bench::kRestingInvestor);
  static Direct& seed_h = NewDirect(h.broker, yz::bench::kRestingInvestor);
  yz::bench::RoadsInTurnBenchmark(state, d, h, seed_d, seed_h, g_roads);
}

BENCHMARK(BM_RoadsInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  KSFT_TestSetFrontTiming(50, 100, 400, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  yz::bench::PrintInTurn("stand-in ReqOrderInsert -> first OnRtnOrder", "COM_Send 4099 -> OnAnsLast", g_roads);
  std::fflush(stdout);
  yz::bench::RemoveRoadFolders();
  // The brokers and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

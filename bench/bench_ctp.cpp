// One order to a CTP broker, two roads, against the simulated broker hosted
// in this process on loopback:
//   (a) the CTP stand-in called directly: ReqOrderInsert to the accepted
//       OnRtnOrder at a test spi;
//   (b) the whole chain: COM_Send of an order (12291) at YZTradeCOM's export,
//       through the CTP plug-in YZThostFtdc and the same stand-in, to the
//       order's answer at the callback object's OnAnsLast.
// Each road has a broker of its own, on which another investor's orders
// rest far from the market (100, 10,000, then 100,000 of them); at each
// number the roads take turns block by block (plugin_bench.h): single
// orders, then orders with 200 outstanding.  Orders alternate between a buy
// that opens at the ask and a sell that closes at the bid, both filled by
// the broker's counterparty, so the position stays small.  Each answer is
// checked by its order's number (the order reference, the hub's request
// number).
//
// Then a push storm on a third broker: a second session of the same
// investor, on the stand-in directly, holds resting orders that the broker
// fills lot by lot; their order and trade returns reach the plug-in's
// session as pushes, through stand-in, plug-in and hub, to the callback
// object.  It prints the pushes a second, the resident memory as the storm
// goes on, and the time of orders of the hub session answered during it.
//
// Usage: bench_ctp [benchmark flags]   (pin it: taskset -c 0,1 bench_ctp)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <YZTradeCOM.h>

#include "ctp/test_control.h"
#include "ctp/trader_api.h"
#include "plugin_bench.h"
#include "yz/platform/file.h"
#include "yz/platform/temp_dir.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"

namespace {

using yz::bench::Arrivals;
using yz::bench::Counter;

using yz::bench::Set;

constexpr int kOrderFunc = 12291;
constexpr int kWaitMs = yz::bench::kPluginWaitMs;

std::unique_ptr<yz::sim::broker::Broker> StartBroker() { return yz::bench::StartBroker("bench_ctp"); }

// (a) ---------------------------------------------------------------------

class DirectSpi : public CThostFtdcTraderSpi {
 public:
  void OnFrontConnected() override { connected.Add(); }
  void OnRspAuthenticate(CThostFtdcRspAuthenticateField*, CThostFtdcRspInfoField* info, int,
                         bool last) override {
    if (last) (info && info->ErrorID != 0 ? failed : authenticated).Add();
  }
  void OnRspUserLogin(CThostFtdcRspUserLoginField* l, CThostFtdcRspInfoField* info, int, bool last) override {
    if (l != nullptr) {
      front_.store(l->FrontID);
      session_.store(l->SessionID);
    }
    if (last) (info && info->ErrorID != 0 ? failed : logged).Add();
  }
  void OnRtnOrder(CThostFtdcOrderField* o) override {
    // The first return of each order of this session that says the broker
    // took it (another session of the investor may share the broker).
    if (!o || o->OrderSubmitStatus != CTP_SUBMIT_ACCEPTED) return;
    if (o->FrontID != front_.load() || o->SessionID != session_.load()) return;
    const int ref = std::atoi(o->OrderRef);
    if (o->OrderSysID[0] != '\0') sys_ids.Add(o->OrderSysID);
    {
      std::lock_guard<std::mutex> hold(seen_lock_);
      if (ref <= last_ref_) return;
      last_ref_ = ref;  // one session, so the returns come in order
    }
    accepted.Arrive(ref);
  }
  void OnRspOrderInsert(CThostFtdcInputOrderField* o, CThostFtdcRspInfoField* info, int, bool) override {
    if (info && info->ErrorID != 0) {
      std::fprintf(stderr, "bench_ctp: order refused: %d\n", info->ErrorID);
      failed.Add();
      accepted.Arrive(o ? std::atoi(o->OrderRef) : -1);  // the sender does not wait for more
    }
  }
  Counter connected, authenticated, logged, failed;
  Arrivals accepted;
  // Exchange numbers of this session's orders, as their returns told them.
  yz::bench::SeenIds sys_ids;

 private:
  std::mutex seen_lock_;
  int last_ref_ = 0;
  std::atomic<int> front_{0}, session_{0};
};

struct Direct {
  std::unique_ptr<yz::sim::broker::Broker> own_broker;
  yz::sim::broker::Broker* broker = nullptr;
  std::string folder;
  CThostFtdcTraderApi* api = nullptr;
  DirectSpi spi;
  int id = 0;
  int ref = 0;
  bool ready = false;

  // On a broker of its own, or on the one given; as investor.
  bool Open(yz::sim::broker::Broker* shared = nullptr, const char* investor = "00001") {
    investor_ = investor;
    broker = yz::bench::BrokerFor(own_broker, shared, StartBroker);
    if (!broker) return false;
    folder = yz::bench::MakeRoadFolder("yzbenchctp") + "/";
    api = CThostFtdcTraderApi::CreateFtdcTraderApi(folder.c_str());
    if (!api) return false;
    api->RegisterSpi(&spi);
    std::string front = broker->front_addresses().at(0);
    api->RegisterFront(&front[0]);
    api->SubscribePublicTopic(THOST_TERT_QUICK);
    api->SubscribePrivateTopic(THOST_TERT_QUICK);
    api->Init();
    if (!spi.connected.WaitFor(1)) return false;
    CThostFtdcAuthenticateField a{};
    Set(a.BrokerID, "9999");
    Set(a.UserID, investor_);
    Set(a.UserProductInfo, "YZBENCH");
    Set(a.AppID, "yz_app");
    Set(a.AuthCode, "0000000000000000");
    api->ReqAuthenticate(&a, ++id);
    if (!spi.authenticated.WaitFor(1)) return false;
    CThostFtdcUserLoginField l{};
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
    CThostFtdcInputOrderField o{};
    Set(o.BrokerID, "9999");
    Set(o.InvestorID, investor_);
    Set(o.UserID, investor_);
    Set(o.InstrumentID, "cu2601");
    Set(o.ExchangeID, "SHFE");
    const int number = ++ref;
    Set(o.OrderRef, std::to_string(number));
    o.OrderPriceType = CTP_PRICE_LIMIT;
    o.Direction = buy ? CTP_DIRECTION_BUY : CTP_DIRECTION_SELL;
    o.CombOffsetFlag[0] = buy ? CTP_OFFSET_OPEN : CTP_OFFSET_CLOSE;
    o.CombHedgeFlag[0] = CTP_HEDGE_SPECULATION;
    o.LimitPrice = price;
    o.VolumeTotalOriginal = lots;
    o.TimeCondition = CTP_TIME_DAY;
    o.VolumeCondition = CTP_VOLUME_ANY;
    o.MinVolume = 1;
    o.ContingentCondition = CTP_CONDITION_IMMEDIATELY;
    o.ForceCloseReason = CTP_FORCE_CLOSE_NONE;
    o.RequestID = ++id;
    return api->ReqOrderInsert(&o, o.RequestID) == 0 ? number : -1;
  }
  Arrivals& Answers() { return spi.accepted; }
  long long Refused() { return spi.failed.Get(); }
  std::vector<std::string> SysIds() { return spi.sys_ids.Get(); }

 private:
  std::string investor_;
};

Direct& NewDirect(yz::sim::broker::Broker* shared = nullptr, const char* investor = "00001") {
  return yz::bench::NewRoad<Direct>("bench_ctp: the direct session did not log in", shared, investor);
}

// (b) ---------------------------------------------------------------------

struct Hub : yz::bench::HubRoad {
  Hub() : HubRoad(kOrderFunc) {}
  // On a broker of its own, or on the one given.
  bool Open(yz::sim::broker::Broker* shared = nullptr) {
    broker = yz::bench::BrokerFor(own_broker, shared, StartBroker);
    host = yz::bench::TheHost("bench_ctp", yz::sim::CtpPlugin());
    if (!Connect(yz::sim::PluginAccount{})) return false;
    auto login = session->Request(256, session->LoginFields(), kWaitMs);
    if (!login || login->err < 0 || login->records.empty()) {
      std::fprintf(stderr, "bench_ctp: the plug-in session did not log in\n");
      return false;
    }
    // The plug-in places orders only for the instruments it has listed.
    auto contracts = session->Request(12305, {}, kWaitMs);
    if (!contracts || contracts->records.empty()) return false;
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

Hub& NewHub(yz::sim::broker::Broker* shared = nullptr) {
  return yz::bench::NewRoad<Hub>("bench_ctp: the hub session is not ready", shared);
}

yz::bench::InTurnFigures g_roads;

void BM_RoadsInTurn(benchmark::State& state) {
  static Direct& d = NewDirect();
  static Hub& h = NewHub();
  // The resting orders of another investor, one seeder on each road's broker.
  static Direct& seed_d = NewDirect(d.broker, yz::bench::kRestingInvestor);
  static Direct& seed_h = NewDirect(h.broker, yz::bench::kRestingInvestor);
  yz::bench::RoadsInTurnBenchmark(state, d, h, seed_d, seed_h, g_roads);
}

yz::bench::StormFigures g_storm;

void BM_PushStorm(benchmark::State& state) {
  static std::unique_ptr<yz::sim::broker::Broker> broker = StartBroker();
  static Hub& h = NewHub(broker.get());
  static Direct& d = NewDirect(broker.get());
  yz::bench::PushStormBenchmark(state, broker.get(), h, d, g_storm);
}

BENCHMARK(BM_RoadsInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PushStorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  YZCTP_TestSetFrontTiming(50, 100, 400, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  yz::bench::PrintInTurn("stand-in ReqOrderInsert -> accepted OnRtnOrder",
                         "COM_Send 12291 -> OnAnsLast", g_roads);
  yz::bench::PrintStorm(g_storm, sizeof(CThostFtdcTradeField), "trade rows");
  std::fflush(stdout);
  yz::bench::RemoveRoadFolders();
  // The brokers and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

// One order to a CTP broker, two roads, against the simulated broker hosted
// in this process on loopback:
//   (a) the CTP stand-in called directly: ReqOrderInsert to the accepted
//       OnRtnOrder at a test spi;
//   (b) the whole chain: COM_Send of an order (12291) at YZTradeCOM's export,
//       through the CTP plug-in YZThostFtdc and the same stand-in, to the
//       order's answer at the callback object's OnAnsLast.
// The two roads are taken in turn within one loop, each on a broker of its
// own holding the same orders: single orders (the median of each block of
// 1,000, the median and 99th percentile at 10,000 orders held), then blocks
// of 1,000 orders with 200 outstanding (orders a second).  Orders alternate
// between a buy that opens at the ask and a sell that closes at the bid,
// both filled by the broker's counterparty, so the book stays empty and the
// position small.
//
// Then a push storm on a third broker: a second session of the same
// investor, on the stand-in directly, sends orders with 200 outstanding;
// their order and trade returns reach the plug-in's session as pushes,
// through stand-in, plug-in and hub, to the callback object.  It prints the
// pushes a second, the resident memory as the storm goes on, and the time
// of orders of the hub session answered during the storm.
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

using yz::bench::Clock;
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
    accepted.Add();
  }
  void OnRspOrderInsert(CThostFtdcInputOrderField*, CThostFtdcRspInfoField* info, int, bool) override {
    if (info && info->ErrorID != 0) {
      std::fprintf(stderr, "bench_ctp: order refused: %d\n", info->ErrorID);
      failed.Add();
      accepted.Add();  // the sender does not wait for it
    }
  }
  Counter connected, authenticated, logged, accepted, failed;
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

  // On a broker of its own, or on the one given.
  bool Open(yz::sim::broker::Broker* shared = nullptr) {
    broker = yz::bench::BrokerFor(own_broker, shared, StartBroker);
    if (!broker) return false;
    folder = yz::plat::create_temp_dir("yzbenchctp") + "/";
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
    Set(a.UserID, "00001");
    Set(a.UserProductInfo, "YZBENCH");
    Set(a.AppID, "yz_app");
    Set(a.AuthCode, "0000000000000000");
    api->ReqAuthenticate(&a, ++id);
    if (!spi.authenticated.WaitFor(1)) return false;
    CThostFtdcUserLoginField l{};
    Set(l.BrokerID, "9999");
    Set(l.UserID, "00001");
    Set(l.Password, "123456");
    Set(l.UserProductInfo, "YZBENCH");
    api->ReqUserLogin(&l, ++id);
    ready = spi.logged.WaitFor(1);
    return ready;
  }
  // Buys open at the ask on even numbers, sells close at the bid on odd;
  // a resting order is a buy of many lots below the bid.
  int Send(long long n, bool resting = false) {
    const bool buy = resting || n % 2 == 0;
    CThostFtdcInputOrderField o{};
    Set(o.BrokerID, "9999");
    Set(o.InvestorID, "00001");
    Set(o.UserID, "00001");
    Set(o.InstrumentID, "cu2601");
    Set(o.ExchangeID, "SHFE");
    Set(o.OrderRef, std::to_string(++ref));
    o.OrderPriceType = CTP_PRICE_LIMIT;
    o.Direction = buy ? CTP_DIRECTION_BUY : CTP_DIRECTION_SELL;
    o.CombOffsetFlag[0] = buy ? CTP_OFFSET_OPEN : CTP_OFFSET_CLOSE;
    o.CombHedgeFlag[0] = CTP_HEDGE_SPECULATION;
    o.LimitPrice = resting ? 74000 : buy ? 75010 : 74990;
    o.VolumeTotalOriginal = resting ? yz::bench::kStormLots : 1;
    o.TimeCondition = CTP_TIME_DAY;
    o.VolumeCondition = CTP_VOLUME_ANY;
    o.MinVolume = 1;
    o.ContingentCondition = CTP_CONDITION_IMMEDIATELY;
    o.ForceCloseReason = CTP_FORCE_CLOSE_NONE;
    o.RequestID = ++id;
    return api->ReqOrderInsert(&o, o.RequestID);
  }
  Counter& Arrived() { return spi.accepted; }
  std::vector<std::string> SysIds() { return spi.sys_ids.Get(); }
};

Direct& NewDirect(yz::sim::broker::Broker* shared = nullptr) {
  return yz::bench::NewRoad<Direct>("bench_ctp: the direct session did not log in", shared);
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

yz::bench::RoadFigures g_direct, g_hub;

Direct& TheDirect() {
  static Direct& d = NewDirect();
  return d;
}
Hub& TheHub() {
  static Hub& h = NewHub();
  return h;
}

void BM_SingleOrdersInTurn(benchmark::State& state) {
  if (!yz::bench::SingleOrdersInTurn(state, TheDirect, TheHub, g_direct, g_hub)) return;
  state.counters["b_refused"] = static_cast<double>(TheHub().callback.failed.Get());
}

void BM_BlocksInTurn(benchmark::State& state) {
  yz::bench::BlocksInTurn(state, TheDirect, TheHub, g_direct, g_hub);
}

yz::bench::StormFigures g_storm;

void BM_PushStorm(benchmark::State& state) {
  static std::unique_ptr<yz::sim::broker::Broker> broker = StartBroker();
  static Hub& h = NewHub(broker.get());
  static Direct& d = NewDirect(broker.get());
  yz::bench::PushStormBenchmark(state, broker.get(), h, d, g_storm);
}

BENCHMARK(BM_SingleOrdersInTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(yz::bench::kHeldOrders + yz::bench::kBlockOrders);
BENCHMARK(BM_BlocksInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PushStorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  YZCTP_TestSetFrontTiming(50, 100, 400, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  yz::bench::PrintInTurn("stand-in ReqOrderInsert -> accepted OnRtnOrder",
                         "COM_Send 12291 -> OnAnsLast", g_direct, g_hub);
  yz::bench::PrintStorm(g_storm);
  std::fflush(stdout);
  // The brokers and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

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
#include "yz/sim/ctp_session.h"

namespace {

using yz::bench::Clock;
using yz::bench::Counter;

constexpr int kWaitMs = yz::bench::kPluginWaitMs;
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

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
    if (o->OrderSysID[0] != '\0') {
      std::lock_guard<std::mutex> hold(seen_lock_);
      sys_ids.emplace_back(o->OrderSysID);
    }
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
  // Exchange numbers of this session's orders, as their returns told them
  // (for the storm's resting orders).
  std::vector<std::string> SysIds() {
    std::lock_guard<std::mutex> hold(seen_lock_);
    std::vector<std::string> ids = sys_ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

 private:
  std::mutex seen_lock_;
  int last_ref_ = 0;
  std::atomic<int> front_{0}, session_{0};
  std::vector<std::string> sys_ids;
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
    if (shared == nullptr) {
      own_broker = StartBroker();
      shared = own_broker.get();
    }
    broker = shared;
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
  std::vector<std::string> SysIds() { return spi.SysIds(); }
};

// Kept: the stand-in's threads may still call its spi at exit.
Direct& NewDirect(yz::sim::broker::Broker* shared = nullptr) {
  auto* x = new Direct;
  if (!x->Open(shared)) std::fprintf(stderr, "bench_ctp: the direct session did not log in\n");
  return *x;
}

// (b) ---------------------------------------------------------------------

// After the login the session's callback object is replaced by this one:
// the order's answer is read into a pack, as the terminal reads it, and
// counted, with the time it came; pushes are counted and freed unread.
class HubCallBack : public CComCallBack {
 public:
  const yz::sim::ComApi* com = nullptr;
  int OnAnsLast(int h, POSITION pos, int push, _tagAnsNode* node) override {
    if (push == 0 && node->ReqAtt.hCom == h && node->ReqAtt.lFuncID == 12291) {
      // Reading the pack frees the node: its error is read first.
      const bool refused = node->ReqAtt.nPluginReqNum < 0;
      CYZPack pack;
      com->COM_GetAnsPack(h, pos, &pack);
      if (refused) failed.Add();
      last_answer.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      answered.Add();
      return 0;
    }
    com->COM_GetAnsBin(h, pos, nullptr);
    if (push != 0) pushes.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override {
    failed.Add();
    return 0;
  }
  Counter answered, failed;
  std::atomic<long long> pushes{0};
  std::atomic<Clock::rep> last_answer{0};
};

// The trade manager's side, shared by the hub sessions: the plug-in copied
// and loaded once.
yz::sim::CtpHost* TheHost() {
  static yz::sim::CtpHost* host = [] {
    auto* h = new yz::sim::CtpHost(nullptr);
    std::string error;
    if (!h->Open(&error)) {
      std::fprintf(stderr, "bench_ctp: %s\n", error.c_str());
      delete h;
      return static_cast<yz::sim::CtpHost*>(nullptr);
    }
    return h;
  }();
  return host;
}

struct Hub {
  std::unique_ptr<yz::sim::broker::Broker> own_broker;
  yz::sim::broker::Broker* broker = nullptr;
  yz::sim::CtpHost* host = nullptr;
  std::unique_ptr<yz::sim::CtpSession> session;
  HubCallBack callback;
  CYZPack buy, sell;
  bool ready = false;

  // On a broker of its own, or on the one given.
  bool Open(yz::sim::broker::Broker* shared = nullptr) {
    if (shared == nullptr) {
      own_broker = StartBroker();
      shared = own_broker.get();
    }
    broker = shared;
    host = TheHost();
    if (!broker || !host) return false;
    session = std::make_unique<yz::sim::CtpSession>(*host, yz::sim::CtpAccount{});
    yz::sim::CtpFront front;
    yz::sim::ParseCtpFront(broker->front_addresses().at(0), &front);
    session->Open({front});
    if (!session->Opened() || session->Connect() < 0) return false;
    auto login = session->Request(256, session->LoginFields(), kWaitMs);
    if (!login || login->err < 0 || login->records.empty()) {
      std::fprintf(stderr, "bench_ctp: the plug-in session did not log in\n");
      return false;
    }
    // The plug-in places orders only for the instruments it has listed.
    auto contracts = session->Request(12305, {}, kWaitMs);
    if (!contracts || contracts->records.empty()) return false;
    callback.com = &host->Com();
    host->Com().COM_SetCallBack(session->Handle(), &callback);
    Fill(buy, "1", "1", "75010");
    Fill(sell, "2", "2", "74990");
    ready = true;
    return true;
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
  int Send(long long n) {
    return host->Com().COM_Send(session->Handle(), 1, 0, 0, 12291, n % 2 == 0 ? &buy : &sell);
  }
  Counter& Arrived() { return callback.answered; }
  // For the storm.
  Counter& Answered() { return callback.answered; }
  long long Pushes() const { return callback.pushes.load(); }
  Clock::time_point LastAnswer() const { return Clock::time_point{Clock::duration{callback.last_answer.load()}}; }
};

// Kept, as the terminal keeps its sessions until it ends.
Hub& NewHub(yz::sim::broker::Broker* shared = nullptr) {
  auto* x = new Hub;
  if (!x->Open(shared)) std::fprintf(stderr, "bench_ctp: the hub session is not ready\n");
  return *x;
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
  Direct& d = TheDirect();
  Hub& h = TheHub();
  if (!d.ready || !h.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  yz::bench::SingleOrdersInTurn(state, d, h, g_direct, g_hub);
  state.counters["b_refused"] = static_cast<double>(h.callback.failed.Get());
}

void BM_BlocksInTurn(benchmark::State& state) {
  Direct& d = TheDirect();
  Hub& h = TheHub();
  if (!d.ready || !h.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  yz::bench::BlocksInTurn(state, d, h, g_direct, g_hub);
}

yz::bench::StormFigures g_storm;

void BM_PushStorm(benchmark::State& state) {
  static std::unique_ptr<yz::sim::broker::Broker> broker = StartBroker();
  static Hub& h = NewHub(broker.get());
  static Direct& d = NewDirect(broker.get());
  if (!broker || !h.ready || !d.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (const char* error = yz::bench::PushStorm(*broker, h, d, g_storm)) {
      state.SkipWithError(error);
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["pushes_per_s"] = g_storm.pushes_per_s;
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

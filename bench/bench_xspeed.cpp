// One stock order to an XSpeed securities broker, two roads, against the
// simulated broker hosted in this process on loopback:
//   (a) the DFITC stand-in called directly: ReqStockOrder to its answer,
//       OnRspStockOrder, at a test receiver;
//   (b) the whole chain: COM_Send of a stock order (768) at YZTradeCOM's
//       export, through the XSpeed plug-in YZTradeXSpeedStock and the same
//       stand-in, to the order's answer at the callback object's OnAnsLast.
// The two roads are taken in turn within one loop, each on a broker of its
// own holding the same orders: single orders (the median of each block of
// 1,000, the median and 99th percentile at 10,000 orders held), then blocks
// of 1,000 orders with 200 outstanding (orders a second).  Orders alternate
// between a buy at the ask and a sell of yesterday's holding at the bid,
// both filled by the broker's counterparty, so the book stays empty.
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
#include "yz/sim/ctp_session.h"

namespace {

using yz::bench::Clock;
using yz::bench::Counter;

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
)";

// The plug-in as the trade manager's session code runs it: a stock account
// (attribute 0); its COM_SetData answers 1; no terminal authentication.
yz::sim::PluginSetup XSpeedPlugin() {
  return {"YZTradeXSpeedStock", {"DFITCSECTraderApi", "YZTradePub", "YZTradeUtil", "YZTradeMng"}, 0, 1, false};
}

yz::sim::CtpAccount StockAccount() {
  yz::sim::CtpAccount a;
  a.account = "s1";
  a.password = "111111";
  return a;
}

template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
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
      std::lock_guard<std::mutex> hold(seen_lock_);
      sys_ids_.emplace_back(sys);
    }
    answered.Add();  // the sender does not wait for a refused one either
  }
  Counter connected, logged, answered, failed;
  // Exchange numbers of this session's orders (for the storm's resting
  // orders).
  std::vector<std::string> SysIds() {
    std::lock_guard<std::mutex> hold(seen_lock_);
    std::vector<std::string> ids = sys_ids_;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

 private:
  std::mutex seen_lock_;
  std::vector<std::string> sys_ids_;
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

  // On a broker of its own, or on the one given.
  bool Open(yz::sim::broker::Broker* shared = nullptr) {
    if (shared == nullptr) {
      own_broker = StartBroker();
      shared = own_broker.get();
    }
    broker = shared;
    if (!broker) return false;
    folder = yz::plat::create_temp_dir("yzbenchxspeed");
    api = DFITCSECTraderApi::CreateDFITCSECTraderApi((folder + "/log").c_str(), (folder + "/flow").c_str());
    if (!api) return false;
    if (api->Init(broker->front_addresses().at(0).c_str(), &spi) != 0 || !spi.connected.WaitFor(1)) return false;
    DFITCSecLoginReq l{};
    l.RequestID = ++id;
    Set(l.AccountID, "s1");
    Set(l.Password, "111111");
    if (api->ReqStockLogin(&l) != 0) return false;
    ready = spi.logged.WaitFor(1) && spi.failed.Get() == 0;
    return ready;
  }
  // Buys at the ask on even numbers, sells at the bid on odd; a resting
  // order is a buy of many shares below the bid.
  int Send(long long n, bool resting = false) {
    const bool buy = resting || n % 2 == 0;
    DFITCSecStockOrderReq o{};
    o.RequestID = ++id;
    o.LocalOrderID = ++local;
    Set(o.ExchangeID, "SH");
    Set(o.AccountID, "s1");
    Set(o.SecurityID, "600000");
    o.Price = resting ? 9.5 : buy ? 10.1 : 9.9;
    o.Direction = buy ? 1 : 2;
    o.Quantity = resting ? yz::bench::kStormLots : 100;
    o.OrderType = 0;
    return api->ReqStockOrder(&o);
  }
  Counter& Arrived() { return spi.answered; }
  std::vector<std::string> SysIds() { return spi.SysIds(); }
};

// Kept: the stand-in's threads may still call its receiver at exit.
Direct& NewDirect(yz::sim::broker::Broker* shared = nullptr) {
  auto* x = new Direct;
  if (!x->Open(shared)) std::fprintf(stderr, "bench_xspeed: the direct session did not log in\n");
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
    if (push == 0 && node->ReqAtt.hCom == h && node->ReqAtt.lFuncID == kOrderFunc) {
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
    auto* h = new yz::sim::CtpHost(nullptr, XSpeedPlugin());
    std::string error;
    if (!h->Open(&error)) {
      std::fprintf(stderr, "bench_xspeed: %s\n", error.c_str());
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
    session = std::make_unique<yz::sim::CtpSession>(*host, StockAccount());
    yz::sim::CtpFront front;
    yz::sim::ParseCtpFront(broker->front_addresses().at(0), &front);
    session->Open({front});
    if (!session->Opened() || session->Connect() < 0) return false;
    auto login = session->Request(256, {{"Account", "s1"}, {"TradePwd", "111111"}}, kWaitMs);
    if (!login || login->err < 0) {
      std::fprintf(stderr, "bench_xspeed: the plug-in session did not log in%s%s\n", login ? ": " : "",
                   login ? login->text.c_str() : "");
      return false;
    }
    callback.com = &host->Com();
    host->Com().COM_SetCallBack(session->Handle(), &callback);
    Fill(buy, "1", "10.1");
    Fill(sell, "2", "9.9");
    ready = true;
    return true;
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
  int Send(long long n) {
    return host->Com().COM_Send(session->Handle(), 1, 0, 0, kOrderFunc, n % 2 == 0 ? &buy : &sell);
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
  if (!x->Open(shared)) std::fprintf(stderr, "bench_xspeed: the hub session is not ready\n");
  return *x;
}

yz::bench::RoadFigures g_direct, g_hub;
yz::bench::StormFigures g_storm;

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
  state.counters["a_refused"] = static_cast<double>(d.spi.failed.Get());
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

// The plug-in's own aims beside the common ones PrintInTurn prints: (b)'s
// median at 10,000 orders held, its orders a second with 200 outstanding.
void PrintOwnAims() {
  const std::vector<double> at = g_hub.Block(yz::bench::kHeldOrders);
  if (!at.empty()) {
    const double ms = yz::bench::Percentile(at, 0.5) / 1000;
    std::printf("(b) median at %d held: %.3f ms %s\n", yz::bench::kHeldOrders, ms,
                yz::bench::GoalText(ms, yz::bench::Goal::below, 2).c_str());
  }
  if (!g_hub.blocks.empty()) {
    const double rate = yz::bench::Percentile(g_hub.blocks, 0.5);
    std::printf("(b) orders/s with %d outstanding: %.0f %s\n", yz::bench::kOutstanding, rate,
                yz::bench::GoalText(rate, yz::bench::Goal::at_least, 2000).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  YZDFITC_TestSetFrontTiming(50, 100, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  yz::bench::PrintInTurn("stand-in ReqStockOrder -> OnRspStockOrder", "COM_Send 768 -> OnAnsLast", g_direct, g_hub);
  PrintOwnAims();
  yz::bench::PrintStorm(g_storm);
  std::fflush(stdout);
  // The brokers and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

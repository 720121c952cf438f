// One order to a CTP broker, two roads, against the simulated broker hosted
// in this process on loopback:
//   (a) the CTP stand-in called directly: ReqOrderInsert to the accepted
//       OnRtnOrder at a test spi;
//   (b) the whole chain: COM_Send of an order (12291) at YZTradeCOM's export,
//       through the CTP plug-in YZThostFtdc and the same stand-in, to the
//       order's answer at the callback object's OnAnsLast.
// Each road is timed one order at a time (median and 99th percentile of the
// single orders) and with many orders outstanding (orders a second).  Orders
// alternate between a buy that opens at the ask and a sell that closes at
// the bid, both filled by the broker's counterparty, so the book stays empty
// and the position small.  After the run it prints the figures and the
// ratios of (b) to (a).
//
// Usage: bench_ctp [benchmark flags]   (pin it: taskset -c 2-5 bench_ctp)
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
using yz::bench::Percentile;

constexpr int kOutstanding = 200;  // orders in flight in the rate benchmarks
constexpr int kRateOrders = 4000;  // orders per rate iteration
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
  void OnRspUserLogin(CThostFtdcRspUserLoginField*, CThostFtdcRspInfoField* info, int, bool last) override {
    if (last) (info && info->ErrorID != 0 ? failed : logged).Add();
  }
  void OnRtnOrder(CThostFtdcOrderField* o) override {
    // The first return of each order that says the broker took it.
    if (!o || o->OrderSubmitStatus != CTP_SUBMIT_ACCEPTED) return;
    const int ref = std::atoi(o->OrderRef);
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

 private:
  std::mutex seen_lock_;
  int last_ref_ = 0;
};

struct Direct {
  std::unique_ptr<yz::sim::broker::Broker> broker;
  std::string folder;
  CThostFtdcTraderApi* api = nullptr;
  DirectSpi spi;
  int id = 0;
  int ref = 0;
  bool ready = false;

  bool Open() {
    broker = StartBroker();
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
  // Buys open at the ask on even numbers, sells close at the bid on odd.
  int Send(long long n) {
    const bool buy = n % 2 == 0;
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
    o.LimitPrice = buy ? 75010 : 74990;
    o.VolumeTotalOriginal = 1;
    o.TimeCondition = CTP_TIME_DAY;
    o.VolumeCondition = CTP_VOLUME_ANY;
    o.MinVolume = 1;
    o.ContingentCondition = CTP_CONDITION_IMMEDIATELY;
    o.ForceCloseReason = CTP_FORCE_CLOSE_NONE;
    o.RequestID = ++id;
    return api->ReqOrderInsert(&o, o.RequestID);
  }
};

// Kept: the stand-in's threads may still call its spi at exit.
Direct& NewDirect() {
  auto* x = new Direct;
  if (!x->Open()) std::fprintf(stderr, "bench_ctp: the direct session did not log in\n");
  return *x;
}

// (b) ---------------------------------------------------------------------

// After the login the session's callback object is replaced by this one:
// the order's answer is read into a pack, as the terminal reads it, and
// counted; pushes are freed unread.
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
      answered.Add();
      return 0;
    }
    com->COM_GetAnsBin(h, pos, nullptr);
    return 0;
  }
  int OnAnsPart(int, POSITION, int, _tagAnsNode*) override { return 0; }
  int OnReqTimeout(int, _tagReqAtt*) override { return 0; }
  int OnDisConnect(int) override {
    failed.Add();
    return 0;
  }
  Counter answered, failed;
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
  std::unique_ptr<yz::sim::broker::Broker> broker;
  yz::sim::CtpHost* host = nullptr;
  std::unique_ptr<yz::sim::CtpSession> session;
  HubCallBack callback;
  CYZPack buy, sell;
  bool ready = false;

  bool Open() {
    broker = StartBroker();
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
};

// Kept, as the terminal keeps its sessions until it ends.
Hub& NewHub() {
  auto* x = new Hub;
  if (!x->Open()) std::fprintf(stderr, "bench_ctp: the hub session is not ready\n");
  return *x;
}

// The road's latencies of single orders (us) and its rate (orders/s).
struct Figures {
  std::vector<double> single;
  double rate = 0;
};
Figures g_direct, g_hub;

// One order at a time: each waits for its answer.
template <class Road, class Arrived>
void Single(benchmark::State& state, Road& road, Arrived& arrived, Figures& figures) {
  if (!road.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  long long n = arrived.Get();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (road.Send(n) < 0) {
      state.SkipWithError("send failed");
      return;
    }
    if (!arrived.WaitFor(++n)) {
      state.SkipWithError("no answer");
      return;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    figures.single.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = Percentile(figures.single, 0.5);
  state.counters["p99_us"] = Percentile(figures.single, 0.99);
}

// kRateOrders orders with up to kOutstanding in flight.
template <class Road, class Arrived>
void Rate(benchmark::State& state, Road& road, Arrived& arrived, Figures& figures) {
  if (!road.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  long long n = arrived.Get();
  const long long outstanding = state.range(0);
  double orders = 0, seconds = 0;
  for (auto _ : state) {
    const long long start = n;
    const auto t0 = Clock::now();
    while (n < start + kRateOrders) {
      if (n - arrived.Get() >= outstanding && !arrived.WaitFor(n - outstanding + 1)) {
        state.SkipWithError("no answer");
        return;
      }
      if (road.Send(n) < 0) {
        state.SkipWithError("send failed");
        return;
      }
      ++n;
    }
    if (!arrived.WaitFor(n)) {
      state.SkipWithError("no answer");
      return;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    orders += kRateOrders;
    seconds += s;
  }
  figures.rate = seconds > 0 ? orders / seconds : 0;
  state.counters["orders_per_s"] = figures.rate;
}

void BM_DirectOrder(benchmark::State& state) {
  static Direct& d = NewDirect();
  Single(state, d, d.spi.accepted, g_direct);
  state.counters["refused"] = static_cast<double>(d.spi.failed.Get());
}
void BM_DirectRate(benchmark::State& state) {
  static Direct& d = NewDirect();
  Rate(state, d, d.spi.accepted, g_direct);
  state.counters["refused"] = static_cast<double>(d.spi.failed.Get());
}
void BM_HubOrder(benchmark::State& state) {
  static Hub& h = NewHub();
  Single(state, h, h.callback.answered, g_hub);
  state.counters["refused"] = static_cast<double>(h.callback.failed.Get());
}
void BM_HubRate(benchmark::State& state) {
  static Hub& h = NewHub();
  Rate(state, h, h.callback.answered, g_hub);
  state.counters["refused"] = static_cast<double>(h.callback.failed.Get());
}

BENCHMARK(BM_DirectOrder)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_HubOrder)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_DirectRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(kOutstanding);
BENCHMARK(BM_HubRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(kOutstanding);

}  // namespace

int main(int argc, char** argv) {
  // Short reconnect and heartbeat timing, as the tests use.
  YZCTP_TestSetFrontTiming(50, 100, 400, 3000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double a50 = Percentile(g_direct.single, 0.5), a99 = Percentile(g_direct.single, 0.99);
  const double b50 = Percentile(g_hub.single, 0.5), b99 = Percentile(g_hub.single, 0.99);
  std::printf(
      "\n(a) stand-in ReqOrderInsert -> accepted OnRtnOrder: median %.1f us, p99 %.1f us, %.0f orders/s with "
      "%d "
      "outstanding\n",
      a50, a99, g_direct.rate, kOutstanding);
  std::printf(
      "(b) COM_Send 12291 -> OnAnsLast:                    median %.1f us, p99 %.1f us, %.0f orders/s with "
      "%d "
      "outstanding\n",
      b50, b99, g_hub.rate, kOutstanding);
  if (a50 > 0 && a99 > 0 && g_direct.rate > 0)
    std::printf("(b)/(a): median %.2f, p99 %.2f, rate %.2f\n", b50 / a50, b99 / a99,
                g_hub.rate / g_direct.rate);
  std::fflush(stdout);
  // The broker and the sessions stay up: their threads end with the process.
  std::_Exit(0);
}

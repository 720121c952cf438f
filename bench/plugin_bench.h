// What the plug-in benchmarks share: the world their orders trade in, a
// broker of its own per road, a counter that wakes the sender, the hub's
// road (the plug-in's session at the callback object), the percentiles of
// the single orders, the two roads taken in turn, and the push storm.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <YZTradeCOM.h>

#include "ratio_reporter.h"

#include "yz/platform/process.h"
#include "yz/sim/broker/broker.h"
#include "yz/sim/plugin_session.h"

namespace yz::bench {

using Clock = std::chrono::steady_clock;

// How long a benchmark waits for what it counts.
inline constexpr int kPluginWaitMs = 10000;

// One instrument whose counterparty never runs dry, and money for every fill.
inline constexpr char kPluginScenario[] = R"(day 20261215
system YZSIM
heartbeat 1000
front tcp
exchange SHFE SHFE
product cu SHFE cu
instrument cu2601 exchange=SHFE product=cu name=cu2601 multiplier=5 tick=10 upper=78000 lower=72000 min=1 max=500 margin=0.1 open_money=0.0001 close_money=0.0001 close_today_money=0 last=75000 pre_settlement=75000 bid=74990 ask=75010 depth=1 level=1000000000000
user 00001 broker=9999 password=123456 app=yz_app auth=0000000000000000 auth_required=1 name=bench
investor 00001 broker=9999 user=00001 name=bench password=123456 identity=110101199001011234 code=SHFE:01000001 balance=1000000000000
bank 00001 id=1 branch=0001 name=bank account=6222000000000001 password=654321 balance=500000
)";

// The value at fraction p of the sorted values (0 for none).
inline double Percentile(const std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::vector<double> v(values.begin(), values.end());
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Counts what arrives and wakes the sender.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> hold(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  long long Get() {
    std::lock_guard<std::mutex> hold(m_);
    return n_;
  }
  // Waits until the count is at least n.
  bool WaitFor(long long n) {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, std::chrono::milliseconds(kPluginWaitMs), [&] { return n_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long long n_ = 0;
};

// A broker of its own for each road: the simulated broker's cost per order
// grows with the orders it holds, so each road starts from an empty world.
// Null (with the reason on stderr, after who) when it did not start.
inline std::unique_ptr<yz::sim::broker::Broker> StartBroker(const char* who,
                                                           const std::string& scenario = kPluginScenario) {
  yz::sim::broker::BrokerOptions o;
  o.scenario = scenario;
  o.idle_close_ms = 600000;
  auto b = std::make_unique<yz::sim::broker::Broker>(o);
  std::string error;
  if (!b->start(&error)) {
    std::fprintf(stderr, "%s: the broker did not start: %s\n", who, error.c_str());
    b.reset();
  }
  return b;
}

// The text into a fixed field of a vendor's struct, cut to fit and ended.
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The broker given, or (for none) one of its own started by start() into
// own: null when that did not start.
template <class Start>
yz::sim::broker::Broker* BrokerFor(std::unique_ptr<yz::sim::broker::Broker>& own,
                                   yz::sim::broker::Broker* shared, Start start) {
  if (shared != nullptr) return shared;
  own = start();
  return own.get();
}

// A road opened with Open(args...), kept (the stand-in's threads may still
// call in at exit, and the terminal keeps its sessions until it ends); the
// failure goes to stderr when it did not open.
template <class Road, class... Args>
Road& NewRoad(const char* failure, Args... args) {
  auto* x = new Road;
  if (!x->Open(args...)) std::fprintf(stderr, "%s\n", failure);
  return *x;
}

// Exchange numbers seen, for the storm's resting orders.
class SeenIds {
 public:
  void Add(std::string id) {
    std::lock_guard<std::mutex> hold(m_);
    ids_.push_back(std::move(id));
  }
  // Sorted, each once.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<std::string> ids = ids_;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

 private:
  std::mutex m_;
  std::vector<std::string> ids_;
};

// ---- the hub's road --------------------------------------------------------

// After the login the session's callback object is replaced by this one:
// the order's answer (function order_func) is read into a pack, as the
// terminal reads it, and counted, with the time it came; pushes are counted
// and freed unread.
class HubCallBack : public CComCallBack {
 public:
  explicit HubCallBack(int order_func) : order_func_(order_func) {}
  const yz::sim::ComApi* com = nullptr;
  int OnAnsLast(int h, POSITION pos, int push, _tagAnsNode* node) override {
    if (push == 0 && node->ReqAtt.hCom == h && node->ReqAtt.lFuncID == order_func_) {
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

 private:
  const int order_func_;
};

// The trade manager's side, shared by the hub sessions: the plug-in copied
// and loaded once (the first call's plug-in).  Null, with the reason on
// stderr after who, when it did not open.
inline yz::sim::PluginHost* TheHost(const char* who, const yz::sim::PluginSetup& plugin) {
  static yz::sim::PluginHost* host = [&] {
    auto* h = new yz::sim::PluginHost(nullptr, plugin);
    std::string error;
    if (!h->Open(&error)) {
      std::fprintf(stderr, "%s: %s\n", who, error.c_str());
      delete h;
      return static_cast<yz::sim::PluginHost*>(nullptr);
    }
    return h;
  }();
  return host;
}

// Road (b): a session of the plug-in on the broker, whose orders are the
// packs buy and sell (function order_func) taken in turn.  A vendor's Hub
// connects it with Connect, logs in, fills the packs and calls Listen.
struct HubRoad {
  std::unique_ptr<yz::sim::broker::Broker> own_broker;
  yz::sim::broker::Broker* broker = nullptr;
  yz::sim::PluginHost* host = nullptr;
  std::unique_ptr<yz::sim::PluginSession> session;
  HubCallBack callback;
  CYZPack buy, sell;
  bool ready = false;

  explicit HubRoad(int order_func) : callback(order_func), order_func_(order_func) {}
  // A session of account on the broker's first front, connected.
  bool Connect(const yz::sim::PluginAccount& account) {
    if (!broker || !host) return false;
    session = std::make_unique<yz::sim::PluginSession>(*host, account);
    yz::sim::PluginFront front;
    yz::sim::ParseFront(broker->front_addresses().at(0), &front);
    session->Open({front});
    return session->Opened() && session->Connect() >= 0;
  }
  // After the login: the answers go to callback from now on.
  bool Listen() {
    callback.com = &host->Com();
    host->Com().COM_SetCallBack(session->Handle(), &callback);
    ready = true;
    return true;
  }
  int Send(long long n) {
    return host->Com().COM_Send(session->Handle(), 1, 0, 0, order_func_, n % 2 == 0 ? &buy : &sell);
  }
  Counter& Arrived() { return callback.answered; }
  // For the storm.
  Counter& Answered() { return callback.answered; }
  long long Pushes() const { return callback.pushes.load(); }
  Clock::time_point LastAnswer() const { return Clock::time_point{Clock::duration{callback.last_answer.load()}}; }

 private:
  const int order_func_;
};

// ---- the two roads in turn -------------------------------------------------
//
// A road is a type with Send(n) (the n-th order of the road, < 0 when it could
// not be sent) and Arrived() (the Counter of the orders' answers).  Each
// single order of road (a) is followed by one of road (b), so that both meet
// the same load of the machine and, on brokers of their own, the same number
// of orders held; so are the rate blocks.

// Orders each broker holds (they stay in its day's table) before the figures
// the aims name are read, and the orders of one block.
inline constexpr int kHeldOrders = 10000;
inline constexpr int kBlockOrders = 1000;
// Orders in flight in the rate blocks, and rate blocks per road.
inline constexpr int kOutstanding = 200;
inline constexpr int kRateBlocks = 3;

struct RoadFigures {
  std::vector<double> single;  // us per single order, in the order sent
  std::vector<double> blocks;  // orders a second per rate block
  long long sent = 0;
  // The single orders sent while the broker held from..from+kBlockOrders.
  std::vector<double> Block(std::size_t from) const {
    if (from >= single.size()) return {};
    const std::size_t to = std::min(single.size(), from + kBlockOrders);
    return std::vector<double>(single.begin() + static_cast<long>(from), single.begin() + static_cast<long>(to));
  }
};

// One order on a road, waited for: its latency (us), or a negative value.
template <class Road>
double OneOrder(Road& road, RoadFigures& f) {
  const auto t0 = Clock::now();
  if (road.Send(f.sent) < 0) return -1;
  if (!road.Arrived().WaitFor(++f.sent)) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// kBlockOrders orders with up to kOutstanding in flight: orders a second,
// or a negative value.
template <class Road>
double RateBlock(Road& road, RoadFigures& f) {
  Counter& arrived = road.Arrived();
  const long long start = f.sent;
  const auto t0 = Clock::now();
  while (f.sent < start + kBlockOrders) {
    if (f.sent - arrived.Get() >= kOutstanding && !arrived.WaitFor(f.sent - kOutstanding + 1)) return -1;
    if (road.Send(f.sent) < 0) return -1;
    ++f.sent;
  }
  if (!arrived.WaitFor(f.sent)) return -1;
  return kBlockOrders / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Both roads got, (a) first, and ready; else the benchmark is skipped.
template <class A, class B>
bool BothReady(benchmark::State& state, A& (*get_a)(), B& (*get_b)(), A*& a, B*& b) {
  a = &get_a();
  b = &get_b();
  if (a->ready && b->ready) return true;
  state.SkipWithError("not logged in");
  return false;
}

// The benchmark of single orders in turn: run it with kHeldOrders +
// kBlockOrders iterations.  False when the roads were not ready.
template <class A, class B>
bool SingleOrdersInTurn(benchmark::State& state, A& (*get_a)(), B& (*get_b)(), RoadFigures& fa, RoadFigures& fb) {
  A* pa = nullptr;
  B* pb = nullptr;
  if (!BothReady(state, get_a, get_b, pa, pb)) return false;
  A& a = *pa;
  B& b = *pb;
  for (auto _ : state) {
    const double ta = OneOrder(a, fa);
    const double tb = OneOrder(b, fb);
    if (ta < 0 || tb < 0) {
      state.SkipWithError(ta < 0 ? "(a) no answer" : "(b) no answer");
      return true;
    }
    fa.single.push_back(ta);
    fb.single.push_back(tb);
    state.SetIterationTime((ta + tb) / 1e6);
  }
  state.counters["a_p50_us"] = Percentile(fa.single, 0.5);
  state.counters["b_p50_us"] = Percentile(fb.single, 0.5);
  return true;
}

// The benchmark of rate blocks in turn (one iteration).
template <class A, class B>
void BlocksInTurn(benchmark::State& state, A& (*get_a)(), B& (*get_b)(), RoadFigures& fa, RoadFigures& fb) {
  A* pa = nullptr;
  B* pb = nullptr;
  if (!BothReady(state, get_a, get_b, pa, pb)) return;
  A& a = *pa;
  B& b = *pb;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRateBlocks; ++i) {
      const double ra = RateBlock(a, fa);
      const double rb = RateBlock(b, fb);
      if (ra < 0 || rb < 0) {
        state.SkipWithError(ra < 0 ? "(a) no answer" : "(b) no answer");
        return;
      }
      fa.blocks.push_back(ra);
      fb.blocks.push_back(rb);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["a_orders_per_s"] = Percentile(fa.blocks, 0.5);
  state.counters["b_orders_per_s"] = Percentile(fb.blocks, 0.5);
}

// Prints the median of each block of single orders (so that growth with the
// orders held shows), the figures at kHeldOrders held, the rate blocks and
// the ratios of (b) to (a) beside their aims.
inline void PrintInTurn(const char* a_name, const char* b_name, const RoadFigures& fa, const RoadFigures& fb) {
  if (fa.single.empty() && fa.blocks.empty()) return;
  std::printf("\n(a) %s\n(b) %s\n", a_name, b_name);
  for (std::size_t from = 0; from < fa.single.size() && from < fb.single.size(); from += kBlockOrders) {
    const double a50 = Percentile(fa.Block(from), 0.5), b50 = Percentile(fb.Block(from), 0.5);
    std::printf("single orders %zu-%zu held: median (a) %.1f us, (b) %.1f us, (b)/(a) %.2f\n", from,
                from + kBlockOrders, a50, b50, a50 > 0 ? b50 / a50 : 0.0);
  }
  const std::vector<double> at_a = fa.Block(kHeldOrders), at_b = fb.Block(kHeldOrders);
  const double a50 = Percentile(at_a, 0.5), a99 = Percentile(at_a, 0.99);
  const double b50 = Percentile(at_b, 0.5), b99 = Percentile(at_b, 0.99);
  std::printf("at %d orders held: (a) median %.1f us, p99 %.1f us; (b) median %.1f us, p99 %.1f us\n",
              kHeldOrders, a50, a99, b50, b99);
  if (a50 > 0 && a99 > 0)
    std::printf("(b)/(a) at %d held: median %.2f %s, p99 %.2f %s\n", kHeldOrders, b50 / a50,
                GoalText(b50 / a50, Goal::at_most, 1.5).c_str(), b99 / a99,
                GoalText(b99 / a99, Goal::at_most, 1.5).c_str());
  for (std::size_t i = 0; i < fa.blocks.size() && i < fb.blocks.size(); ++i)
    std::printf("rate block %zu of %d orders, %d outstanding: (a) %.0f orders/s, (b) %.0f orders/s\n", i + 1,
                kBlockOrders, kOutstanding, fa.blocks[i], fb.blocks[i]);
  if (!fb.blocks.empty()) {
    const double ar = Percentile(fa.blocks, 0.5), br = Percentile(fb.blocks, 0.5);
    std::printf("(b) median of the rate blocks: %.0f orders/s %s, (b)/(a) %.2f\n", br,
                GoalText(br, Goal::at_least, 5000).c_str(), ar > 0 ? br / ar : 0.0);
  }
}

// Resident memory of the process in KiB (0 when it cannot be read).
inline long ResidentKiB() { return static_cast<long>(yz::plat::resident_memory_kib()); }

// ---- the push storm --------------------------------------------------------
//
// On one broker, a session of the investor on the stand-in directly (Direct:
// Send(n, true) places a resting order, Arrived() counts their answers,
// SysIds() gives their exchange numbers) and a hub session of the same
// investor (Hub: Send(n) an order answered at once, Answered() the Counter of
// those answers, LastAnswer() when the last came, Pushes() the pushes seen).
// The broker fills the resting orders lot by lot, an order return and a trade
// return per lot, which reach the hub session as pushes.  The first half of
// the fills goes as fast as the road takes them, with kStormInFlight fills in
// flight at most (the rate); the second half at the aim's rate, with an order
// of the hub session sent every kStormProbeEvery fills (the answer's time,
// behind the pushes queued before it) and the resident memory read.

inline constexpr int kStormOrders = 100;
inline constexpr int kStormLots = 500;
inline constexpr int kStormInFlight = 1000;
inline constexpr int kStormProbeEvery = 1000;
inline constexpr double kStormAimPerS = 20000;

struct StormFigures {
  double pushes_per_s = 0, paced_per_s = 0;
  long long pushes = 0, fills = 0, paced_pushes = 0;
  std::vector<long> rss_kib;      // at every probe, and at the end
  std::vector<double> answer_us;  // the hub session's orders sent meanwhile
};

// One storm; the error that ended it, or null.
template <class Hub, class Direct>
const char* PushStorm(yz::sim::broker::Broker& broker, Hub& h, Direct& d, StormFigures& g) {
  for (int i = 0; i < kStormOrders; ++i) {
    if (d.Send(i, true) < 0) return "(storm) send failed";
  }
  if (!d.Arrived().WaitFor(kStormOrders)) return "(storm) the resting orders were not accepted";
  std::vector<std::string> ids = d.SysIds();
  for (int tries = 0; ids.size() < static_cast<std::size_t>(kStormOrders) && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ids = d.SysIds();
  }
  if (ids.size() < static_cast<std::size_t>(kStormOrders)) return "(storm) the resting orders have no exchange numbers";
  // The returns of the placing have come by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long long pushes0 = h.Pushes();
  const long long fills = static_cast<long long>(kStormOrders) * kStormLots;
  const long long half = fills / 2;
  long long waiting_for = 0;
  Clock::time_point waiting_since;
  const auto t0 = Clock::now();
  Clock::time_point paced;
  for (long long f = 0; f < fills; ++f) {
    const auto fill = [&] {
      const std::string& id = ids[static_cast<std::size_t>(f % kStormOrders)];
      broker.with_core([&](yz::sim::broker::Core& core) { core.fill_order(id, 1, 0); });
    };
    if (f < half) {
      // Two pushes per lot: the order return and the trade return.
      while (2 * f - (h.Pushes() - pushes0) > 2 * kStormInFlight)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      fill();
      continue;
    }
    if (f == half) {
      const auto deadline = Clock::now() + std::chrono::milliseconds(kPluginWaitMs);
      while (h.Pushes() - pushes0 < 2 * half && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      g.pushes = h.Pushes() - pushes0;
      g.pushes_per_s = static_cast<double>(g.pushes) / s;
      paced = Clock::now();
    }
    // Lot by lot at the aim's rate of pushes.
    std::this_thread::sleep_until(paced + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(2 * (f - half)) / kStormAimPerS)));
    fill();
    if (f % kStormProbeEvery == kStormProbeEvery / 2) {
      g.rss_kib.push_back(ResidentKiB());
      const long long n = h.Answered().Get();
      const auto s0 = Clock::now();
      if (h.Send(n) < 0) return "(hub) send failed";
      waiting_since = s0;
      waiting_for = n + 1;
    }
    if (waiting_for != 0 && h.Answered().Get() >= waiting_for) {
      g.answer_us.push_back(std::chrono::duration<double, std::micro>(h.LastAnswer() - waiting_since).count());
      waiting_for = 0;
    }
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPluginWaitMs);
  while (h.Pushes() - pushes0 < 2 * fills && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The last probe, answered after the last fill (or never: the whole wait).
  if (waiting_for != 0) {
    const bool came = h.Answered().WaitFor(waiting_for);
    g.answer_us.push_back(came ? std::chrono::duration<double, std::micro>(h.LastAnswer() - waiting_since).count()
                               : 1000.0 * kPluginWaitMs);
  }
  g.fills = half;
  g.paced_pushes = h.Pushes() - pushes0 - g.pushes;
  g.paced_per_s =
      static_cast<double>(g.paced_pushes) / std::chrono::duration<double>(Clock::now() - paced).count();
  g.rss_kib.push_back(ResidentKiB());
  return nullptr;
}

// The benchmark of the storm (one iteration) on broker, with the hub's and
// the direct session on it.
template <class Hub, class Direct>
void PushStormBenchmark(benchmark::State& state, yz::sim::broker::Broker* broker, Hub& h, Direct& d,
                        StormFigures& g) {
  if (!broker || !h.ready || !d.ready) {
    state.SkipWithError("not logged in");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (const char* error = PushStorm(*broker, h, d, g)) {
      state.SkipWithError(error);
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["pushes_per_s"] = g.pushes_per_s;
}

// The storm's figures beside their aims: the pushes a second, the memory as
// the storm goes on, and the worst answer of the hub session's orders.
inline void PrintStorm(const StormFigures& g) {
  if (g.pushes == 0) return;
  std::printf("\npush storm: %lld pushes of %lld fills of another session's orders, %.0f pushes/s %s\n", g.pushes,
              g.fills, g.pushes_per_s, GoalText(g.pushes_per_s, Goal::at_least, kStormAimPerS).c_str());
  std::printf("then %lld pushes at %.0f pushes/s, paced at %.0f\n", g.paced_pushes, g.paced_per_s, kStormAimPerS);
  if (!g.rss_kib.empty()) {
    const std::size_t half = g.rss_kib.size() / 2;
    const long mid = g.rss_kib[half], end = g.rss_kib.back();
    // The second half of the probes spans about half of the paced pushes.
    const double spanned = static_cast<double>(g.paced_pushes) / 2;
    std::printf("resident memory: %ld KiB at the first probe, %ld KiB half-way, %ld KiB at the end "
                "(second half %+ld KiB, %.0f bytes a push)\n",
                g.rss_kib.front(), mid, end, end - mid,
                spanned > 0 ? 1024.0 * static_cast<double>(end - mid) / spanned : 0);
  }
  // No answer at all misses the aim too.
  const double worst = g.answer_us.empty() ? std::numeric_limits<double>::quiet_NaN()
                                           : *std::max_element(g.answer_us.begin(), g.answer_us.end());
  std::printf("%zu orders of the hub session during the paced storm: median %.0f us, worst %.0f us %s\n",
              g.answer_us.size(), Percentile(g.answer_us, 0.5), worst,
              GoalText(worst / 1000, Goal::at_most, 10).c_str());
}

}  // namespace yz::bench
